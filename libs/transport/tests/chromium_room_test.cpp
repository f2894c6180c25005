// Headless Chromium as the room's receiver: a page served from this test
// answers our offer and reports what it decoded.
#include <encoder-factory/make_encoder.h>
#include <gtest/gtest.h>
#include <process/chromium.h>
#include <transport/media_session.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/audio/testing/pulse_daemon.h"
#include "test-support/real_peer.h"

namespace transport {
namespace {

using namespace std::chrono_literals;
using test_support::Child;
using test_support::LoopbackHttp;
using test_support::TempDir;

// 320x240 test pictures at 30 fps (noise keeps frames a few datagrams long)
// through our own H.264 encoder, the way a share makes them: a keyframe first
// and then once a second, so that the looped stream restarts cleanly.
std::vector<test_support::EncodedFrame> make_our_h264_frames(const std::filesystem::path& dir, uint32_t frames) {
    // ffmpeg writes the noisy test pattern as raw yuv420p frames. A failed run leaves the result
    // empty, and the caller's size check turns that into a test failure.
    const auto raw = dir / "video.yuv";
    const int status = test_support::run_command(
        {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc=size=320x240:rate=30,noise=alls=25:allf=t+u", "-frames:v", std::to_string(frames), "-pix_fmt",
         "yuv420p", "-f", "rawvideo", raw.string()});
    std::vector<test_support::EncodedFrame> result;
    if (status != 0) return result;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // One I420 frame is 320x240 luma bytes plus two quarter-size chroma planes: 76800 + 19200 +
    // 19200 = 115200.
    constexpr uint32_t kW = 320, kH = 240, kFrameBytes = kW * kH * 3 / 2;
    auto encoder = encode::make_encoder(true, {.width = kW, .height = kH, .fps = 30, .bitrate_kbps = 1500, .threads = 1});
    if (!encoder) return result;
    // Stops early if the raw file holds fewer whole frames. For example, a 200000-byte file yields
    // one frame, since 2 * 115200 exceeds it.
    for (uint32_t i = 0; i < frames && (i + 1) * size_t{kFrameBytes} <= bytes.size(); ++i) {
        const uint8_t* y = bytes.data() + size_t{i} * kFrameBytes;
        // The planes follow each other: Y at offset 0, U at 76800 and V at 96000 within the frame,
        // with strides 320 and 160.
        const media::I420View view{{y, kW * kH}, {y + kW * kH, kW * kH / 4}, {y + kW * kH * 5 / 4, kW * kH / 4},
                                   kW, kH, kW, kW / 2};
        // A keyframe is forced when i % 30 == 0, which is frames 0 and 30 of 60, so that each
        // second of the looped stream starts cleanly.
        auto frame = (*encoder)->encode(view, {0, i * 33'333'333u}, i % 30 == 0);
        // Any encode error or missing output discards everything, so a partial stream is never
        // returned.
        if (!frame || !*frame) return {};
        result.push_back({std::vector<uint8_t>((*frame)->data.begin(), (*frame)->data.end()), (*frame)->keyframe});
    }
    return result;
}

// The page fetches the offer and answers with no ICE servers. It waits for gathering to finish or
// 500 ms, posts the answer, and then posts a fresh stats snapshot every 200 ms as key=value lines.
constexpr const char* kPage = R"(<!doctype html>
<html><body><script>
const post = (path, body) => fetch(path, {method: 'POST', body});
(async () => {
  try {
    // Granting a device once makes Chromium offer its real (loopback) address.
    const s = await navigator.mediaDevices.getUserMedia({video: true});
    s.getTracks().forEach(t => t.stop());
  } catch (e) { await post('/log', 'getUserMedia: ' + e); }
  const offer = await (await fetch('/offer')).text();
  const pc = new RTCPeerConnection({iceServers: []});
  pc.ontrack = (e) => {
    const el = document.createElement(e.track.kind === 'video' ? 'video' : 'audio');
    el.muted = true; el.autoplay = true; el.srcObject = new MediaStream([e.track]);
    document.body.appendChild(el); el.play().catch(() => {});
  };
  await pc.setRemoteDescription({type: 'offer', sdp: offer});
  await pc.setLocalDescription(await pc.createAnswer());
  await new Promise(r => {
    if (pc.iceGatheringState === 'complete') return r();
    pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') r(); };
    setTimeout(r, 500);
  });
  await post('/answer', pc.localDescription.sdp);
  setInterval(async () => {
    const stats = await pc.getStats();
    const codecs = new Map();
    stats.forEach(r => { if (r.type === 'codec') codecs.set(r.id, r.mimeType); });
    const lines = ['state=' + pc.connectionState];
    stats.forEach(r => {
      if (r.type !== 'inbound-rtp') return;
      const k = r.kind;
      lines.push(k + '.codec=' + (codecs.get(r.codecId) || ''), k + '.packetsReceived=' + r.packetsReceived,
                 k + '.packetsLost=' + r.packetsLost);
      if (k === 'video') lines.push('video.framesDecoded=' + r.framesDecoded, 'video.width=' + r.frameWidth,
                                    'video.height=' + r.frameHeight, 'video.nackCount=' + r.nackCount,
                                    'video.pliCount=' + r.pliCount, 'video.firCount=' + r.firCount,
                                    'video.keyFramesDecoded=' + r.keyFramesDecoded);
      else lines.push('audio.totalSamplesReceived=' + r.totalSamplesReceived,
                      'audio.concealedSamples=' + r.concealedSamples);
    });
    await post('/stats', lines.join('\n'));
  }, 200);
})();
</script></body></html>
)";

// The page's side of the exchange, shared with the HTTP server's thread.
struct Room {
    // Guards every field below. handle runs on the server's connection threads while the test
    // reads and writes from its own thread.
    std::mutex mutex;
    // Signalled when the test sets the offer or the page posts something; this wakes both a
    // blocked /offer request and Room::wait.
    std::condition_variable changed;
    std::string offer;
    std::string answer;
    // Replaced rather than appended by each post, so it always holds the page's latest snapshot.
    std::string stats;
    // Accumulates the page's error reports, one per line, for failure messages.
    std::string log;

