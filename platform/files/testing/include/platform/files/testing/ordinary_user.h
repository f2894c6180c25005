#pragma once
// Runs a step as an ordinary user: root reads and writes a file whatever its
// mode, so what a person meets with their own files is only seen without it.
#include <chrono>
#include <functional>
#include <string>

namespace platform::files::testing {

// Runs `body` in a child process as the user "nobody" when we are root, else
// as ourselves, and answers what `body` answered (empty when all went well).
// A child still running after `bound` is killed, and the answer says so.
std::string as_ordinary_user(const std::function<std::string()>& body,
                             std::chrono::milliseconds bound = std::chrono::seconds(10));

}  // namespace platform::files::testing
