/*
 * Owns one descriptor and closes it on destruction unless it is negative, so a failed open, which
 * gives -1, closes nothing.
 */
#pragma once
// An open file descriptor, closed with its owner.
#include <unistd.h>

#include <utility>

namespace platform::files {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The source is left at -1, so the descriptor is closed only once.
    Descriptor(Descriptor&& other) : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace platform::files
