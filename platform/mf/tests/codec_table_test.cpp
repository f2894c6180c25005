// What the layer asks of each libavcodec H.264 encoder, and that this build's
// encoders know every option asked of them.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "libav/codec_table.h"

namespace platform::mf::libav {
namespace {

// One expected result of codec_traits for an encoder name, asked with profile "baseline" and low
// latency on.
struct Row {
    const char* name;
    std::vector<OpenOption> options;
    bool bitrate_while_open;
};

// Built once on first call as a function-local static. The option lists are compared as vectors,
// so each row also fixes the order its options must come in.
const std::vector<Row>& rows() {
    static const std::vector<Row> table{
        {"libx264",
         {{"preset", "superfast"}, {"tune", "zerolatency"}, {"profile", "baseline"}, {"forced-idr", "1"},
          {"x264-params", "scenecut=0"}},
         true},
        {"h264_nvenc", {{"forced-idr", "1"}, {"delay", "0"}}, true},
        {"h264_qsv", {{"forced_idr", "1"}, {"async_depth", "1"}}, false},
        {"h264_vaapi", {{"async_depth", "1"}}, false},
        {"h264_amf", {}, false},
        {"h264_v4l2m2m", {}, false},
    };
    return table;
}

TEST(CodecTable, EachEncoderGetsItsOptions) {
    for (const auto& row : rows()) {
        const CodecTraits traits = codec_traits(row.name, "baseline", true);
        EXPECT_EQ(traits.options, row.options) << row.name;
        EXPECT_EQ(traits.bitrate_while_open, row.bitrate_while_open) << row.name;
    }
    // Without low latency libx264 is not tuned for it.
    const auto plain = codec_traits("libx264", "main", false).options;
    // Dropping tune from the low-latency list leaves four options, so profile moves from index 2
    // to 1, and its value follows the profile passed in.
    EXPECT_EQ(plain.size(), 4u);
    EXPECT_EQ(plain[1], (OpenOption{"profile", "main"}));
}

// An encoder without a private class has no options of its own, so it reports none.
// AV_OPT_SEARCH_FAKE_OBJ lets av_opt_find search the class itself with no allocated context, which
// is why a pointer to priv_class stands in for the object.
bool has_option(const AVCodec* codec, const std::string& key) {
    return codec->priv_class && av_opt_find(const_cast<AVClass**>(&codec->priv_class), key.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
}

TEST(CodecTable, EveryH264EncoderHereThatCanForceAnIdrIsAskedToAndKnowsWhatItIsAsked) {
    int checked = 0;
    void* iterator = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&iterator)) {
        // Only H.264 encoders count; decoders and other codecs are passed over.
        if (!av_codec_is_encoder(codec) || codec->id != AV_CODEC_ID_H264) continue;
        // The ones the layer can be given: libx264 and the hardware encoders.
        const bool hardware = codec->capabilities & (AV_CODEC_CAP_HARDWARE | AV_CODEC_CAP_HYBRID);
        if (std::string_view(codec->name) != "libx264" && !hardware) continue;
        const auto options = codec_traits(codec->name, "baseline", true).options;
        for (const auto& option : options) {
            EXPECT_TRUE(has_option(codec, option.key)) << codec->name << " has no option " << option.key;
        }
        // The two spellings cover encoders that name the option differently; each one an encoder
        // knows must appear in its list with value "1", and adds to checked.
        for (const std::string key : {"forced-idr", "forced_idr"}) {
            if (!has_option(codec, key)) continue;
            ++checked;
            EXPECT_NE(std::find(options.begin(), options.end(), OpenOption{key, "1"}), options.end())
                << codec->name << " is not asked for " << key;
        }
    }
    // Requiring at least one such check keeps the test from passing with nothing tested in a build
    // lacking these encoders.
    EXPECT_GE(checked, 1) << "this build has no H.264 encoder that can force an IDR";
}

}  // namespace
}  // namespace platform::mf::libav
