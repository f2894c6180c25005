// Frame acquisition and the session's upkeep, over the scripted layer.
#include <gtest/gtest.h>

#include <cstring>

#include "base-testing/simulated_clock.h"
#include "capture/dxgi.h"
#include "dxgi_fake_support.h"

namespace capture {
namespace {

namespace hresult = platform::hresult;
using platform::WinError;
namespace dx = platform::dxgi;
namespace fake = platform::dxgi::fake;
using media::Rect;
using namespace std::chrono_literals;

// Fixture for one Dxgi over a scripted system with a single display, 64x48 unless open() is given
// a size. SetUp opens it once, and a test may call open() again to start over with a fresh system,
// clock baseline and session.
class DxgiPoll : public ::testing::Test {
protected:
    // Rebuilds everything for display index 0 and records the clock so slept() measures from this
    // open. A failed create stops at the ASSERT, which returns from this helper only.
    void open(uint32_t width = 64, uint32_t height = 48) {
        system = fake::System::single(width, height);
        opened_at = clock.now();
        // Reset because slept() subtracts every advance made since opened_at.
        advanced = {};
        auto made = Dxgi::create(0, testing::fake_environment(system, clock));
        ASSERT_TRUE(made.has_value()) << to_string(made.error());
        dxgi = std::move(*made);
    }
    void SetUp() override { open(); }

    fake::Output& out() { return system->output(); }
    void push(fake::Frame frame) { out().frames.push_back(std::move(frame)); }
    // The session's first image, which is always whole.
    void take_first() {
        push(fake::Frame{});
        // Polled with no timeout; after this, the frames a test scripts report only their
        // metadata.
        auto polled = dxgi->poll({});
        ASSERT_TRUE(polled.has_value() && *polled);
    }
    // The rectangles the next frame copies, after scripting `frame`.
    std::optional<std::vector<Rect>> copied(fake::Frame frame) {
        push(std::move(frame));
        auto next = dxgi->next_frame({});
        EXPECT_TRUE(next.has_value()) << to_string(next.error());
        // An error (already flagged by the EXPECT) and a poll with no new image both come back as
        // nullopt.
        if (!next || !*next) return std::nullopt;
        return std::vector<Rect>((*next)->dirty.begin(), (*next)->dirty.end());
    }
    std::vector<Rect> dirty() const {
        auto c = dxgi->changes();
        return {c.dirty.begin(), c.dirty.end()};
    }
    std::vector<Rect> moved() const {
        auto c = dxgi->changes();
        return {c.moved.begin(), c.moved.end()};
    }
    // Matches only the default 64x48 open; tests that open another size compare literal
    // rectangles.
    Rect whole() const { return Rect{0, 0, 64, 48}; }

    std::shared_ptr<fake::System> system;
    // Moves only when the test advances it or the source sleeps.
    void advance(base::Duration d) {
        clock.advance(d);
        // Summed so that slept() can tell the test's own advances apart from time the source spent
        // waiting.
        advanced += d;
    }
    // How long the source has slept since it was opened.
    base::Duration slept() const { return clock.now() - opened_at - advanced; }

