/*
 * Tests the framing layer: a four-byte big-endian length before each JSON body, a read limit of
 * 65536 body bytes that the writer does not apply, error texts and which I/O failures count as
 * disconnects, and a FrameDecoder that rebuilds frames from any chunking and stops for good after
 * its first error.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/frame.h"
#include "protocol/message_codec.h"

using namespace protocol;

namespace {

// Frames a raw body by hand, bypassing encode_frame, so tests can feed bodies the writer never
// produces, such as broken JSON or one sized exactly at the limit.
std::vector<uint8_t> framed(std::string_view body) {
    auto header = frame_header(static_cast<uint32_t>(body.size()));
    std::vector<uint8_t> out(header.size() + body.size());
    std::copy(header.begin(), header.end(), out.begin());
    std::copy(body.begin(), body.end(), out.begin() + static_cast<std::ptrdiff_t>(header.size()));
    return out;
}

}  // namespace

TEST(Frame, HeartbeatIsItsTwentyBytesBehindTheLength) {
    const std::vector<uint8_t> frame = encode_frame(Message::heartbeat());
    // {"type":"heartbeat"} is 20 bytes, so the header is 0,0,0,20; decode_body is given the body
    // only, hence the subspan(4) below.
    std::vector<uint8_t> expected{0, 0, 0, 20};
    for (char c : std::string_view(R"({"type":"heartbeat"})")) expected.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(frame, expected);
    auto back = decode_body(std::span(frame).subspan(4));
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->is<Message::Heartbeat>());
}

TEST(Frame, LengthIsBigEndian) {
    EXPECT_EQ(frame_header(0x01020304), (std::array<uint8_t, 4>{1, 2, 3, 4}));
    const std::array<uint8_t, 4> header{0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(frame_length(header), 0xffffffffu);
}

// The limit is inclusive: 65536 passes and 65537 is refused, and an oversized length is a protocol
// refusal, not a disconnect.
TEST(Frame, LengthLimit) {
    const std::pair<uint32_t, bool> cases[] = {
        {0, true}, {1, true}, {65535, true}, {65536, true}, {65537, false}, {0xffffffffu, false},
    };
    for (auto [length, accepted] : cases) {
        auto checked = check_frame_length(length);
        EXPECT_EQ(checked.has_value(), accepted) << length;
        if (!accepted) {
            EXPECT_EQ(to_string(checked.error()),
                      fmt::format("frame of {} bytes is over the 65536-byte limit", length));
            EXPECT_FALSE(is_disconnect(checked.error()));
        }
    }
}

// encode_frame does not check the limit: a 70000-byte sdp still gets a header stating its true
// length, even though a reader would refuse that frame.
TEST(Frame, WriterFramesLongBodiesUnchecked) {
    const Message long_offer = Message::Offer{std::string(70000, 'a'), std::nullopt};
    const std::vector<uint8_t> frame = encode_frame(long_offer);
    EXPECT_EQ(frame_length(std::span<const uint8_t, 4>(frame.data(), 4)), frame.size() - 4);
    EXPECT_GT(frame.size(), 65536u + 4);
}

TEST(Frame, BodyOfExactlyTheLimitIsRead) {
    const std::string prefix = R"({"type":"offer","sdp":")";
    // The prefix is 23 bytes, so 65536 - 23 - 2 = 65511 filler bytes plus the closing quote and
    // brace make the body exactly 65536.
    const std::string body = prefix + std::string(65536 - prefix.size() - 2, 's') + "\"}";
    ASSERT_EQ(body.size(), 65536u);
    FrameDecoder decoder;
    decoder.push(framed(body));
    auto item = decoder.next();
    ASSERT_TRUE(item.has_value());
    ASSERT_TRUE(item->has_value());
    EXPECT_EQ((*item)->get_if<Message::Offer>()->sdp.size(), 65536 - prefix.size() - 2);
}

TEST(Frame, EmptyBodyIsInvalid) {
    auto item = decode_body({});
    ASSERT_FALSE(item.has_value());
    EXPECT_TRUE(item.error().is<FrameError::Invalid>());
    EXPECT_TRUE(to_string(item.error()).starts_with("invalid message: ")) << to_string(item.error());
    EXPECT_FALSE(is_disconnect(item.error()));
}

// An I/O error renders as its own message only, while debug_string gives the variant name with its
// length.
TEST(Frame, ErrorTexts) {
    EXPECT_EQ(to_string(FrameError::io(base::IoError::make(base::IoErrorKind::UnexpectedEof, "early eof"))),
              "early eof");
    EXPECT_EQ(fmt::format("{}", FrameError::too_big(65537)), "frame of 65537 bytes is over the 65536-byte limit");
    EXPECT_EQ(to_string(FrameError::invalid(DecodeError{"missing field `height`"})),
              "invalid message: missing field `height`");
    EXPECT_EQ(debug_string(FrameError::too_big(70000)), "TooBig(70000)");
}

// Only unexpected EOF, reset, aborted and broken pipe count as the peer going away; an ECONNRESET
// built from errno lands in the same class.
TEST(Frame, DisconnectKinds) {
    using K = base::IoErrorKind;
    const std::pair<K, bool> cases[] = {
        {K::UnexpectedEof, true}, {K::ConnectionReset, true}, {K::ConnectionAborted, true}, {K::BrokenPipe, true},
        {K::TimedOut, false},     {K::Other, false},          {K::WouldBlock, false},       {K::NotFound, false},
        {K::ConnectionRefused, false},
    };
    for (auto [kind, expected] : cases) {
        EXPECT_EQ(is_disconnect(FrameError::io(base::IoError::make(kind, "x"))), expected) << base::kind_name(kind);
    }
    EXPECT_TRUE(is_disconnect(FrameError::io(base::IoError::from_errno(ECONNRESET))));
    EXPECT_FALSE(is_disconnect(FrameError::invalid(DecodeError{"x"})));
}

TEST(FrameDecoder, SplitsAStreamInAnyPiecesInOrder) {
    std::vector<uint8_t> stream = encode_frame(Message::View{1, 2});
    const auto second = encode_frame(Message::bye());
    stream.insert(stream.end(), second.begin(), second.end());
    // Pieces of 1, 3 and 7 bytes split headers and bodies at varied points; the last case pushes
    // the whole stream at once.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, stream.size()}) {
        FrameDecoder decoder;
        std::vector<Message> got;
        for (size_t at = 0; at < stream.size(); at += piece) {
            decoder.push(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
            // next() gives nothing until a whole frame is buffered, so after each push the loop
            // drains every complete frame.
            while (auto item = decoder.next()) {
                ASSERT_TRUE(item->has_value());
                got.push_back(std::move(**item));
            }
        }
        ASSERT_EQ(got.size(), 2u) << piece;
        EXPECT_EQ(got[0], Message(Message::View{1, 2}));
        EXPECT_EQ(got[1], Message::bye());
        EXPECT_EQ(decoder.buffered(), 0u);
    }
}

TEST(FrameDecoder, StopsAfterTheFirstError) {
    FrameDecoder decoder;
    // 0x00010001 is 65537, one over the limit; the valid bye queued after it must never come out,
    // since the decoder stays stopped.
    std::vector<uint8_t> stream{0x00, 0x01, 0x00, 0x01};  // 65537
    const auto after = encode_frame(Message::bye());
    stream.insert(stream.end(), after.begin(), after.end());
    decoder.push(stream);
    auto item = decoder.next();
    ASSERT_TRUE(item && !item->has_value());
    EXPECT_EQ(std::get<FrameError::TooBig>(item->error().kind).length, 65537u);
    EXPECT_FALSE(decoder.next().has_value());

    FrameDecoder invalid;
    // "{" is a complete frame whose JSON is broken, and that refusal halts the decoder as well.
    invalid.push(framed("{"));
    invalid.push(encode_frame(Message::bye()));
    auto bad = invalid.next();
    ASSERT_TRUE(bad && !bad->has_value());
    EXPECT_TRUE(bad->error().is<FrameError::Invalid>());
    EXPECT_FALSE(invalid.next().has_value());
}
