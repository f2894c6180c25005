/*
 * Checks the text of cadences, exit reasons and every VideoEvent variant. It also checks that fmt
 * formatting matches to_string, that kind and the box and cadence accessors follow the variant,
 * and how standard_rate maps a measured rate to a standard one or to none.
 */
#include "capture/video_event.h"

#include <gtest/gtest.h>

#include <chrono>

#include "video/detector_state.h"

namespace capture {
namespace {

using std::chrono::milliseconds;

struct CadenceText {
    Cadence cadence;
    std::string text;
};

TEST(CadenceDisplay, FollowsReliabilityAndStandardRate) {
    // A measured 0 prints "-" even when a standard rate is set; otherwise 24.46 rounds to 24.5 and
    // 13.4 to "≥13".
    const CadenceText cases[] = {
        {{30, 0.0, true}, "-"},
        {{std::nullopt, 0.0, false}, "-"},
        {{30, 30.0, true}, "30 fps (30.0 measured)"},
        {{24, 24.46, true}, "24 fps (24.5 measured)"},
        {{std::nullopt, 27.5, true}, "27.5 fps (not a standard rate)"},
        {{30, 30.0, false}, "\u226530 fps (capture-limited)"},
        {{std::nullopt, 13.4, false}, "\u226513 fps (capture-limited)"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_string(c.cadence), c.text);
}

TEST(ExitReasonDisplay, Texts) {
    EXPECT_EQ(to_string(ExitReason::NoSignal), "no video signal for 2 s");
    EXPECT_EQ(to_string(ExitReason::Protected), "protected content");
    EXPECT_EQ(to_string(ExitReason::SizeChanged), "capture size changed");
}

struct EventText {
    VideoEvent event;
    VideoEventKind kind;
    std::string text;
};

TEST(VideoEventDisplay, EveryVariant) {
    const Cadence thirty{30, 30.0, true};
    const EventText cases[] = {
        {{milliseconds(5030), VideoEvent::Enter{{320, 180, 1600, 900}, false, thirty}},
         VideoEventKind::Enter,
         "t=  5.03s video ENTER: 1280x720 at (320, 180), 30 fps (30.0 measured); steady box for 1 s"},
        {{milliseconds(61250), VideoEvent::Enter{{0, 0, 1920, 1080}, true, {std::nullopt, 0.0, false}}},
         VideoEventKind::Enter,
         "t= 61.25s video ENTER: 1920x1080 at (0, 0), full screen, -; steady box for 1 s"},
        {{milliseconds(12000), VideoEvent::Move{{100, 50, 740, 530}, false, {std::nullopt, 21.0, false}}},
         VideoEventKind::Move,
         "t= 12.00s video MOVE: 640x480 at (100, 50), \u226521 fps (capture-limited); box moved or resized"},
        {{milliseconds(7500), VideoEvent::CadenceChange{{25, 25.04, true}}},
         VideoEventKind::Cadence,
         "t=  7.50s video CADENCE: 25 fps (25.0 measured); 3 s average"},
        {{milliseconds(9000), VideoEvent::Exit{ExitReason::NoSignal}},
         VideoEventKind::Exit,
         "t=  9.00s video EXIT: no video signal for 2 s"},
        {{milliseconds(1234560), VideoEvent::Exit{ExitReason::SizeChanged}},
         VideoEventKind::Exit,
         "t=1234.56s video EXIT: capture size changed"},
        {{milliseconds(300), VideoEvent::Protected{true}},
         VideoEventKind::Protected,
         "t=  0.30s video PROTECTED: DRM content is blacked out; video mode blocked"},
        {{milliseconds(2300), VideoEvent::Protected{false}}, VideoEventKind::Protected, "t=  2.30s video PROTECTED cleared"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(c.event), c.text);
        // Formatting an event through fmt must give the same text as to_string.
        EXPECT_EQ(fmt::format("{}", c.event), c.text);
        // kind follows the variant index: Enter, Move, Cadence, Exit and Protected.
        EXPECT_EQ(c.event.kind(), c.kind);
    }
}

TEST(VideoEventAccessors, BoxAndCadenceOfTheVariantsThatCarryThem) {
    const Cadence c{25, 25.0, true};
    // Only Enter and Move carry a box; CadenceChange carries just a cadence, and Exit carries
    // neither.
    const VideoEvent enter{{}, VideoEvent::Enter{{1, 2, 3, 4}, false, c}};
    const VideoEvent change{{}, VideoEvent::CadenceChange{c}};
    const VideoEvent exit{{}, VideoEvent::Exit{ExitReason::Protected}};
    EXPECT_EQ(enter.box(), (media::Rect{1, 2, 3, 4}));
    EXPECT_EQ(enter.cadence(), c);
    EXPECT_FALSE(change.box());
    EXPECT_EQ(change.cadence(), c);
    EXPECT_FALSE(exit.box());
    EXPECT_FALSE(exit.cadence());
}

TEST(StandardRate, NearestQualifyingRateWithTiesToTheLower) {
    // A rate gets a standard only close to one: 22.09 gives 24 but 22.0 gives none, and 64.7 gives
    // 60 but 64.81 none. 24.5 ties to 24, 55.5 goes to the nearer 60, and 27.5, 40 and 0 get none.
    const std::pair<double, std::optional<uint32_t>> cases[] = {
        {24.5, 24}, {24.6, 25},          {27.5, std::nullopt}, {40.0, std::nullopt}, {30.0, 30},
        {22.09, 24}, {22.0, std::nullopt}, {55.5, 60},         {53.9, 50},           {0.0, std::nullopt},
        {64.7, 60}, {64.81, std::nullopt},
    };
    for (const auto& [measured, standard] : cases) EXPECT_EQ(standard_rate(measured), standard) << measured;
}

}  // namespace
}  // namespace capture
