/*
 * Renders TransportError in two forms using std::visit over its variants. to_string gives the text
 * shown to users, and debug_string gives a variant-named form. A debug_string overload also names
 * each TransportEvent kind.
 */
#include "transport/transport_error.h"
#include "transport/transport_event.h"

#include <fmt/format.h>

namespace transport {
namespace {

// An empty list reads "none"; {"H264", "VP8"} reads "H264, VP8".
std::string join_or_none(const std::vector<std::string>& names) {
    if (names.empty()) return "none";
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

// {"VP8"} renders as ["VP8"], with names put inside quotes as they are.
std::string debug_list(const std::vector<std::string>& names) {
    std::string text = "[";
    for (size_t i = 0; i < names.size(); ++i) text += fmt::format("{}\"{}\"", i > 0 ? ", " : "", names[i]);
    return text + "]";
}

// Joins the lambdas into one overload set so std::visit can pick the one for each variant type.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string to_string(const TransportError& error) {
    return std::visit(Overloaded{
                          [](const TransportError::Io& e) { return base::to_string(e.error); },
                          [](const TransportError::Rtc& e) { return fmt::format("WebRTC: {}", e.text); },
                          [](const TransportError::Sdp& e) { return fmt::format("SDP: {}", e.text); },
                          [](const TransportError::NoCommonCodec& e) {
                              return fmt::format(
                                  "no video format in common: the sender offers {}, the room accepts {}",
                                  join_or_none(e.offered), join_or_none(e.supported));
                          },
                          [](const TransportError::NotStarted&) { return std::string("no media session"); },
                      },
                      error.kind);
}

std::string debug_string(const TransportError& error) {
    return std::visit(Overloaded{
                          [](const TransportError::Io& e) { return fmt::format("Io({})", base::debug_string(e.error)); },
                          [](const TransportError::Rtc& e) { return fmt::format("Rtc(\"{}\")", e.text); },
                          [](const TransportError::Sdp& e) { return fmt::format("Sdp(\"{}\")", e.text); },
                          [](const TransportError::NoCommonCodec& e) {
                              // The doubled braces print single braces, giving NoCommonCodec {
                              // offered: [...], supported: [...] }.
                              return fmt::format("NoCommonCodec {{ offered: {}, supported: {} }}",
                                                 debug_list(e.offered), debug_list(e.supported));
                          },
                          [](const TransportError::NotStarted&) { return std::string("NotStarted"); },
                      },
                      error.kind);
}

std::string debug_string(const TransportEvent& event) {
    switch (event.kind) {
    case TransportEvent::Kind::Connected:
        return "Connected";
    case TransportEvent::Kind::KeyframeRequest:
        // Only this kind prints its track number.
        return fmt::format("KeyframeRequest({})", event.track);
    case TransportEvent::Kind::Disconnected:
        return "Disconnected";
    }
    // Reached only for a kind value outside the three enumerators.
    return "Connected";
}

}  // namespace transport
