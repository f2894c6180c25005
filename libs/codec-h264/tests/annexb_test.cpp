/*
 * Table tests for annexb_frame: each case seeds the cached parameter sets, frames one buffer, and
 * checks the output, the keyframe result and the sets kept afterwards. The expected values show
 * that every unit written from the input gets a four-byte start code. They also show that filler
 * units are dropped, trailing zeros are stripped, and a keyframe whose input has no SPS gets the
 * cached sets in front.
 */
#include "codec-h264/annexb.h"

#include <gtest/gtest.h>

#include <vector>

namespace h264 {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes k4{0, 0, 0, 1};
const Bytes k3{0, 0, 1};
// Each first byte is an H.264 NAL header whose type matches the constant's name.
const Bytes sps{0x67, 0x42, 0xC0, 0x1F};
const Bytes pps{0x68, 0xCE, 0x3C, 0x80};
const Bytes idr{0x65, 0x88, 0x84, 0x21};
const Bytes slice{0x41, 0x9A, 0x02, 0x03};
const Bytes filler{0x0C, 0xFF, 0xFF, 0xFF};
const Bytes sei{0x06, 0x05, 0x01, 0x80};

struct Case {
    const char* name;
    Bytes cached;  // parameter sets before the call
    Bytes input;
    Bytes output;
    bool keyframe;
    Bytes cached_after;
};

class AnnexbCases : public ::testing::TestWithParam<Case> {};

TEST_P(AnnexbCases, WritesTheAccessUnit) {
    const Case& c = GetParam();
    AnnexbFramer framer{c.cached, {}};
    EXPECT_EQ(annexb_frame(framer, c.input), c.keyframe);
    EXPECT_EQ(framer.output, c.output);
    EXPECT_EQ(framer.parameter_sets, c.cached_after);
}

const Bytes both = cat({k4, sps, k4, pps});

// In IdrWithOnlyAPpsStillGetsTheSetsInFront, the input's PPS replaces the cache as k4 plus pps,
// and that new cache goes in front of pps and idr. Cached bytes keep their own start codes, as
// SequenceHeaderIsCopiedUnchanged shows.
INSTANTIATE_TEST_SUITE_P(
    Framing, AnnexbCases,
    ::testing::Values(
        Case{"SpsPpsIdrWithMixedStartCodes", {}, cat({k4, sps, k4, pps, k3, idr}), cat({k4, sps, k4, pps, k4, idr}), true, both},
        Case{"IdrWithoutSpsGetsTheCachedSets", both, cat({k4, idr}), cat({k4, sps, k4, pps, k4, idr}), true, both},
        Case{"IdrWithOnlyAPpsStillGetsTheSetsInFront", both, cat({k3, pps, k3, idr}),
             cat({k4, pps, k4, pps, k4, idr}), true, cat({k4, pps})},
        Case{"SequenceHeaderIsCopiedUnchanged", cat({k3, sps, k3, pps}), cat({k3, idr}), cat({k3, sps, k3, pps, k4, idr}),
             true, cat({k3, sps, k3, pps})},
        Case{"DeltaFrameLeavesTheSetsAlone", both, cat({k3, slice, k3, slice}), cat({k4, slice, k4, slice}), false, both},
        Case{"FillerIsDropped", {}, cat({k4, filler, k4, slice, k4, filler}), cat({k4, slice}), false, {}},
        Case{"FillerOnlyGivesNothing", {}, cat({k4, filler}), {}, false, {}},
        Case{"TrailingZerosAreRemoved", {}, cat({k4, slice, {0, 0}, k3, sei, {0, 0, 0}}), cat({k4, slice, k4, sei}), false,
             {}},
        Case{"BytesBeforeTheFirstStartCodeAreAUnit", {}, cat({slice, k4, sei}), cat({k4, slice, k4, sei}), false, {}},
        Case{"LeadingZerosFormAnEmptyUnit", {}, cat({{0, 0, 0, 0, 1}, slice}), cat({k4, slice}), false, {}},
        Case{"EmptyBuffer", both, {}, {}, false, both},
        Case{"ShortBufferIsOneUnit", {}, Bytes{0x41, 0x01}, Bytes{0, 0, 0, 1, 0x41, 0x01}, false, {}},
        Case{"IdrWithNothingCachedHasNothingInFront", {}, cat({k4, idr}), cat({k4, idr}), true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A smaller second output must reuse the first output's storage, so output is refilled in place
// rather than replaced.
TEST(Annexb, OutputStorageIsReused) {
    AnnexbFramer framer;
    annexb_frame(framer, cat({k4, sps, k4, pps, k4, idr}));
    const auto* storage = framer.output.data();
    annexb_frame(framer, cat({k4, slice}));
    EXPECT_EQ(framer.output.data(), storage);
    EXPECT_EQ(framer.output, cat({k4, slice}));
}

}  // namespace
}  // namespace h264
