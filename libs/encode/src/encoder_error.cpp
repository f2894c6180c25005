/*
 * Renders an EncoderError in two ways: to_string gives the sentence shown to the person, and
 * debug_string gives a Rust-style form with quoted strings and codec debug names. Both visit the
 * variant with one lambda per alternative, so adding an alternative fails to compile until both
 * are extended.
 */
#include "encode/encoder_error.h"

#include <fmt/format.h>

#include "base/quoted.h"

namespace encode {

namespace {

// Merges the lambdas into one callable whose overloaded operator() selects the alternative; it
// relies on C++20 aggregate deduction, so no deduction guide is needed.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

// Shared by both renderings, so a size reads as (1280, 720) in either.
std::string size_text(media::Size size) { return fmt::format("({}, {})", size.width, size.height); }

}  // namespace

std::string to_string(const EncoderError& error) {
    return std::visit(
        Overloaded{
            [](const EncoderError::Unsupported& e) {
                return fmt::format("this build can't {} {}", e.what, e.codec);
            },
            [](const EncoderError::InvalidSettings& e) {
                return fmt::format("invalid encoder settings: {}", e.reason);
            },
            [](const EncoderError::SizeMismatch& e) {
                return fmt::format("frame is {}, encoder was configured for {}", size_text(e.got),
                                   size_text(e.want));
            },
            [](const EncoderError::Codec& e) {
                return fmt::format("{} {}: {}", e.codec, e.op, e.message);
            },
        },
        error.value);
}

std::string debug_string(const EncoderError& error) {
    return std::visit(
        Overloaded{
            [](const EncoderError::Unsupported& e) {
                return fmt::format("Unsupported({}, {})", base::quoted(e.what), base::debug_name(e.codec));
            },
            [](const EncoderError::InvalidSettings& e) {
                return fmt::format("InvalidSettings({})", base::quoted(e.reason));
            },
            [](const EncoderError::SizeMismatch& e) {
                // The doubled braces are fmt's escape for literal { and }.
                return fmt::format("SizeMismatch {{ got: {}, want: {} }}", size_text(e.got),
                                   size_text(e.want));
            },
            [](const EncoderError::Codec& e) {
                return fmt::format("Codec {{ codec: {}, op: {}, message: {} }}",
                                   base::debug_name(e.codec), base::quoted(e.op), base::quoted(e.message));
            },
        },
        error.value);
}

}  // namespace encode
