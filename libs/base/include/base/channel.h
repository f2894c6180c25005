#pragma once
// Channels between threads: Channel<T>::bounded(n) or Channel<T>::unbounded()
// gives a Sender (copyable) and a Receiver (move-only). A receive answers a
// value, Empty (nothing yet, or the deadline passed) or Disconnected (every
// sender gone and nothing left). A send fails with Disconnected once the
// receiver is gone. A failed send leaves the caller's value untouched.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/time.h"

namespace base {

enum class RecvError { Empty, Disconnected };
enum class SendError { Full, Disconnected };

namespace detail {

template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable readable;
    std::condition_variable writable;
    std::deque<T> items;
    std::optional<size_t> capacity;
    size_t senders = 0;
    bool receiver_alive = true;
    std::function<void()> wake;  // called after every change a receiver may care about

    void notify_receiver(std::unique_lock<std::mutex>& lock) {
        auto hook = wake;
        lock.unlock();
        readable.notify_all();
        if (hook) hook();
    }
};

}  // namespace detail

template <typename T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { detach(); }

    // Waits for room in a bounded channel.
    std::expected<void, SendError> send(T&& value) {
        if (!state_) return std::unexpected(SendError::Disconnected);
        std::unique_lock lock(state_->mutex);
        state_->writable.wait(lock, [&] {
            return !state_->receiver_alive || !state_->capacity || state_->items.size() < *state_->capacity;
        });
        if (!state_->receiver_alive) return std::unexpected(SendError::Disconnected);
        state_->items.push_back(std::move(value));
        state_->notify_receiver(lock);
        return {};
    }
    std::expected<void, SendError> send(const T& value) {
        T copy = value;
        return send(std::move(copy));
    }

    std::expected<void, SendError> try_send(T&& value) {
        if (!state_) return std::unexpected(SendError::Disconnected);
        std::unique_lock lock(state_->mutex);
        if (!state_->receiver_alive) return std::unexpected(SendError::Disconnected);
        if (state_->capacity && state_->items.size() >= *state_->capacity) return std::unexpected(SendError::Full);
        state_->items.push_back(std::move(value));
        state_->notify_receiver(lock);
        return {};
    }
    std::expected<void, SendError> try_send(const T& value) {
        T copy = value;
        return try_send(std::move(copy));
    }

    bool is_connected() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive;
    }

private:
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        std::unique_lock lock(state_->mutex);
        if (--state_->senders == 0) state_->notify_receiver(lock);
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    std::expected<T, RecvError> try_recv() {
        if (!state_) return std::unexpected(RecvError::Disconnected);
        std::unique_lock lock(state_->mutex);
        return take(lock);
    }

    // Waits until a value arrives, every sender is gone, or the deadline.
    std::expected<T, RecvError> recv_until(Instant deadline) {
        if (!state_) return std::unexpected(RecvError::Disconnected);
        std::unique_lock lock(state_->mutex);
        state_->readable.wait_until(lock, deadline, [&] { return !state_->items.empty() || state_->senders == 0; });
        return take(lock);
    }

    // Waits without a deadline.
    std::expected<T, RecvError> recv() {
        if (!state_) return std::unexpected(RecvError::Disconnected);
        std::unique_lock lock(state_->mutex);
        state_->readable.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
        return take(lock);
    }

    // Called (from the sending thread, without the channel's lock) after each
    // send and when the last sender goes: lets an event loop wake up.
    void set_wake(std::function<void()> wake) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->wake = std::move(wake);
    }

    bool is_disconnected() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0 && state_->items.empty();
    }

    size_t len() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->items.size();
    }

    // Drops the receiving end: senders see Disconnected from now on.
    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->wake = nullptr;
            dropped.swap(state_->items);
        }
        state_->writable.notify_all();
        state_.reset();
    }

private:
    std::expected<T, RecvError> take(std::unique_lock<std::mutex>& lock) {
        if (state_->items.empty()) {
            return std::unexpected(state_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
        }
        T value = std::move(state_->items.front());
        state_->items.pop_front();
        lock.unlock();
        state_->writable.notify_one();
        return value;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
struct Channel {
    static std::pair<Sender<T>, Receiver<T>> bounded(size_t capacity) { return make(capacity); }
    static std::pair<Sender<T>, Receiver<T>> unbounded() { return make(std::nullopt); }

private:
    static std::pair<Sender<T>, Receiver<T>> make(std::optional<size_t> capacity) {
        auto state = std::make_shared<detail::ChannelState<T>>();
        state->capacity = capacity;
        Sender<T> sender(state);
        return {std::move(sender), Receiver<T>(std::move(state))};
    }
};

// A one-value reply channel; the receiver sees Disconnected once the sender
// is dropped without sending.
template <typename T>
struct Oneshot {
    class Tx {
    public:
        explicit Tx(Sender<T> sender) : sender_(std::move(sender)) {}
        // Consumes the sender; false when the receiver is gone.
        bool send(T value) && {
            Sender<T> sender = std::move(sender_);
            return sender.try_send(std::move(value)).has_value();
        }

    private:
        Sender<T> sender_;
    };
    using Rx = Receiver<T>;

    static std::pair<Tx, Rx> make() {
        auto [tx, rx] = Channel<T>::bounded(1);
        return {Tx(std::move(tx)), std::move(rx)};
    }
};

}  // namespace base