    std::pair<int, std::string> handle(const std::string& method, const std::string& path, const std::string& body) {
        std::unique_lock lock(mutex);
        if (method == "GET" && path == "/") return {200, kPage};
        if (method == "GET" && path == "/offer") {
            // wait_for releases the mutex while it waits, which lets the test store the offer.
            // After 10 s without one, the page gets an empty offer.
            changed.wait_for(lock, 10s, [&] { return !offer.empty(); });
            return {200, offer};
        }
        if (method == "POST" && path == "/answer") answer = body;
        else if (method == "POST" && path == "/stats") stats = body;
        else if (method == "POST" && path == "/log") log += body + "\n";
        else return {404, ""};
        // Only accepted posts notify; a 404 changes nothing.
        changed.notify_all();
        return {200, ""};
    }

    template <typename Pred>
    bool wait(std::chrono::milliseconds timeout, Pred pred) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, pred);
    }
};

// One run's setup: the codec to send, whether Opus goes too, and the rate handed to TestDrop.
struct Case {
    base::VideoCodec codec;
    bool audio;
    double drop_pct;
    const char* name;
};

class ChromiumRoom : public ::testing::TestWithParam<Case> {};

TEST_P(ChromiumRoom, DecodesWhatWeSend) {
    LUMASPIRE_RUN_IN_PRIVATE_NETWORK();
    const Case& c = GetParam();
    TempDir dir;
    auto frames = c.codec == base::VideoCodec::Vp8 ? test_support::make_vp8_frames(dir.path, 60)
                                                   : make_our_h264_frames(dir.path, 60);
    ASSERT_GE(frames.size(), 60u);
    std::vector<std::vector<uint8_t>> opus;
    if (c.audio) {
        opus = test_support::make_opus_packets(dir.path, 100);
        ASSERT_GE(opus.size(), 90u);
    }

    Room room;
    // Declared after room, so the server and its connection threads are gone before room is
    // destroyed.
    LoopbackHttp http([&](const std::string& m, const std::string& p, const std::string& b) { return room.handle(m, p, b); });
    ASSERT_NE(http.port(), 0);

    auto created = MediaSession::create(base::SocketAddress::v4(127, 0, 0, 1, 0), {c.codec}, 1, c.audio);
    ASSERT_TRUE(created) << to_string(created.error());
    auto& [session, offer] = *created;
    session.drop = TestDrop{c.drop_pct};
    {
        // The offer is stored under the lock and then announced, which releases a page request
        // already blocked on /offer.
        std::lock_guard lock(room.mutex);
        room.offer = offer;
    }
    room.changed.notify_all();

    // The browser's profile goes once the browser has, killed or not.
    struct ProfileRemoval {
        std::filesystem::path path;
        ~ProfileRemoval() { process::remove_chromium_profile(path); }
    } profile{dir.path / "profile"};
    // Its sound client keeps its files in the test's folder (and finds no
    // sound server there, the person's included): libpulse would otherwise
    // make a runtime folder in the temporary folder and a link to it in the
    // home, and leave both.
    const platform::audio::testing::ClientFilesIn sound_client(dir.path / "sound");
    // Output and errors go to the log file because stdout is not captured. Being declared after
    // the profile guard, the browser is stopped before the profile is removed.
    Child browser(test_support::chromium_command(profile.path,
                                                 "http://127.0.0.1:" + std::to_string(http.port()) + "/"),
                  false, dir.path / "chromium.log");

    ASSERT_TRUE(room.wait(30s, [&] { return !room.answer.empty(); })) << "no answer; page log: " << room.log;
    std::string answer;
    {
        std::lock_guard lock(room.mutex);
        answer = room.answer;
    }
    // a=setup:active means the browser takes the DTLS client role.
    EXPECT_NE(answer.find("a=setup:active"), std::string::npos);
    auto chosen = session.apply_answer(answer);
    ASSERT_TRUE(chosen) << to_string(chosen.error()) << "\n" << answer;
    EXPECT_EQ(*chosen, c.codec);
    EXPECT_EQ(session.audio_send().negotiated, c.audio);

    ASSERT_TRUE(test_support::wait_connected(session, 10)) << "no connection";
    auto streamed = test_support::stream(session, frames, opus, 3.0);
    ASSERT_FALSE(streamed.error) << to_string(*streamed.error);

    // Judged by what left, so that a loaded machine sending fewer frames
    // still passes: at least 80 % of the frames sent are decoded.
    const auto sent = session.counters.video_frames;
    std::map<std::string, std::string> stats;
    // Re-checked at every stats post for up to 5 s. With 90 frames sent, the page must report at
    // least 90 * 8 / 10 = 72 decoded, and, with sound, more than 48000 samples received.
    bool decoded = room.wait(5s, [&] {
        // Parsed inside the wait so that the last snapshot seen stays in stats for the messages
        // below, even if the wait fails.
        stats = test_support::parse_lines(room.stats);
        // A key the page has not sent yet reads as an empty string, which atoi turns into 0.
        return std::atoi(stats["video.framesDecoded"].c_str()) >= static_cast<long>(sent * 8 / 10) &&
               (!c.audio || std::atoi(stats["audio.totalSamplesReceived"].c_str()) > 48000);
    });
    std::string summary;
    for (const auto& [k, v] : stats) summary += k + "=" + v + "\n";
    EXPECT_TRUE(decoded) << summary;
    // The expected value is "video/" followed by the codec's SDP name.
    EXPECT_EQ(stats["video.codec"], std::string("video/") + std::string(base::sdp_name(c.codec))) << summary;
    EXPECT_EQ(stats["video.width"], "320");
    EXPECT_EQ(stats["video.height"], "240");
    if (c.audio) {
        EXPECT_EQ(stats["audio.codec"], "audio/opus") << summary;
    }
    EXPECT_GE(sent, 30u);  // a second's worth at least, however loaded the machine
    // Repair is checked only in the drop case: Chromium must have sent NACKs and the session must
    // have retransmitted.
    if (c.drop_pct > 0) {
        // What the drop withheld was asked for again and resent over RTX.
        EXPECT_GT(session.drop.dropped, 0u);
        EXPECT_GT(std::atoi(stats["video.nackCount"].c_str()), 0) << summary;
        EXPECT_GT(session.counters.retransmits, 0u);
    }
    browser.stop();
}

// Each case's name becomes the test's suffix, as in
// Codecs/ChromiumRoom.DecodesWhatWeSend/H264WithOpus.
INSTANTIATE_TEST_SUITE_P(Codecs, ChromiumRoom,
                         ::testing::Values(Case{base::VideoCodec::Vp8, true, 3.0, "Vp8WithOpusAndDrops"},
                                           Case{base::VideoCodec::H264, true, 0.0, "H264WithOpus"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace transport
