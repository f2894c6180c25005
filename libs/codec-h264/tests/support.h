#pragma once
// Test support: a clock the waits advance, runtimes over the fake or the real
// layer, pictures, and ffprobe's view of an H.264 stream.
#include <base-testing/simulated_clock.h>
#include <encode/video_encoder.h>
#include <gtest/gtest.h>
#include <platform/mf/fake.h>
#include <platform/mf/libav.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "codec-h264/mf_runtime.h"
#include "decoder.h"        // run_command, shared with the VP8 tests
#include "test_pictures.h"  // text_page, video_frame

namespace h264::testing_support {

using vp8::testing_support::run_command;
using vp8::testing_support::text_page;
using vp8::testing_support::video_frame;

struct FakeWorld {
    // Time moves only when a wait sleeps (or the test advances it).
    std::shared_ptr<base::SimulatedClock> clock = std::make_shared<base::SimulatedClock>();
    std::shared_ptr<platform::mf::fake::System> system;
    std::shared_ptr<MfRuntime> runtime;

    FakeWorld() {
        system = platform::mf::fake::make_system(platform::mf::libav_api());
        system->clock = clock.get();
        runtime = std::make_shared<MfRuntime>(platform::mf::fake::make_api(system), *clock);
    }
    // A working asynchronous hardware candidate, added to the enumeration.
    std::shared_ptr<platform::mf::fake::Mft> add_hardware(platform::mf::fake::Mft script = {}) {
        auto mft = std::make_shared<platform::mf::fake::Mft>(std::move(script));
        system->hardware.push_back(mft);
        return mft;
    }
};

// A plain failure for the fake's scripted calls.
inline const platform::WinError kFail{platform::hresult::kFail, {}};

// A text page to encode.
struct Pictures {
    media::I420Planes planes;
    explicit Pictures(uint32_t w = 320, uint32_t h = 240) : planes(text_page(w, h, 0)) {}
    media::I420View view() const { return planes.view(); }
};

inline encode::EncoderSettings settings(uint32_t width, uint32_t height, uint32_t fps = 30, uint32_t kbps = 1000) {
    return {.width = width, .height = height, .fps = fps, .bitrate_kbps = kbps, .threads = 1};
}

inline encode::Timestamp at_frame(uint32_t index, uint32_t fps) {
    const uint64_t ns = uint64_t{index} * 1'000'000'000 / fps;
    return {ns / 1'000'000'000, static_cast<uint32_t>(ns % 1'000'000'000)};
}

inline std::string temp_path(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return (std::filesystem::path(::testing::TempDir()) /
            (std::string(info->test_suite_name()) + "-" + info->name() + "-" + name))
        .string();
}

struct ProbedFrame {
    bool keyframe = false;
    char pict_type = '?';
    uint32_t width = 0;
    uint32_t height = 0;
};

struct Probed {
    std::string profile;
    std::vector<ProbedFrame> frames;
};

// ffprobe's reading of a raw H.264 stream.
inline Probed probe_h264(const std::string& path) {
    Probed probed;
    auto profile = run_command("ffprobe -v error -f h264 -select_streams v:0 -show_entries stream=profile -of csv=p=0 '" +
                               path + "'");
    probed.profile = profile.output.substr(0, profile.output.find('\n'));
    auto frames = run_command("ffprobe -v error -f h264 -select_streams v:0 -show_entries "
                              "frame=key_frame,pict_type,width,height -of csv=p=0 '" + path + "'");
    size_t start = 0;
    while (start < frames.output.size()) {
        size_t end = frames.output.find('\n', start);
        if (end == std::string::npos) end = frames.output.size();
        const std::string line = frames.output.substr(start, end - start);
        start = end + 1;
        unsigned key = 0, w = 0, h = 0;
        char type = '?';
        if (std::sscanf(line.c_str(), "%u,%u,%u,%c", &key, &w, &h, &type) == 4) {
            probed.frames.push_back({key == 1, type, w, h});
        }
    }
    return probed;
}

// A stream written to a file for ffprobe, which goes with it.
class StreamFile {
public:
    explicit StreamFile(std::string path) : path_(std::move(path)), out_(path_, std::ios::binary) {}
    ~StreamFile() {
        out_.close();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;
    void add(std::span<const uint8_t> data) { out_.write(reinterpret_cast<const char*>(data.data()), data.size()); }
    const std::string& close() {
        out_.close();
        return path_;
    }

private:
    std::string path_;
    std::ofstream out_;
};

}  // namespace h264::testing_support
