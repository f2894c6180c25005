/*
 * Translates between the control thread's types and the room protocol. room_message maps each
 * session command to the message sent to the room. debug_string renders a control event for the
 * log.
 */
#include "client/control_messages.h"

#include <fmt/format.h>

namespace client {

protocol::Message room_message(const ControlCommand& command) {
    using protocol::Message;
    // An offer goes out without its optional second field.
    if (const auto* offer = command.get_if<ControlCommand::Offer>()) return Message::Offer{offer->sdp, std::nullopt};
    if (const auto* state = command.get_if<ControlCommand::State>()) return Message::State{state->state};
    if (const auto* region = command.get_if<ControlCommand::VideoRegion>()) {
        // A cleared region goes out as a VideoRegion with its flag false and an all-zero box.
        if (!region->region) return Message::VideoRegion{false, 0, 0, 0, 0};
        const auto& r = *region->region;
        return Message::VideoRegion{true, r.x, r.y, r.width, r.height};
    }
    if (const auto* audio = command.get_if<ControlCommand::Audio>()) {
        return Message::Audio{audio->on ? protocol::AudioState::On : protocol::AudioState::Off};
    }
    // Every command kind not matched above becomes a bye.
    return Message::bye();
}

std::string debug_string(const ControlEvent& event) {
    if (const auto* p = event.get_if<ControlEvent::Paired>()) {
        return fmt::format("Paired({}, {}, {}, {})", base::debug_string(p->room), base::debug_name(p->codec),
                           p->video_tracks, p->audio);
    }
    if (const auto* a = event.get_if<ControlEvent::Answer>()) return fmt::format("Answer({})", protocol::debug_quote(a->sdp));
    if (const auto* v = event.get_if<ControlEvent::View>()) return fmt::format("View({}, {})", v->width, v->height);
    // Any event not matched above is taken to be Ended; std::get throws bad_variant_access if it
    // is not.
    return fmt::format("Ended({})", protocol::debug_quote(to_string(std::get<ControlEvent::Ended>(event.kind).end)));
}

}  // namespace client
