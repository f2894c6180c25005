/*
 * Table-driven checks of the SDP scanners on small answers. The table covers rejected sections,
 * sections in mixed order, name case and malformed rtpmap lines, using both CRLF and bare LF line
 * endings.
 */
#include "transport/sdp_scan.h"

#include <gtest/gtest.h>

namespace transport {
namespace {

using Names = std::vector<std::string>;

TEST(AnswerVideoCodecs, ReadsTheFirstAcceptedVideoSection) {
    struct Case {
        const char* sdp;
        Names names;
    };
    // The cases cover these points. Repeats like vp8 are dropped after VP8. Only the first
    // accepted video section is read. Audio is skipped before video, and a port-0 video is skipped
    // before a live one. Broken rtpmap lines are ignored, and a bare name without '/' is kept.
    const Case cases[] = {
        {"v=0\r\nm=video 0 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n", {}},
        {"m=video 9 UDP/TLS/RTP/SAVPF 96 97 98\r\na=rtpmap:96 h264/90000\r\na=rtpmap:97 rtx/90000\r\n"
         "a=rtpmap:98 VP8/90000\r\na=rtpmap:99 RTX/90000\r\na=rtpmap:100 vp8/90000\r\n",
         {"h264", "VP8"}},
        {"m=video 9 X 96\na=rtpmap:96 VP8/90000\nm=video 9 X 97\na=rtpmap:97 H264/90000\n", {"VP8"}},
        {"m=audio 9 X 111\na=rtpmap:111 opus/48000/2\nm=video 9 X 96\na=rtpmap:96 VP8\n", {"VP8"}},
        {"m=video 0 X 96\na=rtpmap:96 H264/90000\nm=video 9 X 96\na=rtpmap:96 VP8/90000\n"
         "m=audio 9 X 111\na=rtpmap:111 opus/48000/2\n",
         {"VP8"}},
        {"m=video 9 X 96\na=rtpmap:96\na=rtpmap:97 /90000\na=rtpmap:98 AV1\n", {"AV1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(answer_video_codecs(c.sdp), c.names) << c.sdp;
}

TEST(AnswerHasAudio, NeedsAnAcceptedAudioSection) {
    EXPECT_TRUE(answer_has_audio("v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"));
    EXPECT_FALSE(answer_has_audio("v=0\r\nm=audio 0 UDP/TLS/RTP/SAVPF 111\r\n"));
    EXPECT_FALSE(answer_has_audio("m=video 9 X 96\r\n"));
    // Only the prefix is checked, so "m=audio 0" with no space after the 0 counts as accepted.
    EXPECT_TRUE(answer_has_audio("m=audio "));
    EXPECT_TRUE(answer_has_audio("m=audio 0"));
}

}  // namespace
}  // namespace transport
