#pragma once
// The window's way to an Options record: the room and the code, read by the
// session's argument definitions so that every other field gets its default.
#include <expected>
#include <string>
#include <string_view>

#include "client/options.h"

namespace client {

// Neither text can be read as an option (the code rides joined to "--code=",
// the room follows "--"), so a room like "--help" or a code like "-12 34" is
// taken as it is. A parse that still fails gives its error text; this never
// ends the process.
[[nodiscard]] std::expected<Options, std::string> options_from_request(std::string_view room, std::string_view code);

}  // namespace client
