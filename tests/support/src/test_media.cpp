/*
 * Generates test media with ffmpeg from a noisy synthetic picture or a sine tone and splits each
 * encoded file into frames or packets: VP8 by IVF frame headers, H.264 at access unit delimiters,
 * and Opus by Ogg segment lacing. Each generator writes into the given folder, returns an empty
 * list when ffmpeg fails, and reads key frames from the bitstream itself.
 */
#include "test-support/test_media.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include <process/chromium.h>

#include "test-support/process.h"

namespace test_support {

namespace {

// A missing or unreadable file gives an empty vector.
std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian 32-bit read: bytes 10 27 00 00 give 0x2710 = 10000. The top byte is widened first
// so shifting it by 24 cannot overflow an int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

}  // namespace

// Noise keeps the frames a few datagrams long, so that a test drop hits video.
constexpr const char* kTestPicture = "testsrc=size=320x240:rate=30,noise=alls=25:allf=t+u";

// IVF is a 32-byte file header, then frames that each start with a 12-byte header whose first four
// bytes are the frame's size; a frame cut short by the end of the file is dropped.
std::vector<EncodedFrame> make_vp8_frames(const std::filesystem::path& dir, int frames) {
    auto file = dir / "video.ivf";
    int status = run_command({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              kTestPicture, "-frames:v", std::to_string(frames), "-c:v", "libvpx", "-threads", "1",
                              "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1500k", "-g", "30", "-f", "ivf",
                              file.string()});
    std::vector<EncodedFrame> result;
    if (status != 0) return result;
    auto bytes = read_file(file);
    size_t at = 32;  // file header
    while (at + 12 <= bytes.size()) {
        uint32_t size = le32(&bytes[at]);
        at += 12;
        if (at + size > bytes.size()) break;
        EncodedFrame frame;
        frame.data.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + size));
        // Bit 0 of a VP8 frame tag is 0 for a key frame; an empty frame is never one.
        frame.keyframe = size > 0 && (bytes[at] & 1) == 0;
        result.push_back(std::move(frame));
        at += size;
    }
    return result;
}

// aud=1 puts a delimiter before every access unit, which the split below relies on; repeat-headers
// writes the parameter sets again before key frames.
std::vector<EncodedFrame> make_h264_frames(const std::filesystem::path& dir, int frames) {
    auto file = dir / "video.h264";
    int status = run_command({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              kTestPicture, "-frames:v", std::to_string(frames), "-c:v", "libx264", "-threads", "1",
                              "-profile:v", "baseline", "-level", "3.1", "-pix_fmt", "yuv420p", "-tune", "zerolatency", "-b:v", "1500k",
                              "-x264-params", "aud=1:keyint=30:repeat-headers=1", "-f", "h264", file.string()});
    std::vector<EncodedFrame> result;
    if (status != 0) return result;
    auto bytes = read_file(file);
    // Split the Annex B stream at access unit delimiters (NAL type 9).
    auto is_start = [&](size_t i) {
        return i + 3 < bytes.size() && bytes[i] == 0 && bytes[i + 1] == 0 &&
               (bytes[i + 2] == 1 || (bytes[i + 2] == 0 && bytes[i + 3] == 1));
    };
    std::vector<size_t> units;
    for (size_t i = 0; i + 4 < bytes.size(); ++i) {
        if (!is_start(i)) continue;
        // The NAL header follows a 3- or 4-byte start code and its low five bits are the type;
        // moving i to it skips the start code bytes.
        size_t header = bytes[i + 2] == 1 ? i + 3 : i + 4;
        if ((bytes[header] & 0x1F) == 9) units.push_back(i);
        i = header;
    }
    // The file's length closes the last unit; bytes before the first delimiter belong to no frame.
    units.push_back(bytes.size());
    for (size_t u = 0; u + 1 < units.size(); ++u) {
        EncodedFrame frame;
        frame.data.assign(bytes.begin() + static_cast<long>(units[u]), bytes.begin() + static_cast<long>(units[u + 1]));
        for (size_t i = 0; i + 4 < frame.data.size(); ++i) {
            // Any IDR slice (type 5) marks a key frame; a 4-byte start code is found too, since
            // its last three bytes are 00 00 01.
            if (frame.data[i] == 0 && frame.data[i + 1] == 0 && frame.data[i + 2] == 1 && (frame.data[i + 3] & 0x1F) == 5)
                frame.keyframe = true;
        }
        result.push_back(std::move(frame));
    }
    return result;
}

// An Ogg page is a 27-byte header whose byte 26 counts its segments, a table of segment lengths,
// then the data. A packet ends at a segment shorter than 255, so 300 bytes are 255 + 45, and a
// packet may run onto the next page, which is why it lives outside the page loop.
std::vector<std::vector<uint8_t>> make_opus_packets(const std::filesystem::path& dir, int packets) {
    auto file = dir / "audio.ogg";
    int status = run_command({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=48000", "-t", std::to_string(packets * 0.02), "-ac", "2",
                              "-threads", "1", "-c:a", "libopus", "-b:a", "64k", "-frame_duration", "20", "-f", "ogg", file.string()});
    std::vector<std::vector<uint8_t>> result;
    if (status != 0) return result;
    auto bytes = read_file(file);
    std::vector<uint8_t> packet;
    size_t at = 0;
    while (at + 27 <= bytes.size() && std::memcmp(&bytes[at], "OggS", 4) == 0) {
        size_t segments = bytes[at + 26];
        size_t data = at + 27 + segments;
        for (size_t s = 0; s < segments && data <= bytes.size(); ++s) {
            size_t length = bytes[at + 27 + s];
            if (data + length > bytes.size()) break;
            packet.insert(packet.end(), bytes.begin() + static_cast<long>(data),
                          bytes.begin() + static_cast<long>(data + length));
            data += length;
            if (length < 255) {
                result.push_back(std::move(packet));
                packet.clear();
            }
        }
        at = data;
    }
    // The first two packets are the Opus headers.
    if (result.size() >= 2) result.erase(result.begin(), result.begin() + 2);
    return result;
}

std::filesystem::path aiortc_room_script() {
    return std::filesystem::path(LUMASPIRE_TEST_SUPPORT_DIR) / "aiortc_room.py";
}

std::vector<std::string> chromium_command(const std::filesystem::path& profile_dir, const std::string& url) {
    return process::chromium_command(profile_dir, url);
}

}  // namespace test_support
