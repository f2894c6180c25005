/*
 * Creates one power request, sets system required and then display required, and wraps it in
 * KeepAwake, whose destructor and move assignment release it. A failed step releases what was
 * created and returns the formatted error text.
 */
#include "session-support/keep_awake.h"

#include <fmt/format.h>

namespace session_support {
namespace {

using platform::power::PowerRequest;
using platform::power::RequestType;

// Every step runs whatever the one before it did; failures are ignored.
void release(PowerRequest& request) {
    (void)request.clear(RequestType::SystemRequired);
    (void)request.clear(RequestType::DisplayRequired);
    (void)request.close();
}

std::string failure_text(const platform::power::PowerError& error) {
    return fmt::format("power request: {}", platform::power::to_string(error));
}

}  // namespace

KeepAwake::KeepAwake(std::unique_ptr<PowerRequest> request) : request_(std::move(request)) {}

// The old request is released before the other's is taken; the self check keeps a self-move from
// releasing the request it then keeps.
KeepAwake& KeepAwake::operator=(KeepAwake&& other) {
    if (this != &other) {
        if (request_) release(*request_);
        request_ = std::move(other.request_);
    }
    return *this;
}

KeepAwake::~KeepAwake() {
    if (request_) release(*request_);
}

std::expected<KeepAwake, std::string> keep_awake_with(platform::power::PowerRequests& requests,
                                                      std::string_view reason) {
    auto request = requests.create_request(reason);
    if (!request) return std::unexpected(failure_text(request.error()));
    for (auto type : {RequestType::SystemRequired, RequestType::DisplayRequired}) {
        // A failed system step still reaches release, which also clears display, though it was
        // never set.
        if (auto set = (*request)->set(type); !set) {
            const std::string text = failure_text(set.error());
            release(**request);
            return std::unexpected(text);
        }
    }
    return KeepAwake(std::move(*request));
}

std::expected<KeepAwake, std::string> keep_awake(std::string_view reason) {
    // The requests object is made for each call and is gone once this returns; the KeepAwake keeps
    // only its request.
    auto requests = platform::power::linux_power_requests();
    return keep_awake_with(*requests, reason);
}

}  // namespace session_support
