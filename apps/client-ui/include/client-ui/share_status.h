#pragma once
// The one event the page learns a share's progress from, "share-status",
// and its payload: a compact JSON object tagged by "kind".
#include <optional>
#include <string>
#include <variant>

#include "base/tagged_union.h"

namespace client_ui {

inline constexpr const char* kShareStatusEvent = "share-status";

struct ShareStatus : base::TaggedUnion<ShareStatus> {
    struct Pairing {};
    struct Connecting {};
    struct Sharing {};
    struct Paused {};
    struct Audio {
        bool available = false;             // the room plays sound
        bool on = false;                    // sound is being shared
        std::optional<std::string> device;  // the sound source's description
        bool waiting = false;               // waiting for the chosen device to come back
    };
    struct Ended {
        std::string reason;
        bool error = false;
        std::optional<std::string> field;  // "code" or "room": the field the error is about
        bool settings = false;             // fixed in the system's settings
    };

    using Kind = std::variant<Pairing, Connecting, Sharing, Paused, Audio, Ended>;
    Kind kind;

    template <base::KindOf<ShareStatus> T>
    ShareStatus(T&& value) : kind(std::forward<T>(value)) {}  // NOLINT: converts on purpose
};

// The payload: {"kind":...} followed by the variant's fields in order.
std::string to_json(const ShareStatus& status);

}  // namespace client_ui
