#pragma once
#include <base/time.h>

namespace adapt {

// Time since `since`; an instant in the future counts as no time at all.
inline base::Duration elapsed_since(base::Instant now, base::Instant since) {
    return now > since ? now - since : base::Duration::zero();
}

}  // namespace adapt
