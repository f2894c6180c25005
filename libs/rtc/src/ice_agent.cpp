/*
 * Runs ICE for one component over UDP. Local host candidates and signalled or peer-reflexive
 * remote candidates are paired by address family. handle_timeout paces connectivity checks and
 * retransmissions, while handle_datagram answers binding requests and matches responses to pending
 * transactions. A controlling agent nominates a succeeded pair; a controlled one selects on
 * USE-CANDIDATE. Consent checks then keep the selected pair alive. Results wait in transmits_ and
 * events_ for poll_transmit and poll_event, and poll_timeout says when handle_timeout is next due.
 * Once consent expires the agent reports Failed and stops all work.
 */
#include "rtc/ice_agent.h"

#include "base/enum_names.h"

#include <algorithm>

namespace rtc {
namespace {

constexpr uint16_t kComponent = 1;

// Pair priority is 2^32 times the smaller value plus twice the larger, plus one when g is greater.
// For example, g = 10 and d = 5 give (5 << 32) + 20 + 1.
uint64_t combine_priorities(uint32_t g, uint32_t d) {
    return (uint64_t{std::min(g, d)} << 32) + 2 * uint64_t{std::max(g, d)} + (g > d ? 1 : 0);
}

}  // namespace

// The ufrag is 8 characters and the password 24, both drawn from random.
IceCredentials IceCredentials::generate(const RandomSource& random) {
    return IceCredentials{random_ice_chars(random, 8), random_ice_chars(random, 24)};
}

constexpr auto kIceConnectionStateNames = base::enum_names<IceConnectionState>(
    {
        {IceConnectionState::New, "new"},
        {IceConnectionState::Checking, "checking"},
        {IceConnectionState::Connected, "connected"},
        {IceConnectionState::Disconnected, "disconnected"},
        {IceConnectionState::Failed, "failed"},
    },
    "new");

std::string_view to_string(IceConnectionState state) {
    return kIceConnectionStateNames.name(state);
}

// The tie breaker is drawn once here and decides role conflicts for the agent's whole life.
IceAgent::IceAgent(IceCredentials local, RandomSource random, IceConfig config)
    : local_(std::move(local)), random_(std::move(random)), config_(config), tie_breaker_(random_u64(random_)) {}

// A repeated address returns the existing candidate unchanged. Foundations count from 1, and the
// local preference falls by one per candidate, 65535 for the first and 65534 for the second, so
// earlier candidates rank higher. The new candidate is paired with every known remote.
std::expected<IceCandidate, std::string> IceAgent::add_local_candidate(const base::SocketAddress& address) {
    if (auto reason = refuse_host_address(address)) return std::unexpected(*reason);
    for (const auto& c : locals_)
        if (c.address == address) return c;
    IceCandidate candidate = host_candidate(address);
    candidate.foundation = std::to_string(locals_.size() + 1);
    candidate.priority =
        candidate_priority(CandidateType::Host, static_cast<uint16_t>(65535 - locals_.size()), kComponent);
    locals_.push_back(candidate);
    for (size_t r = 0; r < remotes_.size(); ++r) add_pair(locals_.size() - 1, r);
    return candidate;
}

void IceAgent::set_remote_credentials(IceCredentials remote) { remote_ = std::move(remote); }

// Refuses anything but udp on component 1, and any address family that no local candidate has,
// since no pair could form. A repeat of a known address returns true without adding anything.
bool IceAgent::add_remote_candidate(const IceCandidate& candidate) {
    if (candidate.transport != "udp" || candidate.component != kComponent) return false;
    bool family_known = std::any_of(locals_.begin(), locals_.end(),
                                    [&](const IceCandidate& l) { return l.address.is_v6() == candidate.address.is_v6(); });
    if (!family_known) return false;
    size_t existing = remote_index(candidate.address);
    if (existing != remotes_.size()) {
        // A peer-reflexive guess is replaced by what the peer signals.
        if (remotes_[existing].type == CandidateType::PeerReflexive) {
            remotes_[existing] = candidate;
            // The remote's priority may have changed, and pair priority depends on it.
            recompute_priorities();
        }
        return true;
    }
    remotes_.push_back(candidate);
    for (size_t l = 0; l < locals_.size(); ++l) add_pair(l, remotes_.size() - 1);
    return true;
}

// g is always the controlling agent's candidate priority and d the controlled one's, whichever
// side is local.
uint64_t IceAgent::pair_priority(const IceCandidate& local, const IceCandidate& remote) const {
    return role_ == IceRole::Controlling ? combine_priorities(local.priority, remote.priority)
                                         : combine_priorities(remote.priority, local.priority);
}

// Pairs hold indices into locals_ and remotes_, which this code only appends to or overwrites in
// place. Pairs across IPv4 and IPv6 are never formed.
void IceAgent::add_pair(size_t local, size_t remote) {
    if (locals_[local].address.is_v6() != remotes_[remote].address.is_v6()) return;
    Pair pair{local, remote};
    pair.priority = pair_priority(locals_[local], remotes_[remote]);
    pairs_.push_back(pair);
}

void IceAgent::recompute_priorities() {
    for (auto& pair : pairs_) pair.priority = pair_priority(locals_[pair.local], remotes_[pair.remote]);
}

// Returns remotes_.size() when no remote has the address.
size_t IceAgent::remote_index(const base::SocketAddress& address) const {
    for (size_t i = 0; i < remotes_.size(); ++i)
        if (remotes_[i].address == address) return i;
    return remotes_.size();
}

std::optional<size_t> IceAgent::find_pair(const base::SocketAddress& local, const base::SocketAddress& remote) const {
    for (size_t i = 0; i < pairs_.size(); ++i)
        if (locals_[pairs_[i].local].address == local && remotes_[pairs_[i].remote].address == remote) return i;
    return std::nullopt;
}

// Checks need the remote's credentials for signing and at least one pair.
bool IceAgent::checks_possible() const { return remote_.has_value() && !pairs_.empty(); }

// Returns false for non-STUN data, unparsable messages, methods other than binding, and responses
// matching no pending transaction. Indications are taken without reply.
bool IceAgent::handle_datagram(std::span<const uint8_t> data, const base::SocketAddress& from, const base::SocketAddress& to,
                               base::Instant now) {
    if (!looks_like_stun(data)) return false;
    auto message = parse_stun(data);
    if (!message || message->method != kStunBindingMethod) return false;
    switch (message->message_class) {
        case StunClass::Request: handle_request(data, *message, from, to, now); return true;
        case StunClass::Indication: return true;  // keepalives need no answer
        case StunClass::SuccessResponse:
        case StunClass::ErrorResponse: {
            bool ours = std::any_of(transactions_.begin(), transactions_.end(),
                                    [&](const Transaction& t) { return t.id == message->transaction_id; });
            if (!ours) return false;
            handle_response(data, *message, from, now);
            return true;
        }
    }
    return false;
}

void IceAgent::send_error(const StunMessage& request, uint16_t code, std::string reason, const base::SocketAddress& from,
                          const base::SocketAddress& to) {
    StunMessage response;
    response.message_class = StunClass::ErrorResponse;
    response.transaction_id = request.transaction_id;
    response.error_code = StunErrorCode{code, std::move(reason)};
    // 400 and 401 answer requests whose integrity we could not trust: no MESSAGE-INTEGRITY.
    bool sign = code == 487 || code == 420;
    // The response goes back from the address the request reached to the one it came from.
    transmits_.push_back({to, from, write_stun(response, sign ? stun_key(local_.pwd) : std::span<const uint8_t>{})});
}

void IceAgent::handle_request(std::span<const uint8_t> data, const StunMessage& request, const base::SocketAddress& from,
                              const base::SocketAddress& to, base::Instant now) {
    // Checks run in order: a missing username or integrity gives 400, then a wrong ufrag prefix or
    // bad integrity gives 401, then unknown required attributes give 420, and only then is the
    // role conflict resolved.
    if (!request.username || request.integrity_offset == 0) {
        send_error(request, 400, "Bad Request", from, to);
        return;
    }
    const std::string& username = *request.username;
    if (!username.starts_with(local_.ufrag + ":") || !check_stun_integrity(data, request, stun_key(local_.pwd))) {
        send_error(request, 401, "Unauthorized", from, to);
        return;
    }
    if (!request.unknown_required.empty()) {
        send_error(request, 420, "Unknown Attribute", from, to);
        return;
    }
    // When both sides claim one role, the tie breakers decide. If both are controlling, ours at or
    // above theirs sends 487 so the peer switches; otherwise we switch. If both are controlled,
    // ours below theirs sends 487; otherwise we become controlling.
    if (role_ == IceRole::Controlling && request.ice_controlling) {
        if (tie_breaker_ >= *request.ice_controlling) {
            send_error(request, 487, "Role Conflict", from, to);
            return;
        }
        switch_role();
    } else if (role_ == IceRole::Controlled && request.ice_controlled) {
        if (tie_breaker_ < *request.ice_controlled) {
            send_error(request, 487, "Role Conflict", from, to);
            return;
        }
        switch_role();
    }

    StunMessage response;
    response.message_class = StunClass::SuccessResponse;
    response.transaction_id = request.transaction_id;
    response.xor_mapped_address = from;
    transmits_.push_back({to, from, write_stun(response, stun_key(local_.pwd))});

    // A request that reached an address other than our candidates is answered but never used for
    // pairing.
    auto local = std::find_if(locals_.begin(), locals_.end(), [&](const IceCandidate& c) { return c.address == to; });
    if (local == locals_.end()) return;

    // An unknown source becomes a peer-reflexive remote, ranked by the request's PRIORITY if
    // present, and is paired with every local.
    if (remote_index(from) == remotes_.size()) {
        IceCandidate prflx;
        prflx.foundation = "prflx" + std::to_string(++prflx_count_);
        prflx.address = from;
        prflx.type = CandidateType::PeerReflexive;
        prflx.priority = request.priority.value_or(candidate_priority(CandidateType::PeerReflexive, 65535, 1));
        remotes_.push_back(prflx);
        for (size_t l = 0; l < locals_.size(); ++l) add_pair(l, remotes_.size() - 1);
    }
    auto index = find_pair(to, from);
    if (!index) return;
    Pair& pair = pairs_[*index];
    // A controlled agent selects at once when the nominated pair has already succeeded; otherwise
    // it remembers the nomination until its own check succeeds.
    if (request.use_candidate && role_ == IceRole::Controlled) {
        if (pair.state == PairState::Succeeded) {
            pair.nominated = true;
            select(*index, now);
        } else {
            pair.nominate_on_success = true;
        }
    }
    // Answers the request with a triggered check; a failed pair is re-armed to Waiting by trigger.
    if (pair.state == PairState::Waiting || pair.state == PairState::Failed) trigger(*index);
    update_state(now);
}

void IceAgent::handle_response(std::span<const uint8_t> data, const StunMessage& response, const base::SocketAddress& from,
                               base::Instant now) {
    // handle_datagram has already found this transaction, so it is not at end. A response failing
    // integrity is dropped and its transaction keeps retransmitting until it times out.
    if (!remote_ || !check_stun_integrity(data, response, stun_key(remote_->pwd))) return;
    auto it = std::find_if(transactions_.begin(), transactions_.end(),
                           [&](const Transaction& t) { return t.id == response.transaction_id; });
    Transaction t = std::move(*it);
    transactions_.erase(it);
    Pair& pair = pairs_[t.pair];

    // A consent check answered from elsewhere is simply dropped; only a connectivity check fails
    // its pair.
    if (remotes_[pair.remote].address != from) {
        // Not symmetric: the answer came from elsewhere.
        if (t.kind == CheckKind::Connectivity) {
            pair.state = PairState::Failed;
            pair.nominating = false;
        }
        update_state(now);
        return;
    }
    if (response.message_class == StunClass::ErrorResponse) {
        // On 487 the agent switches role and repeats a connectivity check with the new role. Any
        // other error fails the pair.
        if (response.error_code && response.error_code->code == 487) {
            switch_role();
            if (t.kind == CheckKind::Connectivity) {
                pair.state = PairState::Waiting;
                trigger(t.pair);
            }
        } else if (t.kind == CheckKind::Connectivity) {
            pair.state = PairState::Failed;
            pair.nominating = false;
        }
        update_state(now);
        return;
    }

    // Any success on the selected pair, consent or connectivity check, renews consent and clears
    // the unanswered mark.
    if (selected_ == t.pair) {
        last_consent_ = now;
        unanswered_since_.reset();
        schedule_consent(now);
    }
    if (t.kind == CheckKind::Connectivity) pair_succeeded(t.pair, t.use_candidate, now);
    update_state(now);
}

void IceAgent::pair_succeeded(size_t index, bool was_nomination, base::Instant now) {
    Pair& pair = pairs_[index];
    pair.state = PairState::Succeeded;
    // The first success starts the clock that nomination_delay counts from.
    if (!first_success_) first_success_ = now;
    if (role_ == IceRole::Controlling && was_nomination) {
        pair.nominating = false;
        pair.nominated = true;
        select(index, now);
    } else if (role_ == IceRole::Controlled && pair.nominate_on_success) {
        pair.nominated = true;
        select(index, now);
    }
}

// Selecting resets consent timing and cancels all nominations in progress. An event is queued only
// when the selected pair actually changes.
void IceAgent::select(size_t index, base::Instant now) {
    bool changed = selected_ != index;
    selected_ = index;
    last_consent_ = now;
    unanswered_since_.reset();
    schedule_consent(now);
    for (auto& pair : pairs_) pair.nominating = false;
    if (changed) events_.emplace_back(IceSelectedPairChanged{locals_[pairs_[index].local], remotes_[pairs_[index].remote]});
}

void IceAgent::schedule_consent(base::Instant now) {
    // ±20 % so that many agents don't check in step.
    double factor = 0.8 + 0.4 * (random_u32(random_) / 4294967296.0);
    auto interval = std::chrono::duration_cast<base::Duration>(config_.consent_interval * factor);
    next_consent_ = now + interval;
}

// Queues a pair at most once; a pair being nominated jumps to the front.
void IceAgent::trigger(size_t index) {
    if (pairs_[index].state == PairState::Failed) pairs_[index].state = PairState::Waiting;
    if (std::find(triggered_.begin(), triggered_.end(), index) != triggered_.end()) return;
    if (pairs_[index].nominating) triggered_.push_front(index);
    else triggered_.push_back(index);
}

// Pair priorities depend on which side is controlling, so they are recomputed; nominations under
// way are abandoned.
void IceAgent::switch_role() {
    role_ = role_ == IceRole::Controlling ? IceRole::Controlled : IceRole::Controlling;
    for (auto& pair : pairs_) pair.nominating = false;
    recompute_priorities();
}

void IceAgent::start_check(size_t index, CheckKind kind, base::Instant now) {
    Pair& pair = pairs_[index];
    StunMessage request;
    random_(request.transaction_id);
    request.username = remote_->ufrag + ":" + local_.ufrag;
    const IceCandidate& local = locals_[pair.local];
    // PRIORITY uses the peer-reflexive type with the local preference taken from bits 8 to 23 of
    // our candidate's priority.
    request.priority = candidate_priority(CandidateType::PeerReflexive,
                                          static_cast<uint16_t>((local.priority >> 8) & 0xFFFF), kComponent);
    if (role_ == IceRole::Controlling) request.ice_controlling = tie_breaker_;
    else request.ice_controlled = tie_breaker_;
    // USE-CANDIDATE goes only on connectivity checks from a controlling agent for a pair it is
    // nominating.
    bool use_candidate = kind == CheckKind::Connectivity && role_ == IceRole::Controlling && pair.nominating;
    request.use_candidate = use_candidate;

    Transaction t{request.transaction_id,
                  index,
                  kind,
                  use_candidate,
                  write_stun(request, stun_key(remote_->pwd)),
                  now + config_.initial_rto,
                  config_.initial_rto,
                  1,
                  now};
    transmits_.push_back({local.address, remotes_[pair.remote].address, t.bytes});
    // Older checks are erased before the new one is added, so the new one survives. A succeeded
    // pair stays Succeeded while it is checked again for nomination.
    if (kind == CheckKind::Connectivity) {
        // A newer check on the pair replaces an older one.
        std::erase_if(transactions_, [&](const Transaction& old) {
            return old.pair == index && old.kind == CheckKind::Connectivity;
        });
        if (pair.state != PairState::Succeeded) pair.state = PairState::InProgress;
    }
    transactions_.push_back(std::move(t));
}

// Only a controlling agent nominates, after some success, with no nomination under way and no
// healthy selected pair. A Disconnected selection allows choosing another. The best succeeded pair
// other than the selected one wins. If a higher-priority pair is still Waiting or InProgress,
// nomination waits until first_success_ + nomination_delay; otherwise not_before is Instant{},
// meaning now.
std::optional<IceAgent::Nomination> IceAgent::nomination_choice() const {
    if (role_ != IceRole::Controlling || !first_success_) return std::nullopt;
    if (std::any_of(pairs_.begin(), pairs_.end(), [](const Pair& p) { return p.nominating; })) return std::nullopt;
    if (selected_ && state_ != IceConnectionState::Disconnected) return std::nullopt;

    std::optional<size_t> best;
    for (size_t i = 0; i < pairs_.size(); ++i) {
        if (pairs_[i].state != PairState::Succeeded || selected_ == i) continue;
        if (!best || pairs_[i].priority > pairs_[*best].priority) best = i;
    }
    if (!best) return std::nullopt;
    bool better_pending = std::any_of(pairs_.begin(), pairs_.end(), [&](const Pair& p) {
        return (p.state == PairState::Waiting || p.state == PairState::InProgress) &&
               p.priority > pairs_[*best].priority;
    });
    // With a better pair still being checked, wait a little for it.
    return Nomination{*best, better_pending ? *first_success_ + config_.nomination_delay : base::Instant{}};
}

void IceAgent::try_nominate(base::Instant now) {
    auto choice = nomination_choice();
    // A choice whose not_before is still ahead is skipped here; poll_timeout asks for a wakeup at
    // that time.
    if (!choice || now < choice->not_before) return;
    pairs_[choice->pair].nominating = true;
    // Removes any earlier queue entry so the pair appears only once, at the front.
    std::erase(triggered_, choice->pair);
    triggered_.push_front(choice->pair);
}

void IceAgent::handle_timeout(base::Instant now) {
    if (consent_expired_) return;

    // Consent checks are never retransmitted and are dropped consent_timeout after sending.
    // Connectivity checks double their RTO until max_transmissions. With initial RTO R and three
    // transmissions, sends occur at 0, R and 3R, failure comes at 19R, and the pair turns Failed
    // if still InProgress.
    for (size_t i = 0; i < transactions_.size();) {
        Transaction& t = transactions_[i];
        if (t.kind == CheckKind::Consent) {
            if (now - t.sent_at >= config_.consent_timeout) {
                transactions_.erase(transactions_.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
        } else if (now >= t.next_send) {
            if (t.transmissions >= config_.max_transmissions) {
                Pair& pair = pairs_[t.pair];
                if (pair.state == PairState::InProgress) pair.state = PairState::Failed;
                pair.nominating = false;
                transactions_.erase(transactions_.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            transmits_.push_back({locals_[pairs_[t.pair].local].address, remotes_[pairs_[t.pair].remote].address,
                                  t.bytes});
            ++t.transmissions;
            t.rto *= 2;
            // After the last transmission, wait Rm (16) times the first RTO.
            t.next_send = now + (t.transmissions == config_.max_transmissions ? config_.initial_rto * 16 : t.rto);
        }
        ++i;
    }

    try_nominate(now);

    // At most one check per pacing interval: a triggered pair first, otherwise the
    // highest-priority Waiting pair.
    if (checks_possible() && (!next_check_ || now >= *next_check_)) {
        // Triggered checks first, then the best waiting pair.
        std::optional<size_t> next;
        if (!triggered_.empty()) {
            next = triggered_.front();
            triggered_.pop_front();
        } else {
            for (size_t i = 0; i < pairs_.size(); ++i)
                if (pairs_[i].state == PairState::Waiting && (!next || pairs_[i].priority > pairs_[*next].priority))
                    next = i;
        }
        if (next) {
            start_check(*next, CheckKind::Connectivity, now);
            next_check_ = now + config_.pacing;
        }
    }

    // unanswered_since_ keeps the time of the first unanswered consent check. Retries follow every
    // consent_retry until an answer reschedules via schedule_consent.
    if (selected_ && now >= next_consent_) {
        start_check(*selected_, CheckKind::Consent, now);
        if (!unanswered_since_) unanswered_since_ = now;
        next_consent_ = now + config_.consent_retry;
    }
    update_state(now);
}

void IceAgent::update_state(base::Instant now) {
    if (consent_expired_) return;
    // With a pair selected, silence since the last answer decides the state. After consent_timeout
    // the agent is Failed for good and drops all queued work. After disconnect_timeout of
    // unanswered checks it is Disconnected; otherwise it is Connected.
    if (selected_) {
        if (now - last_consent_ >= config_.consent_timeout) {
            consent_expired_ = true;
            transactions_.clear();
            triggered_.clear();
            set_state(IceConnectionState::Failed);
        } else if (unanswered_since_ && now - *unanswered_since_ >= config_.disconnect_timeout) {
            set_state(IceConnectionState::Disconnected);
        } else {
            set_state(IceConnectionState::Connected);
        }
        return;
    }
    if (!checks_possible()) return;
    // Without a selection, the agent is Failed only when every pair has failed and no check is
    // pending or queued; otherwise it is Checking.
    bool all_failed = std::all_of(pairs_.begin(), pairs_.end(), [](const Pair& p) { return p.state == PairState::Failed; });
    if (all_failed && transactions_.empty() && triggered_.empty()) set_state(IceConnectionState::Failed);
    else set_state(IceConnectionState::Checking);
}

void IceAgent::set_state(IceConnectionState state) {
    // Events are queued only on a real change of state.
    if (state == state_) return;
    state_ = state;
    events_.emplace_back(IceStateChanged{state});
}

std::optional<IceTransmit> IceAgent::poll_transmit() {
    if (transmits_.empty()) return std::nullopt;
    IceTransmit t = std::move(transmits_.front());
    transmits_.pop_front();
    return t;
}

std::optional<IceEvent> IceAgent::poll_event() {
    if (events_.empty()) return std::nullopt;
    IceEvent e = std::move(events_.front());
    events_.pop_front();
    return e;
}

// Returns the earliest deadline among retransmissions, consent check expiry, the next pacing slot
// when checks are waiting, nomination and consent times. An unset next_check_ counts as Instant{},
// due at once. It returns nullopt after consent has expired.
std::optional<base::Instant> IceAgent::poll_timeout() const {
    if (consent_expired_) return std::nullopt;
    std::optional<base::Instant> earliest;
    auto consider = [&](base::Instant at) {
        if (!earliest || at < *earliest) earliest = at;
    };
    for (const auto& t : transactions_) {
        if (t.kind == CheckKind::Connectivity) consider(t.next_send);
        else consider(t.sent_at + config_.consent_timeout);
    }
    bool work = !triggered_.empty() ||
                std::any_of(pairs_.begin(), pairs_.end(), [](const Pair& p) { return p.state == PairState::Waiting; });
    if (checks_possible() && work) consider(next_check_.value_or(base::Instant{}));
    if (auto choice = nomination_choice()) consider(choice->not_before);
    if (selected_) {
        consider(next_consent_);
        consider(last_consent_ + config_.consent_timeout);
        // The disconnect deadline matters only while Connected, since after that there is nothing
        // left for it to change.
        if (unanswered_since_ && state_ == IceConnectionState::Connected)
            consider(*unanswered_since_ + config_.disconnect_timeout);
    }
    return earliest;
}

std::optional<IceSelectedPair> IceAgent::selected_pair() const {
    // No pair is reported once consent has expired, even though selected_ is still set.
    if (!selected_ || consent_expired_) return std::nullopt;
    return IceSelectedPair{locals_[pairs_[*selected_].local].address, remotes_[pairs_[*selected_].remote].address};
}

}  // namespace rtc
