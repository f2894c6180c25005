#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/disk_file.h"

namespace platform::files {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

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

std::expected<std::string, ReadFileError> read_disk_file(const std::filesystem::path& path) {
    // Without O_NONBLOCK, opening a named pipe waits for a writer, for ever.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return std::unexpected(open_failure(errno));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(ReadFileError::Unreadable);
    if (!S_ISREG(status.st_mode)) return std::unexpected(ReadFileError::NotAFile);

    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got > 0) {
            bytes.append(chunk, static_cast<size_t>(got));
        } else if (got == 0) {
            return bytes;
        } else if (errno != EINTR) {
            return std::unexpected(ReadFileError::Unreadable);
        }
    }
}

}  // namespace platform::files
