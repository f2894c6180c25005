#pragma once
// The control client's entry point for a share: room text and code in, a
// paired control connection (or the error the person reads) out, within 30 s.
#include <asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "base/video_codec.h"
#include "control/connection.h"
#include "control/control_error.h"
#include "base/socket_address.h"
#include "platform/random/random_source.h"
#include "protocol/hello_info.h"
#include "protocol/message.h"

namespace control {

inline constexpr protocol::Version PROTOCOL_VERSION{1, 5};

// Kept when the room offers resumption; this client never resumes.
struct ResumeTicket {
    std::vector<std::uint8_t> token;
    std::chrono::duration<std::uint64_t> lifetime{0};
    base::SocketAddress room;
    std::array<std::uint8_t, 32> key{};
    std::uint32_t video_tracks = 1;
    base::VideoCodec codec = base::VideoCodec::Vp8;
    bool audio = false;
};

struct PairedSession {
    ControlConnection connection;
    std::vector<std::uint8_t> token;
    std::optional<ResumeTicket> resume;
    base::SocketAddress room;  // the TCP peer address
    std::array<std::uint8_t, 32> key{};
    std::uint32_t video_tracks = 1;
    base::VideoCodec codec = base::VideoCodec::Vp8;
    bool audio = false;
};

// Time bounds and randomness; tests shorten the bounds and fake the source.
struct PairingOptions {
    base::Duration deadline = std::chrono::seconds(30);
    ConnectionLimits limits;
    platform::random::RandomSource* random = nullptr;  // none: the system's
};

// The hello that opens the exchange: version 1.5 and the hello data as given.
protocol::Message hello_message(const protocol::HelloInfo& hello, std::optional<protocol::Resume> resume);

// The ticket, when the room offered resume_secs.
std::optional<ResumeTicket> resume_ticket(std::optional<std::uint32_t> resume_secs, const std::vector<std::uint8_t>& token,
                                          const std::array<std::uint8_t, 32>& key, const base::SocketAddress& room,
                                          base::VideoCodec codec, std::uint32_t video_tracks, bool audio);

// The next reader item as a message, or the error it means for pairing: a
// closed queue or an I/O failure is Unreachable, a refused frame Protocol.
asio::awaitable<std::expected<protocol::Message, ControlError>> next_message(ControlConnection& connection);

// Resolves, connects, runs TLS, writes the hello, answers the room's pake,
// checks the room's proof and chooses the first of our codecs the room lists.
// Must be awaited on the executor that is to run the connection's reader
// task. Everything happens within options.deadline (30 s): past it the
// sequence is abandoned (nothing more is sent) and the result is NoAnswer.
// A caller that cancels the awaiting coroutine abandons it the same way (it
// then sees asio::error::operation_aborted, as for any Asio operation).
// `hello` must stay alive until the operation completes. Nothing is retried.
asio::awaitable<std::expected<PairedSession, ControlError>> connect_and_pair(std::string room_text, std::string code,
                                                                            const protocol::HelloInfo& hello,
                                                                            PairingOptions options = {});

}  // namespace control
