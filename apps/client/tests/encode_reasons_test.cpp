// The main track's encode decision: which reasons encode at a step, how the
// frame is made, and what the step leaves owed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "encode_reasons.h"

namespace client {

// gtest prints EncodeReasons with this in failure messages; names is indexed by the enum's integer
// value, so its order must match the enumerators, and reasons print in the loop's fixed order,
// e.g. {KeyframeRequest, PictureChanged} prints "{picture changed, keyframe request}".
void PrintTo(const EncodeReasons& reasons, std::ostream* out) {
    *out << "{";
    const char* names[] = {"picture changed", "size changed", "keyframe request", "refresh due"};
    const char* separator = "";
    for (EncodeReason r : {EncodeReason::PictureChanged, EncodeReason::SizeChanged, EncodeReason::KeyframeRequest,
                           EncodeReason::RefreshDue}) {
        if (!reasons.has(r)) continue;
        *out << separator << names[static_cast<int>(r)];
        separator = ", ";
    }
    *out << "}";
}

}  // namespace client

using namespace client;

namespace {

using R = EncodeReason;

// sending, gap_open and have_encoder feed encode_now; fresh and kept feed main_encode only when
// encode_now says to encode.
struct DecisionCase {
    const char* name;
    EncodeReasons reasons;
    bool sending;
    bool gap_open;
    bool have_encoder;
    bool fresh;  // the encoder was made or reconfigured for this frame
    bool kept;   // the encoder holds a keyframe it can send again
    const char* made;
};

// encode_now gates the step, giving "none"; otherwise main_encode's choice is named; "?" shows
// only for a value the switch doesn't list.
const char* made(const DecisionCase& c) {
    if (!encode_now(c.reasons, c.sending, c.gap_open, c.have_encoder)) return "none";
    switch (main_encode(c.reasons, c.fresh, c.kept)) {
        case MainEncode::Keyframe: return "keyframe";
        case MainEncode::Delta: return "delta";
        case MainEncode::Forced: return "forced";
        case MainEncode::Repeat: return "repeat";
    }
    return "?";
}

// The first frame encodes with no reasons because there is no encoder yet. A request repeats a
// kept keyframe even on a fresh encoder, and a refresh alongside a request makes a plain keyframe
// rather than a forced one.
TEST(EncodeDecision, ReasonsToWhatTheMainTrackSends) {
    const std::vector<DecisionCase> cases = {
        // name, reasons, sending, gap open, encoder, fresh, kept keyframe
        {"the first frame", {}, true, true, false, true, false, "keyframe"},
        {"the first frame, gap closed", {}, true, false, false, true, false, "none"},
        {"nothing new", {}, true, true, true, false, true, "none"},
        {"a new picture", {R::PictureChanged}, true, true, true, false, true, "delta"},
        {"a new picture, reconfigured", {R::PictureChanged}, true, true, true, true, false, "keyframe"},
        {"a new picture, gap closed", {R::PictureChanged}, true, false, true, false, false, "none"},
        {"a new picture, paused", {R::PictureChanged}, false, true, true, false, false, "none"},
        {"a new picture and a refresh", {R::PictureChanged, R::RefreshDue}, true, true, true, false, true,
         "keyframe"},
        {"a new picture and a request", {R::PictureChanged, R::KeyframeRequest}, true, true, true, false, true,
         "forced"},
        {"a new size", {R::SizeChanged}, true, true, true, true, false, "keyframe"},
        {"resumed, same settings", {R::SizeChanged}, true, true, true, false, true, "delta"},
        {"a new size and a request", {R::SizeChanged, R::KeyframeRequest}, true, true, true, false, true,
         "forced"},
        {"a request, keyframe kept", {R::KeyframeRequest}, true, true, true, false, true, "repeat"},
        {"a request, reconfigured, keyframe kept", {R::KeyframeRequest}, true, true, true, true, true, "repeat"},
        {"a request, nothing kept", {R::KeyframeRequest}, true, true, true, false, false, "forced"},
        {"a request, reconfigured", {R::KeyframeRequest}, true, true, true, true, false, "keyframe"},
        {"a request, gap closed", {R::KeyframeRequest}, true, false, true, false, true, "none"},
        {"a request, paused", {R::KeyframeRequest}, false, true, true, false, true, "none"},
        {"a refresh, keyframe kept", {R::RefreshDue}, true, true, true, false, true, "repeat"},
        {"a refresh, nothing kept", {R::RefreshDue}, true, true, true, false, false, "keyframe"},
        {"a refresh and a request, nothing kept", {R::RefreshDue, R::KeyframeRequest}, true, true, true, false,
         false, "keyframe"},
    };
    // The case name is appended so a failing row is identified.
    for (const DecisionCase& c : cases) EXPECT_STREQ(made(c), c.made) << c.name;
}

// taken is what the step took, encoded and keyframe_sent are its outcome, and owed is what
// still_owed must carry to the next step.
struct OwedCase {
    const char* name;
    EncodeReasons taken;
    bool encoded;
    bool keyframe_sent;
    EncodeReasons owed;
};

// A size change not encoded leaves a picture change owed, a refresh not encoded is dropped, and a
// request stays owed until a keyframe is actually sent.
TEST(EncodeDecision, WhatAStepLeavesOwed) {
    const std::vector<OwedCase> cases = {
        {"a new picture, not encoded", {R::PictureChanged}, false, false, {R::PictureChanged}},
        {"a new picture, encoded", {R::PictureChanged}, true, false, {}},
        {"a new size, not encoded", {R::SizeChanged}, false, false, {R::PictureChanged}},
        {"a new size, encoded", {R::SizeChanged}, true, true, {}},
        {"a refresh, not encoded", {R::RefreshDue}, false, false, {}},
        {"a request, not encoded", {R::KeyframeRequest}, false, false, {R::KeyframeRequest}},
        {"a request, encoded without a keyframe", {R::KeyframeRequest, R::PictureChanged}, true, false,
         {R::KeyframeRequest}},
        {"a request, keyframe sent", {R::KeyframeRequest, R::RefreshDue}, true, true, {}},
    };
    for (const OwedCase& c : cases) EXPECT_EQ(still_owed(c.taken, c.encoded, c.keyframe_sent), c.owed) << c.name;
}

// Noting a reason twice keeps one copy, note also accepts a whole set, and take returns everything
// noted and leaves the set empty.
TEST(EncodeDecision, TakingLeavesNothingNoted) {
    EncodeReasons noted;
    EXPECT_FALSE(noted.any());
    noted.note(R::KeyframeRequest);
    noted.note(R::KeyframeRequest);
    noted.note(EncodeReasons{R::SizeChanged});
    const EncodeReasons taken = noted.take();
    EXPECT_EQ(taken, (EncodeReasons{R::SizeChanged, R::KeyframeRequest}));
    EXPECT_FALSE(taken.has(R::PictureChanged));
    EXPECT_FALSE(noted.any());
}

}  // namespace
