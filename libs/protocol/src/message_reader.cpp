// Reading a frame body into a Message. The kind comes from the "type" member
// wherever it stands; every other member is held until the object is read,
// then the kind's fields are taken from them by name (or, in the array form,
// by position). Names a kind does not have are ignored.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>

#include "protocol/json.h"
#include "protocol/message_codec.h"

namespace protocol {
namespace {

using Status = std::expected<void, DecodeError>;
template <typename T>
using Result = std::expected<T, DecodeError>;

// Every decoding failure is a DecodeError that carries only text.
std::unexpected<DecodeError> fail(std::string text) { return std::unexpected(DecodeError{std::move(text)}); }

// Describes the offending value for error text. Integers beyond 64 bits and floats show their
// text, e.g. 1.5 gives "floating point `1.5`".
std::string describe(const JsonValue& v) {
    switch (v.kind) {
        case JsonValue::Kind::Null: return "null";
        case JsonValue::Kind::Bool: return fmt::format("boolean `{}`", v.boolean);
        case JsonValue::Kind::Signed: return fmt::format("integer `{}`", v.signed_value);
        case JsonValue::Kind::Unsigned: return fmt::format("integer `{}`", v.unsigned_value);
        case JsonValue::Kind::BigInteger: return fmt::format("integer `{}` beyond 64 bits", v.text);
        case JsonValue::Kind::Float: return fmt::format("floating point `{}`", v.text);
        case JsonValue::Kind::String: return "string " + debug_quote(v.text);
        case JsonValue::Kind::Array: return "array";
        case JsonValue::Kind::Object: return "object";
    }
    return "value";
}

std::unexpected<DecodeError> invalid_type(const JsonValue& v, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

// ---- values ----

template <typename T>
Result<T> read_unsigned(const JsonValue& v, std::string_view name) {
    // Accepts only integer kinds within T's range, e.g. 70000 read as u16 fails with "invalid
    // value: integer `70000`, expected u16". Floats, big integers and every other kind fail as
    // invalid type.
    constexpr uint64_t max = std::numeric_limits<T>::max();
    if (v.kind == JsonValue::Kind::Unsigned) {
        if (v.unsigned_value > max) return fail(fmt::format("invalid value: {}, expected {}", describe(v), name));
        return static_cast<T>(v.unsigned_value);
    }
    if (v.kind == JsonValue::Kind::Signed) {
        // A signed value of zero reads as 0; any other signed value is refused.
        if (v.signed_value == 0) return T{0};  // "-0"
        return fail(fmt::format("invalid value: {}, expected {}", describe(v), name));
    }
    return invalid_type(v, name);
}

Result<uint16_t> read_u16(const JsonValue& v) { return read_unsigned<uint16_t>(v, "u16"); }
Result<uint32_t> read_u32(const JsonValue& v) { return read_unsigned<uint32_t>(v, "u32"); }
Result<uint64_t> read_u64(const JsonValue& v) { return read_unsigned<uint64_t>(v, "u64"); }

Result<bool> read_bool(const JsonValue& v) {
    if (v.kind != JsonValue::Kind::Bool) return invalid_type(v, "a boolean");
    return v.boolean;
}

Result<std::string> read_text(const JsonValue& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.text;
}

// The string's contents go to parse_hex, and its result, error included, is returned unchanged.
Result<Hex> read_hex(const JsonValue& v) {
    if (!v.is_string()) return invalid_type(v, "a hex string");
    return parse_hex(v.text);
}

template <typename E, size_t N>
Result<E> read_enum(const JsonValue& v, const std::array<E, N>& values) {
    std::string_view received;
    const JsonValue* unit = nullptr;
    if (v.is_string()) {
        received = v.text;
    } else if (v.is_object()) {
        // {"word": null} or {"word": {}}
        if (v.members.size() != 1) {
            return fail(fmt::format("invalid value: object with {} members, expected an object with one member",
                                    v.members.size()));
        }
        received = v.members[0].name;
        unit = &v.members[0].value;
    } else {
        return invalid_type(v, "a string");
    }
    const E* found = nullptr;
    // Matching uses word(...) text, so the words accepted are exactly those word returns for the
    // listed values.
    for (const E& value : values) {
        if (word(value) == received) found = &value;
    }
    if (!found) {
        std::string expected;
        // Two choices read "`on` or `off`"; more read "one of `desktop`, `mobile`, `browser`".
        if (N == 2) {
            expected = fmt::format("`{}` or `{}`", word(values[0]), word(values[1]));
        } else {
            expected = "one of ";
            for (size_t i = 0; i < N; ++i) expected += fmt::format("{}`{}`", i ? ", " : "", word(values[i]));
        }
        return fail(fmt::format("unknown variant `{}`, expected {}", received, expected));
    }
    if (unit && !unit->is_null() && !(unit->is_object() && unit->members.empty())) {
        return invalid_type(*unit, "unit variant");
    }
    return *found;
}

Result<ClientKind> read_client_kind(const JsonValue& v) {
    return read_enum(v, std::array{ClientKind::Desktop, ClientKind::Mobile, ClientKind::Browser});
}
Result<SharingState> read_sharing_state(const JsonValue& v) {
    return read_enum(v, std::array{SharingState::Sharing, SharingState::Paused, SharingState::NotSharing});
}
Result<AudioState> read_audio_state(const JsonValue& v) {
    return read_enum(v, std::array{AudioState::On, AudioState::Off});
}
Result<PakeFailReason> read_fail_reason(const JsonValue& v) {
    return read_enum(v, std::array{PakeFailReason::WrongCode, PakeFailReason::LockedOut});
}
Result<ErrorCode> read_error_code(const JsonValue& v) {
    return read_enum(v, std::array{ErrorCode::IncompatibleVersion, ErrorCode::NoCommonCodec,
                                   ErrorCode::UnexpectedMessage, ErrorCode::Timeout, ErrorCode::ResumeFailed,
                                   ErrorCode::Other});
}

// Every element must be a string; names of codecs we don't know and repeats
// are skipped, so the room can list codecs newer than this client.
Result<std::vector<VideoCodec>> read_video_codecs(const JsonValue& v) {
    if (!v.is_array()) return invalid_type(v, "an array");
    std::vector<VideoCodec> codecs;
    // An element that is not a string rejects the whole array. Unknown names and repeats are
    // dropped, keeping first-seen order, so an empty or all-unknown array gives an empty list.
    for (const JsonValue& element : v.elements) {
        if (!element.is_string()) return invalid_type(element, "a string");
        const std::optional<VideoCodec> codec = base::parse_video_codec(element.text);
        if (!codec) continue;
        if (std::find(codecs.begin(), codecs.end(), *codec) != codecs.end()) continue;
        codecs.push_back(*codec);
    }
    return codecs;
}

template <typename T>
Result<std::vector<T>> read_list(const JsonValue& v, Result<T> (*read_element)(const JsonValue&)) {
    // Elements are read in order, and the first failure is returned as is, dropping the elements
    // already read.
    if (!v.is_array()) return invalid_type(v, "an array");
    std::vector<T> list;
    list.reserve(v.elements.size());
    for (const JsonValue& element : v.elements) {
        Result<T> item = read_element(element);
        if (!item) return std::unexpected(std::move(item.error()));
        list.push_back(std::move(*item));
    }
    return list;
}

// ---- fields ----

enum class Presence { Required, Defaulted };

// One expected member: its name, whether absence is an error, and a reader that writes into a slot
// captured by reference. A Field must not outlive the struct it fills, so each caller keeps both
// in one scope.
struct Field {
    std::string_view name;
    bool required;
    std::function<Status(const JsonValue&)> read;
};

// The reader writes only on success, so a failed read leaves the slot as it was.
// Presence::Defaulted means an absent member keeps the slot's earlier value, such as the Vp8
// seeded for video_codecs.
template <typename T, typename U>
Field field(std::string_view name, Presence presence, T& slot, Result<U> (*reader)(const JsonValue&)) {
    return Field{name, presence == Presence::Required, [&slot, reader](const JsonValue& v) -> Status {
                     Result<U> value = reader(v);
                     if (!value) return std::unexpected(std::move(value.error()));
                     slot = std::move(*value);
                     return {};
                 }};
}

// Absent or null: none.
template <typename T>
Field optional_field(std::string_view name, std::optional<T>& slot, Result<T> (*reader)(const JsonValue&)) {
    // Never required; a present non-null value replaces the slot.
    return Field{name, false, [&slot, reader](const JsonValue& v) -> Status {
                     if (v.is_null()) {
                         slot.reset();
                         return {};
                     }
                     Result<T> value = reader(v);
                     if (!value) return std::unexpected(std::move(value.error()));
                     slot = std::move(*value);
                     return {};
                 }};
}

// Where a kind's or a record's fields come from: the members of an object,
// or the elements of an array after the "type" word.
struct Source {
    const std::vector<JsonMember>* members = nullptr;
    std::span<const JsonValue> elements;
};

// In object form, members are handled in their own order, so a read error in an earlier member is
// reported before a later duplicate or a missing field. Members that match no field are skipped,
// and a repeat is an error only for known names.
Status read_fields(const Source& source, std::span<Field> fields, std::string_view what) {
    if (source.members) {
        std::vector<bool> seen(fields.size(), false);
        for (const JsonMember& member : *source.members) {
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name != member.name) continue;
                if (seen[i]) return fail(fmt::format("duplicate field `{}`", member.name));
                seen[i] = true;
                if (Status s = fields[i].read(member.value); !s) return s;
                break;
            }
        }
        for (size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].required) return fail(fmt::format("missing field `{}`", fields[i].name));
        }
        return {};
    }
    // In array form, fields are positional, which works because every field list here puts its
    // required fields first. Elements are read before the length check, so a bad element is
    // reported first, and extra elements are never read. Example: hello has 3 required of 7, so
    // two elements give "invalid length 2, expected hello with 3 to 7 elements".
    size_t required = 0;
    for (const Field& f : fields) required += f.required ? 1 : 0;
    const size_t given = source.elements.size();
    for (size_t i = 0; i < given && i < fields.size(); ++i) {
        if (Status s = fields[i].read(source.elements[i]); !s) return s;
    }
    if (given < required || given > fields.size()) {
        const std::string expected = required == fields.size()
                                         ? fmt::format("{} with {} elements", what, fields.size())
                                         : fmt::format("{} with {} to {} elements", what, required, fields.size());
        return fail(fmt::format("invalid length {}, expected {}", given, expected));
    }
    return {};
}

