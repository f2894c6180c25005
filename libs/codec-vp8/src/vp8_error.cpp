/*
 * Maps each Vp8Error alternative to its EncoderError counterpart, and renders errors either as
 * display text through that mapping or in a debug form with quoted strings.
 */
#include "codec-vp8/vp8_error.h"

#include <fmt/format.h>

#include "base/quoted.h"

namespace vp8 {

encode::EncoderError to_encoder_error(Vp8Error error) {
    using encode::EncoderError;
    if (auto* e = std::get_if<Vp8Error::InvalidSettings>(&error.value)) {
        return {EncoderError::InvalidSettings{std::move(e->reason)}};
    }
    if (auto* e = std::get_if<Vp8Error::SizeMismatch>(&error.value)) {
        return {EncoderError::SizeMismatch{e->got, e->want}};
    }
    // Library is the only alternative left; it becomes a Codec error tagged as VP8.
    auto& e = std::get<Vp8Error::Library>(error.value);
    return {EncoderError::Codec{base::VideoCodec::Vp8, std::move(e.op), std::move(e.message)}};
}

// Copies the error because to_encoder_error takes it by value.
std::string to_string(const Vp8Error& error) { return encode::to_string(to_encoder_error(error)); }

std::string debug_string(const Vp8Error& error) {
    if (auto* e = std::get_if<Vp8Error::InvalidSettings>(&error.value)) {
        return fmt::format("InvalidSettings({})", base::quoted(e->reason));
    }
    if (auto* e = std::get_if<Vp8Error::SizeMismatch>(&error.value)) {
        return fmt::format("SizeMismatch {{ got: ({}, {}), want: ({}, {}) }}", e->got.width,
                           e->got.height, e->want.width, e->want.height);
    }
    const auto& e = std::get<Vp8Error::Library>(error.value);
    return fmt::format("Library {{ op: {}, message: {} }}", base::quoted(e.op), base::quoted(e.message));
}

}  // namespace vp8
