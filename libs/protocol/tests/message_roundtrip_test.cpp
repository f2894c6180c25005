/*
 * A catalogue pairs each message with its exact compact JSON and its debug rendering; one test
 * writes, reads back and renders every entry against these, and another matches type_word with the
 * variant index. Further tests fix the writer's JSON escaping, its replacement of invalid UTF-8,
 * the length of the heartbeat text and how debug_quote escapes text.
 */
#include <gtest/gtest.h>

#include "protocol/message_codec.h"

using namespace protocol;
using base::VideoCodec;

namespace {

// json is the exact text write_message must produce and decode_message must accept; debug is the
// exact debug_string rendering.
struct Case {
    Message message;
    std::string json;
    std::string debug;
};

// Holds at least one entry for each of the 16 type words, with optional members both present and
// absent, and extremes such as u64 max in retry_after_secs and u32 max in y.
std::vector<Case> catalogue() {
    // This hello has resumes false and no resume, so its JSON leaves both out; resuming carries
    // both and shows that an empty codec list is still written as [].
    Message::Hello hello{Version{1, 5}, "windows", "desk-7", ClientKind::Desktop, {VideoCodec::H264, VideoCodec::Vp8},
                         false, std::nullopt};
    Message::Hello resuming{Version{1, 5}, "windows", "m", ClientKind::Mobile, {}, true, Resume{Hex{0x01}, Hex{0xab}}};
    return {
        {hello,
         R"({"type":"hello","version":{"major":1,"minor":5},"client_os":"windows","client_name":"desk-7","client_kind":"desktop","video_codecs":["h264","vp8"]})",
         R"(Hello { version: Version { major: 1, minor: 5 }, client_os: "windows", client_name: "desk-7", client_kind: Desktop, video_codecs: [H264, Vp8], resumes: false, resume: None })"},
        {resuming,
         R"({"type":"hello","version":{"major":1,"minor":5},"client_os":"windows","client_name":"m","client_kind":"mobile","video_codecs":[],"resumes":true,"resume":{"session":"01","mac":"ab"}})",
         R"(Hello { version: Version { major: 1, minor: 5 }, client_os: "windows", client_name: "m", client_kind: Mobile, video_codecs: [], resumes: true, resume: Some(Resume { session: Hex(01), mac: Hex(ab) }) })"},
        {Message::Busy{}, R"({"type":"busy"})", "Busy"},
        {Message::Pake{}, R"({"type":"pake"})", "Pake { candidates: [], replies: [] }"},
        {Message::Pake{{Hex{0x00, 0x10}}, {PakeReply{Hex{0xff}, Hex{}}}},
         R"({"type":"pake","candidates":["0010"],"replies":[{"packet":"ff","mac":""}]})",
         "Pake { candidates: [Hex(0010)], replies: [PakeReply { packet: Hex(ff), mac: Hex() }] }"},
        {Message::PakeOk{Hex{0x0a, 0xff}, Hex{}, {VideoCodec::Vp8}, 1, false, std::nullopt},
         R"({"type":"pake_ok","mac":"0aff","token":"","video_codecs":["vp8"],"video_tracks":1,"audio":false})",
         "PakeOk { mac: Hex(0aff), token: Hex(), video_codecs: [Vp8], video_tracks: 1, audio: false, resume_secs: None }"},
        {Message::PakeOk{Hex{}, Hex{0x77}, {}, 2, true, 600},
         R"({"type":"pake_ok","mac":"","token":"77","video_codecs":[],"video_tracks":2,"audio":true,"resume_secs":600})",
         "PakeOk { mac: Hex(), token: Hex(77), video_codecs: [], video_tracks: 2, audio: true, resume_secs: Some(600) }"},
        {Message::ResumeOk{Hex{0x12}}, R"({"type":"resume_ok","mac":"12"})", "ResumeOk { mac: Hex(12) }"},
        {Message::PakeFail{PakeFailReason::WrongCode, std::nullopt}, R"({"type":"pake_fail","reason":"wrong_code"})",
         "PakeFail { reason: WrongCode, retry_after_secs: None }"},
        {Message::PakeFail{PakeFailReason::LockedOut, 18446744073709551615ULL},
         R"({"type":"pake_fail","reason":"locked_out","retry_after_secs":18446744073709551615})",
         "PakeFail { reason: LockedOut, retry_after_secs: Some(18446744073709551615) }"},
        {Message::Offer{"v=0\r\n", std::nullopt}, R"({"type":"offer","sdp":"v=0\r\n"})",
         R"(Offer { sdp: "v=0\r\n", mac: None })"},
        {Message::Answer{"a", Hex{0xbe, 0xef}}, R"({"type":"answer","sdp":"a","mac":"beef"})",
         R"(Answer { sdp: "a", mac: Some(Hex(beef)) })"},
        {Message::View{1920, 1080}, R"({"type":"view","width":1920,"height":1080})",
         "View { width: 1920, height: 1080 }"},
        {Message::State{SharingState::NotSharing}, R"({"type":"state","state":"not_sharing"})",
         "State { state: NotSharing }"},
        {Message::Audio{AudioState::Off}, R"({"type":"audio","audio":"off"})", "Audio { audio: Off }"},
        {Message::VideoRegion{true, 0, 4294967295u, 640, 360},
         R"({"type":"video_region","active":true,"x":0,"y":4294967295,"width":640,"height":360})",
         "VideoRegion { active: true, x: 0, y: 4294967295, width: 640, height: 360 }"},
        {Message::Heartbeat{}, R"({"type":"heartbeat"})", "Heartbeat"},
        {Message::Bye{}, R"({"type":"bye"})", "Bye"},
        {Message::Error{ErrorCode::NoCommonCodec, "no \"codec\""},
         R"({"type":"error","code":"no_common_codec","message":"no \"codec\""})",
         R"(Error { code: NoCommonCodec, message: "no \"codec\"" })"},
        {Message::Unknown{}, R"({"type":"unknown"})", "Unknown"},
    };
}

}  // namespace

