// The engine's send path per datagram before protection: packetise an
// encoded frame, write each RTP packet with its header extensions (mid,
// transport-wide sequence, abs-capture-time) into a reused buffer and keep
// it in the retransmission history. Counted per 1200-byte datagram.
#include <rtc/rtp.h>
#include <rtc/rtp_packetizer.h>
#include <rtc/rtx.h>

#include <benchmark/benchmark.h>

#include <array>
#include <numeric>
#include <vector>

namespace {

// Every RTP packet, header and payload together, must fit this many bytes.
constexpr size_t kDatagram = 1200;
// Bytes kept free at the end of each datagram for the SRTP tag, which this path does not add.
constexpr size_t kSrtpTag = 10;

// Deterministic filler: byte i is (i * 31 + 7) mod 256, so byte 0 is 7 and byte 1 is 38.
std::vector<uint8_t> encoded_frame(size_t size) {
    std::vector<uint8_t> frame(size);
    for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(i * 31 + 7);
    return frame;
}

template <typename Packetize>
void send_path(benchmark::State& state, Packetize packetize, size_t frame_size) {
    auto frame = encoded_frame(frame_size);
    const rtc::HeaderExtensionIds ids = rtc::kOfferedExtensions;
    rtc::HeaderExtensionValues values{"0", uint16_t{0}, rtc::AbsCaptureTime{0x0123456789ABCDEF, std::nullopt}};
    // Payload room is 1200 - 10 - the header size. The header size is computed once from these
    // values; the loop only changes the transport sequence.
    const size_t max_payload = kDatagram - kSrtpTag - rtc::rtp_header_size(ids, values);
    rtc::RtxSender rtx(rtc::RtxStreamParams{0x2222, 97}, 0);
    std::vector<rtc::PayloadChunk> chunks;
    std::array<uint8_t, kDatagram> buffer{};
    rtc::RtpHeader header{96, false, 0, 0, 0x1111};
    uint16_t transport = 0;
    base::Instant now = base::now();
    size_t datagrams = 0;
    for (auto _ : state) {
        // The chunk vector is reused across iterations, and each call refills it for the same
        // frame.
        packetize(frame, max_payload, chunks);
        // Each frame advances the RTP timestamp by 3000 ticks.
        header.timestamp += 3000;
        for (const auto& chunk : chunks) {
            header.marker = chunk.marker;
            values.transport_sequence = transport++;
            // Every packet is written over the same buffer. The history receives exactly the first
            // `length` bytes before the next packet overwrites them.
            size_t length = rtc::write_rtp(buffer, header, ids, values, chunk.prefix(), chunk.body);
            ++header.sequence_number;
            rtx.remember(std::span(buffer.data(), length), now);
            benchmark::DoNotOptimize(buffer.data());
        }
        datagrams += chunks.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(datagrams));
    // Taken from the last iteration's chunk list. Every iteration packetises the same frame.
    state.counters["datagrams/frame"] = static_cast<double>(chunks.size());
}

void BM_Vp8SendPath(benchmark::State& state) {
    rtc::Vp8Packetizer packetizer;
    send_path(
        state,
        [&](std::span<const uint8_t> frame, size_t max, std::vector<rtc::PayloadChunk>& out) {
            packetizer.packetize(frame, max, out);
        },
        static_cast<size_t>(state.range(0)));
}
// Frame sizes of 12 kB, 120 kB and 1.5 MB, so frames span from about ten datagrams to over a
// thousand.
BENCHMARK(BM_Vp8SendPath)->Arg(12'000)->Arg(120'000)->Arg(1'500'000);

void BM_H264SendPath(benchmark::State& state) {
    rtc::H264Packetizer packetizer;
    send_path(
        state,
        [&](std::span<const uint8_t> frame, size_t max, std::vector<rtc::PayloadChunk>& out) {
            packetizer.packetize(frame, max, out);
        },
        static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_H264SendPath)->Arg(120'000);

}  // namespace
