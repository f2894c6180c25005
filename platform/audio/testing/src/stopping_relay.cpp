/*
 * Relays PulseAudio native-protocol frames between clients and a private daemon, and at a chosen
 * request makes the daemon or a client look hung. serve polls the listener, the wake pipe and both
 * sockets of each link, and it opens a daemon connection for every accepted client. from_client
 * reassembles frames and, at the first request whose command is stop_before_ once to_pass_ such
 * requests have gone through, does one of three things. It either swallows the request and floods
 * the client with events, answers it while the client process is stopped, or suspends the daemon
 * before passing it on. release ends floods and resumes a suspended daemon.
 */
#include "platform/audio/testing/stopping_relay.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "stop_process.h"
#include "unix_listener.h"

namespace platform::audio::testing {
namespace {

// A frame: five big-endian 32-bit words (length, channel, offset high and
// low, flags), then `length` bytes. A request is a packet (channel
// 0xffffffff) whose body starts with its command as a tagged u32 ('L').
constexpr size_t kDescriptorSize = 20;

// What the flood repeats: the server's event "a sink changed" (command 66,
// no tag, facility sink with type change, index 0), as a whole frame.
std::vector<uint8_t> sink_changed_event() {
    // The descriptor's length of 20 is the body size: four tagged values of 5 bytes each.
    std::vector<uint8_t> frame;
    // Appends a word big-endian; for example, 0x0010 becomes 00 00 00 10.
    auto word = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<uint8_t>(v >> shift));
    };
    auto tagged = [&](uint32_t v) {
        frame.push_back('L');
        word(v);
    };
    word(20);
    word(0xffffffffu);
    word(0);
    word(0);
    word(0);
    tagged(66);
    tagged(0xffffffffu);
    tagged(0x0010);
    tagged(0);
    return frame;
}

uint32_t big_endian_at(const std::vector<uint8_t>& b, size_t at) {
    // The caller makes sure at + 4 does not exceed the buffer size.
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | uint32_t{b[at + 3]};
}

int connect_unix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit in sun_path together with its terminating null.
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. Partial sends are
        // continued and EINTR is retried.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::expected<std::unique_ptr<StoppingRelay>, std::string> StoppingRelay::start(std::filesystem::path socket,
                                                                                 const PulseDaemon& daemon,
                                                                                 uint32_t stop_before) {
    auto listening = listen_on_unix_socket(socket);
    if (!listening) return std::unexpected(listening.error());
    auto relay = std::unique_ptr<StoppingRelay>(
        new StoppingRelay(listening->listener, listening->wake, listening->wake_writer, std::move(socket), daemon,
                          stop_before));
    // The thread gets a raw pointer; the destructor joins it before any member goes away.
    relay->thread_ = std::thread([r = relay.get()] { r->serve(); });
    return relay;
}

StoppingRelay::StoppingRelay(int listener, int wake, int wake_writer, std::filesystem::path socket,
                             const PulseDaemon& daemon, uint32_t stop_before)
    : listener_(listener),
      wake_(wake),
      wake_writer_(wake_writer),
      socket_(std::move(socket)),
      server_("unix:" + socket_.string()),
      daemon_(daemon),
      stop_before_(stop_before) {}

// The thread is stopped first, so nothing else touches links_. Then any stopped daemon is resumed
// before the sockets close.
StoppingRelay::~StoppingRelay() {
    char byte = 0;
    (void)!write(wake_writer_, &byte, 1);
    thread_.join();
    release();
    for (auto& link : links_) close_link(link);
    ::close(listener_);
    ::close(wake_);
    ::close(wake_writer_);
    std::error_code ignored;
    std::filesystem::remove(socket_, ignored);
}

void StoppingRelay::release() {
    // Set before taking the lock, so floods stop being refilled at once. The lock orders the
    // resume against from_client's suspend.
    flood_over_ = true;
    std::lock_guard lock(release_mutex_);
    if (daemon_stopped_) daemon_.resume();
}

void StoppingRelay::close_link(Link& link) {
    if (link.client >= 0) ::close(link.client);
    if (link.daemon >= 0) ::close(link.daemon);
    // serve removes links whose client is -1.
    link.client = link.daemon = -1;
}

