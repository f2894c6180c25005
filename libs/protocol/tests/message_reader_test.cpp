/*
 * Pins down decode_message: bodies that are accepted, with the message each becomes; bodies that
 * are refused, with their exact error text; malformed JSON, where mostly only the presence of a
 * text is checked; and the nesting limit. Besides the object form, a body may be an array that
 * starts with the type word and lists the fields by position.
 */
#include <gtest/gtest.h>

#include "protocol/message_codec.h"

using namespace protocol;
using base::VideoCodec;

namespace {

// Records a failure without stopping the test and falls back to a default Message, so the caller's
// comparison against the expected message still runs.
Message read_ok(const std::string& body) {
    auto m = decode_message(body);
    EXPECT_TRUE(m.has_value()) << body << " -> " << (m ? "" : m.error().text);
    return m.value_or(Message{});
}

}  // namespace

// Members may come in any order and trailing whitespace is allowed; type words are case-sensitive,
// and a word outside the known set, like "HELLO" or "ping", reads as Unknown without its other
// members being checked. Unknown members are skipped whatever their type and may repeat, as the
// doubled "sdp" in a bye shows; escapes in keys are decoded before matching.
TEST(MessageReader, AcceptsTheseBodies) {
    // Absent fields take defaults: video_codecs [Vp8], video_tracks 1, audio false, client_kind
    // Desktop, region coordinates 0, and null reads as an absent optional. A codec list keeps only
    // known names, ignoring case and dropping repeats, so ["H264","vp9","VP8","h264"] gives [H264,
    // Vp8]. Version may be an object with extra members or a two-element array; an enum value may
    // be a word or a one-member object holding null or {}.
    const std::pair<std::string, Message> cases[] = {
        {R"({"width":1,"height":2,"type":"view"})", Message::View{1, 2}},
        {"{\"type\":\"heartbeat\"}\n \t\r", Message::Heartbeat{}},
        {R"({"type":"HELLO","version":5})", Message::Unknown{}},
        {R"({"ty\u0070e":"by\u0065"})", Message::Bye{}},
        {R"({"type":"unknown","x":[1,{"y":null}]})", Message::Unknown{}},
        {R"({"type":"ping"})", Message::Unknown{}},
        {R"({"type":"bye","sdp":5,"nested":{"a":[{},{}]},"sdp":true})", Message::Bye{}},
        {R"({"type":"pake_ok","mac":"","token":""})",
         Message::PakeOk{Hex{}, Hex{}, {VideoCodec::Vp8}, 1, false, std::nullopt}},
        {R"({"type":"pake_ok","mac":"","token":"","video_codecs":[]})",
         Message::PakeOk{Hex{}, Hex{}, {}, 1, false, std::nullopt}},
        {R"({"type":"pake_ok","mac":"","token":"","video_codecs":["H264","vp9","VP8","h264"]})",
         Message::PakeOk{Hex{}, Hex{}, {VideoCodec::H264, VideoCodec::Vp8}, 1, false, std::nullopt}},
        {R"({"type":"pake_ok","mac":"","token":"","resume_secs":null})",
         Message::PakeOk{Hex{}, Hex{}, {VideoCodec::Vp8}, 1, false, std::nullopt}},
        {R"({"type":"video_region","active":false})", Message::VideoRegion{false, 0, 0, 0, 0}},
        {R"({"type":"offer","sdp":"x","mac":null})", Message::Offer{"x", std::nullopt}},
        {R"({"type":"hello","version":{"minor":5,"major":1,"patch":3},"client_os":"w","client_name":"n"})",
         Message::Hello{Version{1, 5}, "w", "n", ClientKind::Desktop, {VideoCodec::Vp8}, false, std::nullopt}},
        {R"({"type":"hello","version":[1,5],"client_os":"w","client_name":"n","resume":["aa","bb"]})",
         Message::Hello{Version{1, 5}, "w", "n", ClientKind::Desktop, {VideoCodec::Vp8}, false, Resume{Hex{0xaa}, Hex{0xbb}}}},
        {R"({"type":"state","state":{"paused":null}})", Message::State{SharingState::Paused}},
        {R"({"type":"audio","audio":{"on":{}}})", Message::Audio{AudioState::On}},
        {R"(["view",1920,1080])", Message::View{1920, 1080}},
        {R"(["bye"])", Message::Bye{}},
        {R"(["pake_fail","locked_out"])", Message::PakeFail{PakeFailReason::LockedOut, std::nullopt}},
        {R"(["video_region",true,1])", Message::VideoRegion{true, 1, 0, 0, 0}},
        {R"({"type":"pake","replies":[["01","02"]]})", Message::Pake{{}, {PakeReply{Hex{0x01}, Hex{0x02}}}}},
        {R"({"type":"view","width":-0,"height":0})", Message::View{0, 0}},
        {R"({"type":"error","code":"timeout","message":"\u00e9\ud83d\ude00"})",
         Message::Error{ErrorCode::Timeout, "\xC3\xA9\xF0\x9F\x98\x80"}},
    };
    // In the array form, trailing fields that have defaults may be dropped, as
    // ["video_region",true,1] shows; the surrogate pair must become one four-byte UTF-8 sequence
    // and -0 must read as 0.
    for (const auto& [body, expected] : cases) EXPECT_EQ(read_ok(body), expected) << body;
}