TEST(MessageCatalogue, EachKindWritesReadsBackAndRendersExactly) {
    for (const Case& c : catalogue()) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(write_message(c.message), c.json);
        auto back = decode_message(c.json);
        ASSERT_TRUE(back.has_value()) << back.error().text;
        EXPECT_EQ(*back, c.message);
        EXPECT_EQ(debug_string(c.message), c.debug);
    }
}

TEST(MessageCatalogue, EveryKindHasItsTypeWord) {
    const char* words[] = {"hello", "busy",  "pake",  "pake_ok",      "resume_ok", "pake_fail", "offer", "answer",
                           "view",  "state", "audio", "video_region", "heartbeat", "bye",       "error", "unknown"};
    // words is indexed by kind.index(), so it must list the type words in the order of the
    // alternatives of message.kind.
    for (const Case& c : catalogue()) EXPECT_EQ(type_word(c.message), words[c.message.kind.index()]);
}

TEST(MessageWriter, EscapesTextAsJson) {
    const Message m = Message::Error{ErrorCode::Other, std::string("q\"b\\n\nc\x01 \xC3\xA9/\x7f\b\f\t\r\x1f", 18)};
    EXPECT_EQ(write_message(m),
              "{\"type\":\"error\",\"code\":\"other\",\"message\":\"q\\\"b\\\\n\\nc\\u0001 \xC3\xA9/\x7f\\b\\f\\t\\r\\u001f\"}");
}

TEST(MessageWriter, InvalidUtf8IsWrittenAsReplacementCharacter) {
    // The literal is split so that \xff does not take the b as another hex digit; the lone 0xff
    // and the truncated 0xC3 at the end each become U+FFFD (EF BF BD), and the result reads back.
    const Message m = Message::Offer{std::string("a\xff" "b\xC3", 4), std::nullopt};
    const std::string json = write_message(m);
    EXPECT_EQ(json, "{\"type\":\"offer\",\"sdp\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"}");
    EXPECT_TRUE(decode_message(json).has_value());
}

TEST(MessageWriter, ConstantMessages) {
    EXPECT_EQ(write_message(Message::heartbeat()), R"({"type":"heartbeat"})");
    // 20 bytes is the length the frame test expects behind a heartbeat's header.
    EXPECT_EQ(write_message(Message::heartbeat()).size(), 20u);
    EXPECT_EQ(write_message(Message::bye()), R"({"type":"bye"})");
}

TEST(MessageDebug, QuotesTextLikeTheRendering) {
    EXPECT_EQ(debug_quote(std::string("a\"\\\t\r\n\0z", 8)), R"("a\"\\\t\r\n\0z")");
    EXPECT_EQ(debug_quote("\x01\x7f"), R"("\u{1}\u{7f}")");
    EXPECT_EQ(debug_quote("\xC3\xA9 \xE2\x80\x8B"), "\"\xC3\xA9 \\u{200b}\"");
    EXPECT_EQ(debug_quote("'"), "\"'\"");
}
