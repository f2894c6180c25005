#pragma once
// Control frames: a 4-byte big-endian length N, then N bytes of one message's
// JSON text. These are the pure steps; the connection reads and writes them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error_format.h"
#include "base/io_error.h"
#include "base/tagged_union.h"
#include "protocol/decode_error.h"
#include "protocol/message.h"

namespace protocol {

// The largest body a reader accepts; the writer applies no limit.
inline constexpr uint32_t MAX_FRAME_LEN = 65536;
inline constexpr size_t FRAME_HEADER_LEN = 4;

// The failure of reading one frame.
struct FrameError : base::TaggedUnion<FrameError> {
    struct Io {
        base::IoError error;
    };
    struct TooBig {
        uint32_t length = 0;
    };
    struct Invalid {
        DecodeError error;
    };
    using Kind = std::variant<Io, TooBig, Invalid>;
    Kind kind;

    template <base::KindOf<FrameError> T>
    FrameError(T&& value) : kind(std::forward<T>(value)) {}  // NOLINT: converts on purpose

    static FrameError io(base::IoError error) { return FrameError{Io{std::move(error)}}; }
    static FrameError too_big(uint32_t length) { return FrameError{TooBig{length}}; }
    static FrameError invalid(DecodeError error) { return FrameError{Invalid{std::move(error)}}; }

};

// "{}" (the I/O error's text), "frame of {} bytes is over the {}-byte
// limit", "invalid message: {}".
std::string to_string(const FrameError& error);
std::string debug_string(const FrameError& error);

// True for an I/O failure that means the room went away: connection reset or
// aborted, broken pipe, unexpected end of file.
bool is_disconnect(const FrameError& error);

// The whole frame: length, then the message's JSON text.
std::vector<uint8_t> encode_frame(const Message& message);

std::array<uint8_t, FRAME_HEADER_LEN> frame_header(uint32_t body_length);
uint32_t frame_length(std::span<const uint8_t, FRAME_HEADER_LEN> header);
// TooBig when the announced length is over MAX_FRAME_LEN.
std::expected<uint32_t, FrameError> check_frame_length(uint32_t length);
// A body as read: the message, or Invalid.
std::expected<Message, FrameError> decode_body(std::span<const uint8_t> body);

// Splits a byte stream into frames as they complete, for code that reads
// in pieces. After the first FrameError it yields nothing more.
class FrameDecoder {
public:
    void push(std::span<const uint8_t> bytes);
    // Nothing until a whole frame (or a refused length) is in.
    std::optional<std::expected<Message, FrameError>> next();
    // Bytes held that do not yet make a whole frame.
    size_t buffered() const { return buffer_.size(); }

private:
    std::vector<uint8_t> buffer_;
    bool failed_ = false;
};

}  // namespace protocol

LUMASPIRE_FORMAT_AS_DISPLAY(protocol::FrameError);