    base::SimulatedClock clock;
    base::Instant opened_at;
    base::Duration advanced{};
    std::unique_ptr<Dxgi> dxgi;
};

// The source point is always the origin; only destinations are checked, since the reported moves
// carry just those.
dx::MoveRect move_to(dx::WinRect destination) { return dx::MoveRect{dx::WinPoint{0, 0}, destination}; }

TEST_F(DxgiPoll, TheFirstImageOfASessionIsWholeWhateverTheMetadataSays) {
    // The metadata claims one 1x1 rectangle, but the copy and the change lists cover the whole
    // 64x48 image.
    auto rects = copied(testing::dirty_frame({{1, 1, 2, 2}}));
    ASSERT_TRUE(rects);
    EXPECT_EQ(*rects, std::vector<Rect>{whole()});
    EXPECT_EQ(dirty(), std::vector<Rect>{whole()});
    EXPECT_TRUE(moved().empty());
    // Afterwards the metadata counts.
    EXPECT_EQ(copied(testing::dirty_frame({{1, 1, 2, 2}})), (std::vector<Rect>{{1, 1, 2, 2}}));
}

TEST_F(DxgiPoll, NoMetadataMeansTheWholeImageChanged) {
    take_first();
    fake::Frame frame;
    // A zero metadata size overrides the scripted dirty list, so the whole image is copied.
    frame.total_metadata_buffer_size = 0;
    frame.dirty = {{1, 1, 2, 2}};
    EXPECT_EQ(copied(frame), std::vector<Rect>{whole()});
}

TEST_F(DxgiPoll, RectanglesAreClampedAndMovesAndDirtyAreKeptApart) {
    open(1920, 1080);
    take_first();
    fake::Frame frame;
    // The second destination starts above the desktop and ends past its right edge, so it clamps
    // to {1900, 0, 1920, 20}.
    frame.moves = {move_to({100, 100, 200, 150}), move_to({1900, -20, 2000, 20})};
    // Traced: the first dirty rectangle clamps to {0, 5, 30, 1080}; the second lies wholly right
    // of x = 1920 and the third has zero width, so both are dropped.
    frame.dirty = {{-10, 5, 30, 2000}, {2000, 0, 2100, 10}, {50, 50, 50, 60}};
    auto rects = copied(frame);
    ASSERT_TRUE(rects);
    // Only the move's destination is reported; its source is nowhere.
    EXPECT_EQ(moved(), (std::vector<Rect>{{100, 100, 200, 150}, {1900, 0, 1920, 20}}));
    EXPECT_EQ(dirty(), (std::vector<Rect>{{0, 5, 30, 1080}}));
    // The copy list is the moves' destinations followed by the dirty rectangles.
    EXPECT_EQ(*rects, (std::vector<Rect>{{100, 100, 200, 150}, {1900, 0, 1920, 20}, {0, 5, 30, 1080}}));
}

TEST_F(DxgiPoll, MoreThan64RectanglesAreCopiedAsTheirBoundingBox) {
    take_first();
    fake::Frame many;
    for (int i = 0; i < 40; ++i) many.moves.push_back(move_to({i, 1, i + 1, 2}));
    for (int i = 0; i < 30; ++i) many.dirty.push_back({10, 10 + i, 12, 11 + i});
    // 40 + 30 = 70 rectangles exceed 64, so one box is copied: the moves span x 0..40, y 1..2 and
    // the dirty ones x 10..12, y 10..40, giving {0, 1, 40, 40}. The change lists still hold all
    // 70.
    EXPECT_EQ(copied(many), (std::vector<Rect>{{0, 1, 40, 40}}));
    EXPECT_EQ(moved().size(), 40u);
    EXPECT_EQ(dirty().size(), 30u);

    fake::Frame sixty_four;
    // Exactly 64 rectangles, four of them repeats through i % 60, are copied one by one: 64 is
    // within the limit and duplicates are not merged.
    for (int i = 0; i < 64; ++i) sixty_four.dirty.push_back({i % 60, 0, i % 60 + 1, 1});
    auto rects = copied(sixty_four);
    ASSERT_TRUE(rects);
    EXPECT_EQ(rects->size(), 64u);
}

TEST_F(DxgiPoll, AnImageWhollyOutsideTheDesktopIsNoFrame) {
    take_first();
    // Both rectangles fall outside the 64x48 desktop, the second one above it.
    fake::Frame frame = testing::dirty_frame({{100, 0, 120, 10}, {0, -30, 10, -1}});
    frame.accumulated_frames = 3;
    frame.protected_content = true;
    push(frame);
    auto next = dxgi->next_frame({});
    ASSERT_TRUE(next.has_value());
    EXPECT_FALSE(next->has_value());
    auto changes = dxgi->changes();
    EXPECT_TRUE(changes.dirty.empty());
    EXPECT_TRUE(changes.moved.empty());
    // Even with no frame, the image's counters are still reported.
    EXPECT_EQ(changes.accumulated_frames, 3u);
    EXPECT_TRUE(changes.protected_content);
}

TEST_F(DxgiPoll, AShortMetadataBufferGrowsByWhatIsAskedForAndOne) {
    take_first();
    fake::Frame frame;
    for (int i = 0; i < 100; ++i) frame.moves.push_back(move_to({0, 0, 1, 1}));
    const size_t before = system->count("GetFrameMoveRects");
    ASSERT_TRUE(copied(frame));
    // The first call finds the buffer too short for 100 moves, and a second call with the grown
    // buffer succeeds.
    EXPECT_EQ(system->count("GetFrameMoveRects") - before, 2u);
    EXPECT_EQ(moved().size(), 100u);
    // The grown buffer is kept: the same amount needs one call.
    ASSERT_TRUE(copied(frame));
    EXPECT_EQ(system->count("GetFrameMoveRects") - before, 3u);
}

TEST_F(DxgiPoll, MetadataThatKeepsGrowingFailsTheFrameInsteadOfLooping) {
    take_first();
    fake::Frame frame = testing::dirty_frame({{1, 1, 2, 2}});
    // Every call that fetches the moves reports more data, however large the buffer.
    frame.endless_more_data = true;
    push(frame);
    const size_t before = system->count("GetFrameMoveRects");
    auto polled = dxgi->poll({});
    ASSERT_FALSE(polled.has_value());
    EXPECT_EQ(to_string(polled.error()), "capture backend: capture: the metadata kept growing (0x887A0003)");
    // Four calls and then the error, rather than retrying forever.
    EXPECT_EQ(system->count("GetFrameMoveRects") - before, 4u);
    // Each acquired frame is released, the failed one included.
    EXPECT_EQ(system->count("ReleaseFrame"), system->count("AcquireNextFrame"));
    // The frame after the failure is copied whole.
    EXPECT_EQ(copied(testing::dirty_frame({{1, 1, 2, 2}})), std::vector<Rect>{whole()});
}

// Expected result of one scripted frame. An empty error means poll succeeds with false. reopened
// means reopens() ends at one. next_whole means the next frame is whole and the change lists may
// change.
struct Outcome {
    const char* name;
    fake::Frame frame;
    // Empty for "no frame, no error".
    std::string error;
    bool reopened = false;
    bool next_whole = false;
};

// Starts from an ordinary frame, dirty at {3, 3, 5, 5}, and applies one edit, so each case differs
// from a good frame in one way.
fake::Frame with(std::function<void(fake::Frame&)> edit) {
    fake::Frame frame = testing::dirty_frame({{3, 3, 5, 5}});
    edit(frame);
    return frame;
}

// Three groups appear. Lost sessions, including ones reported by the dirty fetch or the map,
// reopen without an error. Timeouts, pointer-only updates and frames without a resource give
// nothing and leave both the session and the lists alone. Other failures after an image is
// acquired give an error, and the next frame is whole.
TEST_F(DxgiPoll, EachFailureOfTheFrameStepHasItsOutcome) {
    using namespace platform::hresult;
    const WinError fail{kFail, {}};
    const Outcome cases[] = {
        {"access lost", testing::failing_frame(kDxgiAccessLost), "", true, true},
        {"device removed", testing::failing_frame(kDxgiDeviceRemoved), "", true, true},
        {"device reset", testing::failing_frame(kDxgiDeviceReset), "", true, true},
        {"session disconnected", testing::failing_frame(kDxgiSessionDisconnected), "", true, true},
        {"timeout", testing::failing_frame(kDxgiWaitTimeout), "", false, false},
        {"access denied", testing::failing_frame(kAccessDenied), "capture unavailable: capture: access denied (0x80070005)",
         false, false},
        {"invalid call", testing::failing_frame(kDxgiInvalidCall),
         "capture backend: capture: the call is not valid in the object's present state (0x887A0001)", false, false},
        {"pointer only", with([](fake::Frame& f) { f.last_present_time = 0; }), "", false, false},
        {"no resource", with([](fake::Frame& f) { f.no_resource = true; }), "", false, false},
        {"texture query", with([](fake::Frame& f) { f.query_texture_error = WinError{kNoInterface, {}}; }),
         "capture backend: capture: the object does not offer that interface (0x80004002)", false, true},
        {"no texture", with([](fake::Frame& f) { f.no_texture = true; }),
         "capture backend: capture: a call returned no object (0x80004003)", false, true},
        {"moves", with([](fake::Frame& f) { f.move_rects_error = kDxgiAccessDenied; }),
         "capture unavailable: capture: access to the display was denied (0x887A002B)", false, true},
        {"dirty lost", with([](fake::Frame& f) { f.dirty_rects_error = kDxgiAccessLost; }), "", true, true},
        {"map", with([&](fake::Frame& f) { f.map_error = WinError{kInvalidArg, "no mapping today"}; }),
         "capture backend: capture: no mapping today (0x80070057)", false, true},
        {"map device removed", with([](fake::Frame& f) { f.map_error = WinError{kDxgiDeviceRemoved, {}}; }),
         "", true, true},
        {"release", with([](fake::Frame& f) { f.release_error = kFail; }),
         "capture backend: capture: unspecified failure (0x80004005)", false, true},
        {"earlier error wins", with([&](fake::Frame& f) {
             // The map fails first, so its out-of-memory error is reported instead of the
             // release's lost session, and no reopen follows.
             f.map_error = WinError{kOutOfMemory, {}};
             f.release_error = kDxgiAccessLost;
         }),
         "capture backend: capture: out of memory (0x8007000E)", false, true},
    };
    for (const Outcome& c : cases) {
        // Each case starts from a fresh session whose change lists hold {1, 1, 2, 2}.
        open();
        take_first();
        ASSERT_TRUE(copied(testing::dirty_frame({{1, 1, 2, 2}})));
        const auto dirty_before = dirty();
        push(c.frame);
        auto polled = dxgi->poll({});
        if (c.error.empty()) {
            ASSERT_TRUE(polled.has_value()) << c.name << ": " << to_string(polled.error());
            EXPECT_FALSE(*polled) << c.name;
        } else {
            ASSERT_FALSE(polled.has_value()) << c.name;
            EXPECT_EQ(to_string(polled.error()), c.error) << c.name;
        }
        if (!c.next_whole) {
            // Outcomes that keep the session must leave the previous frame's lists untouched.
            EXPECT_EQ(dirty(), dirty_before) << c.name;
        }
        auto next = copied(testing::dirty_frame({{2, 2, 4, 4}}));
        ASSERT_TRUE(next) << c.name;
        const std::vector<Rect> expected = c.next_whole ? std::vector<Rect>{whole()} : std::vector<Rect>{{2, 2, 4, 4}};
        EXPECT_EQ(*next, expected) << c.name;
        EXPECT_EQ(dxgi->reopens(), c.reopened ? 1u : 0u) << c.name;
    }
}

TEST_F(DxgiPoll, AFailedReopenWaitsAQuarterSecondWithinTheTimeout) {
    take_first();
    push(testing::failing_frame(hresult::kDxgiAccessLost));
    system->create_factory_error = WinError{hresult::kDxgiNotCurrentlyAvailable, {}};
    ASSERT_EQ(dxgi->poll({}), false);  // lost
    ASSERT_EQ(dxgi->poll({}), false);  // the open fails: next try in 250 ms
    // Factory count after the failed open; none of the polls below may create another before 250
    // ms have passed.
    const size_t tries = system->count("CreateDXGIFactory1");

    advance(220ms);
    ASSERT_EQ(dxgi->poll({}), false);
    EXPECT_EQ(slept(), base::Duration{});
    // 30 ms remain until the retry, within the 100 ms timeout, so the source waits exactly those
    // 30 ms and still returns without opening.
    ASSERT_EQ(dxgi->poll(100ms), false);
    EXPECT_EQ(slept(), base::Duration(30ms));
    EXPECT_EQ(system->count("CreateDXGIFactory1"), tries);

    system->create_factory_error.reset();
    push(testing::dirty_frame({{1, 1, 2, 2}}));
    // With 250 ms passed and the factory working, the reopen succeeds and its first image is
    // whole.
    ASSERT_EQ(dxgi->poll({}), true);
    EXPECT_EQ(dirty(), std::vector<Rect>{whole()});
    EXPECT_EQ(dxgi->reopens(), 1u);
}

TEST_F(DxgiPoll, ARotatedDisplayAtReopenIsReportedAndTriedAgainAtOnce) {
    take_first();
    push(testing::failing_frame(hresult::kDxgiAccessLost));
    ASSERT_EQ(dxgi->poll({}), false);
    out().rotation = dx::rotation::ROTATE270;
    // Each poll after the loss tries one duplication, fails with a config error and doesn't wait
    // before the next try.
    for (size_t i = 1; i <= 2; ++i) {
        const size_t before = system->count("DuplicateOutput1");
        auto polled = dxgi->poll({});
        ASSERT_FALSE(polled.has_value());
        EXPECT_EQ(polled.error().kind, CaptureError::Kind::InvalidConfig);
        EXPECT_EQ(system->count("DuplicateOutput1"), before + 1);
    }
    EXPECT_EQ(slept(), base::Duration{});
    // Opens that stop at the rotation are not counted.
    EXPECT_EQ(dxgi->reopens(), 0u);
}

TEST_F(DxgiPoll, AStreakOfFailedReopensIsLoggedOnceAndSoIsTheRecovery) {
    take_first();
    push(testing::failing_frame(hresult::kDxgiAccessLost));
    ASSERT_EQ(dxgi->poll({}), false);
    auto kept = system->adapters[0]->outputs;
    // With no outputs the display can't be found, so each reopen fails.
    system->adapters[0]->outputs.clear();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(dxgi->poll({}), false);
        // 250 ms between polls matches the retry interval, so each poll makes one attempt.
        advance(250ms);
    }
    system->adapters[0]->outputs = kept;
    push(fake::Frame{});
    ASSERT_EQ(dxgi->poll({}), true);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("re-opening \\\\.\\DISPLAY1 failed, retrying every 250 ms: capture backend: display "
                       "\\\\.\\DISPLAY1 is not attached\n"),
              std::string::npos)
        << log;
    // A second "re-opening" line would mean the streak was logged more than once; the recovery
    // line says "re-opened", which doesn't match.
    EXPECT_EQ(log.find("re-opening", log.find("re-opening") + 1), std::string::npos) << log;
    EXPECT_NE(log.find("re-opened after 3 failed attempts: \\\\.\\DISPLAY1 on Fake Graphics (64x48, scale 100%)"),
              std::string::npos)
        << log;
}