// Version, Resume and PakeReply: an object, or an array of the two values.
Status read_record(const JsonValue& v, std::span<Field> fields, std::string_view name) {
    if (v.is_object()) return read_fields(Source{&v.members, {}}, fields, name);
    if (v.is_array()) return read_fields(Source{nullptr, v.elements}, fields, name);
    // Any other kind fails naming the record, e.g. "expected a Version object".
    return invalid_type(v, fmt::format("a {} object", name));
}

Result<Version> read_version(const JsonValue& v) {
    // Both fields are required, so in array form the record needs exactly two elements, in the
    // order listed.
    Version out;
    Field fields[] = {field("major", Presence::Required, out.major, read_u16),
                      field("minor", Presence::Required, out.minor, read_u16)};
    if (Status s = read_record(v, fields, "Version"); !s) return std::unexpected(s.error());
    return out;
}

Result<Resume> read_resume(const JsonValue& v) {
    Resume out;
    Field fields[] = {field("session", Presence::Required, out.session, read_hex),
                      field("mac", Presence::Required, out.mac, read_hex)};
    if (Status s = read_record(v, fields, "Resume"); !s) return std::unexpected(s.error());
    return out;
}

Result<PakeReply> read_pake_reply(const JsonValue& v) {
    PakeReply out;
    Field fields[] = {field("packet", Presence::Required, out.packet, read_hex),
                      field("mac", Presence::Required, out.mac, read_hex)};
    if (Status s = read_record(v, fields, "PakeReply"); !s) return std::unexpected(s.error());
    return out;
}

