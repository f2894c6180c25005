/*
 * Turns protocol messages and their enums into text: wire words for the enums, the type word of a
 * message, and a debug rendering of each message and record. Enum lookups go through pick, which
 * indexes a fixed array by the enumerator's value. The debug rendering visits the message's
 * variant. Each alternative builds a Record of named fields whose values come from a set of render
 * overloads, and nested records recurse through debug_string.
 */
#include "protocol/message.h"

#include <fmt/format.h>

#include <array>

namespace protocol {

namespace {

// Maps an enumerator to the name at its underlying value, so each array must follow the enum's
// declaration order. A value at or past N gives "?" instead of reading out of range.
template <typename E, size_t N>
std::string_view pick(const std::array<std::string_view, N>& names, E value) {
    const auto index = static_cast<size_t>(value);
    return index < N ? names[index] : std::string_view("?");
}

constexpr std::array<std::string_view, 16> kTypeWords = {
    "hello", "busy",  "pake", "pake_ok",      "resume_ok", "pake_fail", "offer", "answer",
    "view",  "state", "audio", "video_region", "heartbeat", "bye",       "error", "unknown",
};

}  // namespace

// Wire words, lowercase with underscores. The message reader's read_enum compares received text
// against word(...), so changing one changes what is accepted.
std::string_view word(ClientKind v) { return pick(std::array<std::string_view, 3>{"desktop", "mobile", "browser"}, v); }
std::string_view word(SharingState v) {
    return pick(std::array<std::string_view, 3>{"sharing", "paused", "not_sharing"}, v);
}
std::string_view word(AudioState v) { return pick(std::array<std::string_view, 2>{"on", "off"}, v); }
std::string_view word(PakeFailReason v) { return pick(std::array<std::string_view, 2>{"wrong_code", "locked_out"}, v); }
std::string_view word(ErrorCode v) {
    return pick(std::array<std::string_view, 6>{"incompatible_version", "no_common_codec", "unexpected_message",
                                                "timeout", "resume_failed", "other"},
                v);
}

// Names for debug output, kept apart from the wire words above so either can change alone.
std::string_view debug_name(ClientKind v) {
    return pick(std::array<std::string_view, 3>{"Desktop", "Mobile", "Browser"}, v);
}
std::string_view debug_name(SharingState v) {
    return pick(std::array<std::string_view, 3>{"Sharing", "Paused", "NotSharing"}, v);
}
std::string_view debug_name(AudioState v) { return pick(std::array<std::string_view, 2>{"On", "Off"}, v); }
std::string_view debug_name(PakeFailReason v) {
    return pick(std::array<std::string_view, 2>{"WrongCode", "LockedOut"}, v);
}
std::string_view debug_name(ErrorCode v) {
    return pick(std::array<std::string_view, 6>{"IncompatibleVersion", "NoCommonCodec", "UnexpectedMessage", "Timeout",
                                                "ResumeFailed", "Other"},
                v);
}

// Indexes by the position of the variant's active alternative, so kTypeWords must list its words
// in the same order as the alternatives of Message::kind.
std::string_view type_word(const Message& message) { return kTypeWords[message.kind.index()]; }

namespace {

// Builds "Name { field: value, ... }" one field at a time.
class Record {
public:
    explicit Record(std::string_view name) : out_(name) {}

