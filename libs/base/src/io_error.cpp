/*
 * Maps errno values onto the IoErrorKind the connection code tests, and renders an IoError two
 * ways: to_string for people, and debug_string as an Os or Custom record. Both renderings pick
 * their form by whether os_error is nonzero.
 */
#include "base/io_error.h"

#include <cerrno>
#include <system_error>

#include "base/enum_names.h"

namespace base {

// Any errno not listed here, zero included, becomes Other.
IoErrorKind kind_from_errno(int e) {
    switch (e) {
        case ECONNRESET: return IoErrorKind::ConnectionReset;
        case ECONNABORTED: return IoErrorKind::ConnectionAborted;
        case EPIPE: return IoErrorKind::BrokenPipe;
        case ETIMEDOUT: return IoErrorKind::TimedOut;
        case EAGAIN: return IoErrorKind::WouldBlock;
        case ENOENT: return IoErrorKind::NotFound;
        case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
        default: return IoErrorKind::Other;
    }
}

// The message is the system's own text for the number; from_errno(0) leaves os_error at 0, so both
// renderings then treat it like an error built with make.
IoError IoError::from_errno(int e) {
    return IoError{kind_from_errno(e), e, std::system_category().message(e)};
}

std::string to_string(const IoError& error) {
    if (error.os_error != 0) return fmt::format("{} (os error {})", error.message, error.os_error);
    return error.message;
}

namespace {

// Every enumerator has a row, so the "Other" fallback is only reached by a value cast from outside
// the enumeration.
constexpr auto kKindNames = enum_names<IoErrorKind>(
    {
        {IoErrorKind::UnexpectedEof, "UnexpectedEof"},
        {IoErrorKind::ConnectionReset, "ConnectionReset"},
        {IoErrorKind::ConnectionAborted, "ConnectionAborted"},
        {IoErrorKind::BrokenPipe, "BrokenPipe"},
        {IoErrorKind::TimedOut, "TimedOut"},
        {IoErrorKind::WouldBlock, "WouldBlock"},
        {IoErrorKind::NotFound, "NotFound"},
        {IoErrorKind::ConnectionRefused, "ConnectionRefused"},
        {IoErrorKind::Other, "Other"},
    },
    "Other");

}  // namespace

std::string_view kind_name(IoErrorKind kind) {
    return kKindNames.name(kind);
}

std::string debug_string(const IoError& error) {
    if (error.os_error != 0) {
        return fmt::format("Os {{ code: {}, kind: {}, message: \"{}\" }}", error.os_error, kind_name(error.kind),
                           error.message);
    }
    return fmt::format("Custom {{ kind: {}, error: \"{}\" }}", kind_name(error.kind), error.message);
}

}  // namespace base
