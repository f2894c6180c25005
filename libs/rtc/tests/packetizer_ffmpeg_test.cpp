// The packetisers and the RTP writer against a real depacketiser: frames
// from stock encoders (libvpx, x264 through ffmpeg) are sent as RTP over
// loopback to ffmpeg, which must decode exactly the pictures it decodes from
// the encoder's own file. Runs in a private network namespace (fixed port).
#include "rtc/rtp.h"
#include "rtc/rtp_packetizer.h"

#include "private_network.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace rtc {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The SDP's m= line and the sender both use this port, and port_bound polls for it before any
// packet goes out.
constexpr uint16_t kPort = 5004;  // private namespace: no one else is here
const char* const kFfmpeg = "/usr/bin/ffmpeg";

// Runs a shell command and returns all it wrote to standard output, read in 4096-byte blocks until
// end of file; a command that could not be started gives an empty string, and the exit status is
// dropped.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The checksum column of ffmpeg's framecrc output, one per decoded picture.
std::vector<std::string> checksums(const std::string& framecrc) {
    std::vector<std::string> out;
    std::istringstream lines(framecrc);
    for (std::string line; std::getline(lines, line);) {
        // Lines starting with '#' are framecrc's header and carry no picture; blank lines, such as
        // the trailing one the tests join in, are skipped too.
        if (line.empty() || line[0] == '#') continue;
        // The checksum is the text after the last space; with no space, rfind gives npos and npos
        // + 1 wraps to 0, which keeps the whole line.
        out.push_back(line.substr(line.rfind(' ') + 1));
    }
    return out;
}

