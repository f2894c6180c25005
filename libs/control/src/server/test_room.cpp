/*
 * A TLS control server that plays the room in tests. listen binds an acceptor and creates a
 * self-signed server context; start spawns the accept loop, and each accepted socket runs
 * serve_client as its own detached coroutine. serve_client handshakes, waits for a hello, may
 * misbehave as RoomSettings asks, sends pake candidates and checks the replies, then sends PakeOk
 * and hands over to serve_paired for view, offer/answer and bye. Each received message and each
 * outcome is recorded per session in Impl under its mutex, and sessions() copies them out. Impl is
 * held by shared_ptr in the room and in every coroutine, so it outlives the TestRoom while
 * connections remain.
 */
#include "control/test_room.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <mutex>

#include "base/log.h"
#include "connection_internal.h"
#include "server/room_pairing.h"
#include "tls/contexts.h"
#include "tls/tls_stream.h"

namespace control {
namespace {

using M = protocol::Message;
// Completion token that returns the error code in a tuple instead of throwing; used for accepts
// and timers.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// Two-way name table for Misbehaviour, also the order misbehaviour_names reports; the array size
// must equal the entry count.
constexpr std::array<std::pair<Misbehaviour, std::string_view>, 12> kNames{{
    {Misbehaviour::None, "none"},
    {Misbehaviour::Silent, "silent"},
    {Misbehaviour::WrongMac, "wrong-mac"},
    {Misbehaviour::OversizeFrame, "oversize-frame"},
    {Misbehaviour::ZeroLengthFrame, "zero-length-frame"},
    {Misbehaviour::CloseMidFrame, "close-mid-frame"},
    {Misbehaviour::CloseWithoutNotify, "close-without-notify"},
    {Misbehaviour::StopReading, "stop-reading"},
    {Misbehaviour::Bye, "bye"},
    {Misbehaviour::Error, "error"},
    {Misbehaviour::LockedOut, "locked-out"},
    {Misbehaviour::Busy, "busy"},
}};

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Used for the 16-byte token sent in PakeOk.
std::vector<std::uint8_t> random_bytes(platform::random::RandomSource& random, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    random.fill(bytes);
    return bytes;
}

// Six decimal digits, one per random byte reduced mod 10: a byte of 237 gives '7'. These codes
// fill the candidates before the shown one.
std::string random_code(platform::random::RandomSource& random) {
    std::array<std::uint8_t, 6> digits{};
    random.fill(digits);
    std::string code;
    for (std::uint8_t d : digits) code.push_back(static_cast<char>('0' + d % 10));
    return code;
}

}  // namespace

// Linear search; a value missing from the table is named "none".
std::string_view misbehaviour_name(Misbehaviour misbehaviour) {
    for (const auto& [value, name] : kNames) {
        if (value == misbehaviour) return name;
    }
    return "none";
}

// Exact, case-sensitive match; any unknown name gives nullopt.
std::optional<Misbehaviour> parse_misbehaviour(std::string_view name) {
    for (const auto& [value, known] : kNames) {
        if (known == name) return value;
    }
    return std::nullopt;
}

std::vector<std::string_view> misbehaviour_names() {
    std::vector<std::string_view> names;
    for (const auto& entry : kNames) names.push_back(entry.second);
    return names;
}

struct TestRoom::Impl {
    Impl(asio::any_io_executor ex, RoomSettings s)
        : executor(ex), acceptor(ex), settings(std::move(s)) {}

    asio::any_io_executor executor;
    asio::ip::tcp::acceptor acceptor;
    RoomSettings settings;
    tls::SslCtxPtr context;
    // The port actually bound, which is the chosen ephemeral port when 0 was requested.
    std::uint16_t port = 0;

    // Guards sessions, which the coroutines write and sessions() copies out.
    mutable std::mutex mutex;
    std::vector<RoomSession> sessions;

