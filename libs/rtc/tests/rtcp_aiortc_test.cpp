// RTCP against another implementation: feedback written by aiortc's RTCP
// serialiser is read by our parser, and what we write is read by aiortc's.
#include "rtc/rtcp.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace rtc {
namespace {

// aiortc 1.4: RR with one block, SDES CNAME "{c0ffee}", NACK of 100, 101,
// 103, 200, PLI, REMB of 1.5 Mbit/s; one compound datagram.
const std::vector<uint8_t> kAiortcCompound = {
    0x81, 0xc9, 0x00, 0x07, 0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0x0c, 0x00, 0x00, 0x22,
    0x00, 0x01, 0x11, 0x70, 0x00, 0x00, 0x00, 0x38, 0x12, 0x34, 0x56, 0x78, 0x00, 0x01, 0x00, 0x00,
    0x81, 0xca, 0x00, 0x04, 0x11, 0x11, 0x11, 0x11, 0x01, 0x08, 0x7b, 0x63, 0x30, 0x66, 0x66, 0x65,
    0x65, 0x7d, 0x00, 0x00, 0x81, 0xcd, 0x00, 0x04, 0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22,
    0x00, 0x64, 0x00, 0x05, 0x00, 0xc8, 0x00, 0x00, 0x81, 0xce, 0x00, 0x02, 0x11, 0x11, 0x11, 0x11,
    0x22, 0x22, 0x22, 0x22, 0x8f, 0xce, 0x00, 0x05, 0x11, 0x11, 0x11, 0x11, 0x00, 0x00, 0x00, 0x00,
    0x52, 0x45, 0x4d, 0x42, 0x01, 0x0e, 0xdc, 0x6c, 0x22, 0x22, 0x22, 0x22};

TEST(RtcpWithAiortc, ReadsAiortcFeedback) {
    // parse_rtcp returns the compound's packets in datagram order as variants, so each index is
    // read with std::get for the type expected there, and a wrong type throws and fails the test.
    auto packets = parse_rtcp(kAiortcCompound);
    ASSERT_TRUE(packets.has_value()) << to_string(packets.error());
    ASSERT_EQ(packets->size(), 5u);
    EXPECT_EQ(std::get<ReceiverReport>((*packets)[0]),
              (ReceiverReport{0x11111111, {ReportBlock{0x22222222, 12, 34, 70000, 56, 0x12345678, 65536}}}));
    EXPECT_EQ(std::get<Sdes>((*packets)[1]).chunks.at(0).cname, "{c0ffee}");
    EXPECT_EQ(std::get<Nack>((*packets)[2]), (Nack{0x11111111, 0x22222222, {100, 101, 103, 200}}));
    EXPECT_EQ(std::get<Pli>((*packets)[3]), (Pli{0x11111111, 0x22222222}));
    EXPECT_EQ(std::get<Remb>((*packets)[4]), (Remb{0x11111111, 1'500'000, {0x22222222}}));
}

TEST(RtcpWithAiortc, AiortcReadsOurReportsAndFeedback) {
    // Skips unless python3 exists and can import aiortc.
    if (access("/usr/bin/python3", X_OK) != 0 || system("/usr/bin/python3 -c 'import aiortc' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-aiortc not installed";
    std::vector<uint8_t> ours;
    // One compound datagram holding a sender report, SDES, NACK and FIR, each appended after the
    // one before.
    append_rtcp(ours, SenderReport{0xAABBCCDD, 0x0102030405060708, 90000, 42, 50000, {}});
    append_rtcp(ours, Sdes{{SdesChunk{0xAABBCCDD, "lumaspire-cname"}}});
    append_rtcp(ours, Nack{1, 0xAABBCCDD, {7, 9, 30}});
    append_rtcp(ours, Fir{1, {FirEntry{0xAABBCCDD, 3}}});
    std::string hex;
    // The bytes travel to Python as one hex argument for bytes.fromhex.
    for (uint8_t b : ours) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    // The script prints one line per parsed packet: class name, SSRC, sender-info packet count,
    // SDES item texts and NACK lost list, with a blank field wherever the packet has no such
    // attribute.
    std::string command =
        "/usr/bin/python3 -c \"from aiortc.rtp import RtcpPacket; import sys\n"
        "for p in RtcpPacket.parse(bytes.fromhex(sys.argv[1])):\n"
        "    print(type(p).__name__, getattr(p, 'ssrc', ''), getattr(getattr(p, 'sender_info', None), 'packet_count', ''),"
        " [bytes(i[1]).decode() for c in getattr(p, 'chunks', []) for i in c.items], getattr(p, 'lost', ''))\" " +
        hex;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[1024];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << out;
    // 2864434397 is 0xAABBCCDD in decimal, followed by the packet count 42.
    EXPECT_NE(out.find("RtcpSrPacket 2864434397 42"), std::string::npos) << out;
    EXPECT_NE(out.find("['lumaspire-cname']"), std::string::npos) << out;
    // The empty packet-count field leaves the double space before the empty SDES list "[]".
    EXPECT_NE(out.find("RtcpRtpfbPacket 1  [] [7, 9, 30]"), std::string::npos) << out;
    // FIR is a payload-specific feedback packet, so aiortc reports it under that class with sender
    // SSRC 1.
    EXPECT_NE(out.find("RtcpPsfbPacket 1"), std::string::npos) << out;
}

}  // namespace
}  // namespace rtc
