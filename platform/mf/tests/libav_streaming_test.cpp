// The libavcodec transform while it streams: a new bitrate reaches the
// encoder when the encoder can use it, a new output type keeps the stream
// going, and hardware that isn't there keeps quiet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libav/transform.h"
#include "platform/mf/libav.h"
#include "platform/mf/memory.h"

namespace platform::mf::libav {
namespace {

namespace hr = hresult;
constexpr uint32_t kWidth = 64, kHeight = 48;

std::shared_ptr<MemoryMediaType> video_type(const Guid& subtype, uint32_t profile = eAVEncH264VProfile_Base,
                                            uint32_t fps = 30) {
    auto type = std::make_shared<MemoryMediaType>();
    (void)type->set_guid(Attribute::MF_MT_MAJOR_TYPE, MFMediaType_Video);
    (void)type->set_guid(Attribute::MF_MT_SUBTYPE, subtype);
    (void)type->set_uint64(Attribute::MF_MT_FRAME_SIZE, pack2(kWidth, kHeight));
    (void)type->set_uint64(Attribute::MF_MT_FRAME_RATE, pack2(fps, 1));
    (void)type->set_uint32(Attribute::MF_MT_MPEG2_PROFILE, profile);
    return type;
}

std::shared_ptr<Sample> picture(int64_t time) {
    const uint32_t size = kWidth * kHeight * 3 / 2;
    auto sample = std::make_shared<MemorySample>();
    auto buffer = std::make_shared<MemoryBuffer>(size);
    auto locked = buffer->lock();
    for (uint32_t i = 0; i < size; ++i) locked->data[i] = static_cast<uint8_t>(i * 7 + time * 13);
    (void)buffer->unlock();
    (void)buffer->set_current_length(size);
    (void)sample->add_buffer(buffer);
    (void)sample->set_sample_time(time);
    return sample;
}

// libx264 as a synchronous transform; `bitrate_while_open` false makes it an
// encoder that reads its rate control only when it opens.
struct Encoder {
    std::vector<std::string> seen;
    std::vector<int64_t> output_times;
    std::shared_ptr<Transform> transform;
    std::shared_ptr<CodecApi> codec;

