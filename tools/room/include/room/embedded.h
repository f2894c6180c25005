#pragma once
// Files built into the room program.
#include <string_view>

namespace room {

std::string_view aiortc_room_script();
std::string_view display_page_html();
std::string_view display_page_script();

}  // namespace room
