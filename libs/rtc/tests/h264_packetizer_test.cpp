/*
 * Tests that the H.264 packetizer gathers small parameter sets into one STAP-A, cuts a unit too
 * large for a packet into FU-A fragments that rebuild it exactly, and sends units that fit as
 * single packets. It also tests that split_annexb finds the units between start codes. Helpers
 * build synthetic NAL units and Annex B streams, and flatten a chunk's prefix and body into the
 * payload bytes.
 */
#include "rtc/rtp_packetizer.h"

#include <gtest/gtest.h>

namespace rtc {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes unit(uint8_t header, size_t size) {
    Bytes u(size);
    u[0] = header;
    for (size_t i = 1; i < size; ++i) u[i] = static_cast<uint8_t>(i * 7 + 1);  // no zero runs
    return u;
}

Bytes annexb(const std::vector<Bytes>& units) {
    Bytes out;
    // Start codes alternate between four and three bytes, so the splitter meets both lengths in
    // one stream.
    bool four = true;
    for (const auto& u : units) {
        if (four) out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
        four = !four;
    }
    return out;
}

Bytes payload(const PayloadChunk& c) {
    Bytes p(c.prefix().begin(), c.prefix().end());
    p.insert(p.end(), c.body.begin(), c.body.end());
    return p;
}

TEST(H264Packetizer, ParameterSetsAggregateAndTheIdrIsFragmented) {
    Bytes sps = unit(0x67, 10), pps = unit(0x68, 4), idr = unit(0x65, 3000);
    Bytes au = annexb({sps, pps, idr});
    H264Packetizer packetizer;
    std::vector<PayloadChunk> out;
    // The 3000-byte IDR loses its one-byte header and leaves 2999 bytes. With two FU bytes per
    // packet, each packet carries at most 1198 of them, so three FU-A packets are needed.
    packetizer.packetize(au, 1200, out);
    ASSERT_EQ(out.size(), 4u);  // STAP-A + 3 FU-A

    Bytes stap = payload(out[0]);
    EXPECT_EQ(stap[0], 0x60 | 24);  // NRI of the parameter sets, STAP-A
    // 0x78 is the STAP-A header (0x60 | 24). Each unit inside it follows its 16-bit length: 10 for
    // the SPS, 4 for the PPS.
    Bytes expected_stap = {0x78, 0, 10};
    expected_stap.insert(expected_stap.end(), sps.begin(), sps.end());
    expected_stap.insert(expected_stap.end(), {0, 4});
    expected_stap.insert(expected_stap.end(), pps.begin(), pps.end());
    EXPECT_EQ(stap, expected_stap);
    EXPECT_FALSE(out[0].marker);

    // The NAL header is rebuilt from the F and NRI bits of the FU indicator and the type bits of
    // the FU header. Each fragment after its two FU bytes is then appended.
    Bytes rebuilt = {static_cast<uint8_t>((out[1].prefix()[0] & 0xE0) | (out[1].prefix()[1] & 0x1F))};
    for (size_t i = 1; i < 4; ++i) {
        Bytes p = payload(out[i]);
        EXPECT_LE(p.size(), 1200u);
        EXPECT_EQ(p[0], 0x60 | 28);                      // FU indicator
        EXPECT_EQ(p[1] & 0x80, i == 1 ? 0x80 : 0);        // start
        EXPECT_EQ(p[1] & 0x40, i == 3 ? 0x40 : 0);        // end
        EXPECT_EQ(p[1] & 0x1F, 5);
        EXPECT_EQ(out[i].marker, i == 3);
        rebuilt.insert(rebuilt.end(), p.begin() + 2, p.end());
    }
    EXPECT_EQ(rebuilt, idr);
}

TEST(H264Packetizer, UnitsThatFitGoAlone) {
    Bytes slice = unit(0x41, 1000), slice2 = unit(0x41, 900);
    H264Packetizer packetizer;
    std::vector<PayloadChunk> out;
    Bytes one = annexb({slice});  // the payloads borrow from the access unit
    packetizer.packetize(one, 1200, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(payload(out[0]), slice);
    EXPECT_TRUE(out[0].marker);

    // Two that cannot share a packet each go alone.
    Bytes two = annexb({slice, slice2});
    // out is reused here, so the size check holds only if packetize empties it first.
    packetizer.packetize(two, 1200, out);
    ASSERT_EQ(out.size(), 2u);
    // 1000 plus 900 bytes cannot fit in 1200, so no STAP-A is made and each slice is a packet of
    // its own.
    EXPECT_EQ(payload(out[1]), slice2);
    EXPECT_TRUE(out[1].marker);
    EXPECT_FALSE(out[0].marker);
}

TEST(H264Packetizer, AnnexBSplitting) {
    struct Case {
        Bytes input;
        std::vector<Bytes> units;
    };
    // Bytes before the first start code count as a unit, trailing zeros are dropped, and empty
    // input gives no units.
    const Case cases[] = {
        {{0, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2}, {{0x67, 1}, {0x68, 2}}},
        {{0x09, 0x10, 0, 0, 1, 0x41, 5}, {{0x09, 0x10}, {0x41, 5}}},   // bytes before the first code
        {{0, 0, 0, 0, 1, 0x41, 5, 0, 0}, {{0x41, 5}}},                   // leading zeros, trailing zeros
        {{}, {}},
        {{0x41, 1, 2}, {{0x41, 1, 2}}},                                  // no start code at all
    };
    for (const auto& c : cases) {
        auto units = split_annexb(c.input);
        std::vector<Bytes> got;
        for (auto u : units) got.emplace_back(u.begin(), u.end());
        EXPECT_EQ(got, c.units);
    }
}

}  // namespace
}  // namespace rtc