// Integers are range-checked per field width (u16, u32, u64) and floats are refused even when
// whole, as 1.0 and 1e3 are; a number past 64 bits is reported as a type error rather than a value
// error.
TEST(MessageReader, RefusesTheseBodiesWithTheirTexts) {
    // Hex text must be lowercase and of even length, and parity is judged first, so "zzz" reports
    // odd-length rather than invalid hex. The one-member enum form needs exactly one member whose
    // value is null or {}. In the array form the reported length counts the elements after the
    // type word, so ["bye",1] has length 1 against 0 expected.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"type":"view","width":1})", "missing field `height`"},
        {R"({"type":"view","width":1,"width":2,"height":3})", "duplicate field `width`"},
        {R"({"type":"view","type":"view","width":1,"height":2})", "duplicate field `type`"},
        {R"({"width":1,"height":2})", "missing field `type`"},
        {R"({"type":5})", "invalid type: integer `5`, expected a message type word"},
        {R"({"type":"view","width":-1,"height":2})", "invalid value: integer `-1`, expected u32"},
        {R"({"type":"view","width":4294967296,"height":2})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"view","width":1.0,"height":2})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"type":"view","width":1e3,"height":2})", "invalid type: floating point `1e3`, expected u32"},
        {R"({"type":"view","width":"1","height":2})", "invalid type: string \"1\", expected u32"},
        {R"({"type":"pake_fail","reason":"wrong_code","retry_after_secs":18446744073709551616})",
         "invalid type: integer `18446744073709551616` beyond 64 bits, expected u64"},
        {R"({"type":"pake_fail","reason":"wrong_code","retry_after_secs":-9223372036854775808})",
         "invalid value: integer `-9223372036854775808`, expected u64"},
        {R"({"type":"hello","version":{"major":65536,"minor":0},"client_os":"","client_name":""})",
         "invalid value: integer `65536`, expected u16"},
        {R"({"type":"pake_ok","mac":"","token":"","video_tracks":null})", "invalid type: null, expected u32"},
        {R"({"type":"pake_ok","mac":"","token":"","video_codecs":["vp8",8]})",
         "invalid type: integer `8`, expected a string"},
        {R"({"type":"pake_ok","mac":"","token":"","video_codecs":null})", "invalid type: null, expected an array"},
        {R"({"type":"video_region","x":1})", "missing field `active`"},
        {R"({"type":"video_region","active":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"type":"resume_ok","mac":"0A"})", "invalid hex"},
        {R"({"type":"resume_ok","mac":"abc"})", "odd-length hex"},
        {R"({"type":"resume_ok","mac":"zzz"})", "odd-length hex"},
        {R"({"type":"resume_ok","mac":12})", "invalid type: integer `12`, expected a hex string"},
        {R"({"type":"hello","version":[1,5],"client_os":"w","client_name":"n","client_kind":"Desktop"})",
         "unknown variant `Desktop`, expected one of `desktop`, `mobile`, `browser`"},
        {R"({"type":"audio","audio":"ON"})", "unknown variant `ON`, expected `on` or `off`"},
        {R"({"type":"audio","audio":{}})",
         "invalid value: object with 0 members, expected an object with one member"},
        {R"({"type":"audio","audio":{"on":null,"off":null}})",
         "invalid value: object with 2 members, expected an object with one member"},
        {R"({"type":"audio","audio":{"on":1}})", "invalid type: integer `1`, expected unit variant"},
        {R"({"type":"state","state":null})", "invalid type: null, expected a string"},
        {R"({"type":"error","code":"other"})", "missing field `message`"},
        {R"({"type":"pake","candidates":["00","0g"]})", "invalid hex"},
        {R"({"type":"pake","replies":[{"packet":"00"}]})", "missing field `mac`"},
        {R"({"type":"pake","replies":["00"]})", "invalid type: string \"00\", expected a PakeReply object"},
        {R"({"type":"hello","version":[1],"client_os":"","client_name":""})",
         "invalid length 1, expected Version with 2 elements"},
        {R"(["view",1920])", "invalid length 1, expected view with 2 elements"},
        {R"(["view",1,2,3])", "invalid length 3, expected view with 2 elements"},
        {R"(["bye",1])", "invalid length 1, expected bye with 0 elements"},
        {R"([])", "missing field `type`"},
        {R"([5])", "invalid type: integer `5`, expected a message type word"},
        {R"("bye")", "invalid type: string \"bye\", expected a message object"},
        {R"(null)", "invalid type: null, expected a message object"},
    };
    // Unlike read_ok, a body that is wrongly accepted stops the test at once, since there would be
    // no error text to compare.
    for (const auto& [body, text] : cases) {
        auto m = decode_message(body);
        ASSERT_FALSE(m.has_value()) << body;
        EXPECT_EQ(m.error().text, text) << body;
    }
}

