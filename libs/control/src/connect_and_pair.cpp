/*
 * Pairs this client with a room, racing the whole exchange against a deadline. The room address is
 * parsed and resolved and a connection is opened. A Hello goes out, and the room must answer with
 * a Pake that holds its candidates. These are answered using the typed code, and the room must
 * then send a PakeOk whose MAC proves it knew the same code. Only after that check are the room's
 * codec list, token and resume window used to build the PairedSession and an optional resume
 * ticket. next_message turns the connection's queued reader items into messages or ControlErrors
 * for each step.
 */
#include "control/connect_and_pair.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

#include "control/pairing.h"
#include "control/secure_connection.h"
#include "white_space.h"

namespace control {
namespace {

using Result = std::expected<PairedSession, ControlError>;
using M = protocol::Message;

// Used for local failures of the CPace attempt, which carry only text.
ControlError protocol_error(std::string text) { return ControlError{ControlError::Protocol{std::move(text)}}; }

// The span views the string's own storage without copying, so it is valid only while that string
// lives unchanged.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Our list sets the preference: the result is the first of ours that the room also lists. For
// example, ours {A, B} and theirs {B, A} gives A. An empty list on either side gives none.
std::optional<base::VideoCodec> choose_codec(const std::vector<base::VideoCodec>& ours,
                                             const std::vector<base::VideoCodec>& theirs) {
    for (base::VideoCodec codec : ours) {
        if (std::find(theirs.begin(), theirs.end(), codec) != theirs.end()) return codec;
    }
    return std::nullopt;
}

asio::awaitable<Result> pair_sequence(std::string room_text, std::string code, const protocol::HelloInfo& hello,
                                      PairingOptions options) {
    // The system source lives on this coroutine frame, so the reference stays valid for the whole
    // sequence.
    platform::random::SystemRandom system_random;
    platform::random::RandomSource& random = options.random ? *options.random : system_random;

    std::string password = remove_white_space(code);
    RoomAddress address = parse_room_address(room_text);
    // Failures to resolve or open the connection are passed on unchanged, so their own error kinds
    // reach the caller.
    auto addresses = co_await resolve_room(address);
    if (!addresses) co_return std::unexpected(std::move(addresses.error()));
    auto opened = co_await open_connection(std::move(*addresses), address.host, options.limits);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    ControlConnection& connection = opened->connection;

    // Messages and results are named, never left as temporaries or conditions
    // around a co_await: GCC 12 miscompiles those.
    const M opening = hello_message(hello, std::nullopt);
    const auto hello_written = co_await write_frame(connection, opening);
    // The write only reports success or failure, so every failed write becomes a broken pipe.
    if (!hello_written) co_return std::unexpected(broken_pipe());

    auto first = co_await next_message(connection);
    if (!first) co_return std::unexpected(std::move(first.error()));
    // The room must open with a Pake. A Busy, PakeFail or Error in its place becomes InUse,
    // BadCode, TooManyTries or Refused through reply_error.
    auto* pake = std::get_if<M::Pake>(&first->kind);
    // The room is not proven yet: whatever it answers instead is only shown
    // to the person, as plain text, never acted on.
    if (!pake) co_return std::unexpected(reply_error(std::move(*first)));

    // The connection's binding goes into the generator hash along with the password, so the
    // answers are tied to this connection.
    auto attempt = answer_candidates(pake->candidates, bytes_of(password), opened->binding, random);
    if (!attempt) co_return std::unexpected(protocol_error(to_string(attempt.error())));
    // Only the replies are sent back; the first field is left default.
    const M answer = M::Pake{{}, attempt->replies};
    const auto answer_written = co_await write_frame(connection, answer);
    if (!answer_written) co_return std::unexpected(broken_pipe());

    auto second = co_await next_message(connection);
    if (!second) co_return std::unexpected(std::move(second.error()));
    auto* ok = std::get_if<M::PakeOk>(&second->kind);
    // Any reply other than PakeOk ends the attempt here. A PakeFail at this point is how a wrong
    // code shows up.
    if (!ok) co_return std::unexpected(reply_error(std::move(*second)));

    // Until this check passes, nothing the room said is trusted.
    auto key = confirmed_key(std::move(*attempt), ok->mac.bytes);
    // A MAC that does not match gives Unproven, not BadCode, because a room that cannot prove the
    // code may not be the room the person meant.
    if (!key) co_return std::unexpected(ControlError{ControlError::Unproven{}});

    // The codec is chosen only after the key is confirmed, so the room's list is no longer
    // untrusted.
    auto codec = choose_codec(hello.video_codecs, ok->video_codecs);
    if (!codec) {
        const M bye = M::bye();
        // The outcome of the bye write is not checked, since the NoCommonFormat error is returned
        // either way. The connection is still closed with a bounded TLS close.
        co_await write_frame(connection, bye);
        co_await close_connection(std::move(opened->connection));
        co_return std::unexpected(ControlError{ControlError::NoCommonFormat{hello.video_codecs, ok->video_codecs}});
    }

    // The ticket is built before ok->token.bytes is moved into the session below. ResumeTicket
    // copies the token, so reversing the order would leave the ticket with an empty token.
    auto ticket = resume_ticket(ok->resume_secs, ok->token.bytes, *key, opened->room, *codec, ok->video_tracks,
                                ok->audio);
    co_return PairedSession{std::move(opened->connection),
                            std::move(ok->token.bytes),
                            std::move(ticket),
                            opened->room,
                            *key,
                            ok->video_tracks,
                            *codec,
                            ok->audio};
}

}  // namespace

// Every Hello carries PROTOCOL_VERSION. pair_sequence passes no resume, so resume is filled only
// for a resumed session.
protocol::Message hello_message(const protocol::HelloInfo& hello, std::optional<protocol::Resume> resume) {
    return M::Hello{PROTOCOL_VERSION, hello.client_os,   hello.client_name,  hello.client_kind,
                    hello.video_codecs, hello.resumes, std::move(resume)};
}

std::optional<ResumeTicket> resume_ticket(std::optional<std::uint32_t> resume_secs,
                                          const std::vector<std::uint8_t>& token,
                                          const std::array<std::uint8_t, 32>& key, const base::SocketAddress& room,
                                          base::VideoCodec codec, std::uint32_t video_tracks, bool audio) {
    // A room that gives no resume window yields no ticket. Otherwise the seconds become a
    // duration, so 300 becomes a 300 s lifetime.
    if (!resume_secs) return std::nullopt;
    return ResumeTicket{token, std::chrono::duration<std::uint64_t>(*resume_secs), room, key, video_tracks, codec,
                        audio};
}

// receive returns an error only once the queue is empty and the reader has stopped, which is
// reported as an unexpected end of file. Queued frame errors are split in two: I/O failures become
// Unreachable, and malformed frames become Protocol.
asio::awaitable<std::expected<protocol::Message, ControlError>> next_message(ControlConnection& connection) {
    auto item = co_await connection.receive();
    if (!item) {
        co_return std::unexpected(ControlError{ControlError::Unreachable{
            base::IoError::make(base::IoErrorKind::UnexpectedEof, "unexpected end of file")}});
    }
    if (*item) co_return std::move(**item);
    protocol::FrameError& error = item->error();
    if (auto* io = error.get_if<protocol::FrameError::Io>()) {
        co_return std::unexpected(ControlError{ControlError::Unreachable{io->error}});
    }
    co_return std::unexpected(protocol_error(protocol::to_string(error)));
}

asio::awaitable<Result> connect_and_pair(std::string room_text, std::string code, const protocol::HelloInfo& hello,
                                         PairingOptions options) {
    using namespace asio::experimental::awaitable_operators;
    // The deadline is absolute, so it covers resolving, connecting and every round trip together.
    asio::steady_timer deadline(co_await asio::this_coro::executor, base::now() + options.deadline);
    // Whichever finishes first wins; the loser is cancelled, which discards a
    // half-made connection without sending anything.
    auto sequence = pair_sequence(std::move(room_text), std::move(code), hello, options);
    auto expiry = deadline.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    // The || operator runs both awaitables. The result is a variant: index 0 holds the pairing
    // Result and index 1 the timer's tuple.
    auto outcome = co_await (std::move(sequence) || std::move(expiry));
    // When the timer finishes first, the timer's own error code is ignored and the attempt is
    // reported as NoAnswer.
    if (outcome.index() == 1) co_return std::unexpected(ControlError{ControlError::NoAnswer{}});
    co_return std::move(std::get<0>(outcome));
}

}  // namespace control
