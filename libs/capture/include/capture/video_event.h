#pragma once
// What the video detector reports: video entered a box, the box moved, the
// frame rate settled on another value, video left, protected content
// appeared or cleared. Each event has a display text for the log.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error_format.h"
#include "base/time.h"
#include "media-core/rect.h"

namespace capture {

// A frame-rate estimate.
struct Cadence {
    // The standard rate (24, 25, 30, 50 or 60) the measured rate is taken for.
    std::optional<uint32_t> standard;
    // Measured updates per second.
    double measured = 0.0;
    // True when the count behind `measured` comes from the desktop's own
    // update count; false when it counts captures, which can miss updates.
    bool reliable = false;

    friend bool operator==(const Cadence&, const Cadence&) = default;
};

// Whether two cadences stand for the same rate: the standard rate alone
// decides ("not a standard rate" is one identity whatever was measured).
inline bool same_identity(const Cadence& a, const Cadence& b) { return a.standard == b.standard; }

std::string to_string(const Cadence& cadence);

enum class ExitReason : uint8_t { NoSignal, Protected, SizeChanged };

std::string_view to_string(ExitReason reason);
std::string_view debug_string(ExitReason reason);

enum class VideoEventKind : uint8_t { Enter, Move, Cadence, Exit, Protected };

struct VideoEvent {
    struct Enter {
        media::Rect box;
        bool full_screen = false;
        Cadence cadence;
        friend bool operator==(const Enter&, const Enter&) = default;
    };
    // The same fields as Enter, for the new box.
    struct Move {
        media::Rect box;
        bool full_screen = false;
        Cadence cadence;
        friend bool operator==(const Move&, const Move&) = default;
    };
    // The rate settled on a new standard (or on none).
    struct CadenceChange {
        Cadence cadence;
        friend bool operator==(const CadenceChange&, const CadenceChange&) = default;
    };
    struct Exit {
        ExitReason reason = ExitReason::NoSignal;
        friend bool operator==(const Exit&, const Exit&) = default;
    };
    struct Protected {
        bool on = false;
        friend bool operator==(const Protected&, const Protected&) = default;
    };
    using Detail = std::variant<Enter, Move, CadenceChange, Exit, Protected>;

    // From the detector's start to the update that made the event.
    base::Duration elapsed{};
    Detail detail;

    VideoEventKind kind() const;
    // The video box of Enter and Move.
    std::optional<media::Rect> box() const;
    // The cadence of Enter, Move and CadenceChange.
    std::optional<Cadence> cadence() const;

    friend bool operator==(const VideoEvent&, const VideoEvent&) = default;
};

// The log text, e.g. "t=  5.03s video ENTER: 1280x720 at (320, 180), ...".
std::string to_string(const VideoEvent& event);

}  // namespace capture

LUMASPIRE_FORMAT_AS_DISPLAY(capture::Cadence);
LUMASPIRE_FORMAT_AS_DISPLAY(capture::ExitReason);
LUMASPIRE_FORMAT_AS_DISPLAY(capture::VideoEvent);
