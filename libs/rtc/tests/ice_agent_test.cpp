/*
 * Drives the sans-IO ICE agent by hand. Tests feed it datagrams and instants through
 * handle_datagram and handle_timeout. They collect what it wants sent with poll_transmit, its
 * state changes with poll_event and its next wake-up with poll_timeout. A fixture gives the agent
 * one local host candidate, one remote host candidate and the peer's credentials, and helpers
 * forge the peer's checks and answers signed with the right keys. The cases cover pacing,
 * retransmission and failure, nomination, refusing bad checks, peer-reflexive pairs, consent, role
 * conflicts, damaged input, two agents meeting, and candidate lines.
 */
#include "rtc/ice_agent.h"

#include <gtest/gtest.h>

#include <map>

namespace rtc {
namespace {

using namespace std::chrono_literals;

const base::SocketAddress kOurs = base::SocketAddress::v4(10, 0, 0, 1, 5000);
const base::SocketAddress kPeer = base::SocketAddress::v4(10, 0, 0, 2, 6000);
const base::SocketAddress kPeerOther = base::SocketAddress::v4(10, 0, 0, 2, 6001);
const IceCredentials kPeerCredentials{"peer", "peerpasswordpeerpassword"};

// Empties the send queue. Tests drain after each step so earlier transmissions do not count toward
// the next assertion.
std::vector<IceTransmit> drain(IceAgent& agent) {
    std::vector<IceTransmit> out;
    while (auto t = agent.poll_transmit()) out.push_back(std::move(*t));
    return out;
}

// Drains every event but keeps only state changes, in the order they came.
std::vector<IceConnectionState> states(IceAgent& agent) {
    std::vector<IceConnectionState> out;
    while (auto e = agent.poll_event())
        if (auto* s = std::get_if<IceStateChanged>(&*e)) out.push_back(s->state);
    return out;
}

// A transmission that is not STUN fails the test, and an empty message comes back so the caller
// can carry on.
StunMessage parsed(const IceTransmit& t) {
    auto m = parse_stun(t.data);
    EXPECT_TRUE(m.has_value());
    return m.value_or(StunMessage{});
}

// A success answer from the peer to one of our checks.
std::vector<uint8_t> answer(const IceTransmit& check, const std::string& password = kPeerCredentials.pwd) {
    StunMessage response;
    response.message_class = StunClass::SuccessResponse;
    response.transaction_id = parsed(check).transaction_id;
    // The check's own source goes back as the mapped address, as a peer with nothing between the
    // two would see it.
    response.xor_mapped_address = check.source;
    // Our checks carry the peer's credentials, so by default their answers are signed with the
    // peer's password.
    return write_stun(response, stun_key(password));
}

// A check from the peer to us.
std::vector<uint8_t> peer_check(const IceAgent& us, bool controlling = false, uint64_t tie_breaker = 1,
                                const std::string& password = "") {
    StunMessage request;
    request.transaction_id = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1};
    // The receiver's fragment comes first: ours, then the peer's. This is the reverse of the
    // "peer:ours" our own checks carry.
    request.username = us.local_credentials().ufrag + ":" + kPeerCredentials.ufrag;
    request.priority = 1845501695;
    if (controlling) request.ice_controlling = tie_breaker;
    else request.ice_controlled = tie_breaker;
    // By default the check is signed with our own password; any other password given makes it a
    // check that fails integrity.
    return write_stun(request, stun_key(password.empty() ? us.local_credentials().pwd : password));
}

struct IceAgentTest : ::testing::Test {
    base::Instant t0 = base::Instant{} + std::chrono::hours(1);
    // The same seed in every test; the role-conflict test builds a second agent with it too.
    IceAgent agent{IceCredentials{"ours", "ourpasswordourpassword12"}, seeded_random(1)};

    void SetUp() override {
        ASSERT_TRUE(agent.add_local_candidate(kOurs).has_value());
        agent.set_remote_credentials(kPeerCredentials);
        IceCandidate peer = host_candidate(kPeer);
        ASSERT_TRUE(agent.add_remote_candidate(peer));
    }

