#pragma once
// The order in which a loopback stream hands out a device's channels: the
// order Windows gives a device with the same speakers (its speaker-mask
// order: front pair, centre, LFE, back pair, front pair of centre, back
// centre, side pair, then the top speakers), which the capture's down-mix
// reads by channel count. The stream asks for exactly the sink's own
// positions, so the server only reorders them and never mixes.
#include <pulse/channelmap.h>

#include <cstdint>

namespace platform::audio::pulse {

// The Windows speaker bit (SPEAKER_FRONT_LEFT 0x1 ... SPEAKER_TOP_BACK_RIGHT
// 0x20000) of a position; 0 for those Windows has no speaker for (mono,
// aux). The server's rear positions are Windows' back ones.
uint32_t windows_speaker(pa_channel_position_t position);

// The sink's positions as Windows orders a device with those speakers: the
// speakers first, ordered by their bits; then the positions no speaker bit
// names (aux, mono, a speaker's second channel) in the sink's own order, as
// a device whose speaker mask names only some of its channels. A sink
// without speakers keeps its own order, as a device without a mask does.
pa_channel_map windows_order(const pa_channel_map& sink);

// The map a loopback stream of `channels` channels asks for on a sink with
// the map `sink`: the sink's positions in Windows order when the counts
// agree (a stream is made in its sink's count, and one following the
// default is made anew for a sink of another count); else (a chosen sink
// that was loaded anew with another count while the stream was being
// made) the usual layout for the count, into which the server mixes.
pa_channel_map loopback_channel_map(const pa_channel_map& sink, uint8_t channels);

// The usual Windows layout for a count. 1: mono; 2: front pair; 3: front
// pair and centre; 4: front and back pairs (quad); 5: front pair, centre,
// back pair; 6: 5.1; 7: 5.1 and back centre (6.1); 8: 5.1 and side pair
// (7.1); more: 7.1, then aux channels.
pa_channel_map windows_channel_map(uint8_t channels);

}  // namespace platform::audio::pulse