TEST_F(DxgiPoll, ADisplayIsFollowedByItsNameWhereverItIsListed) {
    auto second = std::make_shared<fake::Output>();
    second->device_name = u"\\\\.\\DISPLAY2";
    second->desktop = {64, 0, 128, 48};
    // A second display to the right of the first, so DISPLAY1 starts out as the one at the origin.
    system->adapters[0]->outputs.push_back(second);
    take_first();
    push(testing::failing_frame(hresult::kDxgiAccessLost));
    ASSERT_EQ(dxgi->poll({}), false);
    // The display moves behind the other one, which now sits at the origin.
    out().desktop = {64, 0, 128, 48};
    second->desktop = {0, 0, 64, 48};
    push(fake::Frame{});
    // The second display now sits at the origin and is listed first, yet the reopen picks DISPLAY1
    // by its name.
    ASSERT_EQ(dxgi->poll({}), true);
    EXPECT_EQ(dxgi->describe(), "DXGI desktop duplication: \\\\.\\DISPLAY1 on Fake Graphics (64x48, scale 100%)");
}

TEST_F(DxgiPoll, AScaleChangeIsNoticedWithinASecondAndReopens) {
    take_first();
    out().dpi = dx::Dpi{144, 144};
    const size_t reads = system->count("GetDpiForMonitor");
    // Just under a second, so this poll doesn't read the DPI again.
    advance(999ms);
    push(testing::dirty_frame({{1, 1, 2, 2}}));
    ASSERT_EQ(dxgi->poll({}), true);
    EXPECT_EQ(system->count("GetDpiForMonitor"), reads);

    advance(1ms);
    // At one second the DPI is read, the change ends the session, and this poll gives no frame.
    ASSERT_EQ(dxgi->poll({}), false);
    EXPECT_EQ(dxgi->scale(), std::optional<float>(1.0f));  // read again by the next open
    push(testing::dirty_frame({{1, 1, 2, 2}}));
    ASSERT_EQ(dxgi->poll({}), true);
    // 144 / 96 = 1.5.
    EXPECT_EQ(dxgi->scale(), std::optional<float>(1.5f));
    EXPECT_EQ(dirty(), std::vector<Rect>{whole()});
    EXPECT_EQ(dxgi->describe(), "DXGI desktop duplication: \\\\.\\DISPLAY1 on Fake Graphics (64x48, scale 150%)");

    // Known against unknown is a change too.
    out().dpi = platform::fail(hresult::kFail);
    // A full second again, so the failed reading is compared with 1.5.
    advance(1s);
    ASSERT_EQ(dxgi->poll({}), false);
    push(fake::Frame{});
    ASSERT_EQ(dxgi->poll({}), true);
    EXPECT_EQ(dxgi->scale(), std::nullopt);
    // Each of the two scale changes caused one reopen.
    EXPECT_EQ(dxgi->reopens(), 2u);
}

