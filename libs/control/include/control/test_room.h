#pragma once
// The room's side of the control protocol, for the test room program and the
// tests: a TLS 1.3 server with a freshly generated self-signed certificate,
// the room's half of pairing (CPace initiator, 1 to 4 candidates, the
// client's MAC checked before pake_ok), the messages after pairing, and
// scripted misbehaviour. Runs on the executor it is given.
#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "base/video_codec.h"
#include "control/connection.h"
#include "protocol/message.h"

namespace control {

enum class Misbehaviour {
    None,
    Silent,              // never answers the hello
    WrongMac,            // pake_ok with a MAC that proves nothing
    OversizeFrame,       // answers the hello with a frame length over the limit
    ZeroLengthFrame,     // answers the hello with an empty frame
    CloseMidFrame,       // half a frame, then close_notify
    CloseWithoutNotify,  // closes TCP right after the hello, no close_notify
    StopReading,         // pairs, then never reads again
    Bye,                 // answers the hello with bye
    Error,               // answers the hello with an error message
    LockedOut,           // answers the hello with pake_fail locked_out
    Busy,                // answers the hello with busy
};

// "none", "silent", "wrong-mac", "oversize-frame", "zero-length-frame",
// "close-mid-frame", "close-without-notify", "stop-reading", "bye", "error",
// "locked-out", "busy".
std::string_view misbehaviour_name(Misbehaviour misbehaviour);
std::optional<Misbehaviour> parse_misbehaviour(std::string_view name);
std::vector<std::string_view> misbehaviour_names();

// The room's media half: a real receiver that answers a client's offer. The
// room calls it on its executor; it must not block there.
class RoomMedia {
public:
    virtual ~RoomMedia() = default;
    // The view size the room sends after pairing.
    virtual std::pair<std::uint32_t, std::uint32_t> view() = 0;
    // Client `client` (counted from 1) offered `sdp`. `done` gets the answer's
    // SDP or the reason there is none, once, from any thread.
    using AnswerDone = std::function<void(std::expected<std::string, std::string>)>;
    virtual void offer(std::size_t client, std::string sdp, AnswerDone done) = 0;
    // The session of a client whose offer was handed on has ended.
    virtual void ended(std::size_t client) = 0;
};

struct RoomSettings {
    std::string code;  // the code the room shows
    // Candidates in the pake. The room answers its shown code on the last one;
    // the others stand for codes it showed before. Tests may ask for 0 or 5.
    unsigned candidates = 1;
    std::vector<base::VideoCodec> codecs{base::VideoCodec::Vp8};
    std::uint32_t tracks = 1;
    bool audio = false;
    std::optional<std::uint32_t> resume_secs;
    std::optional<std::uint64_t> retry_after_secs;  // in pake_fail
    Misbehaviour misbehaviour = Misbehaviour::None;
    ConnectionLimits limits;
    // None: offers are only recorded.
    std::shared_ptr<RoomMedia> media;
    // Answer busy to a hello while another client is paired.
    bool one_client_at_a_time = false;
    // This long after answering a client's offer the room says bye and
    // closes, as when its person ends the session. None: never.
    std::optional<base::Duration> bye_after;
    // This long between the client's pake and the room's pake_ok, as a slow
    // room takes: the client is still pairing meanwhile. A client that
    // closes the connection during the hold is logged as leaving during the
    // pairing. None: no hold.
    std::optional<base::Duration> pairing_hold;
};

// What the room saw of one client.
struct RoomSession {
    std::vector<protocol::Message> received;
    bool paired = false;
    bool ended = false;
    std::string outcome;  // a short text: "paired", "wrong code", "tls: ..."
};

class TestRoom {
public:
    // Listens on host:port (0 picks a free port); host is an IP address.
    static std::expected<std::unique_ptr<TestRoom>, std::string> listen(asio::any_io_executor executor,
                                                                        std::uint16_t port, RoomSettings settings,
                                                                        const std::string& host = "127.0.0.1");
    ~TestRoom();

    std::uint16_t port() const;
    const RoomSettings& settings() const;

    // Serves clients, each on its own task, until the executor stops.
    void start();

    // A snapshot, safe from any thread.
    std::vector<RoomSession> sessions() const;

    struct Impl;

private:
    explicit TestRoom(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace control
