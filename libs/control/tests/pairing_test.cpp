/*
 * Tests the client side of pairing against the room's own candidate code from
 * server/room_pairing.h. The room makes one candidate per code and sends its packets;
 * answer_candidates produces a reply and a pending entry for each candidate, and the room accepts
 * only a reply made with the matching code and binding. confirmed_key then consumes the attempt
 * and, given the room's MAC, yields the shared session key. Error tests cover candidate counts,
 * bad packets, random failure and MAC lengths.
 */
#include "control/pairing.h"

#include <gtest/gtest.h>

#include "server/room_pairing.h"

namespace control {
namespace {

using protocol::Hex;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct RoomSide {
    std::vector<server::RoomCandidate> candidates;
    std::vector<Hex> packets;
};

RoomSide room_candidates(const std::vector<std::string>& codes, const Key& binding) {
    platform::random::SystemRandom random;
    RoomSide room;
    for (const auto& code : codes) {
        // The candidate is dereferenced without checking, so a failed candidate would stop the
        // test.
        auto c = server::make_candidate(bytes_of(code), binding, random);
        // Packets are copied into Hex values because answer_candidates takes the room's packets in
        // that form.
        room.packets.emplace_back(std::vector<std::uint8_t>(c->packet.begin(), c->packet.end()));
        room.candidates.push_back(*c);
    }
    return room;
}

Key binding_of(std::uint8_t fill) {
    Key b{};
    b.fill(fill);
    return b;
}

class Pairing : public testing::Test {
protected:
    platform::random::SystemRandom random;
    Key binding = binding_of(5);
};

TEST_F(Pairing, FourCandidatesGiveFourRepliesAndTheRoomsCandidateConfirms) {
    RoomSide room = room_candidates({"111111", "222222", "333333", "482913"}, binding);
    std::string password = "482913";
    auto attempt = answer_candidates(room.packets, bytes_of(password), binding, random);
    ASSERT_TRUE(attempt);
    ASSERT_EQ(attempt->replies.size(), 4u);
    ASSERT_EQ(attempt->entries.size(), 4u);
    // Only the fourth candidate was made with the client's code, so the first three replies must
    // all fail the room's check.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(server::check_reply(room.candidates[i], attempt->replies[i]));
    auto proof = server::check_reply(room.candidates[3], attempt->replies[3]);
    ASSERT_TRUE(proof);
    // The client's expected room MAC for the matching entry must equal the MAC the room proves,
    // which is what lets confirmed_key select it.
    EXPECT_EQ(attempt->entries[3].room_mac, proof->room_mac);
    auto key = confirmed_key(std::move(*attempt), proof->room_mac);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, proof->session_key);
}

TEST_F(Pairing, WrongCodeOrOtherTlsSessionConfirmsNothing) {
    RoomSide room = room_candidates({"482913"}, binding);
    std::string wrong = "482914";
    auto attempt = answer_candidates(room.packets, bytes_of(wrong), binding, random);
    ASSERT_TRUE(attempt);
    EXPECT_FALSE(server::check_reply(room.candidates[0], attempt->replies[0]));

    std::string right = "482913";
    // The right code with a different binding stands for a different TLS session, and the room
    // must still reject it.
    auto other_session = answer_candidates(room.packets, bytes_of(right), binding_of(6), random);
    ASSERT_TRUE(other_session);
    EXPECT_FALSE(server::check_reply(room.candidates[0], other_session->replies[0]));
}

TEST_F(Pairing, CandidateCountOutsideOneToFourIsRefused) {
    RoomSide five = room_candidates({"1", "2", "3", "4", "5"}, binding);
    // The count is refused before the password is used, so an empty password is enough for both
    // the five-candidate and zero-candidate cases.
    EXPECT_EQ(answer_candidates(five.packets, {}, binding, random).error(), PairingError::WrongCandidateCount);
    EXPECT_EQ(answer_candidates({}, {}, binding, random).error(), PairingError::WrongCandidateCount);
}

TEST_F(Pairing, OneBadCandidateFailsTheWholeAnswer) {
    RoomSide room = room_candidates({"1", "2"}, binding);
    std::vector<std::vector<std::uint8_t>> bad_seconds;
    // A good packet here is 48 bytes; the bad variants keep its first 16 bytes and alter its
    // length or the rest.
    auto good = room.packets[1].bytes;
    bad_seconds.push_back(std::vector<std::uint8_t>(good.begin(), good.end() - 1));  // 47 bytes
    auto longer = good;
    longer.push_back(0);
    bad_seconds.push_back(longer);  // 49 bytes
    auto identity = good;
    // Zeroing everything after the first 16 bytes gives the identity encoding.
    for (std::size_t i = 16; i < identity.size(); ++i) identity[i] = 0;
    bad_seconds.push_back(identity);
    auto non_canonical = good;
    // All 0xff after the first 16 bytes gives a non-canonical encoding.
    for (std::size_t i = 16; i < non_canonical.size(); ++i) non_canonical[i] = 0xff;
    bad_seconds.push_back(non_canonical);
    for (const auto& bad : bad_seconds) {
        // The first packet is always good, so the error shows that a single bad candidate fails
        // the whole answer.
        std::vector<Hex> packets{room.packets[0], Hex(bad)};
        auto attempt = answer_candidates(packets, {}, binding, random);
        ASSERT_FALSE(attempt);
        EXPECT_EQ(attempt.error(), PairingError::InvalidPacket);
        EXPECT_EQ(to_string(attempt.error()), "invalid pairing packet");
    }
}

TEST_F(Pairing, FailingRandomSourceIsReported) {
    RoomSide room = room_candidates({"1"}, binding);
    platform::random::FailingRandom failing;
    auto attempt = answer_candidates(room.packets, {}, binding, failing);
    ASSERT_FALSE(attempt);
    EXPECT_EQ(attempt.error(), PairingError::RandomFailed);
    EXPECT_EQ(to_string(attempt.error()), "random number generator failed");
    EXPECT_EQ(to_string(PairingError::WrongCandidateCount), "wrong number of pairing candidates");
}

TEST_F(Pairing, FreshScalarsEveryTime) {
    RoomSide room = room_candidates({"1"}, binding);
    auto a = answer_candidates(room.packets, {}, binding, random);
    auto b = answer_candidates(room.packets, {}, binding, random);
    // Two answers to the same packet differ, showing that each call draws new scalars from the
    // random source.
    EXPECT_NE(a->replies[0].packet, b->replies[0].packet);
}

TEST_F(Pairing, MacOfWrongLengthNeverMatches) {
    RoomSide room = room_candidates({"9"}, binding);
    std::string code = "9";
    // confirmed_key consumes its attempt, so each check below needs a fresh attempt from make.
    auto make = [&] { return *answer_candidates(room.packets, bytes_of(code), binding, random); };
    PairingAttempt attempt = make();
    Key mac = attempt.entries[0].room_mac;
    std::vector<std::uint8_t> shorter(mac.begin(), mac.end() - 1);
    std::vector<std::uint8_t> longer(mac.begin(), mac.end());
    longer.push_back(0);
    // A MAC one byte short of the right one must not match as a prefix.
    EXPECT_FALSE(confirmed_key(std::move(attempt), shorter));
    PairingAttempt again = make();
    Key mac2 = again.entries[0].room_mac;
    std::vector<std::uint8_t> longer2(mac2.begin(), mac2.end());
    longer2.push_back(0);
    // A correct MAC with one extra byte appended is also refused, so lengths must be equal
    // exactly.
    EXPECT_FALSE(confirmed_key(std::move(again), longer2));
    PairingAttempt third = make();
    Key right = third.entries[0].room_mac;
    EXPECT_TRUE(confirmed_key(std::move(third), right));
}

}  // namespace
}  // namespace control
