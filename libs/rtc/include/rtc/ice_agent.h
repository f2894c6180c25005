#pragma once
// A sans-IO ICE agent (RFC 8445) for one component: it starts as the
// controlling agent, checks every pair of its local host candidates with the
// peer's candidates (paced every Ta, retransmitted), answers the peer's
// checks, learns peer-reflexive candidates, nominates one pair with
// USE-CANDIDATE and then keeps the peer's consent fresh (RFC 7675).
//
// It owns no socket, no clock and no thread. Feed it datagrams that look like
// STUN (`handle_datagram`) and the time (`handle_timeout` at `poll_timeout`),
// then drain `poll_transmit` and `poll_event`.
//
// States: New until checks can start; Checking; Connected once a nominated
// pair is selected; Disconnected while consent checks on that pair go
// unanswered (media may still be sent); Connected again when an answer
// arrives or another pair gets nominated; Failed when every pair failed (a
// later check from the peer can still revive the agent) or when consent
// expired, which is final: `can_send` stays false and no check is sent again.
//
// A role conflict (RFC 8445 section 7.3.1.1) is settled by the tie-breakers;
// the agent then nominates or follows the peer's nomination accordingly. A
// pair that succeeds is itself the valid pair: with host candidates only, a
// peer-reflexive local address would share its base anyway.
#include "rtc/ice_candidate.h"
#include "rtc/random.h"
#include "rtc/stun.h"

#include <base/time.h>

#include <chrono>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace rtc {

struct IceCredentials {
    std::string ufrag;
    std::string pwd;

    // 8-character user fragment and 24-character password.
    static IceCredentials generate(const RandomSource& random);
    friend bool operator==(const IceCredentials&, const IceCredentials&) = default;
};

enum class IceRole { Controlling, Controlled };
enum class IceConnectionState { New, Checking, Connected, Disconnected, Failed };
std::string_view to_string(IceConnectionState state);

struct IceConfig {
    // Ta: one new check per interval.
    base::Duration pacing = std::chrono::milliseconds(50);
    // First retransmission time of a check (doubled each time) and the number
    // of transmissions before the pair fails (Rc).
    base::Duration initial_rto = std::chrono::milliseconds(500);
    int max_transmissions = 7;
    // Once a pair works, higher-priority pairs still being checked get this
    // long to succeed before the best working pair is nominated.
    base::Duration nomination_delay = std::chrono::milliseconds(200);
    // Consent checks on the selected pair: every interval, randomised by
    // ±20 %; an unanswered check is repeated every `consent_retry`.
    base::Duration consent_interval = std::chrono::seconds(5);
    base::Duration consent_retry = std::chrono::milliseconds(500);
    // No answer to a consent check for this long: Disconnected.
    base::Duration disconnect_timeout = std::chrono::milliseconds(2500);
    // No answer at all for this long: consent expired, sending stops.
    base::Duration consent_timeout = std::chrono::seconds(30);
};

struct IceTransmit {
    base::SocketAddress source;       // our local address to send from
    base::SocketAddress destination;  // the peer's address
    std::vector<uint8_t> data;
};

struct IceStateChanged {
    IceConnectionState state;
};
struct IceSelectedPairChanged {
    IceCandidate local;
    IceCandidate remote;
};
using IceEvent = std::variant<IceStateChanged, IceSelectedPairChanged>;

struct IceSelectedPair {
    base::SocketAddress local;
    base::SocketAddress remote;
};

class IceAgent {
public:
    IceAgent(IceCredentials local, RandomSource random, IceConfig config = {});

    const IceCredentials& local_credentials() const { return local_; }
    IceRole role() const { return role_; }
    IceConnectionState state() const { return state_; }
    uint64_t tie_breaker() const { return tie_breaker_; }

    // A host candidate on a local address we receive on. Refused addresses
    // (see refuse_host_address) give the reason.
    std::expected<IceCandidate, std::string> add_local_candidate(const base::SocketAddress& address);
    const std::vector<IceCandidate>& local_candidates() const { return locals_; }

