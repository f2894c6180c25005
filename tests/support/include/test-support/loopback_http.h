#pragma once
// A one-request-per-connection HTTP/1.0 server on 127.0.0.1, for pages that
// a test serves to a browser itself.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

class LoopbackHttp {
public:
    using Handler = std::function<std::pair<int, std::string>(const std::string& method, const std::string& path,
                                                               const std::string& body)>;
    explicit LoopbackHttp(Handler handler);
    ~LoopbackHttp();
    uint16_t port() const { return port_; }

private:
    void serve();
    void answer(int fd);
    Handler handler_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    // Browsers open connections ahead of need: each gets its own thread.
    std::mutex connections_mutex_;
    std::vector<int> open_fds_;
    std::vector<std::thread> connections_;
};

}  // namespace test_support
