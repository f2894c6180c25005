/*
 * Exercises Channel, whose factories return a sender and a receiver, and Oneshot. The tests cover
 * delivery order, the Full and Empty results of the non-blocking calls, and disconnection once the
 * last sender or the receiver goes. They also cover deadline waits, a blocking send and the
 * receiver's wake hook. Several tests use a second thread and short sleeps, so they check elapsed
 * time only from below.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace base;
using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderAndReportsEmpty) {
    auto [tx, rx] = Channel<int>::unbounded();
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
    ASSERT_TRUE(tx.send(1));
    ASSERT_TRUE(tx.try_send(2));
    EXPECT_EQ(*rx.try_recv(), 1);
    EXPECT_EQ(*rx.try_recv(), 2);
    EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
}

TEST(Channel, BoundedTrySendKeepsValueWhenFull) {
    auto [tx, rx] = Channel<std::string>::bounded(1);
    std::string a = "a", b = "b";
    ASSERT_TRUE(tx.try_send(std::move(a)));
    // With capacity 1 and one item buffered, this send is Full. std::move only casts, so the
    // failed try_send must leave `b` as it was.
    auto full = tx.try_send(std::move(b));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), SendError::Full);
    EXPECT_EQ(b, "b");  // not consumed
}

TEST(Channel, DisconnectedAfterLastSenderGoesButBufferedItemsFirst) {
    auto [tx, rx] = Channel<int>::bounded(4);
    auto copy = tx;
    ASSERT_TRUE(copy.send(7));
    { auto gone = std::move(tx); }
    { auto gone = std::move(copy); }
    EXPECT_FALSE(rx.is_disconnected());  // the buffered item comes first
    EXPECT_EQ(*rx.try_recv(), 7);
    // Only after the buffer drains does try_recv report Disconnected, and recv_until then gives
    // the same error instead of a value.
    EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
    EXPECT_EQ(rx.recv_until(now() + 1s).error(), RecvError::Disconnected);
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
    auto [tx, rx] = Channel<int>::bounded(1);
    rx.close();
    EXPECT_EQ(tx.send(1).error(), SendError::Disconnected);
    EXPECT_EQ(tx.try_send(1).error(), SendError::Disconnected);
}

TEST(Channel, RecvUntilTimesOutAndWakesOnSend) {
    auto [tx, rx] = Channel<int>::unbounded();
    const auto start = now();
    // A deadline that passes with nothing sent is reported as Empty, and the call must have waited
    // the full 20 ms.
    EXPECT_EQ(rx.recv_until(start + 20ms).error(), RecvError::Empty);
    EXPECT_GE(now() - start, 20ms);

    std::thread producer([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(10ms);
        (void)tx.send(42);
    });
    EXPECT_EQ(*rx.recv_until(now() + 10s), 42);
    producer.join();
}

TEST(Channel, BlockingSendWaitsForRoom) {
    auto [tx, rx] = Channel<int>::bounded(1);
    ASSERT_TRUE(tx.send(1));
    std::atomic<bool> sent{false};
    // `tx` is copied into the thread, so the test's own sender stays alive. The send of 2 blocks
    // while the single slot holds 1, until the first recv frees it.
    std::thread producer([&, tx] () mutable {
        (void)tx.send(2);
        sent = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(sent);
    EXPECT_EQ(*rx.recv(), 1);
    EXPECT_EQ(*rx.recv(), 2);
    producer.join();
    EXPECT_TRUE(sent);
}

TEST(Channel, WakeHookRunsOnSendAndOnLastSenderDrop) {
    auto [tx, rx] = Channel<int>::unbounded();
    int wakes = 0;
    rx.set_wake([&] { ++wakes; });
    (void)tx.send(1);
    EXPECT_EQ(wakes, 1);
    { auto gone = std::move(tx); }
    // Dropping the last sender counts as a wake, just as each send does.
    EXPECT_EQ(wakes, 2);
}

TEST(Oneshot, ReplyOrClosedWhenSenderDropped) {
    {
        auto [tx, rx] = Oneshot<int>::make();
        EXPECT_TRUE(std::move(tx).send(5));
        EXPECT_EQ(*rx.recv_until(now() + 1s), 5);
    }
    {
        auto [tx, rx] = Oneshot<int>::make();
        { auto gone = std::move(tx); }
        EXPECT_EQ(rx.recv_until(now() + 1s).error(), RecvError::Disconnected);
    }
}
