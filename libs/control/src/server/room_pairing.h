#pragma once
// The room's half of pairing: CPace initiator.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "control/pairing.h"
#include "cpace.h"

namespace control::server {

struct RoomCandidate {
    std::array<std::uint8_t, cpace::kCandidateLength> packet{};  // session id, then Ya
    cpace::Bytes32 scalar{};
};

std::optional<RoomCandidate> make_candidate(std::span<const std::uint8_t> password,
                                            std::span<const std::uint8_t> binding,
                                            platform::random::RandomSource& random);

struct RoomProof {
    Key room_mac;
    Key session_key;
};

// The room's MAC and the session key when the reply's MAC proves the client
// knows the candidate's code over this TLS session; none otherwise.
std::optional<RoomProof> check_reply(const RoomCandidate& candidate, const protocol::PakeReply& reply);

}  // namespace control::server
