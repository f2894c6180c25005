#pragma once
// Threads that keep cores busy at the normal priority while they live: the
// loaded machine the sound benches measure beside.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

class BusyThreads {
public:
    explicit BusyThreads(int count) {
        for (int i = 0; i < count; ++i) {
            spinners_.emplace_back([this] {
                volatile uint64_t n = 0;
                while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
            });
        }
    }
    ~BusyThreads() { stop(); }
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;

    void stop() {
        stop_ = true;
        for (auto& t : spinners_) {
            if (t.joinable()) t.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};
