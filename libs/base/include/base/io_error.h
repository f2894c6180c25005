#pragma once
// An I/O failure: the kind the connection code asks about, the OS error
// number (0 when there is none) and its text.
#include <fmt/format.h>

#include <string>

namespace base {

enum class IoErrorKind {
    UnexpectedEof,
    ConnectionReset,
    ConnectionAborted,
    BrokenPipe,
    TimedOut,
    WouldBlock,
    NotFound,
    ConnectionRefused,
    Other,
};

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    int os_error = 0;
    std::string message;

    static IoError from_errno(int error_number);
    static IoError make(IoErrorKind kind, std::string message) { return IoError{kind, 0, std::move(message)}; }
};

// The error's own text, as the person reads it.
std::string to_string(const IoError& error);
std::string debug_string(const IoError& error);
std::string_view kind_name(IoErrorKind kind);
IoErrorKind kind_from_errno(int error_number);

}  // namespace base

template <>
struct fmt::formatter<base::IoError> : fmt::formatter<std::string_view> {
    auto format(const base::IoError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(base::to_string(e), ctx);
    }
};
