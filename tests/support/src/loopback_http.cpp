/*
 * Serves HTTP on a kernel-chosen loopback port. The constructor binds and starts an accept thread
 * that hands each connection to a thread of its own; answer reads one request, calls the handler,
 * writes one response and closes. open_fds_ and connections_ are shared under connections_mutex_.
 * The destructor shuts down the listener, joins the accept thread, shuts down connections still
 * open, then joins their threads, in that order.
 */
#include "test-support/loopback_http.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace test_support {

LoopbackHttp::LoopbackHttp(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 from the zeroed address lets the kernel choose a free port, which getsockname reads
    // back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // On failure port_ stays 0 and no thread starts.
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listen_fd_, 16) != 0) return;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttp::~LoopbackHttp() {

    // Shutting down the listening socket makes the blocked accept4 fail, which ends serve.
    if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard lock(connections_mutex_);
        // Shutting down each open connection wakes a recv still waiting, so its thread can finish
        // and be joined.
        for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
    }
    // The accept thread has already ended, so connections_ no longer grows while it is joined
    // here.
    for (auto& t : connections_) t.join();
    if (listen_fd_ >= 0) close(listen_fd_);
}

void LoopbackHttp::serve() {
    for (;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::lock_guard lock(connections_mutex_);
        open_fds_.push_back(fd);
        connections_.emplace_back([this, fd] { answer(fd); });
    }
}

void LoopbackHttp::answer(int fd) {
    {
        std::string request;
        char chunk[65536];
        size_t header_end = std::string::npos;
        size_t content_length = 0;
        for (;;) {
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            // A closed or failed connection ends reading with whatever arrived.
            if (n <= 0) break;
            request.append(chunk, static_cast<size_t>(n));
            if (header_end == std::string::npos) {
                header_end = request.find("\r\n\r\n");
                if (header_end != std::string::npos) {
                    std::string lower = request.substr(0, header_end);
                    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    // The header block is lowercased so Content-Length matches in any case; 15 is
                    // the length of "content-length:".
                    if (auto at = lower.find("content-length:"); at != std::string::npos)
                        content_length = std::strtoul(lower.c_str() + at + 15, nullptr, 10);
                }
            }
            // Stops once the headers and the declared body are in: headers ending at 100 with
            // Content-Length 20 need 124 bytes.
            if (header_end != std::string::npos && request.size() >= header_end + 4 + content_length) break;
        }
        std::istringstream first_line(request.substr(0, request.find("\r\n")));
        std::string method, path;
        first_line >> method >> path;
        std::string body = header_end == std::string::npos ? "" : request.substr(header_end + 4);
        auto [status, reply] = handler_(method, path, body);
        // Replies starting with a lowercase HTML doctype go out as text/html, anything else as
        // text/plain.
        std::string content_type = reply.starts_with("<!doctype html>") ? "text/html" : "text/plain";
        std::string response = "HTTP/1.0 " + std::to_string(status) + " OK\r\nContent-Type: " + content_type +
                               "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(reply.size()) +
                               "\r\nConnection: close\r\n\r\n" + reply;
        send(fd, response.data(), response.size(), MSG_NOSIGNAL);
    }
    // The fd leaves open_fds_ under the lock before it is closed, so the destructor never shuts
    // down a number already closed here.
    std::lock_guard lock(connections_mutex_);
    std::erase(open_fds_, fd);
    close(fd);
}

}  // namespace test_support
