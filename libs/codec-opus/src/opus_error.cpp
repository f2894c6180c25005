/*
 * Renders the two kinds of OpusError. to_string gives a readable sentence, and debug_string gives
 * a struct-like form with the step and message quoted by base::quoted. Both check for Libopus
 * first and otherwise read WrongLength, the variant's only other alternative.
 */
#include "codec-opus/opus_error.h"

#include <fmt/format.h>

#include "base/quoted.h"

namespace opus {

std::string to_string(const OpusError& error) {
    if (const auto* e = std::get_if<OpusError::Libopus>(&error.value)) {
        return fmt::format("libopus {}: {}", e->step, e->message);
    }
    const auto& e = std::get<OpusError::WrongLength>(error.value);
    return fmt::format("expected {} interleaved samples, got {}", e.expected, e.got);
}

std::string debug_string(const OpusError& error) {
    if (const auto* e = std::get_if<OpusError::Libopus>(&error.value)) {
        return fmt::format("Libopus {{ step: {}, message: {} }}", base::quoted(e->step), base::quoted(e->message));
    }
    const auto& e = std::get<OpusError::WrongLength>(error.value);
    return fmt::format("WrongLength {{ expected: {}, got: {} }}", e.expected, e.got);
}

}  // namespace opus