    // Runs the agent until the first check goes out and answers everything
    // until it is connected. Returns the time reached.
    base::Instant connect() {
        base::Instant now = t0;
        // Each round of 10 ms runs the timers, answers every transmission with a success and runs
        // the timers again at the same instant. It stops after 20 rounds or once Connected.
        for (int i = 0; i < 20 && agent.state() != IceConnectionState::Connected; ++i) {
            agent.handle_timeout(now);
            for (auto& t : drain(agent)) agent.handle_datagram(answer(t), t.destination, t.source, now);
            agent.handle_timeout(now);
            now += 10ms;
        }
        return now;
    }
};

TEST_F(IceAgentTest, ConnectsAndNominatesWithUseCandidate) {
    // The agent is controlling here, so its first check carries ICE-CONTROLLING. It has no
    // USE-CANDIDATE yet, because nomination waits for a successful check.
    agent.handle_timeout(t0);
    auto first = drain(agent);
    ASSERT_EQ(first.size(), 1u);
    auto check = parsed(first[0]);
    EXPECT_EQ(check.username, "peer:ours");
    EXPECT_TRUE(check.ice_controlling.has_value());
    EXPECT_FALSE(check.use_candidate);
    EXPECT_EQ(first[0].source, kOurs);
    EXPECT_EQ(first[0].destination, kPeer);
    // Our checks are signed with the key made from the peer's password.
    EXPECT_TRUE(check_stun_integrity(first[0].data, check, stun_key(kPeerCredentials.pwd)));

    ASSERT_TRUE(agent.handle_datagram(answer(first[0]), kPeer, kOurs, t0 + 5ms));
    // A successful check alone selects nothing; the pair is selected only after the nomination is
    // answered.
    EXPECT_FALSE(agent.selected_pair().has_value());
    // The nomination goes out at the next pacing slot, 50 ms after the first check.
    agent.handle_timeout(t0 + 50ms);
    auto nomination = drain(agent);
    ASSERT_EQ(nomination.size(), 1u);
    EXPECT_TRUE(parsed(nomination[0]).use_candidate);
    agent.handle_datagram(answer(nomination[0]), kPeer, kOurs, t0 + 60ms);

    EXPECT_EQ(agent.state(), IceConnectionState::Connected);
    ASSERT_TRUE(agent.selected_pair().has_value());
    EXPECT_EQ(agent.selected_pair()->remote, kPeer);
    EXPECT_EQ(states(agent), (std::vector{IceConnectionState::Checking, IceConnectionState::Connected}));
}

TEST_F(IceAgentTest, ChecksArePacedAndRetransmittedThenFail) {
    // A second remote candidate makes a second pair, so the pacing between checks can be seen.
    agent.add_remote_candidate(host_candidate(kPeerOther));
    std::vector<base::Duration> sent_at;
    std::map<StunTransactionId, int> transmissions;
    base::Instant now = t0;
    while (now < t0 + 60s) {
        agent.handle_timeout(now);
        for (auto& t : drain(agent)) {
            sent_at.push_back(now - t0);
            ++transmissions[parsed(t).transaction_id];
        }
        auto next = agent.poll_timeout();
        if (!next) break;
        // max keeps time from running backwards when the agent reports a deadline already past.
        now = std::max(*next, now);
    }
    ASSERT_GE(sent_at.size(), 2u);
    EXPECT_EQ(sent_at[0], 0ms);
    EXPECT_EQ(sent_at[1], 50ms);  // the second pair waits one pacing interval
    // One transaction per pair; retransmissions reuse the transaction ID, so each is counted under
    // its first sending.
    EXPECT_EQ(transmissions.size(), 2u);
    // The first check goes out at 0, 0.5, 1.5, 3.5, 7.5, 15.5 and 31.5 s, which makes seven
    // transmissions.
    for (auto& [id, count] : transmissions) EXPECT_EQ(count, 7);
    // 500 ms, then doubling: the last transmission of the first check at 31.5 s.
    EXPECT_EQ(std::count(sent_at.begin(), sent_at.end(), base::Duration(31500ms)), 1);
    // Rm × RTO after that, at 39.5 s, the pair has failed.
    EXPECT_EQ(agent.state(), IceConnectionState::Failed);
    // Rm × RTO is 16 × 500 ms = 8 s, so the first pair fails at 31.5 + 8 = 39.5 s. The second pair
    // started 50 ms later and fails at 39.55 s.
    EXPECT_LE(now - t0, 39550ms);
}

TEST_F(IceAgentTest, AnswersValidChecksAndRefusesBadOnes) {
    // The default peer check is controlled and signed with our password, so it is valid.
    ASSERT_TRUE(agent.handle_datagram(peer_check(agent), kPeer, kOurs, t0));
    auto out = drain(agent);
    ASSERT_EQ(out.size(), 1u);
    auto response = parsed(out[0]);
    EXPECT_EQ(response.message_class, StunClass::SuccessResponse);
    // The mapped address tells the peer the address its check came from.
    EXPECT_EQ(response.xor_mapped_address, kPeer);
    EXPECT_EQ(out[0].destination, kPeer);
    EXPECT_TRUE(check_stun_integrity(out[0].data, response, stun_key(agent.local_credentials().pwd)));

    // The check is signed with a password the agent does not know, so integrity fails and the
    // answer is 401.
    agent.handle_datagram(peer_check(agent, false, 1, "not the password!!!!!!"), kPeer, kOurs, t0);
    auto bad = drain(agent);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(parsed(bad[0]).error_code->code, 401);

    StunMessage anonymous;
    // A default message carries no username and no integrity; the agent still answers it, but with
    // 400.
    agent.handle_datagram(write_stun(anonymous), kPeer, kOurs, t0);
    auto anon = drain(agent);
    ASSERT_EQ(anon.size(), 1u);
    EXPECT_EQ(parsed(anon[0]).error_code->code, 400);
}

TEST_F(IceAgentTest, CheckFromUnknownAddressMakesAPeerReflexivePairChecked) {
    agent.handle_timeout(t0);
    drain(agent);
    // kPeerOther is not a known remote candidate, so a valid check from it teaches the agent a
    // peer-reflexive candidate and queues a triggered check back to it.
    agent.handle_datagram(peer_check(agent), kPeerOther, kOurs, t0 + 1ms);
    drain(agent);  // our response
    // A check went out at t0, so the triggered one waits one pacing interval.
    agent.handle_timeout(t0 + 50ms);
    auto out = drain(agent);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].destination, kPeerOther);  // the triggered check

    // It works: the prflx pair is nominated and selected.
    agent.handle_datagram(answer(out[0]), kPeerOther, kOurs, t0 + 55ms);
    // This leaves time for the nomination; the last transmission drained is the one expected to
    // carry USE-CANDIDATE.
    agent.handle_timeout(t0 + 400ms);
    auto nomination = drain(agent);
    ASSERT_FALSE(nomination.empty());
    EXPECT_TRUE(parsed(nomination.back()).use_candidate);
    agent.handle_datagram(answer(nomination.back()), nomination.back().destination, kOurs, t0 + 410ms);
    ASSERT_TRUE(agent.selected_pair().has_value());
}

