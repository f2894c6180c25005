/*
 * Carries out the pure frame steps: encoding puts the 4-byte big-endian body length before the
 * message's JSON text. Reading checks the announced length against MAX_FRAME_LEN before the body
 * is decoded. FrameDecoder gathers pushed bytes and, on each next(), takes at most one complete
 * frame from the front. A refused length or an undecodable body sets failed_ and clears the
 * buffer, after which push drops its bytes and next yields nothing.
 */
#include "protocol/frame.h"

#include <algorithm>

#include <fmt/format.h>

#include "protocol/message_codec.h"

namespace protocol {

std::string to_string(const FrameError& error) {
    if (const auto* io = error.get_if<FrameError::Io>()) return base::to_string(io->error);
    if (const auto* big = error.get_if<FrameError::TooBig>()) {
        return fmt::format("frame of {} bytes is over the {}-byte limit", big->length, MAX_FRAME_LEN);
    }
    // Neither Io nor TooBig leaves only Invalid, so std::get always finds it.
    return fmt::format("invalid message: {}", std::get<FrameError::Invalid>(error.kind).error.text);
}

std::string debug_string(const FrameError& error) {
    if (const auto* io = error.get_if<FrameError::Io>()) return "Io(" + base::debug_string(io->error) + ")";
    if (const auto* big = error.get_if<FrameError::TooBig>()) return fmt::format("TooBig({})", big->length);
    return "Invalid(" + debug_string(std::get<FrameError::Invalid>(error.kind).error) + ")";
}

bool is_disconnect(const FrameError& error) {
    const auto* io = error.get_if<FrameError::Io>();
    if (!io) return false;
    switch (io->error.kind) {
        case base::IoErrorKind::ConnectionReset:
        case base::IoErrorKind::ConnectionAborted:
        case base::IoErrorKind::BrokenPipe:
        case base::IoErrorKind::UnexpectedEof: return true;
        default: return false;
    }
}

// Writes the most significant byte first, so 300 (0x0000012C) becomes 00 00 01 2C.
std::array<uint8_t, FRAME_HEADER_LEN> frame_header(uint32_t n) {
    return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
            static_cast<uint8_t>(n)};
}

uint32_t frame_length(std::span<const uint8_t, FRAME_HEADER_LEN> h) {
    // Reverses frame_header: bytes 00 00 01 2C read back as 300.
    return uint32_t{h[0]} << 24 | uint32_t{h[1]} << 16 | uint32_t{h[2]} << 8 | uint32_t{h[3]};
}

std::vector<uint8_t> encode_frame(const Message& message) {
    const std::string body = write_message(message);
    // The writer applies no limit of its own; only the length field bounds it.
    const auto header = frame_header(static_cast<uint32_t>(body.size()));
    std::vector<uint8_t> frame(FRAME_HEADER_LEN + body.size());
    std::copy(header.begin(), header.end(), frame.begin());
    std::copy(body.begin(), body.end(), frame.begin() + FRAME_HEADER_LEN);
    return frame;
}

std::expected<uint32_t, FrameError> check_frame_length(uint32_t length) {
    if (length > MAX_FRAME_LEN) return std::unexpected(FrameError::too_big(length));
    return length;
}

std::expected<Message, FrameError> decode_body(std::span<const uint8_t> body) {
    std::expected<Message, DecodeError> message = decode_message(body);
    if (!message) return std::unexpected(FrameError::invalid(std::move(message.error())));
    return std::move(*message);
}

void FrameDecoder::push(std::span<const uint8_t> bytes) {
    if (failed_) return;
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<std::expected<Message, FrameError>> FrameDecoder::next() {
    // Fewer than four bytes do not yet give a length, so the decoder waits for more.
    if (failed_ || buffer_.size() < FRAME_HEADER_LEN) return std::nullopt;
    const uint32_t length = frame_length(std::span<const uint8_t, FRAME_HEADER_LEN>(buffer_.data(), FRAME_HEADER_LEN));
    // The length is judged as soon as the header is in, so an oversized announcement fails before
    // any of its body is buffered.
    if (auto checked = check_frame_length(length); !checked) {
        failed_ = true;
        buffer_.clear();
        return std::unexpected(std::move(checked.error()));
    }
    // A header announcing 10 bytes with only 7 held returns nothing and keeps every byte for the
    // next call.
    if (buffer_.size() - FRAME_HEADER_LEN < length) return std::nullopt;
    std::expected<Message, FrameError> item =
        decode_body(std::span<const uint8_t>(buffer_.data() + FRAME_HEADER_LEN, length));
    // The frame is removed whether or not it decoded, and any bytes of following frames stay at
    // the front for the next call.
    buffer_.erase(buffer_.begin(), buffer_.begin() + FRAME_HEADER_LEN + length);
    if (!item) {
        // A bad body ends the stream just as a refused length does.
        failed_ = true;
        buffer_.clear();
    }
    return item;
}

}  // namespace protocol
