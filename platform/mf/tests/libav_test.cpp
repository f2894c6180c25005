// The libavcodec implementation's answers to the protocol, and the adapter's.
#include <gtest/gtest.h>

#include "platform/mf/async_adapter.h"
#include "platform/mf/libav.h"
#include "platform/mf/memory.h"

namespace platform::mf {
namespace {

namespace hr = hresult;

// Builds the video type that every transform call below checks: major type, subtype, frame size
// packed by pack2 as width then height, a 30/1 frame rate, a 500000 average bitrate and a profile.
// The tests vary only the subtype, the size and the profile, so that each refusal comes from one
// attribute.
std::shared_ptr<MemoryMediaType> video_type(const Guid& subtype, uint32_t w, uint32_t h, uint32_t profile = 66) {
    auto type = std::make_shared<MemoryMediaType>();
    (void)type->set_guid(Attribute::MF_MT_MAJOR_TYPE, MFMediaType_Video);
    (void)type->set_guid(Attribute::MF_MT_SUBTYPE, subtype);
    (void)type->set_uint64(Attribute::MF_MT_FRAME_SIZE, pack2(w, h));
    (void)type->set_uint64(Attribute::MF_MT_FRAME_RATE, pack2(30, 1));
    (void)type->set_uint32(Attribute::MF_MT_AVG_BITRATE, 500'000);
    (void)type->set_uint32(Attribute::MF_MT_MPEG2_PROFILE, profile);
    return type;
}

// One picture of w*h*3/2 bytes, the size of a 4:2:0 planar frame (a full luma plane plus two
// quarter-size chroma planes), so 64x48 gives 4608 bytes. Every byte is set to 128, and the
// current length covers the whole frame.
std::shared_ptr<Sample> grey_sample(uint32_t w, uint32_t h, int64_t time) {
    auto sample = std::make_shared<MemorySample>();
    auto buffer = std::make_shared<MemoryBuffer>(w * h * 3 / 2);
    auto locked = buffer->lock();
    std::fill(locked->data, locked->data + w * h * 3 / 2, 128);
    (void)buffer->unlock();
    (void)buffer->set_current_length(w * h * 3 / 2);
    (void)sample->add_buffer(buffer);
    (void)sample->set_sample_time(time);
    return sample;
}

// The software encoder with low latency: one output per input, at once.
std::shared_ptr<Transform> software() {
    // EXPECT rather than ASSERT is used here because gtest's ASSERT macros only work in functions
    // that return void.
    auto made = libav_api()->co_create_instance(CLSID_MSH264EncoderMFT, CLSCTX_INPROC_SERVER);
    EXPECT_TRUE(made);
    auto codec = (*made)->query_codec_api();
    EXPECT_TRUE(codec && *codec);
    EXPECT_TRUE((*codec)->set_value(CodecProperty::AVLowLatencyMode, Variant::boolean(true)));
    return *made;
}

// Folds a WinResult into one HResult, with kOk for success, so that EXPECT_EQ can compare success
// and each failure code in the same way.
HResult code_of(const WinResult<void>& r) { return r ? hr::kOk : r.error().code; }

TEST(LibavTransform, AnswersTheSynchronousProtocol) {
    auto t = software();
    // Input before any type is set is refused.
    EXPECT_EQ(code_of(t->process_input(0, grey_sample(64, 48, 0), 0)), hr::kMfTransformTypeNotSet);
    // The input type is refused until an output type is set, so the output type must always come
    // first.
    EXPECT_EQ(code_of(t->set_input_type(0, video_type(MFVideoFormat_IYUV, 64, 48), 0)), hr::kMfTransformTypeNotSet);
    // Profile 1 is refused as an output type, as the odd width on the next line is.
    EXPECT_EQ(code_of(t->set_output_type(0, video_type(MFVideoFormat_H264, 64, 48, 1), 0)), hr::kMfInvalidMediaType);
    EXPECT_EQ(code_of(t->set_output_type(0, video_type(MFVideoFormat_H264, 63, 48), 0)), hr::kMfInvalidMediaType);
    ASSERT_EQ(code_of(t->set_output_type(0, video_type(MFVideoFormat_H264, 64, 48, 256), 0)), hr::kOk);
    // This input type is refused because its 32x48 size differs from the 64x48 of the accepted
    // output type.
    EXPECT_EQ(code_of(t->set_input_type(0, video_type(MFVideoFormat_IYUV, 32, 48), 0)), hr::kMfInvalidMediaType);
    ASSERT_EQ(code_of(t->set_input_type(0, video_type(MFVideoFormat_IYUV, 64, 48), 0)), hr::kOk);
    // The transform answers the D3D manager message with kNotImpl, so it takes no hardware
    // surfaces.
    EXPECT_EQ(code_of(t->process_message(MFT_MESSAGE_SET_D3D_MANAGER, nullptr)), hr::kNotImpl);

    // The sequence header holds the SPS and PPS, in Annex B form.
    auto current = t->get_output_current_type(0);
    ASSERT_TRUE(current);
    // The blob's size is read first so that the vector can be sized before get_blob fills it.
    auto size = (*current)->get_blob_size(Attribute::MF_MT_MPEG_SEQUENCE_HEADER);
    ASSERT_TRUE(size);
    std::vector<uint8_t> header(*size);
    ASSERT_TRUE((*current)->get_blob(Attribute::MF_MT_MPEG_SEQUENCE_HEADER, header));
    ASSERT_GE(header.size(), 5u);
    // After the four-byte Annex B start code, the low five bits of the NAL header give the unit
    // type, and 7 is the SPS.
    EXPECT_EQ(header[4] & 0x1F, 7);

    auto sample = std::make_shared<MemorySample>();
    (void)sample->add_buffer(std::make_shared<MemoryBuffer>(16));  // too small for a picture
    OutputDataBuffer out{0, sample, 0, nullptr};
    uint32_t status = 0;
    // The 16-byte buffer is kept for two calls. With no input yet, the transform asks for more.
    // After one picture, the packet does not fit, and kMfBufferTooSmall comes back without the
    // packet being dropped.
    EXPECT_EQ(code_of(t->process_output(0, out, status)), hr::kMfTransformNeedMoreInput);
    ASSERT_EQ(code_of(t->process_input(0, grey_sample(64, 48, 0), 0)), hr::kOk);
    EXPECT_EQ(code_of(t->process_output(0, out, status)), hr::kMfBufferTooSmall);
    out.pSample = std::make_shared<MemorySample>();
    (void)out.pSample->add_buffer(std::make_shared<MemoryBuffer>(64 * 48 * 2));
    EXPECT_EQ(code_of(t->process_output(0, out, status)), hr::kOk);  // the packet waited for a bigger buffer
    EXPECT_EQ(out.pSample->get_sample_time(), 0);
    // In low latency mode one input gives exactly one output, so the second call finds nothing
    // left.
    EXPECT_EQ(code_of(t->process_output(0, out, status)), hr::kMfTransformNeedMoreInput);
}

TEST(AsyncAdapter, RefusesWorkUntilUnlockedAndAsksForEveryInput) {
    // Wraps the synchronous software encoder in the asynchronous protocol: work starts only after
    // the unlock, and input is accepted only after a METransformNeedInput event.
    auto t = make_async_adapter(software());
    auto attributes = t->get_attributes();
    ASSERT_TRUE(attributes && *attributes);
    EXPECT_EQ((*attributes)->get_uint32(Attribute::MF_TRANSFORM_ASYNC), 1u);
    ASSERT_TRUE(t->set_output_type(0, video_type(MFVideoFormat_H264, 64, 48), 0));
    ASSERT_TRUE(t->set_input_type(0, video_type(MFVideoFormat_NV12, 64, 48), 0));
    auto info = t->get_output_stream_info(0);
    ASSERT_TRUE(info);
    // Because the adapter provides the samples, the empty OutputDataBuffer used later needs no
    // sample of its own.
    EXPECT_TRUE(info->dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES);
    auto events = t->query_event_generator();
    ASSERT_TRUE(events && *events);
    EXPECT_EQ((*events)->get_event(kMfEventFlagNoWait).error().code, hr::kMfNoEventsAvailable);
    // The transform stays locked until MF_TRANSFORM_ASYNC_UNLOCK is set on its attributes.
    EXPECT_EQ(code_of(t->process_input(0, grey_sample(64, 48, 0), 0)), hr::kMfTransformAsyncLocked);
    ASSERT_TRUE((*attributes)->set_uint32(Attribute::MF_TRANSFORM_ASYNC_UNLOCK, 1));
    // Even after the unlock, input is refused until an event has asked for it.
    EXPECT_EQ(code_of(t->process_input(0, grey_sample(64, 48, 0), 0)), hr::kMfNotAccepting);  // not asked yet
    ASSERT_TRUE(t->process_message(MFT_MESSAGE_NOTIFY_START_OF_STREAM));

    // Returns 0 when the no-wait query fails, so a drained queue can be told apart from any real
    // event type.
    auto next_event = [&] {
        auto event = (*events)->get_event(kMfEventFlagNoWait);
        return event ? *(*event)->get_type() : 0u;
    };
    EXPECT_EQ(next_event(), METransformNeedInput);
    ASSERT_EQ(code_of(t->process_input(0, grey_sample(64, 48, 0), 0)), hr::kOk);
    EXPECT_EQ(next_event(), METransformHaveOutput);
    OutputDataBuffer out;
    uint32_t status = 0;
    ASSERT_EQ(code_of(t->process_output(0, out, status)), hr::kOk);
    ASSERT_TRUE(out.pSample);
    EXPECT_GT(sample_bytes(*out.pSample)->size(), 0u);
    // Taking the output asks for the next input. The final 0 shows that no other event was queued.
    EXPECT_EQ(next_event(), METransformNeedInput);
    EXPECT_EQ(next_event(), 0u);
}

TEST(LibavApi, HasTheSoftwareEncoderAndOnlyHardwareCandidatesThatAreFlaggedSo) {
    auto api = libav_api();
    auto module = api->load_library_ex_w(u"mfplat.dll", kLoadLibrarySearchSystem32);
    ASSERT_TRUE(module);
    // Only mfplat.dll loads through this API, and any other name fails.
    EXPECT_FALSE(api->load_library_ex_w(u"other.dll", 0));
    // An unknown class id gives kClassNotReg.
    EXPECT_EQ(api->co_create_instance(Guid{1}, CLSCTX_INPROC_SERVER).error().code, hr::kClassNotReg);
    auto found = (*module)->mft_enum_ex(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER,
                                        {MFMediaType_Video, MFVideoFormat_NV12}, {MFMediaType_Video, MFVideoFormat_H264});
    ASSERT_TRUE(found);
    for (const auto& activate : *found) {
        // Each hardware candidate must carry a non-empty friendly name and a non-zero class id.
        auto length = activate->get_string_length(Attribute::MFT_FRIENDLY_NAME_Attribute);
        ASSERT_TRUE(length);
        EXPECT_GT(*length, 0u);
        EXPECT_FALSE(activate->get_guid(Attribute::MFT_TRANSFORM_CLSID_Attribute)->is_zero());
    }
    // Not asked for hardware: nothing.
    auto software_only = (*module)->mft_enum_ex(MFT_CATEGORY_VIDEO_ENCODER, 0, {MFMediaType_Video, MFVideoFormat_NV12},
                                                {MFMediaType_Video, MFVideoFormat_H264});
    // Without MFT_ENUM_FLAG_HARDWARE the list is empty, so the software encoder is reached only
    // through co_create_instance.
    EXPECT_TRUE(software_only && software_only->empty());
}

}  // namespace
}  // namespace platform::mf
