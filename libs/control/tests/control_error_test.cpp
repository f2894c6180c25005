/*
 * Checks the user-facing text of every ControlError variant, under both to_string and fmt
 * formatting. It also checks how reply_error turns room replies that the client did not want into
 * those errors, and how debug_string shows them. Each table row pairs an input with its exact
 * expected text. PrintTo names each parameterized case from the debug form.
 */
#include "control/control_error.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "test_support.h"

namespace control {
namespace {

using base::VideoCodec;
using E = ControlError;
using M = protocol::Message;

struct TextCase {
    ControlError error;
    std::string text;
};

// listing_name turns the debug string into the case's name in the gtest listing, so a failure
// points at the variant, not at a byte dump.
void PrintTo(const TextCase& c, std::ostream* os) { *os << testing_support::listing_name(debug_string(c.error)); }

class ControlErrorText : public testing::TestWithParam<TextCase> {};

TEST_P(ControlErrorText, DisplaysTheUsersText) {
    EXPECT_EQ(to_string(GetParam().error), GetParam().text);
    // Checking fmt as well as to_string requires the formatter and to_string to produce the same
    // text.
    EXPECT_EQ(fmt::format("{}", GetParam().error), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    EveryVariant, ControlErrorText,
    testing::Values(
        TextCase{E{E::Unreachable{base::IoError::make(base::IoErrorKind::BrokenPipe, "broken pipe")}},
                 "can't reach the room: broken pipe"},
        TextCase{E{E::Unreachable{base::IoError::from_errno(ECONNREFUSED)}},
                 "can't reach the room: Connection refused (os error 111)"},
        TextCase{E{E::Unreachable{base::IoError::make(base::IoErrorKind::NotFound, "no address for the room")}},
                 "can't reach the room: no address for the room"},
        TextCase{E{E::TlsFailed{"tls handshake eof"}}, "secure connection failed: tls handshake eof"},
        TextCase{E{E::InUse{}}, "the room is in use by another presenter"},
        TextCase{E{E::BadCode{}}, "wrong code"},
        TextCase{E{E::BadCode{30}}, "wrong code; too many tries, wait 30 s"},
        TextCase{E{E::BadCode{0}}, "wrong code; too many tries, wait 0 s"},
        TextCase{E{E::TooManyTries{60}}, "too many wrong codes; try again in 60 s"},
        TextCase{E{E::Refused{"closed for cleaning", protocol::ErrorCode::Timeout}}, "refused: closed for cleaning"},
        TextCase{E{E::Unproven{}},
                 "the room couldn't prove it's the one showing this code; the connection may be intercepted"},
        TextCase{E{E::NoCommonFormat{{VideoCodec::Vp8}, {VideoCodec::H264}}},
                 "no video format in common: this computer can send vp8, and the room can show h264 (update the "
                 "room server)"},
        TextCase{E{E::NoCommonFormat{{VideoCodec::H264, VideoCodec::Vp8}, {}}},
                 "no video format in common: this computer can send h264, vp8, and the room can show none (update "
                 "the room server)"},
        TextCase{E{E::Protocol{"unexpected Heartbeat"}}, "protocol error: unexpected Heartbeat"},
        TextCase{E{E::NoAnswer{}}, "the room didn't answer in time"}));

struct ReplyCase {
    M message;
    std::string text;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << testing_support::listing_name(protocol::debug_string(c.message));
}

class ReplyError : public testing::TestWithParam<ReplyCase> {};

// reply_error maps any message that is not the expected success reply to a ControlError; this row
// table covers the refusal kinds and several unrelated messages.
TEST_P(ReplyError, MapsUnwantedReplies) { EXPECT_EQ(to_string(reply_error(GetParam().message)), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyError,
    testing::Values(
        ReplyCase{M::Busy{}, "the room is in use by another presenter"},
        ReplyCase{M::PakeFail{protocol::PakeFailReason::WrongCode, std::nullopt}, "wrong code"},
        ReplyCase{M::PakeFail{protocol::PakeFailReason::WrongCode, 30}, "wrong code; too many tries, wait 30 s"},
        ReplyCase{M::PakeFail{protocol::PakeFailReason::LockedOut, std::nullopt},
                  "too many wrong codes; try again in 60 s"},
        ReplyCase{M::PakeFail{protocol::PakeFailReason::LockedOut, 5}, "too many wrong codes; try again in 5 s"},
        ReplyCase{M::Error{protocol::ErrorCode::NoCommonCodec, "no"}, "refused: no"},
        ReplyCase{M::Heartbeat{}, "protocol error: unexpected Heartbeat"},
        ReplyCase{M::Bye{}, "protocol error: unexpected Bye"},
        ReplyCase{M::Unknown{}, "protocol error: unexpected Unknown"},
        ReplyCase{M::View{1920, 1080}, "protocol error: unexpected View { width: 1920, height: 1080 }"},
        ReplyCase{M::PakeOk{protocol::Hex{0x0a, 0xff}, {}, {VideoCodec::Vp8}, 1, false, std::nullopt},
                  "protocol error: unexpected PakeOk { mac: Hex(0aff), token: Hex(), video_codecs: [Vp8], "
                  "video_tracks: 1, audio: false, resume_secs: None }"}));

// reply_error keeps the room's ErrorCode on Refused even though the user text drops it; the debug
// form is where that code shows.
TEST(ControlError, RefusedKeepsTheRoomsCodeAndDebugShowsIt) {
    ControlError error = reply_error(M::Error{protocol::ErrorCode::Timeout, "slow"});
    ASSERT_TRUE(error.is<E::Refused>());
    EXPECT_EQ(error.get_if<E::Refused>()->code, protocol::ErrorCode::Timeout);
    EXPECT_EQ(debug_string(error), "Refused { message: \"slow\", code: Timeout }");
    EXPECT_EQ(debug_string(broken_pipe()), "Unreachable(Custom { kind: BrokenPipe, error: \"broken pipe\" })");
    EXPECT_EQ(debug_string(E{E::BadCode{}}), "BadCode { wait: None }");
}

}  // namespace
}  // namespace control