// Covers trailing data, a missing colon, a trailing comma, raw control and NUL bytes, invalid
// UTF-8, an unknown escape, a lone surrogate escape, a leading zero, a bare decimal point, a
// byte-order mark and single quotes; each must be refused with some text.
TEST(MessageReader, MalformedJsonFailsWithTheParsersText) {
    const std::string cases[] = {
        "",
        "{",
        R"({"type":"bye"}x)",
        R"({"type":"bye"} {})",
        R"({"type" "bye"})",
        R"({"type":"bye",})",
        "{\"type\":\"b\x01ye\"}",
        std::string("{\"type\":\"b\0ye\"}", 16),
        std::string("{\"type\":\0\"bye\"}", 16),
        "{\"type\":\"bye\xff\"}",
        R"({"type":"bye\q"})",
        R"({"type":"bye\ud800"})",
        R"({"type":"view","width":01,"height":1})",
        R"({"type":"view","width":1.,"height":1})",
        "\xEF\xBB\xBF{\"type\":\"bye\"}",
        R"({'type':'bye'})",
        std::string("{\"type\":\"bye\"}\0", 15),
    };
    for (const std::string& body : cases) {
        auto m = decode_message(body);
        ASSERT_FALSE(m.has_value()) << body;
        EXPECT_FALSE(m.error().text.empty());
    }
    // {"type":"bye"} is 14 bytes, so column 15 is the first byte after the message, whether that
    // is an x or a NUL.
    EXPECT_EQ(decode_message(R"({"type":"bye"}x)").error().text, "trailing characters at line 1, column 15");
    EXPECT_EQ(decode_message(std::string("{\"type\":\"bye\"}\0", 15)).error().text,
              "trailing characters at line 1, column 15");
    // The NUL is the 11th byte, inside the string, and a raw NUL there is refused rather than read
    // as text.
    EXPECT_EQ(decode_message(std::string("{\"type\":\"b\0ye\"}", 16)).error().text,
              "invalid NUL byte at line 1, column 11");
}

// nested(levels) yields the message object plus levels - 1 containers under "ignored", so 127
// means 127 levels in all; the limit holds even for members that are otherwise skipped, for arrays
// and objects alike.
TEST(MessageReader, NestingIsLimitedTo127Levels) {
    const auto nested = [](int levels, bool objects) {
        // The message's own object is level 1; the rest hang under an ignored member.
        std::string inner;
        for (int i = 1; i < levels; ++i) inner += objects ? "{\"a\":" : "[";
        inner += "0";
        for (int i = 1; i < levels; ++i) inner += objects ? "}" : "]";
        return R"({"type":"bye","ignored":)" + inner + "}";
    };
    for (bool objects : {false, true}) {
        EXPECT_TRUE(decode_message(nested(127, objects)).has_value());
        auto too_deep = decode_message(nested(128, objects));
        ASSERT_FALSE(too_deep.has_value());
        EXPECT_EQ(too_deep.error().text, "recursion limit exceeded");
    }
}
