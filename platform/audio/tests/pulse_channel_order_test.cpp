// The positions a loopback stream asks for: a sink's own positions in the
// order Windows gives a device with those speakers, or by channel count.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "pulse/channel_order.h"

namespace platform::audio::pulse {
namespace {

// Prints a map as comma-separated position names with pulse's own printer, so the expected strings
// use the spelling that parsed() accepts.
std::string text_of(const pa_channel_map& map) {
    char text[PA_CHANNEL_MAP_SNPRINT_MAX];
    return pa_channel_map_snprint(text, sizeof text, &map);
}

// The layout that windows_channel_map gives for a bare channel count, as text. For example,
// positions(2) gives front-left,front-right.
std::string positions(uint8_t channels) { return text_of(windows_channel_map(channels)); }

// A name that pulse rejects fails the current test with the text. The map is still returned, so
// the caller goes on and reports its own mismatch as well.
pa_channel_map parsed(const std::string& positions) {
    pa_channel_map map;
    pa_channel_map_init(&map);
    EXPECT_TRUE(pa_channel_map_parse(&map, positions.c_str())) << positions;
    return map;
}

// Joins auxN for N in [from, to) with commas and no leading comma. For example, aux(0, 3) gives
// aux0,aux1,aux2, and from >= to gives an empty string.
std::string aux(unsigned from, unsigned to) {
    std::string out;
    for (unsigned i = from; i < to; ++i) out += (out.empty() ? "aux" : ",aux") + std::to_string(i);
    return out;
}

// The name becomes the instantiated test's suffix, so each name must be unique and a valid gtest
// name.
struct OrderCase {
    const char* name;
    std::string sink;
    std::string stream;
};

class SinkChannelOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SinkChannelOrder, AsksForTheSinksOwnPositionsInWindowsOrder) {
    const auto& c = GetParam();
    const pa_channel_map sink = parsed(c.sink);
    // Asks for the sink's own channel count. A different count takes another path, which the
    // LoopbackChannelMap test covers.
    const pa_channel_map stream = loopback_channel_map(sink, sink.channels);
    EXPECT_EQ(text_of(stream), c.stream);
    EXPECT_TRUE(pa_channel_map_valid(&stream));
    // Only a reordering: the server then mixes nothing.
    ASSERT_EQ(stream.channels, sink.channels);
    // is_permutation compares multisets, so a position the sink repeats must appear just as often
    // in the stream (see SpeakerTwice). The ASSERT above makes both ranges the same length.
    EXPECT_TRUE(std::is_permutation(sink.map, sink.map + sink.channels, stream.map));
}

// Going by these cases, positions with a Windows speaker bit come first in bit order, height
// speakers after them, and all other channels follow in the sink's relative order. For example,
// Surround51 moves front-center and lfe from indices 4 and 5 ahead of rear-left and rear-right. In
// AuxBetweenSpeakers, aux1 and aux0 keep their order behind the three speakers.
INSTANTIATE_TEST_SUITE_P(
    Sinks, SinkChannelOrder,
    ::testing::Values(
        OrderCase{"Mono", "mono", "mono"},
        OrderCase{"Stereo", "front-left,front-right", "front-left,front-right"},
        OrderCase{"StereoSwapped", "front-right,front-left", "front-left,front-right"},
        // 2.1: no centre to ask for.
        OrderCase{"Surround21", "front-left,front-right,lfe", "front-left,front-right,lfe"},
        OrderCase{"Quad", "front-left,front-right,rear-left,rear-right",
                  "front-left,front-right,rear-left,rear-right"},
        OrderCase{"Surround51", "front-left,front-right,rear-left,rear-right,front-center,lfe",
                  "front-left,front-right,front-center,lfe,rear-left,rear-right"},
        OrderCase{"Surround61", "front-left,front-right,rear-left,rear-right,front-center,lfe,rear-center",
                  "front-left,front-right,front-center,lfe,rear-left,rear-right,rear-center"},
        OrderCase{"Surround71", "front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right",
                  "front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right"},
        // 5.1 with side speakers and 7.1 wide are already in Windows order.
        OrderCase{"Surround51Side", "front-left,front-right,front-center,lfe,side-left,side-right",
                  "front-left,front-right,front-center,lfe,side-left,side-right"},
        OrderCase{"Surround71Wide",
                  "front-left,front-right,front-center,lfe,rear-left,rear-right,front-left-of-center,"
                  "front-right-of-center",
                  "front-left,front-right,front-center,lfe,rear-left,rear-right,front-left-of-center,"
                  "front-right-of-center"},
        OrderCase{"CentresAndSidesShuffled",
                  "side-right,side-left,front-right-of-center,front-left-of-center,rear-center,front-center",
                  "front-center,front-left-of-center,front-right-of-center,rear-center,side-left,side-right"},
        // Height speakers come after every other one, in their bit order.
        OrderCase{"HeightSpeakers",
                  "top-rear-right,top-rear-center,top-rear-left,top-front-right,top-front-center,top-front-left,"
                  "top-center,front-right,front-left",
                  "front-left,front-right,top-center,top-front-left,top-front-center,top-front-right,"
                  "top-rear-left,top-rear-center,top-rear-right"},
        // No speaker at all: the sink's own order.
        OrderCase{"Aux2", "aux0,aux1", "aux0,aux1"},
        OrderCase{"Aux16", aux(0, 16), aux(0, 16)},
        OrderCase{"AuxShuffled", "aux1,aux0,aux3,aux2", "aux1,aux0,aux3,aux2"},
        // Some speakers: they come first, in Windows order, then the rest in
        // the sink's own order.
        OrderCase{"SpeakersAndAux", "rear-left,rear-right,front-left,front-right,aux0,aux1",
                  "front-left,front-right,rear-left,rear-right,aux0,aux1"},
        OrderCase{"SurroundAndAux",
                  "front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right,aux0,aux1",
                  "front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right,aux0,aux1"},
        OrderCase{"AuxBetweenSpeakers", "aux1,front-right,aux0,front-center,front-left",
                  "front-left,front-right,front-center,aux1,aux0"},
        OrderCase{"SpeakersAndMono", "front-right,front-left,mono", "front-left,front-right,mono"},
        OrderCase{"SpeakerTwice", "front-right,front-left,front-right", "front-left,front-right,front-right"}),
    [](const auto& info) { return std::string(info.param.name); });

// When the requested count differs from the sink's channel count, the result is the plain layout
// for that count rather than anything built from the sink's positions.
TEST(LoopbackChannelMap, AnotherCountGivesTheCountsLayout) {
    // A sink loaded anew with more channels while its stream was being made.
    const pa_channel_map sink = parsed("front-left,front-right,rear-left,rear-right,front-center,lfe");
    EXPECT_EQ(text_of(loopback_channel_map(sink, 2)), "front-left,front-right");
    // A sink of 16 aux channels asked for 8 gets the full 7.1 layout. None of the sink's aux names
    // survive.
    EXPECT_EQ(text_of(loopback_channel_map(parsed(aux(0, 16)), 8)), positions(8));
}

// The expected texts show how the layouts relate. Five channels are six without lfe, seven add
// rear-center to six, and eight add side-left and side-right to six instead.
TEST(WindowsChannelMap, FollowsTheSpeakerMaskOrder) {
    EXPECT_EQ(positions(1), "mono");
    EXPECT_EQ(positions(2), "front-left,front-right");
    EXPECT_EQ(positions(3), "front-left,front-right,front-center");
    EXPECT_EQ(positions(4), "front-left,front-right,rear-left,rear-right");
    EXPECT_EQ(positions(5), "front-left,front-right,front-center,rear-left,rear-right");
    EXPECT_EQ(positions(6), "front-left,front-right,front-center,lfe,rear-left,rear-right");
    EXPECT_EQ(positions(7), "front-left,front-right,front-center,lfe,rear-left,rear-right,rear-center");
    EXPECT_EQ(positions(8), "front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right");
    // Beyond 7.1 the down-mix reads nothing more: the rest are aux channels.
    EXPECT_EQ(positions(10),
              "front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right,aux0,aux1");
}

// Runs through every count pulse allows, from 1 to PA_CHANNELS_MAX. Counts past 8, which are
// filled with aux positions, must also give maps that pulse accepts.
TEST(WindowsChannelMap, EveryCountGivesAValidMap) {
    for (unsigned n = 1; n <= PA_CHANNELS_MAX; ++n) {
        pa_channel_map map = windows_channel_map(static_cast<uint8_t>(n));
        EXPECT_TRUE(pa_channel_map_valid(&map)) << n;
        // The count is checked separately, because a valid map with fewer channels than requested
        // would still pass the validity check.
        EXPECT_EQ(map.channels, n);
    }
}

}  // namespace
}  // namespace platform::audio::pulse
