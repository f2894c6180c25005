// The room text as the person types it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/room_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view typed(reinterpret_cast<const char*>(data), size);
    const auto address = control::parse_room_address(typed);
    // The host is a piece of what was typed.
    if (address.host.size() > typed.size()) __builtin_trap();
    return 0;
}