// Passes on every whole frame the client has sent; stops the daemon first
// when one is the request to stop before. False when the link is done.
bool StoppingRelay::from_client(Link& link) {
    // One recv per poll event. pending keeps any partial frame across calls.
    uint8_t buffer[4096];
    ssize_t n = ::recv(link.client, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    link.pending.insert(link.pending.end(), buffer, buffer + n);
    size_t at = 0;
    // A frame with length L occupies 20 + L bytes. For example, with 30 bytes pending and a length
    // of 20, 40 bytes are needed, so the loop stops and waits.
    while (link.pending.size() - at >= kDescriptorSize) {
        const size_t length = big_endian_at(link.pending, at);
        if (link.pending.size() - at < kDescriptorSize + length) break;
        const bool packet = big_endian_at(link.pending, at + 4) == 0xffffffffu;
        const size_t body = at + kDescriptorSize;
        // Matching needs: nothing stopped yet, a packet, a body that holds at least a tag and a
        // u32, an 'L' tag, and that command. Setting stopped_ afterwards makes at most one stop
        // across all links.
        bool stop_here = !stopped_.load() && packet && length >= 5 && link.pending[body] == 'L' &&
                         big_endian_at(link.pending, body + 1) == stop_before_;
        // Each of the first to_pass_ matching requests goes through unchanged.
        if (stop_here && to_pass_.load() > 0) {
            --to_pass_;
            stop_here = false;
        }
        // The flood takes precedence: from here on, this link drops every client frame, the
        // matching one included, and serve starts sending events.
        if (stop_here && flood_.load()) {
            stopped_ = true;
            link.flooding = true;
        }
        if (link.flooding) {
            at += kDescriptorSize + length;
            continue;
        }
        // Client hold comes next. A failed hold ends the link.
        if (stop_here && client_.load() > 0) {
            if (!answer_held(link, link.pending.data() + at, kDescriptorSize + length)) return false;
            at += kDescriptorSize + length;
            continue;
        }
        // The lock and the recheck of stopped_ keep two links from both suspending. If suspend
        // fails, the request still goes through unchanged.
        if (stop_here) {
            std::lock_guard lock(release_mutex_);
            if (!stopped_.load() && daemon_.suspend()) {
                daemon_stopped_ = true;
                stopped_ = true;
            }
        }
        // After a suspend, the request reaches the stopped daemon, so its answer waits for
        // release.
        if (!write_all(link.daemon, link.pending.data() + at, kDescriptorSize + length)) return false;
        at += kDescriptorSize + length;
    }
    // Consumed frames are dropped and any partial frame is kept.
    link.pending.erase(link.pending.begin(), link.pending.begin() + static_cast<ptrdiff_t>(at));
    return true;
}

void StoppingRelay::hold_client(pid_t client, std::chrono::milliseconds hold) {
    hold_ = hold;
    // client_ is set last, because a positive client_ is what turns on hold mode.
    client_ = client;
}

// Runs on the serve thread and blocks it through the whole exchange and the hold. If the client
// can't be stopped, it is continued and the link closes.
bool StoppingRelay::answer_held(Link& link, const uint8_t* request, size_t size) {
    const pid_t client = client_.load();
    if (!stop_process(client)) {
        kill(client, SIGCONT);
        return false;
    }
    stopped_ = true;
    // One whole frame back: the answer.
    std::vector<uint8_t> answer;
    bool passed = write_all(link.daemon, request, size);
    // Reads exactly one answer frame: first the 20-byte descriptor, then the length it announces.
    // For example, a length of 12 makes want 32. Each recv is capped at the bytes still wanted, so
    // nothing after the frame is consumed.
    for (size_t want = kDescriptorSize; passed && answer.size() < want;) {
        uint8_t buffer[4096];
        ssize_t n = ::recv(link.daemon, buffer, std::min(want - answer.size(), sizeof buffer), 0);
        passed = n > 0;
        if (passed) answer.insert(answer.end(), buffer, buffer + n);
        if (answer.size() == kDescriptorSize) want += big_endian_at(answer, 0);
    }
    // The answer sits in the stopped client's socket while the relay waits hold_, and only then is
    // the client continued.
    passed = passed && write_all(link.client, answer.data(), answer.size());
    std::this_thread::sleep_for(hold_);
    kill(client, SIGCONT);
    return passed;
}

bool StoppingRelay::send_flood(Link& link) {
    // When the buffer is empty it is refilled with 64 copies of the event unless the flood has
    // been released; an empty, released flood returns true.
    if (link.flood.empty()) {
        if (flood_over_.load()) return true;
        static const std::vector<uint8_t> event = sink_changed_event();
        for (int i = 0; i < 64; ++i) link.flood.insert(link.flood.end(), event.begin(), event.end());
    }
    // The send doesn't block. Whatever isn't sent stays queued, so events go out whole. EAGAIN or
    // EINTR keep the link, while other errors close it.
    ssize_t n = ::send(link.client, link.flood.data(), link.flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    link.flood.erase(link.flood.begin(), link.flood.begin() + n);
    return true;
}

void StoppingRelay::serve() {
    // The daemon's socket path is its server string without the "unix:" prefix.
    const std::string daemon_path = daemon_.server().substr(std::strlen("unix:"));
    for (;;) {
        // Poll slots are 0 for the listener and 1 for wake, then 2 + 2i for link i's client and 3
        // + 2i for its daemon. links_ only shrinks after the handling loop, so these indexes stay
        // valid.
        std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
        bool flooding = false;
        for (const auto& link : links_) {
            // Once released, the event under way is still finished.
            const bool flood = link.flooding && (!flood_over_.load() || !link.flood.empty());
            flooding = flooding || flood;
            fds.push_back({link.client, static_cast<short>(POLLIN | (flood ? POLLOUT : 0)), 0});
            fds.push_back({link.daemon, POLLIN, 0});
        }
        // A flood looks every few milliseconds whether it has been released.
        if (poll(fds.data(), fds.size(), flooding ? 5 : -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake pipe ends the thread before anything else is handled this round.
        if (fds[1].revents) return;
        for (size_t i = 0; i < links_.size(); ++i) {
            Link& link = links_[i];
            bool open = true;
            // A hangup or error also goes through from_client, whose recv then fails and closes
            // the link.
            if (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) open = from_client(link);
            if (open && (fds[2 + 2 * i].revents & POLLOUT)) open = send_flood(link);
            if (open && fds[3 + 2 * i].revents) {
                uint8_t buffer[4096];
                ssize_t n = ::recv(link.daemon, buffer, sizeof buffer, 0);
                // A flooded client is sent nothing else: a frame between
                // two halves of an event would garble both.
                open = n > 0 && (link.flooding || write_all(link.client, buffer, static_cast<size_t>(n)));
            }
            // The link is closed here; erase_if removes it after the loop so the indexes used
            // above stay valid.
            if (!open) close_link(link);
        }
        std::erase_if(links_, [](const Link& l) { return l.client < 0; });
        // A new client is polled from the next round on. If the daemon can't be reached, the
        // client is closed at once.
        if (fds[0].revents & POLLIN) {
            int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            int daemon = connect_unix(daemon_path);
            if (daemon < 0) {
                ::close(client);
                continue;
            }
            links_.push_back({client, daemon, {}});
        }
    }
}

}  // namespace platform::audio::testing