TEST_F(DxgiPoll, AFrameIsTheMappedCopyWithItsOwnStride) {
    take_first();
    fake::Frame frame = testing::dirty_frame({{10, 20, 13, 22}});
    // Paints columns 10..12 of rows 20..21 with one BGRA value.
    frame.paint = dx::WinRect{10, 20, 13, 22};
    frame.paint_bgra = 0x11223344;
    push(frame);
    advance(5ms);
    auto next = dxgi->next_frame({});
    ASSERT_TRUE(next.has_value() && next->has_value());
    const media::BgraFrame& f = **next;
    EXPECT_EQ(f.width, 64u);
    EXPECT_EQ(f.height, 48u);
    // The frame keeps the staging texture's row pitch, scripted padding included.
    EXPECT_EQ(f.stride, 64u * 4 + system->staging_padding);
    // The last row has no padding: 47 full strides plus 64 * 4 bytes.
    EXPECT_EQ(f.data.size(), size_t{f.stride} * 47 + 64 * 4);
    EXPECT_EQ(f.captured_at, clock.now());
    EXPECT_EQ(f.scale, std::optional<float>(1.0f));
    EXPECT_EQ(std::vector<Rect>(f.dirty.begin(), f.dirty.end()), (std::vector<Rect>{{10, 20, 13, 22}}));
    uint32_t pixel = 0;
    // Row 21, column 12 is the last painted pixel; column 13 lies past the rectangle's exclusive
    // right edge and keeps the background.
    std::memcpy(&pixel, f.data.data() + size_t{f.stride} * 21 + 12 * 4, 4);
    EXPECT_EQ(pixel, 0x11223344u);
    std::memcpy(&pixel, f.data.data() + size_t{f.stride} * 21 + 13 * 4, 4);
    EXPECT_EQ(pixel, out().background);

    // Nothing new: no frame, and the change lists stay.
    auto none = dxgi->next_frame({});
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(dirty(), (std::vector<Rect>{{10, 20, 13, 22}}));
    // Reading the changes a second time shows that changes() doesn't clear them.
    EXPECT_EQ(dirty(), (std::vector<Rect>{{10, 20, 13, 22}}));
}