    // Indices stay valid because sessions is only appended to; logs show index + 1 as the client
    // number.
    std::size_t open_session() {
        std::lock_guard lock(mutex);
        sessions.emplace_back();
        return sessions.size() - 1;
    }
    void record(std::size_t index, const M& message) {
        std::lock_guard lock(mutex);
        sessions[index].received.push_back(message);
    }
    // Logs before locking. paired is only ever set here, never cleared, so a later outcome keeps a
    // session marked paired.
    void set_outcome(std::size_t index, std::string outcome, bool paired = false) {
        base::log_line(fmt::format("room: client {}: {}", index + 1, outcome));
        std::lock_guard lock(mutex);
        sessions[index].outcome = std::move(outcome);
        if (paired) sessions[index].paired = true;
    }
    void end(std::size_t index) {
        std::lock_guard lock(mutex);
        sessions[index].ended = true;
    }
    // Another client is paired and still connected.
    bool someone_else_sharing(std::size_t index) const {
        std::lock_guard lock(mutex);
        // Ended sessions are skipped, so a client whose connection has finished no longer blocks a
        // newcomer.
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            if (i != index && sessions[i].paired && !sessions[i].ended) return true;
        }
        return false;
    }
};

namespace {

using Impl = TestRoom::Impl;

// The next message, recorded; none once the client has gone or sent a bad frame.
asio::awaitable<std::optional<M>> next(Impl& room, std::size_t index, ControlConnection& connection) {
    // An empty item means the client is gone. An error inside it means a bad frame and is recorded
    // as the outcome.
    auto item = co_await connection.receive();
    if (!item) co_return std::nullopt;
    if (!*item) {
        room.set_outcome(index, fmt::format("read failed: {}", item->error()));
        co_return std::nullopt;
    }
    room.record(index, **item);
    co_return std::move(**item);
}

// Records everything the client sends until it leaves or sends a bad frame; used after
// misbehaviours that send nothing more.
asio::awaitable<void> drain(Impl& room, std::size_t index, ControlConnection& connection) {
    for (;;) {
        auto message = co_await next(room, index, connection);
        if (!message) co_return;
    }
}

// Messages are named before each co_await: GCC 12 mishandles temporaries
// inside a co_await expression.
asio::awaitable<void> answer_and_close(ControlConnection connection, M message) {
    // The connection is moved in, so callers give it up and must return straight after.
    co_await write_frame(connection, message);
    co_await close_connection(std::move(connection));
}

// The media half's answer to an offer, waited for without blocking the
// executor: the answer is posted back and wakes the timer, which otherwise
// ends the wait after 20 s.
asio::awaitable<std::expected<std::string, std::string>> ask_media(Impl& room, std::size_t index, std::string sdp) {
    // Pending is shared with the media callback, so an answer arriving after the timeout still has
    // somewhere to land.
    struct Pending {
        explicit Pending(asio::any_io_executor ex) : wake(ex, std::chrono::seconds(20)) {}
        asio::steady_timer wake;
        std::optional<std::expected<std::string, std::string>> result;
    };
    auto pending = std::make_shared<Pending>(room.executor);
    room.settings.media->offer(index + 1, std::move(sdp),
                               [pending, executor = room.executor](std::expected<std::string, std::string> result) {
                                   // Posting applies the result on the room's executor, whatever
                                   // thread the callback runs on.
                                   asio::post(executor, [pending, result = std::move(result)]() mutable {
                                       // Only the first result counts; a second call is ignored.
                                       if (pending->result) return;
                                       pending->result = std::move(result);
                                       // Cancelling ends the wait early; the result field, not the
                                       // wait's error, says whether an answer came.
                                       pending->wake.cancel();
                                   });
                               });
    // A result already stored skips the wait entirely.
    if (!pending->result) co_await pending->wake.async_wait(kNoThrow);
    // The timer ran out with no result.
    if (!pending->result) co_return std::unexpected(std::string("the receiver didn't answer in time"));
    co_return std::move(*pending->result);
}

// Misbehaviour that replaces the answer to the hello. True when it handled the session.
asio::awaitable<bool> misbehave_after_hello(Impl& room, std::size_t index, ControlConnection& connection) {
    const RoomSettings& s = room.settings;
    using detail::ConnectionAccess;
    // None, WrongMac and StopReading fall to default and are acted on later in the normal flow.
    switch (s.misbehaviour) {
        case Misbehaviour::Silent:
            room.set_outcome(index, "silent");
            co_await drain(room, index, connection);
            co_return true;
        case Misbehaviour::Busy:
        case Misbehaviour::Error:
        case Misbehaviour::LockedOut:
        case Misbehaviour::Bye: {
            room.set_outcome(index, std::string(misbehaviour_name(s.misbehaviour)));
            // Busy sends Busy, Error sends an Error message, LockedOut sends PakeFail with
            // retry_after_secs, and Bye sends bye.
            M reply = s.misbehaviour == Misbehaviour::Busy ? M(M::Busy{})
                      : s.misbehaviour == Misbehaviour::Error
                          ? M(M::Error{protocol::ErrorCode::Other, "the room is closed for maintenance"})
                      : s.misbehaviour == Misbehaviour::LockedOut
                          ? M(M::PakeFail{protocol::PakeFailReason::LockedOut, s.retry_after_secs})
                          : M::bye();
            co_await answer_and_close(std::move(connection), std::move(reply));
            co_return true;
        }
        case Misbehaviour::OversizeFrame: {
            room.set_outcome(index, "oversize frame");
            // Only a header announcing one byte more than MAX_FRAME_LEN, with no body, for the
            // client's length check to reject.
            auto header = protocol::frame_header(protocol::MAX_FRAME_LEN + 1);
            co_await ConnectionAccess::write_bytes(connection, header);
            co_await drain(room, index, connection);
            co_return true;
        }
        case Misbehaviour::ZeroLengthFrame: {
            room.set_outcome(index, "zero-length frame");
            // A header announcing an empty frame, with no body.
            auto header = protocol::frame_header(0);
            co_await ConnectionAccess::write_bytes(connection, header);
            co_await drain(room, index, connection);
            co_return true;
        }
        case Misbehaviour::CloseMidFrame: {
            room.set_outcome(index, "close mid-frame");
            // 14 bytes in all: the header copied over the start and '{' filling the rest. The
            // connection closes long before the announced 100 body bytes arrive.
            std::vector<std::uint8_t> half(14, '{');
            auto header = protocol::frame_header(100);
            std::copy(header.begin(), header.end(), half.begin());
            co_await ConnectionAccess::write_bytes(connection, half);
            co_await close_connection(std::move(connection));
            co_return true;
        }
        case Misbehaviour::CloseWithoutNotify:
            room.set_outcome(index, "close without close_notify");
            // Drops the TLS session without sending close_notify.
            ConnectionAccess::abort(connection);
            co_return true;
        default:
            co_return false;
    }
}

asio::awaitable<void> serve_paired(Impl& room, std::size_t index, ControlConnection connection) {
    if (room.settings.misbehaviour == Misbehaviour::StopReading) {
        // Hold the connection and read nothing more: the client's writes back
        // up once the reader's queue and the socket buffers are full.
        asio::steady_timer forever(room.executor, asio::steady_timer::time_point::max());
        co_await forever.async_wait(kNoThrow);
        co_return;
    }
    RoomMedia* media = room.settings.media.get();
    // Without media, the view defaults to 1920x1080.
    const auto [view_width, view_height] = media ? media->view() : std::pair<std::uint32_t, std::uint32_t>{1920, 1080};
    const M view = M::View{view_width, view_height};
    const auto written = co_await write_frame(connection, view);
    // If the view can't be written, the session ends with its outcome still "paired".
    if (!written) co_return;
    bool media_started = false;
    // The receiver learns of the session's end however it ends.
    struct EndMedia {
        RoomMedia* media;
        std::size_t client;
        bool& started;
        // ended is reported only after an offer was passed to media, with the 1-based client
        // number.
        ~EndMedia() {
            if (media && started) media->ended(client);
        }
    } end_media{media, index + 1, media_started};
    // Runs once the offer is answered, when the room is to end the session.
    std::optional<asio::steady_timer> bye_timer;
    for (;;) {
        std::optional<M> message;
        // With the bye timer armed, reading races the timer, and whichever finishes first cancels
        // the other.
        if (bye_timer) {
            using namespace asio::experimental::awaitable_operators;
            auto reading = next(room, index, connection);
            auto expiry = bye_timer->async_wait(kNoThrow);
            auto outcome = co_await (std::move(reading) || std::move(expiry));
            // The timer won, so the room ends the session with bye.
            if (outcome.index() == 1) {
                room.set_outcome(index, "the room said bye");
                M bye = M::bye();
                co_await answer_and_close(std::move(connection), std::move(bye));
                co_return;
            }
            message = std::move(std::get<0>(outcome));
        } else {
            message = co_await next(room, index, connection);
        }
        // No message means the client left or sent a bad frame; the loop ends at "the client went
        // away".
        if (!message) break;
        if (message->is<M::Bye>()) {
            room.set_outcome(index, "the client said bye");
            co_await close_connection(std::move(connection));
            co_return;
        }
        // State, audio and video-region messages are only logged.
        if (const auto* state = message->get_if<M::State>()) {
            base::log_line(fmt::format("room: client {}: state {}", index + 1, protocol::word(state->state)));
        } else if (const auto* audio = message->get_if<M::Audio>()) {
            base::log_line(fmt::format("room: client {}: audio {}", index + 1, protocol::word(audio->audio)));
        } else if (const auto* region = message->get_if<M::VideoRegion>()) {
            base::log_line(region->active ? fmt::format("room: client {}: video region {}x{} at {},{}", index + 1,
                                                        region->width, region->height, region->x, region->y)
                                          : fmt::format("room: client {}: no video region", index + 1));
        }
        const auto* offer = message->get_if<M::Offer>();
        if (!offer) continue;
        base::log_line(fmt::format("room: client {}: offer received", index + 1));
        // Without media, offers are logged and otherwise ignored.
        if (!media) continue;
        // A second offer is refused with an error, but the session carries on.
        if (media_started) {
            M refusal = M::Error{protocol::ErrorCode::UnexpectedMessage, "one offer per session"};
            const auto refused = co_await write_frame(connection, refusal);
            if (!refused) break;
            continue;
        }
        // Set before asking, so EndMedia reports the end even when the answer fails or times out.
        media_started = true;
        auto answer = co_await ask_media(room, index, offer->sdp);
        if (!answer) {
            room.set_outcome(index, fmt::format("no answer: {}", answer.error()));
            M refusal = M::Error{protocol::ErrorCode::Other, answer.error()};
            co_await answer_and_close(std::move(connection), std::move(refusal));
            co_return;
        }
        base::log_line(fmt::format("room: client {}: answer sent", index + 1));
        const M reply = M::Answer{std::move(*answer), std::nullopt};
        const auto answered = co_await write_frame(connection, reply);
        if (!answered) break;
        // The bye timer is armed only after the first answer, so bye_after counts from that
        // moment.
        if (room.settings.bye_after) bye_timer.emplace(room.executor, *room.settings.bye_after);
    }
    // Reached when reading stops or a write fails; this replaces the earlier outcome such as
    // "paired".
    room.set_outcome(index, "the client went away");
}

asio::awaitable<void> serve_client(std::shared_ptr<Impl> room_ptr, asio::ip::tcp::socket socket) {
    // room_ptr keeps Impl alive for as long as this coroutine runs.
    Impl& room = *room_ptr;
    const RoomSettings& s = room.settings;
    std::size_t index = room.open_session();
    // Marks the session ended on every exit path, including each early co_return.
    struct EndMark {
        Impl& room;
        std::size_t index;
        ~EndMark() { room.end(index); }
    } end_mark{room, index};
    // Supplies session ids, scalars, decoy codes and the token for this client.
    platform::random::SystemRandom random;

    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    auto stream = std::make_unique<tls::TlsStream>(std::move(socket), room.context.get(), tls::Role::Server);
    auto done = co_await tls::handshake(*stream);
    if (!done) {
        room.set_outcome(index, fmt::format("tls failed: {}", done.error()));
        co_return;
    }
    // Each candidate mixes in this binding, so the client must derive the same one from this TLS
    // session.
    auto binding = tls::export_binding(*stream);
    if (!binding) {
        room.set_outcome(index, fmt::format("export failed: {}", binding.error()));
        co_return;
    }
    ControlConnection connection = ControlConnection::start(room.executor, std::move(stream), s.limits);

    auto hello = co_await next(room, index, connection);
    // A client that leaves before any message gets no outcome.
    if (!hello) co_return;
    if (!hello->is<M::Hello>()) {
        room.set_outcome(index, fmt::format("expected hello, got {}", protocol::debug_string(*hello)));
        M reply = M::Error{protocol::ErrorCode::UnexpectedMessage, "expected hello"};
        co_await answer_and_close(std::move(connection), std::move(reply));
        co_return;
    }
    const auto handled = co_await misbehave_after_hello(room, index, connection);
    if (handled) co_return;
    // Checked after the misbehaviours, so a misbehaving room answers even while another client is
    // sharing.
    if (s.one_client_at_a_time && room.someone_else_sharing(index)) {
        room.set_outcome(index, "refused: another client is sharing");
        M busy = M::Busy{};
        co_await answer_and_close(std::move(connection), std::move(busy));
        co_return;
    }

    // Older codes first, the shown code on the last candidate.
    std::vector<server::RoomCandidate> candidates;
    M::Pake pake;
    // With s.candidates = 3, candidates 0 and 1 get random six-digit codes and candidate 2 gets
    // s.code.
    for (unsigned i = 0; i < s.candidates; ++i) {
        std::string code = i + 1 == s.candidates ? s.code : random_code(random);
        auto candidate = server::make_candidate(bytes_of(code), *binding, random);
        if (!candidate) {
            room.set_outcome(index, "random number generator failed");
            co_return;
        }
        // The packet is copied into the message; the kept candidate also holds the scalar that
        // check_reply needs.
        pake.candidates.emplace_back(std::vector<std::uint8_t>(candidate->packet.begin(), candidate->packet.end()));
        candidates.push_back(*candidate);
    }
    const M pake_message = std::move(pake);
    const auto pake_written = co_await write_frame(connection, pake_message);
    if (!pake_written) co_return;

    auto answer = co_await next(room, index, connection);
    if (!answer) co_return;
    const auto* replies = answer->get_if<M::Pake>();
    // replies[i] must answer candidates[i], so the counts have to match exactly.
    if (!replies || replies->replies.size() != candidates.size()) {
        room.set_outcome(index, fmt::format("expected the client's pake, got {}", protocol::debug_string(*answer)));
        M reply = M::Error{protocol::ErrorCode::UnexpectedMessage, "expected pake replies"};
        co_await answer_and_close(std::move(connection), std::move(reply));
        co_return;
    }
    std::optional<server::RoomProof> proof;
    // Stops at the first reply that proves its code.
    for (std::size_t i = 0; i < candidates.size() && !proof; ++i) {
        proof = server::check_reply(candidates[i], replies->replies[i]);
    }
    if (!proof) {
        room.set_outcome(index, "wrong code");
        M reply = M::PakeFail{protocol::PakeFailReason::WrongCode, s.retry_after_secs};
        co_await answer_and_close(std::move(connection), std::move(reply));
        co_return;
    }
    // One flipped bit makes the room's MAC fail at the client while everything else proceeds as
    // usual.
    if (s.misbehaviour == Misbehaviour::WrongMac) proof->room_mac[0] ^= 0x01;
    if (s.pairing_hold) {
        base::log_line(fmt::format("room: client {}: holding the pairing for {} ms", index + 1,
                                   std::chrono::duration_cast<std::chrono::milliseconds>(*s.pairing_hold).count()));
        // Still listening meanwhile, as a room does: a client that leaves
        // during the hold is seen going, and never counts as paired.
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer hold(room.executor, *s.pairing_hold);
        auto reading = next(room, index, connection);
        auto expiry = hold.async_wait(kNoThrow);
        auto outcome = co_await (std::move(reading) || std::move(expiry));
        // The read finished first: any message, or a close, ends the session without a PakeOk.
        if (outcome.index() == 0) {
            const std::optional<M>& early = std::get<0>(outcome);
            room.set_outcome(index, early ? fmt::format("expected nothing during the pairing, got {}",
                                                        protocol::debug_string(*early))
                                          : std::string("the client closed the connection during the pairing"));
            co_return;
        }
    }

    M::PakeOk ok;
    ok.mac = protocol::Hex(std::vector<std::uint8_t>(proof->room_mac.begin(), proof->room_mac.end()));
    ok.token = protocol::Hex(random_bytes(random, 16));
    ok.video_codecs = s.codecs;
    ok.video_tracks = s.tracks;
    ok.audio = s.audio;
    ok.resume_secs = s.resume_secs;
    const M ok_message = std::move(ok);
    const auto ok_written = co_await write_frame(connection, ok_message);
    if (!ok_written) co_return;
    // Marked paired only once PakeOk is written, so someone_else_sharing counts only clients that
    // received it.
    room.set_outcome(index, "paired", true);
    co_await serve_paired(room, index, std::move(connection));
}

asio::awaitable<void> accept_loop(std::shared_ptr<Impl> room) {
    for (;;) {
        auto [ec, socket] = co_await room->acceptor.async_accept(kNoThrow);
        if (ec) {
            // Closing the acceptor, as ~TestRoom does, ends the loop; other errors are logged and
            // accepting resumes.
            if (ec == asio::error::operation_aborted || !room->acceptor.is_open()) co_return;
            base::log_line(fmt::format("room: accept failed: {}", ec.message()));
            continue;
        }
        // Each client runs detached, so a slow client never holds up further accepts.
        asio::co_spawn(room->executor, serve_client(room, std::move(socket)), asio::detached);
    }
}

}  // namespace

