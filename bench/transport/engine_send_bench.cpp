// The engine's cost per 1200-byte datagram: packetise an encoded frame, write
// each RTP packet with its header extensions, keep it for retransmission and
// protect it with SRTP, as the engine's send half does for every write.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine_media.h"
#include "rtc/random.h"
#include "srtp_session.h"

namespace {

// Offers one video section, mid "0", with media SSRC 0x1111 and retransmission SSRC 0x2222.
rtc::LocalDescription offer() {
    rtc::LocalDescription d;
    rtc::OfferedSection video;
    video.mid = "0";
    video.is_video = true;
    video.ssrc = 0x1111;
    video.rtx_ssrc = 0x2222;
    d.sections = {video};
    d.video_mids = {"0"};
    d.cname = "benchmark";
    return d;
}

// Accepts mid "0" with the named codec on payload type 96 and retransmission on 97. It uses a
// 90,000 Hz clock and every offered header extension.
rtc::RemoteDescription answer(const char* codec) {
    rtc::RemoteDescription r;
    r.sections = {rtc::NegotiatedSection{"0", true, true}};
    rtc::NegotiatedCodec c;
    c.mid = "0";
    c.name = codec;
    c.payload_type = 96;
    c.rtx_payload_type = 97;
    c.clock_rate = 90000;
    r.codecs = {c};
    r.extensions = rtc::kOfferedExtensions;
    return r;
}

// The key plus salt length depends on the profile. Both key vectors are filled with constant bytes
// of that length, so both profiles run with fixed material.
rtc::SrtpKeys keys(rtc::SrtpProfile profile) {
    size_t n = rtc::srtp_key_length(profile) + rtc::srtp_salt_length(profile);
    return rtc::SrtpKeys{profile, std::vector<uint8_t>(n, 7), std::vector<uint8_t>(n, 9)};
}

void BM_EngineSendPerDatagram(benchmark::State& state, const char* codec, rtc::SrtpProfile profile) {
    size_t frame_size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> frame(frame_size);
    for (size_t i = 0; i < frame_size; ++i) frame[i] = static_cast<uint8_t>(i * 31 + 7);
    if (std::string_view(codec) == "H264") {
        // One IDR slice behind a start code.
        frame[0] = 0, frame[1] = 0, frame[2] = 0, frame[3] = 1, frame[4] = 0x65;
    }
    auto srtp = rtc::SrtpSession::create(keys(profile)).value();
    std::vector<std::vector<uint8_t>> pool;
    rtc::MediaSender sender;
    // Configured from the offer and answer above, with a random source seeded with 1.
    sender.configure(offer(), answer(codec), rtc::seeded_random(1));
    sender.set_srtp(srtp.get());
    // The emit callback below pushes every packet back into this pool.
    sender.set_buffer_pool(&pool);

    rtc::Engine::MediaWrite write;
    write.pt = 96;
    write.data = frame;
    // The capture time stays constant across writes; only the send time and the RTP time move.
    write.abs_capture_time = 0x0123456789ABCDEFULL;
    size_t datagrams = 0;
    size_t bytes = 0;
    // The engine's output queue hands buffers back once they were sent.
    rtc::MediaSender::Emit emit = [&](std::vector<uint8_t>&& packet) {
        ++datagrams;
        bytes += packet.size();
        pool.push_back(std::move(packet));
    };
    for (auto _ : state) {
        write.now = base::now();
        // At the answered 90,000 Hz clock, 3000 ticks is one thirtieth of a second per frame.
        write.rtp_time += 3000;
        if (!sender.write("0", write, emit)) state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(datagrams));
    // kIsRate divides the datagram count by the elapsed time, giving datagrams per second.
    state.counters["datagrams/s"] = benchmark::Counter(static_cast<double>(datagrams), benchmark::Counter::kIsRate);
    // Guarded so that a run emitting no datagrams, for example when every write fails, reports 0
    // instead of dividing by zero.
    state.counters["bytes/datagram"] = datagrams > 0 ? static_cast<double>(bytes) / static_cast<double>(datagrams) : 0;
}

// AES counter mode against AES-GCM for VP8, each at 120 kB and 1.5 MB frames. H.264 is measured
// only with GCM at 120 kB.
BENCHMARK_CAPTURE(BM_EngineSendPerDatagram, Vp8AesCm, "VP8", rtc::SrtpProfile::Aes128CmSha1_80)
    ->Arg(120'000)
    ->Arg(1'500'000);
BENCHMARK_CAPTURE(BM_EngineSendPerDatagram, Vp8AesGcm, "VP8", rtc::SrtpProfile::AeadAes128Gcm)
    ->Arg(120'000)
    ->Arg(1'500'000);
BENCHMARK_CAPTURE(BM_EngineSendPerDatagram, H264AesGcm, "H264", rtc::SrtpProfile::AeadAes128Gcm)->Arg(120'000);

}  // namespace