TEST_F(IceAgentTest, ConsentLossDisconnectsRecoveryReconnectsExpiryFails) {
    base::Instant now = connect();
    ASSERT_EQ(agent.state(), IceConnectionState::Connected);
    // Discards the events from connecting, so later comparisons see only what follows.
    states(agent);

    // Silence: the agent keeps checking, reports Disconnected, still may send.
    base::Instant silent_from = now;
    std::optional<IceTransmit> last_check;
    while (agent.state() == IceConnectionState::Connected && now < silent_from + 20s) {
        // value() relies on a timer being pending while Connected, since consent checks keep being
        // scheduled.
        now = std::max(now, agent.poll_timeout().value());
        agent.handle_timeout(now);
        for (auto& t : drain(agent)) last_check = t;
    }
    EXPECT_EQ(agent.state(), IceConnectionState::Disconnected);
    EXPECT_LT(now - silent_from, 9s);
    // Disconnected still allows sending; only Failed stops it.
    EXPECT_TRUE(agent.can_send());

    // An answer to a consent check brings it back.
    ASSERT_TRUE(last_check.has_value());
    // Any answered consent check restores consent, so the latest one is used.
    agent.handle_datagram(answer(*last_check), kPeer, kOurs, now);
    EXPECT_EQ(agent.state(), IceConnectionState::Connected);
    EXPECT_EQ(states(agent), (std::vector{IceConnectionState::Disconnected, IceConnectionState::Connected}));

    // Then 30 s without answers: consent expires and sending stops for good.
    base::Instant answered = now;
    // The loop ends when the agent has no timer left, which happens once it has failed, or after
    // 60 s.
    while (agent.poll_timeout() && now < answered + 60s) {
        now = std::max(now, *agent.poll_timeout());
        agent.handle_timeout(now);
        drain(agent);
    }
    EXPECT_EQ(agent.state(), IceConnectionState::Failed);
    EXPECT_GE(now - answered, 30s);
    EXPECT_FALSE(agent.can_send());
    // A failed agent schedules nothing more.
    EXPECT_FALSE(agent.poll_timeout().has_value());
}