std::expected<std::unique_ptr<TestRoom>, std::string> TestRoom::listen(asio::any_io_executor executor,
                                                                       std::uint16_t port, RoomSettings settings,
                                                                       const std::string& host) {
    auto impl = std::make_shared<Impl>(executor, std::move(settings));
    asio::error_code ec;
    // host must be a literal IP address; names are refused.
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (ec) return std::unexpected(fmt::format("not an IP address: {}", host));
    asio::ip::tcp::endpoint endpoint(address, port);
    impl->acceptor.open(endpoint.protocol(), ec);
    // Each step runs only while ec is clear, so the first failure is the one reported.
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    asio::ip::tcp::endpoint bound;
    // local_endpoint reports the port actually chosen when port 0 was asked for.
    if (!ec) bound = impl->acceptor.local_endpoint(ec);
    if (ec) return std::unexpected(fmt::format("can't listen on {}:{}: {}", host, port, ec.message()));
    impl->port = bound.port();
    impl->context = tls::make_server_context(tls::make_self_signed(std::chrono::hours(-1), std::chrono::hours(24 * 365)));
    return std::unique_ptr<TestRoom>(new TestRoom(std::move(impl)));
}

TestRoom::TestRoom(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Closing makes the pending accept fail, which ends accept_loop; running sessions keep Impl alive
// through their own shared_ptr.
TestRoom::~TestRoom() {
    asio::error_code ignored;
    impl_->acceptor.close(ignored);
}

std::uint16_t TestRoom::port() const { return impl_->port; }
const RoomSettings& TestRoom::settings() const { return impl_->settings; }

// Must follow a successful listen; the loop holds its own copy of impl_.
void TestRoom::start() { asio::co_spawn(impl_->executor, accept_loop(impl_), asio::detached); }

// Copies the sessions under the lock, so the caller gets a snapshot that later updates don't
// change.
std::vector<RoomSession> TestRoom::sessions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->sessions;
}

}  // namespace control
