/*
 * Maps low to the below-normal class and anything else to normal, reporting only whether the
 * process accepted it.
 */
#include "session-support/priority.h"

namespace session_support {

bool set_low_priority_with(platform::priority::CurrentProcess& process, bool low) {
    using platform::priority::PriorityClass;
    return process.set_priority_class(low ? PriorityClass::BelowNormal : PriorityClass::Normal).has_value();
}

bool set_low_priority(bool low) { return set_low_priority_with(*platform::priority::current_process(), low); }

}  // namespace session_support
