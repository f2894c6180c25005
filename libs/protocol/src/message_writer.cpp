// The compact JSON text the client writes: "type" first, then the fields in
// declaration order; only the members named below are ever left out.
#include "protocol/json_writer.h"
#include "protocol/message_codec.h"

namespace protocol {
namespace {

// Writes the bytes as one JSON string of hex digits; in the round-trip catalogue Hex{0x0a, 0xff}
// becomes "0aff" and an empty Hex becomes "".
void write_hex_value(JsonWriter& w, const Hex& hex) { w.string(write_hex(hex.bytes)); }

// Always writes the array, even when empty ("video_codecs":[]), using each codec's display name,
// which the catalogue shows in lower case, e.g. ["h264","vp8"]; order and repeats are kept as
// given.
void write_codecs(JsonWriter& w, const std::vector<VideoCodec>& codecs) {
    w.begin_array();
    for (VideoCodec c : codecs) w.string(base::display_name(c));
    w.end_array();
}

// A two-member object of hex strings with keys chosen by the caller, shared by a hello's resume
// (session, mac) and each pake reply (packet, mac), so both keep the same shape on the wire.
void write_pair(JsonWriter& w, std::string_view first_name, const Hex& first, std::string_view second_name,
                const Hex& second) {
    w.begin_object();
    w.key(first_name);
    write_hex_value(w, first);
    w.key(second_name);
    write_hex_value(w, second);
    w.end_object();
}

// Visitor with one overload per Message alternative; each writes only the members that follow
// "type", into the object that write_message has already opened and will close. Kinds without
// fields write nothing, so Busy renders as {"type":"busy"}.
struct FieldWriter {
    JsonWriter& w;

    void operator()(const Message::Hello& m) const {
        w.key("version");
        w.begin_object();
        w.key("major");
        w.unsigned_number(m.version.major);
        w.key("minor");
        w.unsigned_number(m.version.minor);
        w.end_object();
        w.key("client_os");
        w.string(m.client_os);
        w.key("client_name");
        w.string(m.client_name);
        w.key("client_kind");
        w.string(word(m.client_kind));
        w.key("video_codecs");
        write_codecs(w, m.video_codecs);
        // Left out when false, which is what the reader assumes for a hello without it.
        if (m.resumes) {
            w.key("resumes");
            w.boolean(true);
        }
        if (m.resume) {
            w.key("resume");
            write_pair(w, "session", m.resume->session, "mac", m.resume->mac);
        }
    }
    void operator()(const Message::Busy&) const {}
    void operator()(const Message::Pake& m) const {
        // Empty lists are left out rather than written as [], so Pake{} becomes {"type":"pake"};
        // the reader restores them as empty.
        if (!m.candidates.empty()) {
            w.key("candidates");
            w.begin_array();
            for (const Hex& c : m.candidates) write_hex_value(w, c);
            w.end_array();
        }
        if (!m.replies.empty()) {
            w.key("replies");
            w.begin_array();
            for (const PakeReply& r : m.replies) write_pair(w, "packet", r.packet, "mac", r.mac);
            w.end_array();
        }
    }
    void operator()(const Message::PakeOk& m) const {
        w.key("mac");
        write_hex_value(w, m.mac);
        w.key("token");
        write_hex_value(w, m.token);
        w.key("video_codecs");
        write_codecs(w, m.video_codecs);
        w.key("video_tracks");
        w.unsigned_number(m.video_tracks);
        w.key("audio");
        w.boolean(m.audio);
        // Only resume_secs is optional here; video_tracks and audio are written even at their read
        // defaults of 1 and false.
        if (m.resume_secs) {
            w.key("resume_secs");
            w.unsigned_number(*m.resume_secs);
        }
    }
    void operator()(const Message::ResumeOk& m) const {
        w.key("mac");
        write_hex_value(w, m.mac);
    }
    void operator()(const Message::PakeFail& m) const {
        w.key("reason");
        w.string(word(m.reason));
        if (m.retry_after_secs) {
            w.key("retry_after_secs");
            w.unsigned_number(*m.retry_after_secs);
        }
    }
    // Shared by offer and answer so both write sdp before an optional mac, e.g.
    // {"type":"offer","sdp":"v=0\r\n"} when the mac is absent.
    void sdp_and_mac(const std::string& sdp, const std::optional<Hex>& mac) const {
        w.key("sdp");
        w.string(sdp);
        if (mac) {
            w.key("mac");
            write_hex_value(w, *mac);
        }
    }
    void operator()(const Message::Offer& m) const { sdp_and_mac(m.sdp, m.mac); }
    void operator()(const Message::Answer& m) const { sdp_and_mac(m.sdp, m.mac); }
    void operator()(const Message::View& m) const {
        w.key("width");
        w.unsigned_number(m.width);
        w.key("height");
        w.unsigned_number(m.height);
    }
    void operator()(const Message::State& m) const {
        w.key("state");
        w.string(word(m.state));
    }
    void operator()(const Message::Audio& m) const {
        w.key("audio");
        w.string(word(m.audio));
    }
    void operator()(const Message::VideoRegion& m) const {
        w.key("active");
        w.boolean(m.active);
        w.key("x");
        w.unsigned_number(m.x);
        w.key("y");
        w.unsigned_number(m.y);
        w.key("width");
        w.unsigned_number(m.width);
        w.key("height");
        w.unsigned_number(m.height);
    }
    void operator()(const Message::Heartbeat&) const {}
    void operator()(const Message::Bye&) const {}
    void operator()(const Message::Error& m) const {
        w.key("code");
        w.string(word(m.code));
        w.key("message");
        w.string(m.message);
    }
    void operator()(const Message::Unknown&) const {}
};

}  // namespace

// The type word is written before any field so it is always the first member; FieldWriter then
// adds the fields of whichever alternative message.kind holds.
std::string write_message(const Message& message) {
    JsonWriter w(128);
    w.begin_object();
    w.key("type");
    w.string(type_word(message));
    std::visit(FieldWriter{w}, message.kind);
    w.end_object();
    // Moves the finished text out of the writer, which is not used afterwards.
    return std::move(w).take();
}

}  // namespace protocol
