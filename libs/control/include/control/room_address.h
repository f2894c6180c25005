#pragma once
// The room text the person typed, split into host and port.
#include <cstdint>
#include <string>
#include <string_view>

namespace control {

inline constexpr std::uint16_t DEFAULT_CONTROL_PORT = 47800;

struct RoomAddress {
    std::string host;  // may be empty
    std::uint16_t port = DEFAULT_CONTROL_PORT;

    friend bool operator==(const RoomAddress&, const RoomAddress&) = default;
};

// "host", "host:port", "[v6]:port" or a bare IPv6 address, white space around
// it ignored. Never fails: a missing or malformed port gives 47800.
RoomAddress parse_room_address(std::string_view text);

}  // namespace control
