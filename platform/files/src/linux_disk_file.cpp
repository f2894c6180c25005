#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "descriptor.h"
#include "platform/files/disk_file.h"

namespace platform::files {
namespace {

ReadFileError open_failure(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return ReadFileError::NotFound;
        case EISDIR:
        case ENXIO:  // a socket, or a device without its driver
            return ReadFileError::NotAFile;
        default:
            return ReadFileError::Unreadable;
    }
}

}  // namespace

std::expected<std::string, ReadFileError> read_disk_file(const std::filesystem::path& path, size_t max_bytes) {
    // Without O_NONBLOCK, opening a named pipe waits for a writer, for ever.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return std::unexpected(open_failure(errno));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(ReadFileError::Unreadable);
    if (!S_ISREG(status.st_mode)) return std::unexpected(ReadFileError::NotAFile);
    if (static_cast<unsigned long long>(status.st_size) > max_bytes) return std::unexpected(ReadFileError::TooLarge);

    // The size is checked again while reading: the file may grow, and some
    // files (under /proc) say they are empty.
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got > 0) {
            bytes.append(chunk, static_cast<size_t>(got));
            if (bytes.size() > max_bytes) return std::unexpected(ReadFileError::TooLarge);
        } else if (got == 0) {
            return bytes;
        } else if (errno != EINTR) {
            return std::unexpected(ReadFileError::Unreadable);
        }
    }
}

}  // namespace platform::files