TEST_F(IceAgentTest, RoleConflictWithABiggerTieBreakerMakesUsControlled) {
    // The peer claims controlling with the largest 64-bit tie-breaker, which ours cannot beat. The
    // agent switches to controlled and answers with a success, not an error.
    agent.handle_datagram(peer_check(agent, true, ~uint64_t{0}), kPeer, kOurs, t0);
    auto out = drain(agent);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(parsed(out[0]).message_class, StunClass::SuccessResponse);
    EXPECT_EQ(agent.role(), IceRole::Controlled);

    IceAgent stubborn{IceCredentials{"ours", "ourpasswordourpassword12"}, seeded_random(1)};
    stubborn.add_local_candidate(kOurs);
    // With the peer's tie-breaker at 0, the agent keeps controlling and refuses the check with
    // 487, Role Conflict.
    stubborn.handle_datagram(peer_check(stubborn, true, 0), kPeer, kOurs, t0);
    auto refused = drain(stubborn);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(parsed(refused[0]).error_code->code, 487);
    EXPECT_EQ(stubborn.role(), IceRole::Controlling);
}

TEST_F(IceAgentTest, ABetterPairStillBeingCheckedGetsTheNominationDelay) {
    // A second, better candidate: its pair is checked first, the worse one second.
    IceCandidate better = host_candidate(kPeerOther);
    // A higher priority for the remote candidate ranks its pair first, so it is checked at t0 and
    // the other pair 50 ms later.
    better.priority += 1000;
    agent.add_remote_candidate(better);
    agent.handle_timeout(t0);
    auto first = drain(agent);
    agent.handle_timeout(t0 + 50ms);
    auto second = drain(agent);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].destination, kPeerOther);
    EXPECT_EQ(second[0].destination, kPeer);

    // The worse pair answers first: no nomination until the delay has passed.
    agent.handle_datagram(answer(second[0]), kPeer, kOurs, t0 + 60ms);
    agent.handle_timeout(t0 + 100ms);
    EXPECT_TRUE(drain(agent).empty());
    // The nomination timer runs from the success of the worse pair at 60 ms, plus the configured
    // delay.
    EXPECT_EQ(*agent.poll_timeout(), t0 + 60ms + IceConfig{}.nomination_delay);

    // The better pair answers within it and is the one nominated.
    agent.handle_datagram(answer(first[0]), kPeerOther, kOurs, t0 + 150ms);
    agent.handle_timeout(t0 + 150ms);
    auto nomination = drain(agent);
    ASSERT_EQ(nomination.size(), 1u);
    EXPECT_TRUE(parsed(nomination[0]).use_candidate);
    EXPECT_EQ(nomination[0].destination, kPeerOther);
}

