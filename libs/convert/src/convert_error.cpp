/*
 * Turns a ConvertError into text in two ways by visiting whichever alternative it holds. to_string
 * gives the message shown to people, and debug_string gives a constructor-like form such as
 * TooSmall(1, 600); for Frame, both reuse the capture error's own formats.
 */
#include "convert/convert_error.h"

#include <fmt/format.h>

#include "base/quoted.h"

namespace convert {

namespace {

// Gathers the lambdas into one visitor, so std::visit picks the operator() whose parameter matches
// the held alternative.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

}  // namespace

// Only the Yuv alternative carries an underlying error; Frame and TooSmall give null.
const YuvError* ConvertError::source() const {
    const auto* yuv = std::get_if<Yuv>(&value);
    return yuv ? &yuv->error : nullptr;
}

std::string to_string(const ConvertError& error) {
    return std::visit(
        Overload{
            [](const ConvertError::Frame& f) { return capture::to_string(f.error); },
            [](const ConvertError::TooSmall& t) {
                return fmt::format("frame too small to convert ({}x{})", t.width, t.height);
            },
            [](const ConvertError::Yuv& y) { return fmt::format("color conversion failed: {}", y.error.text); },
        },
        error.value);
}

std::string debug_string(const ConvertError& error) {
    return std::visit(Overload{
                          [](const ConvertError::Frame& f) {
                              return fmt::format("Frame({})", capture::debug_string(f.error));
                          },
                          [](const ConvertError::TooSmall& t) {
                              return fmt::format("TooSmall({}, {})", t.width, t.height);
                          },
                          [](const ConvertError::Yuv& y) {
                              return fmt::format("Yuv(YuvError({}))", base::quoted(y.error.text));
                          },
                      },
                      error.value);
}

}  // namespace convert
