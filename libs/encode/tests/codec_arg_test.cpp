/*
 * Checks that codec names parse in any ASCII case and that rejected text is echoed verbatim,
 * without trimming, in the error.
 */
#include "encode/codec_arg.h"

#include <gtest/gtest.h>

namespace encode {
namespace {

TEST(ParseCodecArg, AcceptsEitherCodecInAnyCase) {
    EXPECT_EQ(parse_codec_arg("vp8"), base::VideoCodec::Vp8);
    EXPECT_EQ(parse_codec_arg("H264"), base::VideoCodec::H264);
    EXPECT_EQ(parse_codec_arg("Vp8"), base::VideoCodec::Vp8);
}

TEST(ParseCodecArg, UnknownNameNamesItAndTheKnownCodecs) {
    EXPECT_EQ(parse_codec_arg("av1").error(), "unknown video codec av1 (known: vp8, h264)");
    // The trailing space is kept, so two spaces appear before the parenthesis.
    EXPECT_EQ(parse_codec_arg("vp8 ").error(), "unknown video codec vp8  (known: vp8, h264)");
    EXPECT_EQ(parse_codec_arg("").error(), "unknown video codec  (known: vp8, h264)");
}

}  // namespace
}  // namespace encode