// Pake's lists: one bad entry fails the whole message.
Result<std::vector<Hex>> read_candidates(const JsonValue& v) { return read_list<Hex>(v, read_hex); }
Result<std::vector<PakeReply>> read_replies(const JsonValue& v) { return read_list<PakeReply>(v, read_pake_reply); }

// ---- kinds ----

constexpr std::array<std::string_view, 16> kTypeWords = {
    "hello", "busy",  "pake",  "pake_ok",      "resume_ok", "pake_fail", "offer", "answer",
    "view",  "state", "audio", "video_region", "heartbeat", "bye",       "error", "unknown",
};
// Position of "unknown" in kTypeWords. The case labels in read_kind use the same positions.
constexpr size_t kUnknownIndex = 15;

// The kind whose word equals the text exactly; anything else is Unknown.
size_t message_tag(std::string_view text) {
    // Matching is case-sensitive, and the word "unknown" itself gets the same index as any word
    // that is not recognised.
    for (size_t i = 0; i < kTypeWords.size(); ++i) {
        if (kTypeWords[i] == text) return i;
    }
    return kUnknownIndex;
}

// Busy, Heartbeat, Bye and Unknown: whatever else the object holds is
// ignored; the array form holds the word alone.
template <typename Kind>
Result<Message> build_unit(const Source& source, std::string_view word) {
    // Object form passes the whole member list, type included, and ignores it. Array form, e.g.
    // ["bye", 1], fails with "invalid length 1, expected bye with 0 elements".
    if (!source.members && !source.elements.empty()) {
        return fail(fmt::format("invalid length {}, expected {} with 0 elements", source.elements.size(), word));
    }
    return Message(Kind{});
}