    void set_remote_credentials(IceCredentials remote);
    // Candidates of other transports or components, or of an address family
    // we have no local candidate for, are ignored (false).
    bool add_remote_candidate(const IceCandidate& candidate);

    // A received datagram that looks like STUN. Returns false when it is not
    // one of ours (not STUN, or a response to no transaction of ours).
    bool handle_datagram(std::span<const uint8_t> data, const base::SocketAddress& from, const base::SocketAddress& to,
                         base::Instant now);
    void handle_timeout(base::Instant now);

    std::optional<IceTransmit> poll_transmit();
    std::optional<IceEvent> poll_event();
    // When handle_timeout wants to run next; nothing when only input can
    // change anything.
    std::optional<base::Instant> poll_timeout() const;

    // The nominated pair media goes over, while consent holds.
    std::optional<IceSelectedPair> selected_pair() const;
    bool can_send() const { return selected_pair().has_value(); }

private:
    enum class PairState { Waiting, InProgress, Succeeded, Failed };
    enum class CheckKind { Connectivity, Consent };

    struct Pair {
        size_t local;
        size_t remote;
        uint64_t priority = 0;
        PairState state = PairState::Waiting;
        bool nominating = false;  // our USE-CANDIDATE check is outstanding or due
        bool nominated = false;
        bool nominate_on_success = false;  // controlled: the peer asked already
    };

    struct Transaction {
        StunTransactionId id;
        size_t pair;
        CheckKind kind;
        bool use_candidate;
        std::vector<uint8_t> bytes;
        base::Instant next_send;
        base::Duration rto;
        int transmissions;
        base::Instant sent_at;
    };

    struct Nomination {
        size_t pair;
        base::Instant not_before;
    };

    std::optional<Nomination> nomination_choice() const;
    uint64_t pair_priority(const IceCandidate& local, const IceCandidate& remote) const;
    void add_pair(size_t local, size_t remote);
    void recompute_priorities();
    size_t remote_index(const base::SocketAddress& address) const;
    std::optional<size_t> find_pair(const base::SocketAddress& local, const base::SocketAddress& remote) const;

    void handle_request(std::span<const uint8_t> data, const StunMessage& request, const base::SocketAddress& from,
                        const base::SocketAddress& to, base::Instant now);
    void handle_response(std::span<const uint8_t> data, const StunMessage& response, const base::SocketAddress& from,
                         base::Instant now);
    void send_error(const StunMessage& request, uint16_t code, std::string reason, const base::SocketAddress& from,
                    const base::SocketAddress& to);
    void start_check(size_t pair, CheckKind kind, base::Instant now);
    void trigger(size_t pair);
    void pair_succeeded(size_t pair, bool was_nomination, base::Instant now);
    void select(size_t pair, base::Instant now);
    void try_nominate(base::Instant now);
    void schedule_consent(base::Instant now);
    void update_state(base::Instant now);
    void set_state(IceConnectionState state);
    void switch_role();
    bool checks_possible() const;

    IceCredentials local_;
    std::optional<IceCredentials> remote_;
    RandomSource random_;
    IceConfig config_;
    IceRole role_ = IceRole::Controlling;
    uint64_t tie_breaker_;
    IceConnectionState state_ = IceConnectionState::New;

    std::vector<IceCandidate> locals_;
    std::vector<IceCandidate> remotes_;
    std::vector<Pair> pairs_;
    std::deque<size_t> triggered_;
    std::vector<Transaction> transactions_;
    std::optional<base::Instant> next_check_;  // pacing slot
    std::optional<base::Instant> first_success_;
    std::optional<size_t> selected_;
    uint32_t prflx_count_ = 0;

    // Consent on the selected pair.
    base::Instant last_consent_;
    std::optional<base::Instant> unanswered_since_;
    base::Instant next_consent_;
    bool consent_expired_ = false;

    std::deque<IceTransmit> transmits_;
    std::deque<IceEvent> events_;
};

}  // namespace rtc
