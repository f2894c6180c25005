#include "name_lookup.h"

#include <asio/any_io_executor.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <mutex>
#include <optional>
#include <variant>

#include "base/thread.h"
#include <platform/winsock/name_lookup.h>

namespace control {
namespace {

using LookupResult = std::expected<std::vector<base::SocketAddress>, base::IoError>;

LookupResult run_getaddrinfo(const std::string& host, std::uint16_t port) {
    auto found = platform::winsock::getaddrinfo(host, port);
    if (found) return std::move(*found);
    if (auto* resolver = std::get_if<platform::winsock::ResolverError>(&found.error())) {
        return std::unexpected(
            base::IoError::make(base::IoErrorKind::Other, "failed to look up the room: " + resolver->text));
    }
    return std::unexpected(std::get<base::IoError>(std::move(found.error())));
}

// Shared between the awaiting coroutine and the worker. While `waiting`, the
// executor and the timer are alive (the coroutine's frame owns the timer and
// clears `waiting` under the lock before it goes).
struct Mailbox {
    std::mutex mutex;
    bool waiting = true;
    asio::any_io_executor executor;
    asio::steady_timer* timer = nullptr;
    std::optional<LookupResult> result;
};

}  // namespace

asio::awaitable<LookupResult> lookup_host(std::string host, std::uint16_t port) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, asio::steady_timer::time_point::max());
    auto mailbox = std::make_shared<Mailbox>();
    mailbox->executor = executor;
    mailbox->timer = &timer;
    struct Leave {
        Mailbox& box;
        ~Leave() {
            std::lock_guard lock(box.mutex);
            box.waiting = false;
            box.timer = nullptr;
        }
    } leave{*mailbox};

    base::Thread worker = base::spawn_named("lookup", [mailbox, host, port]() mutable {
        LookupResult result = run_getaddrinfo(host, port);
        std::lock_guard lock(mailbox->mutex);
        if (!mailbox->waiting) return;
        asio::post(mailbox->executor, [mailbox, result = std::move(result)]() mutable {
            std::lock_guard lock(mailbox->mutex);
            if (!mailbox->waiting) return;
            mailbox->result = std::move(result);
            mailbox->timer->cancel();
        });
    });
    // Not joined: a resolver that hangs must not hold the caller, whose own
    // bounds give up on it. The worker touches nothing but the mailbox it
    // shares, and ends when the resolver answers.
    worker.detach();

    while (!mailbox->result) {
        co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (!mailbox->result &&
            (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
            throw asio::system_error(asio::error::operation_aborted);
        }
    }
    co_return std::move(*mailbox->result);
}

}  // namespace control
