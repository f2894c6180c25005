#pragma once
// The Opus encoder's failures.
#include <base/error_format.h>

#include <cstddef>
#include <string>
#include <variant>

namespace opus {

struct OpusError {
    // A libopus step that failed: its fixed name and libopus's text.
    struct Libopus {
        std::string step;
        std::string message;
        friend bool operator==(const Libopus&, const Libopus&) = default;
    };
    struct WrongLength {
        size_t expected = 0;
        size_t got = 0;
        friend bool operator==(const WrongLength&, const WrongLength&) = default;
    };

    std::variant<Libopus, WrongLength> value;

    friend bool operator==(const OpusError&, const OpusError&) = default;
};

std::string to_string(const OpusError& error);
std::string debug_string(const OpusError& error);

}  // namespace opus

LUMASPIRE_FORMAT_AS_DISPLAY(opus::OpusError);