// Splits an IVF file into its frame payloads: the 32-byte file header is skipped, then each frame
// has a 12-byte header that starts with its payload size, followed by the payload.
std::vector<Bytes> ivf_frames(const Bytes& file) {
    std::vector<Bytes> frames;
    size_t at = 32;
    while (at + 12 <= file.size()) {
        // The size is little-endian; the top byte is widened to size_t before its shift so it
        // cannot overflow int. Example: bytes 10 02 00 00 give 0x0210 = 528.
        size_t size = file[at] | file[at + 1] << 8 | file[at + 2] << 16 | size_t(file[at + 3]) << 24;
        at += 12;
        // A frame whose size runs past the end of the file stops the walk, so a truncated last
        // frame is dropped rather than read out of bounds.
        if (at + size > file.size()) break;
        frames.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                            file.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return frames;
}

// Access units of an Annex B stream written with access unit delimiters.
std::vector<Bytes> access_units(const Bytes& stream) {
    std::vector<Bytes> units;
    for (auto nal : split_annexb(stream)) {
        // The low five bits of a NAL header are its type; type 9, an access unit delimiter, opens
        // a new unit, and NALs before the first delimiter go into a first unit of their own.
        if ((nal[0] & 0x1F) == 9 || units.empty()) units.emplace_back();
        // Each NAL is written back with a four-byte start code, so every unit is again an Annex B
        // stream for the packetiser.
        units.back().insert(units.back().end(), {0, 0, 0, 1});
        units.back().insert(units.back().end(), nal.begin(), nal.end());
    }
    return units;
}

// /proc/net/udp lists addresses in hex with the port as four uppercase digits after a colon, so
// 5004 becomes ":138C"; the position limit keeps the match within the local-address column near
// the start of the line.
bool port_bound(uint16_t port) {
    std::ifstream udp("/proc/net/udp");
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    for (std::string line; std::getline(udp, line);)
        if (line.find(hex) != std::string::npos && line.find(hex) < 30) return true;
    return false;
}

// Sends the frames to ffmpeg as RTP and returns its checksums, or an error.
template <typename Packetize>
std::string stream_to_ffmpeg(const fs::path& dir, const std::string& rtpmap, const std::vector<Bytes>& frames,
                             size_t expected_pictures, Packetize packetize, std::vector<std::string>& decoded) {
    // Describes one video stream with payload type 96 on loopback at kPort; the caller's rtpmap
    // and fmtp lines finish it, and ffmpeg takes this file as its input.
    std::ofstream(dir / "in.sdp") << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                  << "m=video " << kPort << " RTP/AVP 96\r\n" << rtpmap;
    std::string out = (dir / "out.crc").string();
    pid_t ffmpeg = fork();
    // The child sends its stderr to ffmpeg.log, which is searched for errors at the end, then
    // becomes ffmpeg; 127 is its exit status if execl returns.
    if (ffmpeg == 0) {
        std::string sdp = (dir / "in.sdp").string();
        std::string count = std::to_string(expected_pictures);
        std::string log = (dir / "ffmpeg.log").string();
        freopen(log.c_str(), "w", stderr);
        // -frames:v stops ffmpeg after the expected pictures, and -f framecrc writes one checksum
        // line per picture, the same format encode() produced for the reference.
        execl(kFfmpeg, kFfmpeg, "-hide_banner", "-nostdin", "-loglevel", "warning", "-protocol_whitelist",
              "file,udp,rtp", "-reorder_queue_size", "0", "-analyzeduration", "0", "-probesize", "32", "-listen_timeout", "1", "-threads", "1", "-i", sdp.c_str(), "-frames:v", count.c_str(), "-fps_mode", "passthrough", "-f", "framecrc", "-y",
              out.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Waits up to 5 s (500 × 10 ms) for ffmpeg to bind the port, since datagrams sent to an
    // unbound port are lost; sending goes ahead even if the wait runs out.
    for (int i = 0; i < 500 && !port_bound(kPort); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    RtpHeader header{96, false, 1000, 0, 0x12345678};
    // The transport sequence starts at 0 and is incremented before each packet, so the first
    // packet carries 1.
    HeaderExtensionValues values{"0", uint16_t{0}, AbsCaptureTime{1, std::nullopt}};
    std::vector<PayloadChunk> chunks;
    std::array<uint8_t, 1500> buffer{};
    // The packetiser's budget is 1200 bytes less the size of the RTP header with these extension
    // values.
    size_t max_payload = 1200 - rtp_header_size(kOfferedExtensions, values);
    for (const auto& frame : frames) {
        packetize(frame, max_payload, chunks);
        for (const auto& chunk : chunks) {
            // Only the marker bit changes per chunk; the timestamp is the same for every packet of
            // a frame.
            header.marker = chunk.marker;
            ++*values.transport_sequence;
            size_t length = write_rtp(buffer, header, kOfferedExtensions, values, chunk.prefix(), chunk.body);
            sendto(fd, buffer.data(), length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            ++header.sequence_number;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // 3000 ticks of the 90 kHz clock named in the SDP is one frame at 30 frames per second,
        // the rate encode() uses.
        header.timestamp += 3000;
    }
    close(fd);
    // ffmpeg stops after the expected pictures, or a second after the last packet.
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(ffmpeg, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // kill succeeds only while ffmpeg is still unreaped, and the blocking waitpid then reaps it;
    // after a normal exit kill fails and nothing more is waited for.
    if (kill(ffmpeg, SIGKILL) == 0) waitpid(ffmpeg, nullptr, 0);
    decoded = checksums(run("cat " + out));
    auto log = run("cat " + (dir / "ffmpeg.log").string());
    // A log containing "rror" (matching both Error and error) or "corrupt", or no decoded picture
    // at all, makes the log itself the verdict.
    if (log.find("rror") != std::string::npos || log.find("corrupt") != std::string::npos || decoded.empty())
        return "ffmpeg: " + log;
    return "ok";
}

struct PacketizersWithFfmpeg : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // A skip here leaves dir empty, so TearDown removes nothing.
        if (access(kFfmpeg, X_OK) != 0) GTEST_SKIP() << "ffmpeg not installed";
        char pattern[] = "/tmp/rtc-ffmpeg-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }
    // Encodes 20 frames of lavfi's 320x240, 30 fps test pattern with the given codec options into
    // dir/file, then decodes that file to framecrc on standard output and returns it as the
    // reference.
    std::string encode(const std::string& codec_args, const std::string& file) {
        run(std::string(kFfmpeg) + " -hide_banner -loglevel error -f lavfi -i testsrc=size=320x240:rate=30 -frames:v 20 " +
            codec_args + " -y " + (dir / file).string());
        return run(std::string(kFfmpeg) + " -hide_banner -loglevel error -i " + (dir / file).string() +
                   " -f framecrc -");
    }
};

TEST_F(PacketizersWithFfmpeg, Vp8FramesDecodeAsTheEncoderMadeThem) {
    auto reference = checksums(encode("-c:v libvpx -deadline realtime -cpu-used 8 -b:v 2M -g 10", "in.ivf"));
    auto frames = ivf_frames(read_file(dir / "in.ivf"));
    ASSERT_EQ(frames.size(), 20u);
    Vp8Packetizer packetizer;
    std::vector<std::string> decoded;
    // The scenario runs in a forked child, so its results come back only as this string: the
    // verdict on the first line and one checksum per line after it.
    auto verdict = testing::run_in_private_network([&] {
        std::vector<std::string> got;
        auto v = stream_to_ffmpeg(dir, "a=rtpmap:96 VP8/90000\r\n", frames, frames.size(),
                                  [&](std::span<const uint8_t> f, size_t max, std::vector<PayloadChunk>& out) {
                                      packetizer.packetize(f, max, out);
                                  },
                                  got);
        std::string joined;
        for (const auto& c : got) joined += c + "\n";
        return v + "\n" + joined;
    });
    // No value means the namespace could not be made, not that decoding failed.
    if (!verdict) GTEST_SKIP() << "no private network namespace here";
    auto newline = verdict->find('\n');
    EXPECT_EQ(verdict->substr(0, newline), "ok");
    decoded = checksums(verdict->substr(newline + 1));
    ASSERT_EQ(decoded.size(), reference.size());
    for (size_t i = 0; i < decoded.size(); ++i) EXPECT_EQ(decoded[i], reference[i]) << "picture " << i;
}

TEST_F(PacketizersWithFfmpeg, H264AccessUnitsDecodeAsTheEncoderMadeThem) {
    // Access unit delimiters from x264's aud=1 and Annex B start codes let access_units split the
    // raw file into one unit per picture.
    auto reference = checksums(encode(
        "-c:v libx264 -profile:v baseline -pix_fmt yuv420p -x264-params aud=1 -bsf:v h264_mp4toannexb -f h264",
        "in.h264"));
    auto units = access_units(read_file(dir / "in.h264"));
    ASSERT_EQ(units.size(), 20u);
    size_t largest = 0;
    for (const auto& u : units) largest = std::max(largest, u.size());
    ASSERT_GT(largest, 1200u);  // FU-A is exercised
    // A lone access unit delimiter after the last picture closes it for ffmpeg's parser.
    units.push_back({0, 0, 0, 1, 0x09, 0xF0});
    H264Packetizer packetizer;
    auto verdict = testing::run_in_private_network([&] {
        std::vector<std::string> got;
        // packetization-mode=1 is RFC 6184's non-interleaved mode, in which FU-A fragments are
        // allowed; the expected count leaves out the appended delimiter, which carries no picture.
        auto v = stream_to_ffmpeg(dir, "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n", units,
                                  units.size() - 1,
                                  [&](std::span<const uint8_t> f, size_t max, std::vector<PayloadChunk>& out) {
                                      packetizer.packetize(f, max, out);
                                  },
                                  got);
        std::string joined;
        for (const auto& c : got) joined += c + "\n";
        return v + "\n" + joined;
    });
    if (!verdict) GTEST_SKIP() << "no private network namespace here";
    auto newline = verdict->find('\n');
    EXPECT_EQ(verdict->substr(0, newline), "ok");
    auto decoded = checksums(verdict->substr(newline + 1));
    ASSERT_EQ(decoded.size(), reference.size());
    for (size_t i = 0; i < decoded.size(); ++i) EXPECT_EQ(decoded[i], reference[i]) << "picture " << i;
}

}  // namespace
}  // namespace rtc
