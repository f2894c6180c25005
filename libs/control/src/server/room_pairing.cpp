/*
 * The room's half of pairing. make_candidate draws a session id and a scalar, derives the
 * generator from password, session id and TLS binding, and fills packet with the session id
 * followed by Ya, keeping the scalar. check_reply combines that stored scalar with the client's Yb
 * to recompute the shared keys. It verifies the client's MAC and only then hands back the room's
 * MAC and the session key. check_reply needs a candidate produced by make_candidate.
 */
#include "server/room_pairing.h"

#include "control/pairing_constants.h"

namespace control::server {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<RoomCandidate> make_candidate(std::span<const std::uint8_t> password,
                                            std::span<const std::uint8_t> binding,
                                            platform::random::RandomSource& random) {
    RoomCandidate candidate;
    // The session id is written straight into the first bytes of the packet.
    auto session_id = std::span(candidate.packet).first(cpace::kSessionIdLength);
    if (!random.fill(session_id)) return std::nullopt;
    auto scalar = cpace::random_scalar(random);
    if (!scalar) return std::nullopt;
    auto ya = cpace::multiply(*scalar, cpace::derive_generator(password, session_id, binding));
    // A multiply that fails gives no candidate, rather than a packet carrying an unusable point.
    if (!ya) return std::nullopt;
    candidate.scalar = *scalar;
    std::copy(ya->begin(), ya->end(), candidate.packet.begin() + cpace::kSessionIdLength);
    return candidate;
}

std::optional<RoomProof> check_reply(const RoomCandidate& candidate, const protocol::PakeReply& reply) {
    const auto& yb_bytes = reply.packet.bytes;
    // The client's point is checked before being copied into 32 bytes.
    if (!cpace::is_usable_point(yb_bytes)) return std::nullopt;
    cpace::Bytes32 yb{};
    std::copy(yb_bytes.begin(), yb_bytes.end(), yb.begin());
    cpace::Bytes32 ya{};
    std::copy(candidate.packet.begin() + cpace::kSessionIdLength, candidate.packet.end(), ya.begin());
    auto k = cpace::multiply(candidate.scalar, yb);
    if (!k) return std::nullopt;
    cpace::SharedKeys keys = cpace::shared_keys(*k, ya, yb);
    // Both sides MAC the same label, confirmation key, candidate packet and Yb. The values match
    // only when both derived the same keys, that is the same code and the same binding.
    Key expected = cpace::confirmation_mac(bytes_of(kClientConfirmLabel), keys.confirmation, candidate.packet, yb);
    if (!cpace::equal_macs(reply.mac.bytes, expected)) return std::nullopt;
    // The room's MAC uses the other label, so the client's own MAC can't be echoed back as the
    // room's.
    return RoomProof{cpace::confirmation_mac(bytes_of(kRoomConfirmLabel), keys.confirmation, candidate.packet, yb),
                     keys.session};
}

}  // namespace control::server
