#pragma once
// The RTP header extensions the engine writes, their URIs and the one id map
// shared by every bundled media section.
#include <cstdint>
#include <string_view>

namespace rtc {

inline constexpr std::string_view kMidUri = "urn:ietf:params:rtp-hdrext:sdes:mid";
inline constexpr std::string_view kTransportCcUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
inline constexpr std::string_view kAbsCaptureTimeUri = "http://www.webrtc.org/experiments/rtp-hdrext/abs-capture-time";

// Ids of the one-byte RTP header extensions; 0 means "not in use".
struct HeaderExtensionIds {
    uint8_t mid = 0;
    uint8_t transport_cc = 0;
    uint8_t abs_capture_time = 0;
    friend bool operator==(const HeaderExtensionIds&, const HeaderExtensionIds&) = default;
};

// The map every offer carries.
inline constexpr HeaderExtensionIds kOfferedExtensions{1, 3, 5};

}  // namespace rtc
