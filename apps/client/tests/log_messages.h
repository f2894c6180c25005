#pragma once
// The messages of captured log lines, without their "[    t.tts] " stamps.
#include <algorithm>
#include <string>
#include <vector>

namespace client {

inline std::vector<std::string> log_messages(const std::string& log) {
    std::vector<std::string> messages;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        std::string line = log.substr(at, end - at);
        messages.push_back(line.substr(std::min(line.size(), line.find("s] ") + 3)));
        at = end == std::string::npos ? log.size() : end + 1;
    }
    return messages;
}

}  // namespace client
