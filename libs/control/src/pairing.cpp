/*
 * The client's half of pairing. For each candidate the room offers, the packet holds a session id
 * followed by the room's point Ya. answer_candidates runs a CPace responder step keyed by the
 * password and the TLS binding. It produces a reply (its own point Yb and a client MAC) and keeps
 * the room MAC it expects along with the session key. Replies and kept entries stay in candidate
 * order; the replies go to the room, and confirmed_key later takes the room's MAC and hands back
 * the session key of the entry it matches. Scalars, shared points and derived keys are wiped with
 * sodium_memzero as soon as they have been used.
 */
#include "control/pairing.h"

#include <sodium.h>

#include "base/enum_names.h"
#include "control/pairing_constants.h"
#include "cpace.h"

namespace control {
namespace {

// Views the characters as bytes without copying, so the span is only valid while the text lives.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// to_string takes the user-facing text from this table and debug_string takes the name.
constexpr auto kPairingErrors = base::enum_names<PairingError>(
    {
        {PairingError::InvalidPacket, "InvalidPacket", "invalid pairing packet"},
        {PairingError::WrongCandidateCount, "WrongCandidateCount", "wrong number of pairing candidates"},
        {PairingError::RandomFailed, "RandomFailed", "random number generator failed"},
    },
    "InvalidPacket", "invalid pairing packet");

std::string to_string(PairingError error) {
    return std::string(kPairingErrors.text(error));
}

std::string debug_string(PairingError error) {
    return std::string(kPairingErrors.name(error));
}

// Wipes every kept room MAC and session key. This also covers an attempt passed by value into
// confirmed_key and dropped when that returns.
PairingAttempt::~PairingAttempt() {
    for (PairingEntry& entry : entries) sodium_memzero(&entry, sizeof entry);
}

Key confirmation_mac(std::span<const std::uint8_t> label, const Key& key, std::span<const std::uint8_t> candidate,
                     std::span<const std::uint8_t> reply) {
    return cpace::confirmation_mac(label, key, candidate, reply);
}

std::expected<PairingAttempt, PairingError> answer_candidates(std::span<const protocol::Hex> candidates,
                                                              std::span<const std::uint8_t> password,
                                                              std::span<const std::uint8_t> binding,
                                                              platform::random::RandomSource& random) {
    // One to four candidates are accepted; an empty list or five or more fails before any key
    // work.
    if (candidates.empty() || candidates.size() > 4) return std::unexpected(PairingError::WrongCandidateCount);
    PairingAttempt attempt;
    for (const protocol::Hex& candidate_hex : candidates) {
        std::span<const std::uint8_t> candidate = candidate_hex.bytes;
        // Each candidate must be exactly kCandidateLength bytes: the first kSessionIdLength bytes
        // are the session id and the rest is the room's point.
        if (candidate.size() != cpace::kCandidateLength) return std::unexpected(PairingError::InvalidPacket);
        auto session_id = candidate.first(cpace::kSessionIdLength);
        auto room_point = candidate.subspan(cpace::kSessionIdLength);

        // The generator mixes password, session id and TLS binding, so a reply made for another
        // code or another TLS session derives different keys.
        cpace::Bytes32 generator = cpace::derive_generator(password, session_id, binding);
        auto scalar = cpace::random_scalar(random);
        if (!scalar) return std::unexpected(PairingError::RandomFailed);
        auto yb = cpace::multiply(*scalar, generator);
        // Only a zero scalar gives the identity here: nothing usable came from
        // the generator.
        if (!yb) return std::unexpected(PairingError::RandomFailed);
        // A single bad room point rejects the whole packet, not just this candidate.
        if (!cpace::is_usable_point(room_point)) return std::unexpected(PairingError::InvalidPacket);
        cpace::Bytes32 ya{};
        std::copy(room_point.begin(), room_point.end(), ya.begin());
        // The shared point is scalar·Ya. The scalar is not needed after this, so it is wiped at
        // once.
        auto k = cpace::multiply(*scalar, ya);
        sodium_memzero(scalar->data(), scalar->size());
        // A multiply that yields no usable shared point marks the packet invalid.
        if (!k) return std::unexpected(PairingError::InvalidPacket);
        cpace::SharedKeys keys = cpace::shared_keys(*k, ya, *yb);
        sodium_memzero(k->data(), k->size());

        // Both MACs cover the label, the candidate as received and this side's Yb. The client MAC
        // is sent; the room MAC is kept to recognise the room's answer.
        Key client_mac = confirmation_mac(bytes_of(kClientConfirmLabel), keys.confirmation, candidate, *yb);
        Key room_mac = confirmation_mac(bytes_of(kRoomConfirmLabel), keys.confirmation, candidate, *yb);
        attempt.replies.push_back(protocol::PakeReply{protocol::Hex(std::vector<std::uint8_t>(yb->begin(), yb->end())),
                                                      protocol::Hex(std::vector<std::uint8_t>(client_mac.begin(),
                                                                                              client_mac.end()))});
        // replies[i] and entries[i] both belong to candidates[i].
        attempt.entries.push_back(PairingEntry{room_mac, keys.session});
        sodium_memzero(&keys, sizeof keys);
    }
    return attempt;
}

// The attempt is taken by value, so its entries are wiped when this returns. The result is the
// session key of the first entry whose room MAC equals mac, or none if nothing matches.
std::optional<Key> confirmed_key(PairingAttempt attempt, std::span<const std::uint8_t> mac) {
    std::optional<Key> found;
    for (const PairingEntry& entry : attempt.entries) {
        // Every entry is compared, so the time taken does not tell which matched.
        bool match = cpace::equal_macs(mac, entry.room_mac);
        // Only the first match is kept; later matches are still compared but ignored.
        if (match && !found) found = entry.session_key;
    }
    return found;
}

}  // namespace control
