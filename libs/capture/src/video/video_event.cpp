/*
 * Turns video detector events and cadences into one-line log text. A Describe visitor picks the
 * wording for each event variant, and to_string(VideoEvent) puts the elapsed seconds in front.
 * Accessors pull the box or cadence out of the variants that carry them and return nothing for the
 * others.
 */
#include "capture/video_event.h"

#include <fmt/format.h>

#include "base/enum_names.h"

namespace capture {

std::string to_string(const Cadence& c) {
    // A measured rate of 0 prints "-" whatever the standard rate or reliability.
    if (c.measured == 0.0) return "-";
    // An unreliable rate prints as a rounded lower bound: 13.4 gives "≥13".
    if (!c.reliable) return fmt::format("\u2265{:.0f} fps (capture-limited)", c.measured);
    if (c.standard) return fmt::format("{} fps ({:.1f} measured)", *c.standard, c.measured);
    return fmt::format("{:.1f} fps (not a standard rate)", c.measured);
}

constexpr auto kExitReasons = base::enum_names<ExitReason>(
    {
        {ExitReason::NoSignal, "NoSignal", "no video signal for 2 s"},
        {ExitReason::Protected, "Protected", "protected content"},
        {ExitReason::SizeChanged, "SizeChanged", "capture size changed"},
    },
    "", "");

std::string_view to_string(ExitReason reason) {
    return kExitReasons.text(reason);
}

std::string_view debug_string(ExitReason reason) {
    return kExitReasons.name(reason);
}

VideoEventKind VideoEvent::kind() const {
    // The cast relies on VideoEventKind listing its values in the same order as detail's
    // alternatives: Enter, Move, CadenceChange, Exit, Protected.
    return static_cast<VideoEventKind>(detail.index());
}

std::optional<media::Rect> VideoEvent::box() const {
    if (auto* e = std::get_if<Enter>(&detail)) return e->box;
    if (auto* m = std::get_if<Move>(&detail)) return m->box;
    return std::nullopt;
}

std::optional<Cadence> VideoEvent::cadence() const {
    if (auto* e = std::get_if<Enter>(&detail)) return e->cadence;
    if (auto* m = std::get_if<Move>(&detail)) return m->cadence;
    if (auto* c = std::get_if<CadenceChange>(&detail)) return c->cadence;
    return std::nullopt;
}

namespace {

std::string box_text(const media::Rect& box, bool full_screen) {
    return fmt::format("{}x{} at ({}, {}){}", box.width(), box.height(), box.left, box.top,
                       full_screen ? ", full screen" : "");
}

struct Describe {
    std::string operator()(const VideoEvent::Enter& e) const {
        return fmt::format("ENTER: {}, {}; steady box for 1 s", box_text(e.box, e.full_screen), e.cadence);
    }
    std::string operator()(const VideoEvent::Move& m) const {
        return fmt::format("MOVE: {}, {}; box moved or resized", box_text(m.box, m.full_screen), m.cadence);
    }
    std::string operator()(const VideoEvent::CadenceChange& c) const {
        // The 3 matches the three seconds of window that estimate_cadence needs before it returns
        // an estimate.
        return fmt::format("CADENCE: {}; {} s average", c.cadence, 3);
    }
    std::string operator()(const VideoEvent::Exit& x) const { return fmt::format("EXIT: {}", x.reason); }
    std::string operator()(const VideoEvent::Protected& p) const {
        return p.on ? "PROTECTED: DRM content is blacked out; video mode blocked" : "PROTECTED cleared";
    }
};

}  // namespace

std::string to_string(const VideoEvent& event) {
    // {:6.2f} pads the seconds to six characters: 5.03 prints as "  5.03", and 1234.56 fills the
    // whole width.
    return fmt::format("t={:6.2f}s video {}", base::seconds(event.elapsed), std::visit(Describe{}, event.detail));
}

}  // namespace capture
