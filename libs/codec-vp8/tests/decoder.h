/*
 * Test helpers that write encoded frames into an IVF container and read them back through ffprobe.
 * IvfWriter writes the 32-byte file header when it is built, appends a 12-byte record header and
 * the payload on each add, and on close seeks back to write the frame count. probe_frames then
 * runs ffprobe over the finished file through run_command and parses its CSV lines into
 * DecodedFrame values. Close the writer, or destroy it, before probing, so the buffered frames
 * reach the file and the count is written.
 */
#pragma once
// Writes VP8 frames to an IVF file and has real decoders read it back.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <vector>

namespace vp8::testing_support {

class IvfWriter {
public:
    IvfWriter(const std::string& path, uint16_t width, uint16_t height) : out_(path, std::ios::binary) {
        // These 12 bytes are the signature, a 16-bit version of 0, the 16-bit header length of 32
        // and the codec tag. The fields pushed after them bring the header to 32 bytes.
        header_ = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '8', '0'};
        put16(header_, width);
        put16(header_, height);
        put32(header_, 1000);  // time base 1/1000
        put32(header_, 1);
        put32(header_, 0);     // frame count, patched at the end
        put32(header_, 0);
        out_.write(reinterpret_cast<const char*>(header_.data()), header_.size());
    }
    ~IvfWriter() { close(); }

    // Each frame gets a 12-byte record: its 32-bit length, then the 64-bit pts split into its low
    // and high 32-bit words.
    void add(std::span<const uint8_t> frame, uint64_t pts) {
        std::vector<uint8_t> head;
        put32(head, static_cast<uint32_t>(frame.size()));
        put32(head, static_cast<uint32_t>(pts));
        put32(head, static_cast<uint32_t>(pts >> 32));
        out_.write(reinterpret_cast<const char*>(head.data()), head.size());
        out_.write(reinterpret_cast<const char*>(frame.data()), frame.size());
        ++frames_;
    }

    void close() {
        if (!out_.is_open()) return;
        // Offset 24 is the count field: 12 fixed bytes plus width, height and the two time base
        // words (2 + 2 + 4 + 4). A second close, such as the destructor's after an explicit one,
        // finds the stream closed and returns at once.
        out_.seekp(24);
        std::vector<uint8_t> count;
        put32(count, frames_);
        out_.write(reinterpret_cast<const char*>(count.data()), count.size());
        out_.close();
    }

private:
    // Both helpers append little-endian bytes, low byte first: put16 of 320 pushes 0x40 and then
    // 0x01.
    static void put16(std::vector<uint8_t>& v, uint16_t x) {
        v.push_back(x & 0xff);
        v.push_back(x >> 8);
    }
    static void put32(std::vector<uint8_t>& v, uint32_t x) {
        for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 0xff);
    }
    std::ofstream out_;
    std::vector<uint8_t> header_;
    uint32_t frames_ = 0;
};

// Runs a shell command and returns its standard output and exit status.
struct CommandResult {
    std::string output;
    int status = -1;
};

inline CommandResult run_command(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    // If popen fails, the result keeps its empty output and a status of -1.
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    // pclose returns the shell's wait status, in the form WEXITSTATUS unpacks, not the bare exit
    // code.
    result.status = pclose(pipe);
    return result;
}

struct DecodedFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    bool keyframe = false;
};

// ffprobe's decoded frames of an IVF file, in order.
inline std::vector<DecodedFrame> probe_frames(const std::string& path) {
    // With csv=p=0 each frame prints as key_frame,width,height, for example "1,320,180".
    const auto result = run_command(
        "ffprobe -v error -select_streams v:0 -show_entries frame=key_frame,width,height "
        "-of csv=p=0 '" + path + "'");
    std::vector<DecodedFrame> frames;
    size_t start = 0;
    while (start < result.output.size()) {
        size_t end = result.output.find('\n', start);
        if (end == std::string::npos) end = result.output.size();
        const std::string line = result.output.substr(start, end - start);
        // Steps past the newline. When the last line has none, start becomes size + 1 and the loop
        // ends.
        start = end + 1;
        unsigned key = 0, w = 0, h = 0;
        // Lines that do not parse as three unsigned numbers are skipped. Only a key_frame of 1
        // marks a keyframe.
        if (std::sscanf(line.c_str(), "%u,%u,%u", &key, &w, &h) == 3) {
            frames.push_back({w, h, key == 1});
        }
    }
    return frames;
}

}  // namespace vp8::testing_support
