// Random damage to valid frames must never crash the reader: every outcome is
// a message or a refusal. Bounded by a count and a time budget so that the
// suite stays fast.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "protocol/frame.h"
#include "protocol/message_codec.h"

using namespace protocol;
using base::VideoCodec;

namespace {

// Seeds mix multi-byte UTF-8, optional members that are present, escaped text and a message
// without fields, so damage lands on varied syntax.
std::vector<Message> seeds() {
    return {
        Message::Hello{Version{1, 5}, "windows", "n\xC3\xA9", ClientKind::Mobile, {VideoCodec::H264, VideoCodec::Vp8},
                       true, Resume{Hex{1, 2}, Hex{3}}},
        Message::Pake{{Hex{0, 1, 2}}, {PakeReply{Hex{4}, Hex{5, 6}}}},
        Message::PakeOk{Hex{0xaa}, Hex{}, {VideoCodec::Vp8}, 2, true, 60},
        Message::PakeFail{PakeFailReason::LockedOut, 30},
        Message::Answer{"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n", Hex{9}},
        Message::VideoRegion{true, 1, 2, 3, 4},
        Message::Error{ErrorCode::UnexpectedMessage, "\"x\"\\\n"},
        Message::heartbeat(),
    };
}

}  // namespace

TEST(FrameMutation, ByteFlipsNeverCrashTheReader) {
    // A fixed seed repeats the same damage on each run, but the time budget may stop earlier on a
    // slow machine, so the number of rounds can vary.
    std::mt19937 rng(20261213);
    const auto budget_end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    const std::vector<Message> messages = seeds();
    int decoded = 0;
    int refused = 0;
    for (int round = 0; round < 20000 && std::chrono::steady_clock::now() < budget_end; ++round) {
        std::vector<uint8_t> frame = encode_frame(messages[round % messages.size()]);
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; ++i) {
            const size_t at = rng() % frame.size();
            // One of four edits: flip one bit, overwrite a byte, delete a byte, or insert a byte
            // picked from the string literal in the last case; edits may hit the length header as
            // well as the body.
            switch (rng() % 4) {
                case 0: frame[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
                case 1: frame[at] = static_cast<uint8_t>(rng()); break;
                case 2: frame.erase(frame.begin() + static_cast<std::ptrdiff_t>(at)); break;
                default:
                    frame.insert(frame.begin() + static_cast<std::ptrdiff_t>(at),
                                 static_cast<uint8_t>("{}[]\",:0\\\x00\xff"[rng() % 12]));
            }
            // Deleting the only byte would leave the frame empty, and the next rng() %
            // frame.size() would then divide by zero.
            if (frame.empty()) frame.push_back(0);
        }
        FrameDecoder decoder;
        decoder.push(frame);
        // A damaged header may claim more bytes than remain, so a round can yield nothing; after a
        // refusal the decoder yields nothing more.
        while (auto item = decoder.next()) {
            if (item->has_value()) {
                ++decoded;
                // Whatever was read writes out again and reads back the same.
                const std::string again = write_message(**item);
                auto back = decode_message(again);
                ASSERT_TRUE(back.has_value()) << again;
                EXPECT_EQ(*back, **item);
                (void)debug_string(**item);
            } else {
                ++refused;
                EXPECT_FALSE(to_string(item->error()).empty());
            }
        }
    }
    // Only checks that some round produced an outcome; the real checks are the assertions inside
    // the loop.
    EXPECT_GT(decoded + refused, 0);
}
