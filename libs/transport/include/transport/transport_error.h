#pragma once
// The error of every media transport operation; its display text reaches the
// person.
#include <base/error_format.h>
#include <base/io_error.h>

#include <string>
#include <variant>
#include <vector>

namespace transport {

struct TransportError {
    struct Io {
        base::IoError error;
    };
    struct Rtc {
        std::string text;
    };
    struct Sdp {
        std::string text;
    };
    struct NoCommonCodec {
        std::vector<std::string> offered;
        std::vector<std::string> supported;
    };
    struct NotStarted {};

    std::variant<Io, Rtc, Sdp, NoCommonCodec, NotStarted> value;

    template <typename T>
    bool is() const { return std::holds_alternative<T>(value); }
    template <typename T>
    const T& as() const { return std::get<T>(value); }

    static TransportError io(base::IoError error) { return {Io{std::move(error)}}; }
    static TransportError rtc(std::string text) { return {Rtc{std::move(text)}}; }
    static TransportError sdp(std::string text) { return {Sdp{std::move(text)}}; }
};

std::string to_string(const TransportError& error);
std::string debug_string(const TransportError& error);

}  // namespace transport

LUMASPIRE_FORMAT_AS_DISPLAY(transport::TransportError);
