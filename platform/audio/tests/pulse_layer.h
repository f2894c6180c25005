#pragma once
// What the tests of the PulseAudio layer share: one private server for a
// suite, whose folder keeps the files of the suite's sound clients, and a
// collector of what a stream delivers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/audio/testing/pulse_daemon.h"

namespace platform::audio {

class PulseLayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto started = testing::PulseDaemon::start();
        ASSERT_TRUE(started) << started.error();
        daemon_ = std::move(*started);
        client_files_.emplace(daemon_->folder());
    }
    static void TearDownTestSuite() {
        client_files_.reset();
        daemon_.reset();
    }
    inline static std::unique_ptr<testing::PulseDaemon> daemon_;
    inline static std::optional<testing::ClientFilesIn> client_files_;
};

// What a stream delivered, in floats, filled on the capture thread.
struct Collected {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> samples;
    std::vector<StreamError> errors;
    std::thread::id thread;

    template <typename Sample>
    void add(std::span<const Sample> in, float scale) {
        std::lock_guard lock(mutex);
        thread = std::this_thread::get_id();
        for (Sample s : in) samples.push_back(static_cast<float>(s) * scale);
        changed.notify_all();
    }
    void add_error(const StreamError& e) {
        std::lock_guard lock(mutex);
        errors.push_back(e);
        changed.notify_all();
    }
    bool wait_samples(size_t n, std::chrono::seconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return samples.size() >= n; });
    }
};

}  // namespace platform::audio