// index comes from message_tag, so it is at most 15 and w is always in range. Each case number
// equals the kind's position in kTypeWords.
Result<Message> read_kind(size_t index, const Source& source) {
    const std::string_view w = kTypeWords[index];
    using P = Presence;
    switch (index) {
        case 0: {
            Message::Hello m;
            // Seeded so that an absent video_codecs means Vp8 alone. A present array, even an
            // empty one, replaces it.
            m.video_codecs = {VideoCodec::Vp8};
            Field fields[] = {
                field("version", P::Required, m.version, read_version),
                field("client_os", P::Required, m.client_os, read_text),
                field("client_name", P::Required, m.client_name, read_text),
                field("client_kind", P::Defaulted, m.client_kind, read_client_kind),
                field("video_codecs", P::Defaulted, m.video_codecs, read_video_codecs),
                field("resumes", P::Defaulted, m.resumes, read_bool),
                optional_field("resume", m.resume, read_resume),
            };
            if (Status s = read_fields(source, fields, w); !s) return std::unexpected(s.error());
            return Message(std::move(m));
        }
        case 1: return build_unit<Message::Busy>(source, w);
        case 2: {
            Message::Pake m;
            Field fields[] = {field("candidates", P::Defaulted, m.candidates, read_candidates),
                              field("replies", P::Defaulted, m.replies, read_replies)};
            if (Status s = read_fields(source, fields, w); !s) return std::unexpected(s.error());
            return Message(std::move(m));
        }
        case 3: {
            Message::PakeOk m;
            m.video_codecs = {VideoCodec::Vp8};
            Field fields[] = {
                field("mac", P::Required, m.mac, read_hex),
                field("token", P::Required, m.token, read_hex),
                field("video_codecs", P::Defaulted, m.video_codecs, read_video_codecs),
                field("video_tracks", P::Defaulted, m.video_tracks, read_u32),
                field("audio", P::Defaulted, m.audio, read_bool),
                optional_field("resume_secs", m.resume_secs, read_u32),
            };
            if (Status s = read_fields(source, fields, w); !s) return std::unexpected(s.error());
            return Message(std::move(m));
        }
        case 4: {
            Message::ResumeOk m;
            Field fields[] = {field("mac", P::Required, m.mac, read_hex)};
            if (Status s = read_fields(source, fields, w); !s) return std::unexpected(s.error());
            return Message(std::move(m));
        }
        case 5: {
            Message::PakeFail m;
            // retry_after_secs is read as u64, so it accepts values above the u32 limit applied to
            // the other counters.
            Field fields[] = {field("reason", P::Required, m.reason, read_fail_reason),
                              optional_field("retry_after_secs", m.retry_after_secs, read_u64)};
            if (Status s = read_fields(source, fields, w); !s) return std::unexpected(s.error());
            return Message(std::move(m));
        }
        case 6: {
            Message::Offer m;
            Field fields[] = {field("sdp", P::Required, m.sdp, read_text), optional_field("mac", m.mac, read_hex)};
            if (Status s = read_fields(source, fields, w); !s) return std::unexpected(s.error());
            return Message(std::move(m));
        }
        case 7: {
            Message::Answer m;
            Field fields[] = {field("sdp", P::Required, m.sdp, read_text), optional_field("mac", m.mac, read_hex)};
            if (Status s = read_fields(source, fields, w); !s) return std::unexpected(s.error());
            return Message(std::move(m));
        }
        case 8: {
            Message::View m;
            Field fields[] = {field("width", P::Required, m.width, read_u32),
                              field("height", P::Required, m.height, read_u32)};
            if (Status s = read_fields(source, fields, w); !s) return std::unexpected(s.error());
            return Message(m);
        }
        case 9: {
            Message::State m;
            Field fields[] = {field("state", P::Required, m.state, read_sharing_state)};
            if (Status s = read_fields(source, fields, w); !s) return std::unexpected(s.error());
            return Message(m);
        }
        case 10: {
            Message::Audio m;
            Field fields[] = {field("audio", P::Required, m.audio, read_audio_state)};
            if (Status s = read_fields(source, fields, w); !s) return std::unexpected(s.error());
            return Message(m);
        }
        case 11: {
            Message::VideoRegion m;
            // Only active is required; x, y, width and height keep their defaults when absent, as
            // in {"type":"video_region","active":false}.
            Field fields[] = {
                field("active", P::Required, m.active, read_bool), field("x", P::Defaulted, m.x, read_u32),
                field("y", P::Defaulted, m.y, read_u32),           field("width", P::Defaulted, m.width, read_u32),
                field("height", P::Defaulted, m.height, read_u32),
            };
            if (Status s = read_fields(source, fields, w); !s) return std::unexpected(s.error());
            return Message(m);
        }
        case 12: return build_unit<Message::Heartbeat>(source, w);
        case 13: return build_unit<Message::Bye>(source, w);
        case 14: {
            Message::Error m;
            Field fields[] = {field("code", P::Required, m.code, read_error_code),
                              field("message", P::Required, m.message, read_text)};
            if (Status s = read_fields(source, fields, w); !s) return std::unexpected(s.error());
            return Message(std::move(m));
        }
        // Index 15, reached both by unrecognised words and by the word unknown.
        default: return build_unit<Message::Unknown>(source, w);
    }
}

