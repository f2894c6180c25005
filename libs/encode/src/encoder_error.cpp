#include "encode/encoder_error.h"

#include <fmt/format.h>

namespace encode {
namespace {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

std::string size_text(media::Size size) { return fmt::format("({}, {})", size.width, size.height); }

// A Rust-style quoted string: quotes and backslashes escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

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
                return fmt::format("Unsupported({}, {})", quoted(e.what), base::debug_name(e.codec));
            },
            [](const EncoderError::InvalidSettings& e) {
                return fmt::format("InvalidSettings({})", quoted(e.reason));
            },
            [](const EncoderError::SizeMismatch& e) {
                return fmt::format("SizeMismatch {{ got: {}, want: {} }}", size_text(e.got),
                                   size_text(e.want));
            },
            [](const EncoderError::Codec& e) {
                return fmt::format("Codec {{ codec: {}, op: {}, message: {} }}",
                                   base::debug_name(e.codec), quoted(e.op), quoted(e.message));
            },
        },
        error.value);
}

}  // namespace encode