TEST_F(IceAgentTest, DamagedStunNeverCrashesTheAgent) {
    base::Instant now = connect();
    // The seeds are a controlled check and a controlling one, plus answers to the consent checks
    // the agent sends 6 s after connecting.
    std::vector<std::vector<uint8_t>> seeds = {peer_check(agent), peer_check(agent, true, 5)};
    agent.handle_timeout(now + 6s);
    for (auto& t : drain(agent)) seeds.push_back(answer(t));
    // An xorshift generator with shifts 13, 7 and 17 makes the damage repeatable from run to run.
    uint64_t x = 88172645463325252ULL;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (int round = 0; round < 5000; ++round) {
        auto bytes = seeds[round % seeds.size()];
        // Three random bits are flipped; one round in four then cuts the message to a random
        // length, possibly zero.
        for (int i = 0; i < 3; ++i) bytes[next() % bytes.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
        if (next() % 4 == 0) bytes.resize(next() % bytes.size());
        agent.handle_datagram(bytes, next() % 2 ? kPeer : kPeerOther, kOurs, now);
        agent.handle_timeout(now);
        drain(agent);
        now += 1ms;
    }
}

TEST(IceAgents, TwoAgentsConnectToEachOther) {
    IceAgent a{IceCredentials{"aaaa", "aaaaaaaaaaaaaaaaaaaaaaaa"}, seeded_random(11)};
    IceAgent b{IceCredentials{"bbbb", "bbbbbbbbbbbbbbbbbbbbbbbb"}, seeded_random(22)};
    const base::SocketAddress addr_a = base::SocketAddress::v4(127, 0, 0, 1, 1000), addr_b = base::SocketAddress::v4(127, 0, 0, 1, 2000);
    a.add_local_candidate(addr_a);
    b.add_local_candidate(addr_b);
    // Swapping credentials and candidates directly takes the place of signaling.
    a.set_remote_credentials(b.local_credentials());
    b.set_remote_credentials(a.local_credentials());
    a.add_remote_candidate(host_candidate(addr_b));
    b.add_remote_candidate(host_candidate(addr_a));

    base::Instant now = base::Instant{} + std::chrono::hours(1);
    for (int step = 0; step < 200; ++step) {
        a.handle_timeout(now);
        b.handle_timeout(now);
        bool moved = true;
        // Datagrams go back and forth until neither side has anything to send, so a whole exchange
        // finishes within one step.
        while (moved) {
            moved = false;
            while (auto t = a.poll_transmit()) b.handle_datagram(t->data, t->source, t->destination, now), moved = true;
            while (auto t = b.poll_transmit()) a.handle_datagram(t->data, t->source, t->destination, now), moved = true;
        }
        // Both agents use seeded_random with different seeds, so each run settles the same way.
        if (a.state() == IceConnectionState::Connected && b.state() == IceConnectionState::Connected) break;
        now += 10ms;
    }
    EXPECT_EQ(a.state(), IceConnectionState::Connected);
    EXPECT_EQ(b.state(), IceConnectionState::Connected);
    EXPECT_NE(a.role(), b.role());  // the tie-breakers settled who nominates
    ASSERT_TRUE(a.selected_pair() && b.selected_pair());
    EXPECT_EQ(a.selected_pair()->remote, addr_b);
    EXPECT_EQ(b.selected_pair()->remote, addr_a);
}

TEST(IceCandidates, LinesAndRefusedAddresses) {
    // The line carries an "a=" prefix, upper-case UDP and trailing extension attributes, and it
    // still parses.
    auto c = parse_candidate("a=candidate:3253 1 UDP 2113937151 192.168.1.7 51000 typ host generation 0 network-cost 999");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->foundation, "3253");
    EXPECT_EQ(c->transport, "udp");
    EXPECT_EQ(c->priority, 2113937151u);
    EXPECT_EQ(c->address, base::SocketAddress::v4(192, 168, 1, 7, 51000));
    // Writing the candidate and parsing the result again gives back an equal candidate.
    EXPECT_EQ(parse_candidate(write_candidate(*c)), c);

    auto srflx = parse_candidate("candidate:1 1 udp 1 203.0.113.5 40000 typ srflx raddr 10.0.0.1 rport 5000");
    ASSERT_TRUE(srflx.has_value());
    EXPECT_EQ(srflx->type, CandidateType::ServerReflexive);
    EXPECT_EQ(srflx->related, base::SocketAddress::v4(10, 0, 0, 1, 5000));

    // A .local host name is refused, and so is a line whose typ has no value.
    EXPECT_FALSE(parse_candidate("candidate:1 1 udp 1 9b36eaac-bb2e.local 40000 typ host").has_value());
    EXPECT_FALSE(parse_candidate("candidate:1 1 udp 1 10.0.0.1 40000 typ").has_value());

    // 2130706431 = 126 << 24 | 65535 << 8 | 255: host type preference 126, the highest local
    // preference, and component 1.
    EXPECT_EQ(host_candidate(kOurs).priority, 2130706431u);
    // Unspecified, broadcast, multicast and link-local addresses are refused as host candidates;
    // loopback and ordinary unicast addresses are accepted.
    for (auto text : {"0.0.0.0", "255.255.255.255", "224.0.0.1", "239.1.2.3", "169.254.10.1", "::", "ff02::1"})
        EXPECT_TRUE(refuse_host_address(*base::SocketAddress::parse(text, 5000)).has_value()) << text;
    for (auto text : {"127.0.0.1", "192.168.1.1", "::1", "2001:db8::1"})
        EXPECT_FALSE(refuse_host_address(*base::SocketAddress::parse(text, 5000)).has_value()) << text;
}

}  // namespace
}  // namespace rtc
