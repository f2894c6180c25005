#include "base/io_error.h"

#include <cerrno>
#include <system_error>

namespace base {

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

IoError IoError::from_errno(int e) {
    return IoError{kind_from_errno(e), e, std::system_category().message(e)};
}

std::string to_string(const IoError& error) {
    if (error.os_error != 0) return fmt::format("{} (os error {})", error.message, error.os_error);
    return error.message;
}

std::string_view kind_name(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
        case IoErrorKind::ConnectionReset: return "ConnectionReset";
        case IoErrorKind::ConnectionAborted: return "ConnectionAborted";
        case IoErrorKind::BrokenPipe: return "BrokenPipe";
        case IoErrorKind::TimedOut: return "TimedOut";
        case IoErrorKind::WouldBlock: return "WouldBlock";
        case IoErrorKind::NotFound: return "NotFound";
        case IoErrorKind::ConnectionRefused: return "ConnectionRefused";
        case IoErrorKind::Other: return "Other";
    }
    return "Other";
}

std::string debug_string(const IoError& error) {
    if (error.os_error != 0) {
        return fmt::format("Os {{ code: {}, kind: {}, message: \"{}\" }}", error.os_error, kind_name(error.kind),
                           error.message);
    }
    return fmt::format("Custom {{ kind: {}, error: \"{}\" }}", kind_name(error.kind), error.message);
}

}  // namespace base
