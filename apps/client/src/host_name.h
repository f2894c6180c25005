#pragma once
// This computer's name as the room lists it.
#include <string>

namespace client {

std::string host_name();

}  // namespace client
