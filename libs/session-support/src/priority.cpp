#include "session-support/priority.h"

#include <platform-priority/priority_class.h>

namespace session_support {

bool set_low_priority(bool low) {
    using platform::priority::PriorityClass;
    return set_priority_class(low ? PriorityClass::BelowNormal : PriorityClass::Normal).has_value();
}

}  // namespace session_support
