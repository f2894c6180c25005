/*
 * Models every control message as a tagged union. Message keeps exactly one of sixteen kind
 * structs in a std::variant, and each struct has defaulted equality, so two messages are equal
 * only when they hold the same kind with equal fields. The enums are the closed value sets some
 * fields take: word gives their wire spelling and debug_name their debug spelling. Version, Resume
 * and PakeReply are nested values, and Hex carries byte strings such as MACs, tokens and packets.
 */
#pragma once
// Everything the client and the room say to each other on the control
// connection after the TLS handshake: one Message per frame.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/tagged_union.h"
#include "base/video_codec.h"
#include "protocol/hex.h"

namespace protocol {

using base::VideoCodec;

// Hello defaults this to Desktop.
enum class ClientKind { Desktop, Mobile, Browser };
enum class SharingState { Sharing, Paused, NotSharing };
enum class AudioState { On, Off };
enum class PakeFailReason { WrongCode, LockedOut };
// Error defaults its code to Other.
enum class ErrorCode { IncompatibleVersion, NoCommonCodec, UnexpectedMessage, Timeout, ResumeFailed, Other };

// The wire words ("desktop", "not_sharing", "wrong_code", ...).
std::string_view word(ClientKind value);
std::string_view word(SharingState value);
std::string_view word(AudioState value);
std::string_view word(PakeFailReason value);
std::string_view word(ErrorCode value);

// The value names (Desktop, NotSharing, WrongCode, ...).
std::string_view debug_name(ClientKind value);
std::string_view debug_name(SharingState value);
std::string_view debug_name(AudioState value);
std::string_view debug_name(PakeFailReason value);
std::string_view debug_name(ErrorCode value);

// Both parts default to 0. Equality compares major and minor field by field, with no ordering
// defined.
struct Version {
    uint16_t major = 0;
    uint16_t minor = 0;
    friend bool operator==(const Version&, const Version&) = default;
};

// The session and its mac are byte strings that travel as hexadecimal text.
struct Resume {
    Hex session;
    Hex mac;
    friend bool operator==(const Resume&, const Resume&) = default;
};

struct PakeReply {
    Hex packet;
    Hex mac;
    friend bool operator==(const PakeReply&, const PakeReply&) = default;
};

// The constrained converting constructor lets any kind struct stand where a Message is expected.
// bye() and heartbeat() return plain structs this way.
struct Message : base::TaggedUnion<Message> {
    struct Hello {
        Version version;
        std::string client_os;
        std::string client_name;
        ClientKind client_kind = ClientKind::Desktop;
        std::vector<VideoCodec> video_codecs;
        // Nothing in this struct ties the resumes flag to whether resume is present; the two are
        // set independently.
        bool resumes = false;
        std::optional<Resume> resume;
        friend bool operator==(const Hello&, const Hello&) = default;
    };
    struct Busy {
        friend bool operator==(const Busy&, const Busy&) = default;
    };
    struct Pake {
        std::vector<Hex> candidates;
        std::vector<PakeReply> replies;
        friend bool operator==(const Pake&, const Pake&) = default;
    };
    struct PakeOk {
        Hex mac;
        Hex token;
        std::vector<VideoCodec> video_codecs;
        // Defaults to one track, while the other counts in these structs default to 0.
        uint32_t video_tracks = 1;
        bool audio = false;
        // Absent and zero are distinct values here, and equality tells them apart.
        std::optional<uint32_t> resume_secs;
        friend bool operator==(const PakeOk&, const PakeOk&) = default;
    };
    struct ResumeOk {
        Hex mac;
        friend bool operator==(const ResumeOk&, const ResumeOk&) = default;
    };
    struct PakeFail {
        PakeFailReason reason = PakeFailReason::WrongCode;
        // Optional and 64-bit, unlike resume_secs in PakeOk.
        std::optional<uint64_t> retry_after_secs;
        friend bool operator==(const PakeFail&, const PakeFail&) = default;
    };
    struct Offer {
        std::string sdp;
        // The mac is optional here and in Answer, while ResumeOk and PakeOk always carry one.
        std::optional<Hex> mac;
        friend bool operator==(const Offer&, const Offer&) = default;
    };
    struct Answer {
        std::string sdp;
        std::optional<Hex> mac;
        friend bool operator==(const Answer&, const Answer&) = default;
    };
    struct View {
        uint32_t width = 0;
        uint32_t height = 0;
        friend bool operator==(const View&, const View&) = default;
    };
    struct State {
        SharingState state = SharingState::Sharing;
        friend bool operator==(const State&, const State&) = default;
    };
    struct Audio {
        AudioState audio = AudioState::On;
        friend bool operator==(const Audio&, const Audio&) = default;
    };
    struct VideoRegion {
        // A default region is inactive with every coordinate and size at 0.
        bool active = false;
        uint32_t x = 0;
        uint32_t y = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        friend bool operator==(const VideoRegion&, const VideoRegion&) = default;
    };
    struct Heartbeat {
        friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
    };
    struct Bye {
        friend bool operator==(const Bye&, const Bye&) = default;
    };
    struct Error {
        ErrorCode code = ErrorCode::Other;
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };
    // Any "type" word this client does not know.
    struct Unknown {
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };

    // In declaration order; the array form of the reader relies on it.
    using Kind = std::variant<Hello, Busy, Pake, PakeOk, ResumeOk, PakeFail, Offer, Answer, View, State, Audio,
                              VideoRegion, Heartbeat, Bye, Error, Unknown>;
    Kind kind;

    // A default-constructed Message holds Unknown, so it equals only another Unknown.
    Message() : kind(Unknown{}) {}
    template <base::KindOf<Message> T>
    Message(T&& value) : kind(std::forward<T>(value)) {}


    // The constant messages the writers of bye and heartbeat use.
    static Message bye() { return Bye{}; }
    static Message heartbeat() { return Heartbeat{}; }

    // Defaulted equality on the variant first compares which kind is held, then that kind's own
    // equality.
    friend bool operator==(const Message&, const Message&) = default;
};

// The kind's "type" word ("hello", "pake_ok", ... "unknown").
std::string_view type_word(const Message& message);

// The one-line debug rendering: View { width: 1920, height: 1080 }, Bye,
// PakeFail { reason: WrongCode, retry_after_secs: Some(30) }.
std::string debug_string(const Message& message);
// Render the nested values that messages contain, in the same one-line style.
std::string debug_string(const Version& value);
std::string debug_string(const Resume& value);
std::string debug_string(const PakeReply& value);
std::string debug_string(const Hex& value);

// A text as the debug rendering quotes it: "a\"b\n".
std::string debug_quote(std::string_view text);

}  // namespace protocol
