#pragma once
// Texts that the client and the room must agree on byte for byte: the TLS
// exporter label that binds pairing to the TLS session, the two CPace party
// identities and the two key-confirmation labels.
#include <string_view>

namespace control {

inline constexpr std::string_view kExporterLabel = "EXPORTER-lumaspire-pairing";
inline constexpr std::string_view kRoomIdentity = "lumaspire-room-A";    // CPace party A, the initiator
inline constexpr std::string_view kClientIdentity = "lumaspire-clnt-B";  // CPace party B, the responder
inline constexpr std::string_view kClientConfirmLabel = "lumaspire-confirm-by-client";
inline constexpr std::string_view kRoomConfirmLabel = "lumaspire-confirm-from-room";

static_assert(kExporterLabel.size() == 26);
static_assert(kRoomIdentity.size() == 16);
static_assert(kClientIdentity.size() == 16);
static_assert(kClientConfirmLabel.size() == 27);
static_assert(kRoomConfirmLabel.size() == 27);

}  // namespace control
