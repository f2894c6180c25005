#include "pulse/channel_order.h"

#include <array>

namespace platform::audio::pulse {

pa_channel_map windows_channel_map(uint8_t channels) {
    using P = pa_channel_position_t;
    constexpr P FL = PA_CHANNEL_POSITION_FRONT_LEFT, FR = PA_CHANNEL_POSITION_FRONT_RIGHT,
                FC = PA_CHANNEL_POSITION_FRONT_CENTER, LFE = PA_CHANNEL_POSITION_LFE,
                BL = PA_CHANNEL_POSITION_REAR_LEFT, BR = PA_CHANNEL_POSITION_REAR_RIGHT,
                BC = PA_CHANNEL_POSITION_REAR_CENTER, SL = PA_CHANNEL_POSITION_SIDE_LEFT,
                SR = PA_CHANNEL_POSITION_SIDE_RIGHT;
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
    if (channels == 0 || channels > PA_CHANNELS_MAX) return map;
    map.channels = channels;
    const auto& layout = kLayouts[channels < 8 ? channels : 8];
    for (uint8_t c = 0; c < channels; ++c) {
        map.map[c] = c < 8 ? layout[c] : static_cast<P>(PA_CHANNEL_POSITION_AUX0 + (c - 8));
    }
    return map;
}

}  // namespace platform::audio::pulse
