/*
 * Gives readable text for the layer's GUIDs, attribute keys, codec property keys and transform
 * message numbers. Each kind of key gets a constexpr table built by base::enum_names, with a
 * fallback name passed for values it does not list, and each name function is a single lookup in
 * its table.
 */
#include <fmt/format.h>

#include "base/enum_names.h"
#include "platform/mf/mf.h"

namespace platform::mf {

// Uses the registry form with braces, uppercase hex and zero padding: data1 takes 8 digits, data2
// and data3 take 4 each, and data4 is split after its second byte, so data1 = 0x1A begins the text
// with "{0000001A-". The doubled braces in the pattern are fmt's escape for literal ones.
std::string to_string(const Guid& g) {
    return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}", g.data1, g.data2,
                       g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                       g.data4[7]);
}

// The last argument is the name passed for an attribute with no row, here "?".
constexpr auto kAttributeNames = base::enum_names<Attribute>(
    {
        {Attribute::MF_TRANSFORM_ASYNC, "MF_TRANSFORM_ASYNC"},
        {Attribute::MF_TRANSFORM_ASYNC_UNLOCK, "MF_TRANSFORM_ASYNC_UNLOCK"},
        {Attribute::MFT_FRIENDLY_NAME_Attribute, "MFT_FRIENDLY_NAME_Attribute"},
        {Attribute::MFT_TRANSFORM_CLSID_Attribute, "MFT_TRANSFORM_CLSID_Attribute"},
        {Attribute::MF_MT_MAJOR_TYPE, "MF_MT_MAJOR_TYPE"},
        {Attribute::MF_MT_SUBTYPE, "MF_MT_SUBTYPE"},
        {Attribute::MF_MT_AVG_BITRATE, "MF_MT_AVG_BITRATE"},
        {Attribute::MF_MT_FRAME_SIZE, "MF_MT_FRAME_SIZE"},
        {Attribute::MF_MT_FRAME_RATE, "MF_MT_FRAME_RATE"},
        {Attribute::MF_MT_PIXEL_ASPECT_RATIO, "MF_MT_PIXEL_ASPECT_RATIO"},
        {Attribute::MF_MT_INTERLACE_MODE, "MF_MT_INTERLACE_MODE"},
        {Attribute::MF_MT_MPEG2_PROFILE, "MF_MT_MPEG2_PROFILE"},
        {Attribute::MF_MT_MPEG_SEQUENCE_HEADER, "MF_MT_MPEG_SEQUENCE_HEADER"},
    },
    "?");

std::string_view name(Attribute key) {
    return kAttributeNames.name(key);
}

constexpr auto kCodecPropertyNames = base::enum_names<CodecProperty>(
    {
        {CodecProperty::AVEncCommonRateControlMode, "CODECAPI_AVEncCommonRateControlMode"},
        {CodecProperty::AVEncCommonMeanBitRate, "CODECAPI_AVEncCommonMeanBitRate"},
        {CodecProperty::AVEncMPVGOPSize, "CODECAPI_AVEncMPVGOPSize"},
        {CodecProperty::AVLowLatencyMode, "CODECAPI_AVLowLatencyMode"},
        {CodecProperty::AVEncMPVDefaultBPictureCount, "CODECAPI_AVEncMPVDefaultBPictureCount"},
        {CodecProperty::AVEncVideoForceKeyFrame, "CODECAPI_AVEncVideoForceKeyFrame"},
    },
    "?");

std::string_view name(CodecProperty property) {
    return kCodecPropertyNames.name(property);
}

// Keyed by plain uint32_t because messages arrive as numbers; every number without a row, which
// takes in all other messages, is passed the name MFT_MESSAGE_OTHER.
constexpr auto kMessageNames = base::enum_names<uint32_t>(
    {
        {MFT_MESSAGE_COMMAND_FLUSH, "MFT_MESSAGE_COMMAND_FLUSH"},
        {MFT_MESSAGE_SET_D3D_MANAGER, "MFT_MESSAGE_SET_D3D_MANAGER"},
        {MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, "MFT_MESSAGE_NOTIFY_BEGIN_STREAMING"},
        {MFT_MESSAGE_NOTIFY_END_STREAMING, "MFT_MESSAGE_NOTIFY_END_STREAMING"},
        {MFT_MESSAGE_NOTIFY_START_OF_STREAM, "MFT_MESSAGE_NOTIFY_START_OF_STREAM"},
    },
    "MFT_MESSAGE_OTHER");

std::string_view message_name(uint32_t message) {
    return kMessageNames.name(message);
}

}  // namespace platform::mf
