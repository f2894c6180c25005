#pragma once
// The interface of every capture source (desktop duplication, the synthetic
// pattern). Owners hold it through a std::unique_ptr and destroy it through
// the interface. A source and everything borrowed from it belong to the
// thread that made it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/time.h"
#include "capture/capture_error.h"
#include "media-core/bgra_frame.h"

namespace capture {

// A new picture, nothing when none came within the timeout, or the failure.
using NextFrame = std::expected<std::optional<media::BgraFrame>, CaptureError>;

class CaptureSource {
public:
    virtual ~CaptureSource() = default;

    // Waits at most `timeout` for a new picture. The frame borrows the
    // source's memory until the next call on the source. A source that
    // returned an error stays usable; the next call tries again.
    virtual NextFrame next_frame(base::Duration timeout) = 0;

    // One line naming the source, for log lines.
    virtual std::string describe() const = 0;

    // The change information of the frame most recently returned; borrowed
    // until the next call on the source.
    virtual media::FrameChanges changes() const = 0;

    // How many times the source made its capture session anew.
    virtual uint64_t reopens() const = 0;
};

}  // namespace capture
