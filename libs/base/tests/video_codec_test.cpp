/*
 * Checks that parse_video_codec takes only the exact names in any ASCII case and refuses padding,
 * other spellings and other codecs. It also checks the list and name helpers.
 */
#include "base/video_codec.h"

#include <gtest/gtest.h>

#include <vector>

using base::VideoCodec;

TEST(VideoCodec, ParseAcceptsExactNamesInAnyAsciiCase) {
    const std::pair<const char*, std::optional<VideoCodec>> cases[] = {
        {"vp8", VideoCodec::Vp8}, {"VP8", VideoCodec::Vp8},   {"Vp8", VideoCodec::Vp8},
        {"h264", VideoCodec::H264}, {"H264", VideoCodec::H264}, {"", std::nullopt},
        {"vp8 ", std::nullopt},   {" h264", std::nullopt},     {"h.264", std::nullopt},
        {"vp9", std::nullopt},    {"avc", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(base::parse_video_codec(text), expected) << '"' << text << '"';
}

TEST(VideoCodec, JoinAndNames) {
    const std::vector<VideoCodec> both{VideoCodec::H264, VideoCodec::Vp8};
    EXPECT_EQ(base::join_codecs(both), "h264, vp8");
    // An empty list is written "none" rather than left empty.
    EXPECT_EQ(base::join_codecs({}), "none");
    EXPECT_EQ(base::debug_codecs(both), "[H264, Vp8]");
    // fmt gives the same lower-case text as display_name.
    EXPECT_EQ(fmt::format("{}", VideoCodec::Vp8), "vp8");
    EXPECT_EQ(base::sdp_name(VideoCodec::Vp8), "VP8");
}