std::unexpected<DecodeError> bad_type_word(const JsonValue& v) { return invalid_type(v, "a message type word"); }

Result<Message> read_message(const JsonValue& root) {
    // The type member may appear anywhere, so it is found first. The same member list then goes to
    // read_kind, where no field is named type, so that member is skipped.
    if (root.is_object()) {
        const JsonValue* type = nullptr;
        for (const JsonMember& member : root.members) {
            if (member.name != "type") continue;
            if (type) return fail("duplicate field `type`");
            if (!member.value.is_string()) return bad_type_word(member.value);
            type = &member.value;
        }
        if (!type) return fail("missing field `type`");
        return read_kind(message_tag(type->text), Source{&root.members, {}});
    }
    if (root.is_array()) {
        // An empty array has no type word. Otherwise the word is the first element and the fields
        // are the rest, by position.
        if (root.elements.empty()) return fail("missing field `type`");
        const JsonValue& type = root.elements.front();
        if (!type.is_string()) return bad_type_word(type);
        return read_kind(message_tag(type.text), Source{nullptr, std::span(root.elements).subspan(1)});
    }
    // Strings, numbers, booleans and null at top level fail as invalid type.
    return invalid_type(root, "a message object");
}

}  // namespace

std::expected<Message, DecodeError> decode_message(std::string_view body) {
    // A JSON syntax error comes back with the parser's text as the DecodeError; only a parsed
    // document reaches read_message.
    std::expected<JsonValue, std::string> root = parse_json(body);
    if (!root) return fail(std::move(root.error()));
    return read_message(*root);
}

std::expected<Message, DecodeError> decode_message(std::span<const uint8_t> body) {
    // The bytes are viewed as chars without copying and decoded as text, so body must stay alive
    // for the call.
    return decode_message(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

}  // namespace protocol
