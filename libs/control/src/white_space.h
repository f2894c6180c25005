#pragma once
// The white-space rules live in base: the window trims the same way.
#include "base/white_space.h"

namespace control {

using base::is_white_space;
using base::remove_white_space;
using base::trim_white_space;

}  // namespace control