TEST_F(DxgiPoll, TheTimeoutGoesToTheAcquisitionInWholeMilliseconds) {
    take_first();
    // 1999 µs is cut down to 1 ms, not rounded up.
    ASSERT_EQ(dxgi->poll(1999us), false);
    EXPECT_EQ(system->last_acquire_timeout_ms, 1u);
    // Sixty days in milliseconds exceed 32 bits, so the timeout saturates at the largest 32-bit
    // value.
    ASSERT_EQ(dxgi->poll(std::chrono::hours(24 * 60)), false);
    EXPECT_EQ(system->last_acquire_timeout_ms, 0xFFFFFFFFu);
}

TEST_F(DxgiPoll, ANewPolicyLeavesACpuPathSourceAlone) {
    take_first();
    const size_t opens = system->count("DuplicateOutput1");
    // A CPU-path source neither reopens nor resizes: the next frame keeps its desktop-sized
    // rectangles.
    dxgi->set_policy(media::fit_within(32, 24));
    EXPECT_EQ(copied(testing::dirty_frame({{1, 1, 2, 2}})), (std::vector<Rect>{{1, 1, 2, 2}}));
    EXPECT_EQ(system->count("DuplicateOutput1"), opens);
    EXPECT_EQ(dxgi->reopens(), 0u);
}

}  // namespace
}  // namespace capture
