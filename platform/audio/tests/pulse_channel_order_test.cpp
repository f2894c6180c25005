// The positions a loopback stream asks for, by channel count.
#include <gtest/gtest.h>

#include <string>

#include "pulse/channel_order.h"

namespace platform::audio::pulse {
namespace {

std::string positions(uint8_t channels) {
    pa_channel_map map = windows_channel_map(channels);
    char text[PA_CHANNEL_MAP_SNPRINT_MAX];
    return pa_channel_map_snprint(text, sizeof text, &map);
}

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

TEST(WindowsChannelMap, EveryCountGivesAValidMap) {
    for (unsigned n = 1; n <= PA_CHANNELS_MAX; ++n) {
        pa_channel_map map = windows_channel_map(static_cast<uint8_t>(n));
        EXPECT_TRUE(pa_channel_map_valid(&map)) << n;
        EXPECT_EQ(map.channels, n);
    }
}

}  // namespace
}  // namespace platform::audio::pulse
