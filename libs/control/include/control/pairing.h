#pragma once
// The client's half of pairing: CPace over Ristretto255 with SHA-512, the
// room as initiator and the client as responder, bound to the TLS session by
// the exported binding, then key confirmation with HMAC-SHA-512.
//
// The code never leaves this computer. A room that is not genuine still gets
// one guess at the code per candidate it sends (it can test the client's MAC
// against each guess offline), which is why at most 4 candidates are answered.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error_format.h"
#include "platform/random/random_source.h"
#include "protocol/message.h"

namespace control {

enum class PairingError { InvalidPacket, WrongCandidateCount, RandomFailed };

// "invalid pairing packet", "wrong number of pairing candidates",
// "random number generator failed".
std::string to_string(PairingError error);
std::string debug_string(PairingError error);

using Key = std::array<std::uint8_t, 32>;

struct PairingEntry {
    Key room_mac;     // what the room's pake_ok must carry for this candidate
    Key session_key;  // k2
};

// One reply and one entry per candidate, in the candidates' order. Holds
// secret keys: consumed by confirmed_key.
struct PairingAttempt {
    std::vector<protocol::PakeReply> replies;
    std::vector<PairingEntry> entries;

    PairingAttempt() = default;
    PairingAttempt(PairingAttempt&&) = default;
    PairingAttempt& operator=(PairingAttempt&&) = default;
    ~PairingAttempt();  // wipes the keys
};

// Answers 1 to 4 candidates (16-byte session id, then the room's 32-byte
// point) with fresh random scalars. One bad candidate fails the whole answer.
std::expected<PairingAttempt, PairingError> answer_candidates(std::span<const protocol::Hex> candidates,
                                                              std::span<const std::uint8_t> password,
                                                              std::span<const std::uint8_t> binding,
                                                              platform::random::RandomSource& random);

// First 32 bytes of HMAC-SHA-512(key, label || candidate || reply packet).
Key confirmation_mac(std::span<const std::uint8_t> label, const Key& key, std::span<const std::uint8_t> candidate,
                     std::span<const std::uint8_t> reply);

// The session key of the first candidate whose expected room MAC equals
// `mac` (exactly 32 bytes, every byte compared), or none.
std::optional<Key> confirmed_key(PairingAttempt attempt, std::span<const std::uint8_t> mac);

}  // namespace control

LUMASPIRE_FORMAT_AS_DISPLAY(control::PairingError);
