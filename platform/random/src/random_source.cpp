/*
 * Fills byte spans with kernel randomness. SystemRandom asks getrandom(2) first. Only when that
 * reports failure does it read /dev/urandom, refilling the whole span from its start.
 * FailingRandom refuses every request and only counts it.
 */
#include "platform/random/random_source.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace platform::random {

bool fill_from_getrandom(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // A partial read just advances `done`: a 64-byte request answered with 40 bytes loops once
        // more for the remaining 24.
        ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool fill_from_urandom(std::span<std::uint8_t> out) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < out.size()) {
        ssize_t got = ::read(fd, out.data() + done, out.size() - done);
        if (got < 0 && errno == EINTR) continue;
        // End of file (a count of 0) fails just as an error does; without this the loop would
        // never end.
        if (got <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return ok;
}

bool SystemRandom::fill(std::span<std::uint8_t> out) {
    // The || short-circuits, so /dev/urandom is opened only after getrandom has failed.
    return fill_from_getrandom(out) || fill_from_urandom(out);
}

bool FailingRandom::fill(std::span<std::uint8_t>) {
    ++calls_;
    return false;
}

}  // namespace platform::random
