#pragma once
// Synthetic media from ffmpeg's stock encoders, and the real peers' commands.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct EncodedFrame {
    std::vector<uint8_t> data;
    bool keyframe = false;
};

// 320x240 test pictures at 30 fps.
std::vector<EncodedFrame> make_vp8_frames(const std::filesystem::path& dir, int frames);
std::vector<EncodedFrame> make_h264_frames(const std::filesystem::path& dir, int frames);
// 20 ms Opus packets of a 440 Hz tone.
std::vector<std::vector<uint8_t>> make_opus_packets(const std::filesystem::path& dir, int packets);

// The aiortc receiver script (run with /usr/bin/python3).
std::filesystem::path aiortc_room_script();

// Headless Chromium on `url` with a fresh profile in `profile_dir`, set up so
// that WebRTC offers its loopback address.
std::vector<std::string> chromium_command(const std::filesystem::path& profile_dir, const std::string& url);

}  // namespace test_support