    // The first field opens the brace and later ones add a comma, e.g. Record("View") with width 3
    // and height 4 gives "View { width: 3, height: 4 }".
    Record& field(std::string_view name, std::string_view rendered) {
        out_ += first_ ? " { " : ", ";
        first_ = false;
        out_ += name;
        out_ += ": ";
        out_ += rendered;
        return *this;
    }
    // A record with no fields stays as the bare name without braces. out_ is moved out, so a
    // Record is spent once done has run.
    std::string done() {
        if (!first_) out_ += " }";
        return std::move(out_);
    }

private:
    std::string out_;
    bool first_ = true;
};

// Overloads are chosen by argument type. Narrower integers are widened with uint64_t{...} at the
// call site so they reach this overload.
std::string render(uint64_t v) { return fmt::format("{}", v); }
std::string render(bool v) { return v ? "true" : "false"; }
std::string render(const std::string& v) { return debug_quote(v); }
std::string render(const Hex& v) { return debug_string(v); }
std::string render(const Version& v) { return debug_string(v); }
std::string render(const Resume& v) { return debug_string(v); }
std::string render(const PakeReply& v) { return debug_string(v); }
std::string render(VideoCodec v) { return std::string(base::debug_name(v)); }
// Catches the protocol enums through debug_name. VideoCodec takes the non-template overload above,
// which uses base::debug_name.
template <typename E>
    requires std::is_enum_v<E>
std::string render(E v) {
    return std::string(debug_name(v));
}
// Optional values print as Some(inner) or None, and lists as [a, b], with each element rendered
// through its matching overload.
template <typename T>
std::string render(const std::optional<T>& v) {
    return v ? "Some(" + render(*v) + ")" : "None";
}
template <typename T>
std::string render(const std::vector<T>& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        out += render(list[i]);
    }
    return out + "]";
}

struct DebugVisitor {
    std::string operator()(const Message::Hello& m) const {
        return Record("Hello")
            .field("version", render(m.version))
            .field("client_os", render(m.client_os))
            .field("client_name", render(m.client_name))
            .field("client_kind", render(m.client_kind))
            .field("video_codecs", render(m.video_codecs))
            .field("resumes", render(m.resumes))
            .field("resume", render(m.resume))
            .done();
    }
    // Kinds without fields render as the bare name.
    std::string operator()(const Message::Busy&) const { return "Busy"; }
    std::string operator()(const Message::Pake& m) const {
        return Record("Pake").field("candidates", render(m.candidates)).field("replies", render(m.replies)).done();
    }
    // resume_secs is unwrapped and widened inline so its inner u32 reaches the uint64_t overload,
    // giving the same Some/None form as the optional overload.
    std::string operator()(const Message::PakeOk& m) const {
        return Record("PakeOk")
            .field("mac", render(m.mac))
            .field("token", render(m.token))
            .field("video_codecs", render(m.video_codecs))
            .field("video_tracks", render(uint64_t{m.video_tracks}))
            .field("audio", render(m.audio))
            .field("resume_secs", m.resume_secs ? "Some(" + render(uint64_t{*m.resume_secs}) + ")" : "None")
            .done();
    }
    std::string operator()(const Message::ResumeOk& m) const { return Record("ResumeOk").field("mac", render(m.mac)).done(); }
    std::string operator()(const Message::PakeFail& m) const {
        return Record("PakeFail")
            .field("reason", render(m.reason))
            .field("retry_after_secs", m.retry_after_secs ? "Some(" + render(*m.retry_after_secs) + ")" : "None")
            .done();
    }
    std::string operator()(const Message::Offer& m) const {
        return Record("Offer").field("sdp", render(m.sdp)).field("mac", render(m.mac)).done();
    }
    std::string operator()(const Message::Answer& m) const {
        return Record("Answer").field("sdp", render(m.sdp)).field("mac", render(m.mac)).done();
    }
    std::string operator()(const Message::View& m) const {
        return Record("View").field("width", render(uint64_t{m.width})).field("height", render(uint64_t{m.height})).done();
    }
    std::string operator()(const Message::State& m) const { return Record("State").field("state", render(m.state)).done(); }
    std::string operator()(const Message::Audio& m) const { return Record("Audio").field("audio", render(m.audio)).done(); }
    std::string operator()(const Message::VideoRegion& m) const {
        return Record("VideoRegion")
            .field("active", render(m.active))
            .field("x", render(uint64_t{m.x}))
            .field("y", render(uint64_t{m.y}))
            .field("width", render(uint64_t{m.width}))
            .field("height", render(uint64_t{m.height}))
            .done();
    }
    std::string operator()(const Message::Heartbeat&) const { return "Heartbeat"; }
    std::string operator()(const Message::Bye&) const { return "Bye"; }
    std::string operator()(const Message::Error& m) const {
        return Record("Error").field("code", render(m.code)).field("message", render(m.message)).done();
    }
    std::string operator()(const Message::Unknown&) const { return "Unknown"; }
};

}  // namespace

// Dispatches on the active alternative. std::visit needs an overload for every alternative, so a
// new kind in Message needs a case in DebugVisitor.
std::string debug_string(const Message& message) { return std::visit(DebugVisitor{}, message.kind); }

std::string debug_string(const Version& v) {
    return Record("Version").field("major", render(uint64_t{v.major})).field("minor", render(uint64_t{v.minor})).done();
}
std::string debug_string(const Resume& v) {
    return Record("Resume").field("session", render(v.session)).field("mac", render(v.mac)).done();
}
std::string debug_string(const PakeReply& v) {
    return Record("PakeReply").field("packet", render(v.packet)).field("mac", render(v.mac)).done();
}
// The bytes appear as write_hex output inside Hex(...).
std::string debug_string(const Hex& v) { return "Hex(" + write_hex(v.bytes) + ")"; }

}  // namespace protocol
