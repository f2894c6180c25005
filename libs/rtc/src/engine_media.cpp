/*
 * Turns written frames into SRTP packets for each negotiated media section. configure builds a
 * Stream for each offered section the answer accepted. write packetizes a frame with the codec's
 * packetizer, adds the header extensions, keeps video packets in an RTX history, then protects and
 * emits each packet. resend answers NACKs from that history. write_reports sends a sender report
 * with SDES for each stream that has sent. Nothing is emitted until set_srtp has supplied a
 * session, and packet buffers come from the pool passed to set_buffer_pool.
 */
#include "engine_media.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "rtc/rtcp.h"
#include "rtc/rtx.h"
#include "srtp_session.h"

namespace rtc {
namespace {

// SRTP adds at most a 16-byte tag for the profiles we offer.
constexpr size_t kSrtpTag = 16;
// Seconds between the NTP epoch of 1900 and the Unix epoch of 1970.
constexpr uint64_t kUnixToNtpSeconds = 2'208'988'800ULL;

uint64_t ntp_now() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    uint64_t seconds = static_cast<uint64_t>(ns / 1'000'000'000) + kUnixToNtpSeconds;
    // Scales the nanoseconds within the second to a 32-bit fraction. For example, 500,000,000 ns
    // gives 2^31. The shifted value stays below 2^62, so it cannot overflow.
    uint64_t fraction = (static_cast<uint64_t>(ns % 1'000'000'000) << 32) / 1'000'000'000;
    return seconds << 32 | fraction;
}

// Compares ASCII names case-insensitively, so "vp8" matches "VP8".
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

struct MediaSender::Stream {
    std::string mid;
    bool video = true;
    uint32_t ssrc = 0;
    std::optional<uint32_t> rtx_ssrc;
    uint16_t sequence = 0;
    uint16_t rtx_sequence = 0;
    std::vector<NegotiatedCodec> codecs;
    Vp8Packetizer vp8;
    H264Packetizer h264;
    // Packets and payload octets sent, reported in sender reports. As 32-bit counters they wrap.
    uint32_t packets = 0;
    uint32_t octets = 0;
    uint32_t last_rtp_time = 0;
    uint32_t clock_rate = 90000;
    base::Instant last_write{};
    bool sent = false;
    // Video only: the history that answers NACKs, made with the first frame
    // (the RTX payload type follows the codec written).
    std::unique_ptr<RtxSender> rtx;
};

MediaSender::MediaSender() = default;
MediaSender::~MediaSender() = default;

void MediaSender::configure(const LocalDescription& offer, const RemoteDescription& answer,
                            const RandomSource& random) {
    // Calling configure again drops all earlier streams and their RTX history.
    streams_.clear();
    extensions_ = answer.extensions;
    cname_ = offer.cname;
    transport_sequence_ = static_cast<uint16_t>(random_u32(random));
    for (const OfferedSection& section : offer.sections) {
        auto negotiated = std::find_if(answer.sections.begin(), answer.sections.end(),
                                       [&](const NegotiatedSection& s) { return s.mid == section.mid; });
        // Sections the answer lacks or rejected get no stream, so writes to their mid are ignored.
        if (negotiated == answer.sections.end() || !negotiated->accepted) continue;
        auto stream = std::make_unique<Stream>();
        stream->mid = section.mid;
        stream->video = section.is_video;
        stream->ssrc = section.ssrc;
        stream->rtx_ssrc = section.rtx_ssrc;
        // Sequence numbers, the transport-wide sequence and the VP8 packetizer's seed all start
        // from random 16-bit values.
        stream->sequence = static_cast<uint16_t>(random_u32(random));
        stream->rtx_sequence = static_cast<uint16_t>(random_u32(random));
        stream->vp8 = Vp8Packetizer(static_cast<uint16_t>(random_u32(random)));
        for (const NegotiatedCodec& codec : answer.codecs)
            if (codec.mid == section.mid) stream->codecs.push_back(codec);
        streams_.push_back(std::move(stream));
    }
}

bool MediaSender::is_packet_buffer(const std::vector<uint8_t>& buffer) {
    // A buffer counts as a packet buffer by its capacity alone. Those from buffer() qualify, while
    // RTCP vectors grown from empty are normally too small.
    return buffer.capacity() >= kMaxDatagram + kSrtpMaxOverhead;
}

std::vector<uint8_t> MediaSender::buffer() {
    std::vector<uint8_t> b;
    if (pool_ != nullptr && !pool_->empty()) {
        b = std::move(pool_->back());
        pool_->pop_back();
    }
    // Full size even for a reused buffer, so SRTP can add its tag in place.
    b.resize(kMaxDatagram + kSrtpMaxOverhead);
    return b;
}

std::expected<void, std::string> MediaSender::protect_and_emit(std::vector<uint8_t>& packet, size_t length,
                                                               const Emit& emit) {
    // Without SRTP the packet is dropped and success is returned.
    if (srtp_ == nullptr) return {};
    auto protected_length = srtp_->protect_rtp(packet, length);
    if (!protected_length) return std::unexpected(protected_length.error());
    packet.resize(*protected_length);
    emit(std::move(packet));
    return {};
}

std::expected<void, std::string> MediaSender::write(std::string_view mid, const Engine::MediaWrite& write,
                                                    const Emit& emit) {
    auto found = std::find_if(streams_.begin(), streams_.end(), [&](const auto& s) { return s->mid == mid; });
    // An unknown mid or missing SRTP leaves the frame unsent, with no error.
    if (found == streams_.end() || srtp_ == nullptr) return {};
    Stream& stream = **found;
    auto codec = std::find_if(stream.codecs.begin(), stream.codecs.end(),
                              [&](const NegotiatedCodec& c) { return c.payload_type == write.pt; });
    if (codec == stream.codecs.end())
        return std::unexpected(fmt::format("payload type {} was not agreed for media section {}", write.pt, mid));

    HeaderExtensionValues values;
    values.mid = stream.mid;
    values.transport_sequence = transport_sequence_;
    if (write.abs_capture_time) values.abs_capture_time = AbsCaptureTime{*write.abs_capture_time, std::nullopt};
    size_t header = rtp_header_size(extensions_, values);
    // Needs room for the header, the tag and 16 bytes of payload. The rest of kMaxDatagram is the
    // payload budget for each packet.
    if (header + kSrtpTag + 16 > kMaxDatagram) return std::unexpected("RTP header too large");
    size_t budget = kMaxDatagram - header - kSrtpTag;

    // Each packetizer fills chunks_, which is reused across writes.
    if (same_name(codec->name, "VP8"))
        stream.vp8.packetize(write.data, budget, chunks_);
    else if (same_name(codec->name, "H264"))
        stream.h264.packetize(write.data, budget, chunks_);
    else if (same_name(codec->name, "opus"))
        packetize_opus(write.data, chunks_);
    else
        return std::unexpected(fmt::format("no packetiser for {}", codec->name));

    // The RTX history is built on the first video write. It gets RTX parameters only when both an
    // RTX SSRC and the written codec's RTX type exist, and those stay fixed for the stream.
    if (stream.video && !stream.rtx) {
        std::optional<RtxStreamParams> params;
        if (stream.rtx_ssrc && codec->rtx_payload_type) params = RtxStreamParams{*stream.rtx_ssrc, *codec->rtx_payload_type};
        stream.rtx = std::make_unique<RtxSender>(params, stream.rtx_sequence);
    }
    for (size_t i = 0; i < chunks_.size(); ++i) {
        const PayloadChunk& chunk = chunks_[i];
        // Every packet of the frame shares its RTP time. Only the last chunk's marker is passed on
        // by the packetizer. The sequence number wraps at 16 bits.
        RtpHeader rtp{write.pt, chunk.marker, stream.sequence++, write.rtp_time, stream.ssrc};
        // The transport-wide sequence counts every packet across all streams.
        values.transport_sequence = transport_sequence_++;
        if (i == 1) values.abs_capture_time.reset();  // the frame's first packet carries it
        std::vector<uint8_t> packet = buffer();
        size_t length = write_rtp(packet, rtp, extensions_, values, chunk.prefix(), chunk.body);
        // On failure, packets already emitted for this frame stay sent and counted.
        if (length == 0) return std::unexpected("RTP packet does not fit");
        stream.packets += 1;
        stream.octets += static_cast<uint32_t>(chunk.size());
        if (stream.rtx) stream.rtx->remember(std::span<const uint8_t>(packet.data(), length), write.now);
        if (auto sent = protect_and_emit(packet, length, emit); !sent) return sent;
    }
    stream.last_rtp_time = write.rtp_time;
    stream.clock_rate = write.clock_rate;
    stream.last_write = write.now;
    stream.sent = true;
    return {};
}

void MediaSender::resend(uint32_t media_ssrc, std::span<const uint16_t> lost, base::Instant now, const Emit& emit) {
    auto found = std::find_if(streams_.begin(), streams_.end(), [&](const auto& s) { return s->ssrc == media_ssrc; });
    // NACKs for unknown SSRCs, for audio streams (no RTX history), or before SRTP are ignored.
    if (found == streams_.end() || !(*found)->rtx || srtp_ == nullptr) return;
    Stream& stream = **found;
    HeaderExtensionValues values;
    values.mid = stream.mid;
    stream.rtx->answer_nack(
        lost, now, extensions_, values, [&] { return transport_sequence_++; },
        [&](std::span<const uint8_t> plain) {
            std::vector<uint8_t> packet = buffer();
            // A stored packet longer than the usual buffer gets a larger buffer instead of being
            // cut.
            if (plain.size() + kSrtpMaxOverhead > packet.size()) packet.resize(plain.size() + kSrtpMaxOverhead);
            std::copy(plain.begin(), plain.end(), packet.begin());
            (void)protect_and_emit(packet, plain.size(), emit);
        });
}

void MediaSender::write_reports(base::Instant now, const Emit& emit) {
    if (srtp_ == nullptr) return;
    uint64_t ntp = ntp_now();
    for (const auto& stream : streams_) {
        if (!stream->sent) continue;
        // The RTP clock runs on from the last frame written.
        auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - stream->last_write).count();
        // Moves the RTP time on by the wall time since the last frame. For example, 500 ms at
        // 90000 Hz adds 45000 ticks.
        uint32_t advance = elapsed > 0 ? static_cast<uint32_t>(elapsed * stream->clock_rate / 1'000'000) : 0;
        SenderReport report{stream->ssrc, ntp, stream->last_rtp_time + advance, stream->packets, stream->octets, {}};
        Sdes sdes{{SdesChunk{stream->ssrc, cname_}}};
        std::vector<uint8_t> packet;
        append_rtcp(packet, report);
        append_rtcp(packet, sdes);
        size_t length = packet.size();
        // Adds room for the SRTP tag. A stream whose report fails to protect is skipped.
        packet.resize(length + kSrtpMaxOverhead);
        auto protected_length = srtp_->protect_rtcp(packet, length);
        if (!protected_length) continue;
        packet.resize(*protected_length);
        emit(std::move(packet));
    }
}

std::optional<std::string> MediaSender::mid_of(uint32_t ssrc) const {
    for (const auto& stream : streams_)
        if (stream->ssrc == ssrc || stream->rtx_ssrc == ssrc) return stream->mid;
    return std::nullopt;
}

}  // namespace rtc
