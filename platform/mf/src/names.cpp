#include <fmt/format.h>

#include "platform/mf/mf.h"

namespace platform::mf {

std::string to_string(const Guid& g) {
    return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}", g.data1, g.data2,
                       g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                       g.data4[7]);
}

std::string_view name(Attribute key) {
    switch (key) {
        case Attribute::MF_TRANSFORM_ASYNC: return "MF_TRANSFORM_ASYNC";
        case Attribute::MF_TRANSFORM_ASYNC_UNLOCK: return "MF_TRANSFORM_ASYNC_UNLOCK";
        case Attribute::MFT_FRIENDLY_NAME_Attribute: return "MFT_FRIENDLY_NAME_Attribute";
        case Attribute::MFT_TRANSFORM_CLSID_Attribute: return "MFT_TRANSFORM_CLSID_Attribute";
        case Attribute::MF_MT_MAJOR_TYPE: return "MF_MT_MAJOR_TYPE";
        case Attribute::MF_MT_SUBTYPE: return "MF_MT_SUBTYPE";
        case Attribute::MF_MT_AVG_BITRATE: return "MF_MT_AVG_BITRATE";
        case Attribute::MF_MT_FRAME_SIZE: return "MF_MT_FRAME_SIZE";
        case Attribute::MF_MT_FRAME_RATE: return "MF_MT_FRAME_RATE";
        case Attribute::MF_MT_PIXEL_ASPECT_RATIO: return "MF_MT_PIXEL_ASPECT_RATIO";
        case Attribute::MF_MT_INTERLACE_MODE: return "MF_MT_INTERLACE_MODE";
        case Attribute::MF_MT_MPEG2_PROFILE: return "MF_MT_MPEG2_PROFILE";
        case Attribute::MF_MT_MPEG_SEQUENCE_HEADER: return "MF_MT_MPEG_SEQUENCE_HEADER";
    }
    return "?";
}

std::string_view name(CodecProperty property) {
    switch (property) {
        case CodecProperty::AVEncCommonRateControlMode: return "CODECAPI_AVEncCommonRateControlMode";
        case CodecProperty::AVEncCommonMeanBitRate: return "CODECAPI_AVEncCommonMeanBitRate";
        case CodecProperty::AVEncMPVGOPSize: return "CODECAPI_AVEncMPVGOPSize";
        case CodecProperty::AVLowLatencyMode: return "CODECAPI_AVLowLatencyMode";
        case CodecProperty::AVEncMPVDefaultBPictureCount: return "CODECAPI_AVEncMPVDefaultBPictureCount";
        case CodecProperty::AVEncVideoForceKeyFrame: return "CODECAPI_AVEncVideoForceKeyFrame";
    }
    return "?";
}

std::string_view message_name(uint32_t message) {
    switch (message) {
        case MFT_MESSAGE_COMMAND_FLUSH: return "MFT_MESSAGE_COMMAND_FLUSH";
        case MFT_MESSAGE_SET_D3D_MANAGER: return "MFT_MESSAGE_SET_D3D_MANAGER";
        case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING: return "MFT_MESSAGE_NOTIFY_BEGIN_STREAMING";
        case MFT_MESSAGE_NOTIFY_END_STREAMING: return "MFT_MESSAGE_NOTIFY_END_STREAMING";
        case MFT_MESSAGE_NOTIFY_START_OF_STREAM: return "MFT_MESSAGE_NOTIFY_START_OF_STREAM";
    }
    return "MFT_MESSAGE_OTHER";
}

}  // namespace platform::mf