    explicit Encoder(std::optional<bool> bitrate_while_open = std::nullopt) {
        transform = make_transform(avcodec_find_encoder_by_name("libx264"), false, nullptr,
                                   {bitrate_while_open, [this](const std::string& what) { seen.push_back(what); }});
        codec = *transform->query_codec_api();
        EXPECT_TRUE(codec->set_value(CodecProperty::AVLowLatencyMode, Variant::boolean(true)));
        EXPECT_TRUE(codec->set_value(CodecProperty::AVEncCommonMeanBitRate, Variant::ui4(500'000)));
        EXPECT_TRUE(transform->set_output_type(0, video_type(MFVideoFormat_H264), 0));
        EXPECT_TRUE(transform->set_input_type(0, video_type(MFVideoFormat_IYUV), 0));
    }

    // Gives one picture and takes every output there is.
    WinResult<void> encode(int64_t time) {
        if (auto given = transform->process_input(0, picture(time), 0); !given) return given;
        for (;;) {
            OutputDataBuffer out{0, std::make_shared<MemorySample>(), 0, nullptr};
            (void)out.pSample->add_buffer(std::make_shared<MemoryBuffer>(kWidth * kHeight * 4));
            uint32_t status = 0;
            auto taken = transform->process_output(0, out, status);
            if (!taken && taken.error().code == hr::kMfTransformNeedMoreInput) return {};
            if (!taken) return taken;
            output_times.push_back(*out.pSample->get_sample_time());
        }
    }
};

TEST(LibavStreaming, ANewBitrateTakesEffectFromTheNextFrameWhetherOrNotTheEncoderTakesItOpen) {
    // An encoder that reads its rate control only when it opens is opened
    // again; the others take the rate while open.
    for (const bool while_open : {true, false}) {
        Encoder e(while_open);
        ASSERT_TRUE(e.encode(0));
        ASSERT_TRUE(e.encode(333'333));
        ASSERT_TRUE(e.codec->set_value(CodecProperty::AVEncCommonMeanBitRate, Variant::ui4(2'000'000)));
        ASSERT_TRUE(e.encode(666'666));
        ASSERT_TRUE(e.encode(999'999));
        const std::string change = while_open ? "bitrate 2000000 while open" : "open at bitrate 2000000";
        EXPECT_EQ(e.seen, (std::vector<std::string>{"open at bitrate 500000", "frame 0", "frame 333333", change,
                                                    "frame 666666", "frame 999999"}))
            << while_open;
        // Every frame comes out, in order, across the change.
        EXPECT_EQ(e.output_times, (std::vector<int64_t>{0, 333'333, 666'666, 999'999})) << while_open;
    }
}

TEST(LibavStreaming, AnOutputTypeSetWhileStreamingKeepsTheEncoderOpenOnTheSameInputType) {
    Encoder e;
    ASSERT_TRUE(e.encode(0));
    // The same type again, as after a stream change: nothing to open again.
    ASSERT_TRUE(e.transform->set_output_type(0, video_type(MFVideoFormat_H264), 0));
    ASSERT_TRUE(e.encode(333'333)) << "the encoder was closed by the output type";
    // Another profile or frame rate: opened again on the input type it has.
    ASSERT_TRUE(e.transform->set_output_type(0, video_type(MFVideoFormat_H264, eAVEncH264VProfile_Main, 15), 0));
    ASSERT_TRUE(e.encode(666'666));
    EXPECT_EQ(e.output_times, (std::vector<int64_t>{0, 333'333, 666'666}));
    EXPECT_EQ(std::count(e.seen.begin(), e.seen.end(), "open at bitrate 500000"), 2);
    // Another size needs a new input type, as before.
    auto bigger = video_type(MFVideoFormat_H264);
    (void)bigger->set_uint64(Attribute::MF_MT_FRAME_SIZE, pack2(kWidth * 2, kHeight * 2));
    ASSERT_TRUE(e.transform->set_output_type(0, bigger, 0));
    auto refused = e.transform->process_input(0, picture(999'999), 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, hr::kMfTransformTypeNotSet);
}

TEST(LibavStreaming, HardwareThatIsNotThereWritesNothingToTheLog) {
    auto api = libav_api();
    auto module = api->load_library_ex_w(u"mfplat.dll", kLoadLibrarySearchSystem32);
    ASSERT_TRUE(module);
    auto found = (*module)->mft_enum_ex(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER,
                                        {MFMediaType_Video, MFVideoFormat_NV12}, {MFMediaType_Video, MFVideoFormat_H264});
    ASSERT_TRUE(found);
    ::testing::internal::CaptureStderr();
    int failed = 0;
    for (const auto& activate : *found) {
        auto transform = activate->activate_object();
        if (!transform) {
            ++failed;
            continue;
        }
        // Opening the encoder on its device is the other place it may fail.
        auto codec = (*transform)->query_codec_api();
        if (codec && *codec) (void)(*codec)->set_value(CodecProperty::AVEncCommonMeanBitRate, Variant::ui4(500'000));
        (void)(*transform)->set_output_type(0, video_type(MFVideoFormat_H264), 0);
        if (!(*transform)->set_input_type(0, video_type(MFVideoFormat_NV12), 0)) ++failed;
    }
    if (!api->d3d11_create_device(D3D11_CREATE_DEVICE_VIDEO_SUPPORT)) ++failed;
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (failed == 0) GTEST_SKIP() << "every hardware encoder opens here";
    EXPECT_EQ(log.find("libav:"), std::string::npos) << log;
}

}  // namespace
}  // namespace platform::mf::libav
