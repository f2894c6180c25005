/*
 * Maps PulseAudio channel positions to Windows speaker bits and reorders a sink's channel map into
 * the order Windows gives those speakers, so a loopback stream hands out channels in that order.
 * loopback_channel_map either reorders the sink's own map or falls back to the stock layout for
 * the count, which windows_channel_map builds.
 */
#include "pulse/channel_order.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace platform::audio::pulse {

uint32_t windows_speaker(pa_channel_position_t position) {
    switch (position) {
        case PA_CHANNEL_POSITION_FRONT_LEFT: return 0x1;
        case PA_CHANNEL_POSITION_FRONT_RIGHT: return 0x2;
        case PA_CHANNEL_POSITION_FRONT_CENTER: return 0x4;
        case PA_CHANNEL_POSITION_LFE: return 0x8;
        case PA_CHANNEL_POSITION_REAR_LEFT: return 0x10;
        case PA_CHANNEL_POSITION_REAR_RIGHT: return 0x20;
        case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER: return 0x40;
        case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER: return 0x80;
        case PA_CHANNEL_POSITION_REAR_CENTER: return 0x100;
        case PA_CHANNEL_POSITION_SIDE_LEFT: return 0x200;
        case PA_CHANNEL_POSITION_SIDE_RIGHT: return 0x400;
        case PA_CHANNEL_POSITION_TOP_CENTER: return 0x800;
        case PA_CHANNEL_POSITION_TOP_FRONT_LEFT: return 0x1000;
        case PA_CHANNEL_POSITION_TOP_FRONT_CENTER: return 0x2000;
        case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT: return 0x4000;
        case PA_CHANNEL_POSITION_TOP_REAR_LEFT: return 0x8000;
        case PA_CHANNEL_POSITION_TOP_REAR_CENTER: return 0x10000;
        case PA_CHANNEL_POSITION_TOP_REAR_RIGHT: return 0x20000;
        default: return 0;
    }
}

pa_channel_map windows_order(const pa_channel_map& sink) {
    // An empty or oversized map is returned unchanged, which keeps the fixed-size arrays below
    // from overflowing.
    if (sink.channels == 0 || sink.channels > PA_CHANNELS_MAX) return sink;
    // Each speaker's first channel, by its bit; then every other channel
    // (aux, mono, a speaker's second channel) in the sink's own order, as a
    // device whose speaker mask names fewer speakers than it has channels.
    std::array<std::pair<uint32_t, pa_channel_position_t>, PA_CHANNELS_MAX> speakers{};
    std::array<pa_channel_position_t, PA_CHANNELS_MAX> rest{};
    size_t speaker_count = 0, rest_count = 0;
    uint32_t mask = 0;
    for (uint8_t c = 0; c < sink.channels; ++c) {
        const uint32_t bit = windows_speaker(sink.map[c]);
        // A position with no bit, or a repeat of a bit already taken, goes to the rest in sink
        // order; e.g. FL, FR, FL gives speakers FL, FR and rest FL.
        if (bit == 0 || (mask & bit) != 0) {
            rest[rest_count++] = sink.map[c];
            continue;
        }
        mask |= bit;
        speakers[speaker_count++] = {bit, sink.map[c]};
    }
    // Sorting by bit gives speaker-mask order: a sink mapped FR, FL, LFE, FC comes out FL, FR, FC,
    // LFE (bits 0x1, 0x2, 0x4, 0x8).
    std::sort(speakers.begin(), speakers.begin() + static_cast<std::ptrdiff_t>(speaker_count),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Copying the sink keeps its channel count; speaker_count plus rest_count equals it, so every
    // position is overwritten.
    pa_channel_map ordered = sink;
    for (size_t c = 0; c < speaker_count; ++c) ordered.map[c] = speakers[c].second;
    for (size_t c = 0; c < rest_count; ++c) ordered.map[speaker_count + c] = rest[c];
    return ordered;
}

pa_channel_map loopback_channel_map(const pa_channel_map& sink, uint8_t channels) {
    // The sink's map is reordered only when its count matches and libpulse judges it valid;
    // otherwise the stock layout is used, into which the server mixes.
    if (sink.channels == channels && pa_channel_map_valid(&sink)) return windows_order(sink);
    return windows_channel_map(channels);
}

pa_channel_map windows_channel_map(uint8_t channels) {
    using P = pa_channel_position_t;
    constexpr P FL = PA_CHANNEL_POSITION_FRONT_LEFT, FR = PA_CHANNEL_POSITION_FRONT_RIGHT,
                FC = PA_CHANNEL_POSITION_FRONT_CENTER, LFE = PA_CHANNEL_POSITION_LFE,
                BL = PA_CHANNEL_POSITION_REAR_LEFT, BR = PA_CHANNEL_POSITION_REAR_RIGHT,
                BC = PA_CHANNEL_POSITION_REAR_CENTER, SL = PA_CHANNEL_POSITION_SIDE_LEFT,
                SR = PA_CHANNEL_POSITION_SIDE_RIGHT;
    // Rows are indexed by channel count up to 8; row 0 is never read, since a zero count returns
    // first.
    static constexpr std::array<std::array<P, 8>, 9> kLayouts{{
        {},
        {PA_CHANNEL_POSITION_MONO},
        {FL, FR},
        {FL, FR, FC},
        {FL, FR, BL, BR},
        {FL, FR, FC, BL, BR},
        {FL, FR, FC, LFE, BL, BR},
        {FL, FR, FC, LFE, BL, BR, BC},
        {FL, FR, FC, LFE, BL, BR, SL, SR},
    }};
    pa_channel_map map;
    pa_channel_map_init(&map);
    // A zero or oversized count yields the map as pa_channel_map_init left it, with no channels.
    if (channels == 0 || channels > PA_CHANNELS_MAX) return map;
    map.channels = channels;
    const auto& layout = kLayouts[channels < 8 ? channels : 8];
    for (uint8_t c = 0; c < channels; ++c) {
        // Past eight channels the 7.1 row fills the first eight and the rest count up from AUX0;
        // e.g. 10 channels end in AUX0, AUX1.
        map.map[c] = c < 8 ? layout[c] : static_cast<P>(PA_CHANNEL_POSITION_AUX0 + (c - 8));
    }
    return map;
}

}  // namespace platform::audio::pulse
