#pragma once

namespace session_support {

// Below-normal priority for the whole process while the stream uses video
// settings, normal otherwise. Whether it worked; callers ignore it.
bool set_low_priority(bool low);

}  // namespace session_support
