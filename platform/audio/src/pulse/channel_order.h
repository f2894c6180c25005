#pragma once
// The order in which a loopback stream hands out a device's channels: the
// Windows speaker-mask order (front pair, centre, LFE, back pair, back
// centre, side pair) that the capture's down-mix reads. The server
// reorders the sink's channels into it by their positions.
#include <pulse/channelmap.h>

#include <cstdint>

namespace platform::audio::pulse {

// 1: mono; 2: front pair; 3: front pair and centre; 4: front and back pairs
// (quad); 5: front pair, centre, back pair; 6: 5.1; 7: 5.1 and back centre
// (6.1); 8: 5.1 and side pair (7.1); more: 7.1, then aux channels.
pa_channel_map windows_channel_map(uint8_t channels);

}  // namespace platform::audio::pulse
