#pragma once
#include <platform/priority/priority_class.h>

namespace session_support {

// Below-normal priority for the whole process while the stream uses video
// settings, normal otherwise. Whether it worked; callers ignore it.
bool set_low_priority(bool low);
bool set_low_priority_with(platform::priority::CurrentProcess& process, bool low);

}  // namespace session_support
