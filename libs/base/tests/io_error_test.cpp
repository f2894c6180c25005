/*
 * Checks IoError::from_errno: the listed codes map to their kinds and every other code maps to
 * Other. Each error keeps its number and the system's strerror text. to_string appends "(os error
 * N)" to an OS error's text, while an error made from a kind shows only its message.
 */
#include "base/io_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace base {
namespace {

TEST(IoError, OsErrorsKeepTheirNumberKindAndTheSystemsText) {
    struct Case {
        int code;
        IoErrorKind kind;
    };
    const Case cases[] = {
        {ECONNRESET, IoErrorKind::ConnectionReset}, {ECONNABORTED, IoErrorKind::ConnectionAborted},
        {EPIPE, IoErrorKind::BrokenPipe},           {ETIMEDOUT, IoErrorKind::TimedOut},
        {EAGAIN, IoErrorKind::WouldBlock},          {ENOENT, IoErrorKind::NotFound},
        {ECONNREFUSED, IoErrorKind::ConnectionRefused}, {EACCES, IoErrorKind::Other},
        {99999, IoErrorKind::Other},
    };
    for (const auto& c : cases) {
        // For 99999, which has no entry, the kind is Other and the message is strerror's text for
        // an unknown code.
        const IoError error = IoError::from_errno(c.code);
        EXPECT_EQ(error.kind, c.kind) << c.code;
        EXPECT_EQ(error.os_error, c.code);
        EXPECT_EQ(error.message, std::strerror(c.code));
    }
    EXPECT_EQ(to_string(IoError::from_errno(EACCES)), "Permission denied (os error 13)");
    EXPECT_EQ(to_string(IoError::from_errno(99999)), "Unknown error 99999 (os error 99999)");
    EXPECT_EQ(debug_string(IoError::from_errno(ECONNRESET)),
              "Os { code: 104, kind: ConnectionReset, message: \"Connection reset by peer\" }");
    EXPECT_EQ(to_string(IoError::make(IoErrorKind::UnexpectedEof, "early eof")), "early eof");
}

}  // namespace
}  // namespace base
