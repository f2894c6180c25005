/*
 * Tests the asynchronous host lookup: whether it resolves localhost with the requested port, and
 * whether a lookup abandoned by its caller can finish after its io_context is destroyed without
 * harm.
 */
#include "name_lookup.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "test_support.h"

namespace control {
namespace {

using namespace testing_support;

asio::awaitable<bool> lookup_loses_to_timer() {
    using namespace asio::experimental::awaitable_operators;
    // The timer expires at once, so it is expected to beat the lookup in the race below.
    asio::steady_timer timer(co_await asio::this_coro::executor, base::now());
    auto lookup = lookup_host("localhost", 1);
    auto expiry = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    auto outcome = co_await (std::move(lookup) || std::move(expiry));
    // Index 1 means the timer won and the lookup was abandoned still pending.
    co_return outcome.index() == 1;
}

TEST(NameLookup, AnAbandonedLookupDropsItsLateAnswer) {
    for (int i = 0; i < 20; ++i) {
        asio::io_context context(1);
        EXPECT_TRUE(run_to_end(context, lookup_loses_to_timer()));
        run_for(context, 1ms);
    }  // the executors are gone while some workers may still be looking up
    // The sleep gives abandoned lookups time to finish after their contexts are gone, so any late
    // delivery happens inside the test.
    std::this_thread::sleep_for(100ms);
}

TEST(NameLookup, FindsLocalhostOnItsWorker) {
    asio::io_context context(1);
    auto found = run_to_end(context, lookup_host("localhost", 47800));
    ASSERT_TRUE(found) << base::to_string(found.error());
    ASSERT_FALSE(found->empty());
    EXPECT_EQ(found->front().port, 47800);
}

}  // namespace
}  // namespace control
