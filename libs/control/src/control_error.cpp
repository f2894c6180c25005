/*
 * Turns ControlError values into text, and maps a room's unexpected reply into an error. to_string
 * gives the sentence shown to the person, and debug_string gives a structured form for logs. Both
 * visit the error's variant through Overloaded, so a kind with no matching lambda fails to
 * compile. reply_error sorts the messages a room may send in place of the expected one into error
 * kinds.
 */
#include "control/control_error.h"

#include <fmt/format.h>

namespace control {
namespace {

// Merges the lambdas into one visitor. The deduction guide lets Overloaded{...} be written without
// template arguments.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Used wherever a frame write returns false, because no underlying cause reaches that point.
ControlError broken_pipe() {
    return ControlError{ControlError::Unreachable{base::IoError::make(base::IoErrorKind::BrokenPipe, "broken pipe")}};
}

std::string to_string(const ControlError& error) {
    using E = ControlError;
    return std::visit(
        Overloaded{
            [](const E::Unreachable& e) { return fmt::format("can't reach the room: {}", e.error); },
            [](const E::TlsFailed& e) { return fmt::format("secure connection failed: {}", e.text); },
            [](const E::InUse&) { return std::string("the room is in use by another presenter"); },
            [](const E::BadCode& e) {
                // With no wait the message is plain. A wait of 30 gives "wrong code; too many
                // tries, wait 30 s".
                if (!e.wait) return std::string("wrong code");
                return fmt::format("wrong code; too many tries, wait {} s", *e.wait);
            },
            [](const E::TooManyTries& e) { return fmt::format("too many wrong codes; try again in {} s", e.wait); },
            [](const E::Refused& e) { return fmt::format("refused: {}", e.message); },
            [](const E::Unproven&) {
                return std::string(
                    "the room couldn't prove it's the one showing this code; the connection may be intercepted");
            },
            [](const E::NoCommonFormat& e) {
                return fmt::format(
                    "no video format in common: this computer can send {}, and the room can show {} (update the room "
                    "server)",
                    base::join_codecs(e.ours), base::join_codecs(e.theirs));
            },
            [](const E::Protocol& e) { return fmt::format("protocol error: {}", e.text); },
            [](const E::NoAnswer&) { return std::string("the room didn't answer in time"); },
        },
        error.kind);
}

std::string debug_string(const ControlError& error) {
    using E = ControlError;
    return std::visit(
        Overloaded{
            [](const E::Unreachable& e) { return fmt::format("Unreachable({})", base::debug_string(e.error)); },
            [](const E::TlsFailed& e) { return fmt::format("TlsFailed({})", protocol::debug_quote(e.text)); },
            [](const E::InUse&) { return std::string("InUse"); },
            [](const E::BadCode& e) {
                // The braces are doubled to escape fmt. A missing wait is written directly, since
                // it needs no formatting.
                return e.wait ? fmt::format("BadCode {{ wait: Some({}) }}", *e.wait) : std::string("BadCode { wait: None }");
            },
            [](const E::TooManyTries& e) { return fmt::format("TooManyTries {{ wait: {} }}", e.wait); },
            [](const E::Refused& e) {
                return fmt::format("Refused {{ message: {}, code: {} }}", protocol::debug_quote(e.message),
                                   protocol::debug_name(e.code));
            },
            [](const E::Unproven&) { return std::string("Unproven"); },
            [](const E::NoCommonFormat& e) {
                return fmt::format("NoCommonFormat {{ ours: {}, theirs: {} }}", base::debug_codecs(e.ours),
                                   base::debug_codecs(e.theirs));
            },
            [](const E::Protocol& e) { return fmt::format("Protocol({})", protocol::debug_quote(e.text)); },
            [](const E::NoAnswer&) { return std::string("NoAnswer"); },
        },
        error.kind);
}

ControlError reply_error(protocol::Message message) {
    using M = protocol::Message;
    // Busy means another presenter holds the room, so it becomes InUse.
    if (message.is<M::Busy>()) return ControlError{ControlError::InUse{}};
    if (const auto* fail = message.get_if<M::PakeFail>()) {
        // WrongCode keeps the room's optional wait. Any other reason becomes TooManyTries, with 60
        // s when the room gives no wait.
        if (fail->reason == protocol::PakeFailReason::WrongCode) {
            return ControlError{ControlError::BadCode{fail->retry_after_secs}};
        }
        return ControlError{ControlError::TooManyTries{fail->retry_after_secs.value_or(60)}};
    }
    if (auto* refusal = std::get_if<M::Error>(&message.kind)) {
        return ControlError{ControlError::Refused{std::move(refusal->message), refusal->code}};
    }
    // Any other message becomes a Protocol error that names the message received.
    return ControlError{ControlError::Protocol{fmt::format("unexpected {}", protocol::debug_string(message))}};
}

}  // namespace control
