// The screen-cast portal's duplication against private headless Wayland
// desktops: sway with xdg-desktop-portal-wlr, and mutter with GNOME's.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dxgi/portal.h"
#include "platform/dxgi/testing/wayland_desktop.h"

namespace platform::dxgi {
namespace {

using testing::WaylandDesktop;

// The painter's fill colour. The kick paints kBackground ^ 0x010101, a colour barely different
// from it, so the compositor still sees a change.
constexpr uint32_t kBackground = 0x204060;

// A store the test reads: what was saved last, and how often.
class MemoryTokens final : public RestoreTokenStore {
public:
    // A non-empty token plants a saved restore token before the portal starts.
    explicit MemoryTokens(std::string token = {}) : token(std::move(token)) {}
    std::string load() override { return token; }
    // save is counted so that tests can check whether a session stored a token at all.
    void save(const std::string& newest) override {
        token = newest;
        ++saves;
    }
    std::string token;
    int saves = 0;
};

// A CPU-readable BGRA texture of the stream's size, into which frames are copied and then mapped
// for reading.
Texture2DDesc staging_desc(uint32_t width, uint32_t height) {
    Texture2DDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = format::B8G8R8A8_UNORM;
    desc.usage = usage::STAGING;
    desc.cpu_access_flags = CPU_ACCESS_READ;
    return desc;
}

// The portal's one output and a device for it, as the capture opens them.
struct Opened {
    std::shared_ptr<Adapter> adapter;
    std::shared_ptr<Output> output;
    DeviceAndContext made;
};

// Expects exactly one adapter and one output: index 1 of each must report kDxgiNotFound. On any
// failure it returns early with the remaining members empty, so callers check o.output.
Opened open_output(Api& api) {
    Opened o;
    auto factory = api.create_dxgi_factory1();
    EXPECT_TRUE(factory.has_value());
    if (!factory) return o;
    auto adapter = (*factory)->enum_adapters1(0);
    EXPECT_TRUE(adapter.has_value());
    if (!adapter) return o;
    EXPECT_EQ((*factory)->enum_adapters1(1).error().code, hresult::kDxgiNotFound);
    o.adapter = *adapter;
    auto output = o.adapter->enum_outputs(0);
    EXPECT_TRUE(output.has_value());
    if (!output) return o;
    EXPECT_EQ(o.adapter->enum_outputs(1).error().code, hresult::kDxgiNotFound);
    o.output = *output;
    auto made = o.adapter->d3d11_create_device();
    EXPECT_TRUE(made.has_value());
    if (made) o.made = *made;
    return o;
}

WinResult<std::shared_ptr<OutputDuplication>> duplicate(Opened& o) {
    // The newer interface is absent, so a cancel is never asked twice.
    EXPECT_EQ(o.output->query_output5().error().code, hresult::kNoInterface);
    auto output1 = o.output->query_output1();
    EXPECT_TRUE(output1.has_value());
    return (*output1)->duplicate_output(*o.made.device);
}

// The next frame, waiting at most `tries` acquisitions of `ms` each.
WinResult<AcquiredFrame> next_frame(OutputDuplication& dup, int tries = 100, uint32_t ms = 200) {
    // Retries only on timeouts. A frame or any other error returns at once. With the defaults this
    // waits at most 100 × 200 ms, which is 20 s.
    for (int i = 0;; ++i) {
        auto frame = dup.acquire_next_frame(ms);
        if (frame || frame.error().code != hresult::kDxgiWaitTimeout || i + 1 >= tries) return frame;
    }
}

std::vector<WinRect> dirty_rects(OutputDuplication& dup, const FrameInfo& info) {
    // One slot more than the metadata size suggests, so the buffer is never empty. required comes
    // back in bytes: 32 bytes trims the 3 slots to 2 rectangles.
    std::vector<WinRect> rects(info.total_metadata_buffer_size / sizeof(WinRect) + 1);
    uint32_t required = 0;
    EXPECT_EQ(dup.get_frame_dirty_rects(rects, required), hresult::kOk);
    rects.resize(required / sizeof(WinRect));
    return rects;
}

// The pixel at (x, y) of a mapped BGRA texture as 0xRRGGBB.
uint32_t rgb_at(const MappedSubresource& mapped, uint32_t x, uint32_t y) {
    // Rows are addressed by row_pitch, which can exceed width * 4. Bytes are in BGRA order, so
    // p[2] is red.
    const uint8_t* p = mapped.data + size_t{mapped.row_pitch} * y + size_t{x} * 4;
    return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// Counts the entries of /proc/self/fd, including . and .. and the descriptor of the open listing
// itself. Since each call counts the same extras, two counts compare equal when no descriptor was
// left open.
size_t open_descriptors() {
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

// Returns null after recording the start error, so callers assert on the pointer.
std::unique_ptr<WaylandDesktop> start_desktop(WaylandDesktop::Options options) {
    auto desktop = WaylandDesktop::start(options);
    EXPECT_TRUE(desktop.has_value()) << desktop.error();
    return desktop ? std::move(*desktop) : nullptr;
}

// One sway desktop for the tests that leave it running.
class PortalDuplication : public ::testing::Test {
protected:
    // The desktop is released into a raw pointer that TearDownTestSuite deletes. If it failed to
    // start, every test fails at SetUp's assertion.
    static void SetUpTestSuite() { shared_desktop = start_desktop({}).release(); }
    static void TearDownTestSuite() {
        delete shared_desktop;
        shared_desktop = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(shared_desktop, nullptr);
        desktop = shared_desktop;
        // Reset for each test because some tests switch the chooser to Cancel.
        desktop->set_chooser(WaylandDesktop::Chooser::Accept);
        // Held for the test's lifetime; the scope ends when the fixture is destroyed.
        environment = desktop->enter();
    }
    void TearDown() override {
        // Appends the desktop's recent log to a failed test's output.
        if (HasFailure() && desktop) ADD_FAILURE() << desktop->log_tail();
    }

    static WaylandDesktop* shared_desktop;
    WaylandDesktop* desktop = nullptr;
    std::unique_ptr<WaylandDesktop::EnvironmentScope> environment;
};

WaylandDesktop* PortalDuplication::shared_desktop = nullptr;

TEST_F(PortalDuplication, APaintedRectangleArrivesAsItsDamageAndItsPixels) {
    ASSERT_TRUE(desktop->show_painter(kBackground).has_value());
    auto tokens = std::make_shared<MemoryTokens>();
    auto api = portal_api(PortalOptions{tokens, {}});
    Opened o = open_output(*api);
    ASSERT_TRUE(o.output);
    auto before = o.output->get_desc();
    ASSERT_TRUE(before.has_value());
    const std::u16string name = before->device_name;
    EXPECT_TRUE(name.starts_with(u"\\\\.\\"));
    // Before duplication there is no chosen screen, so the coordinates are all zero.
    EXPECT_EQ(before->desktop_coordinates, (WinRect{0, 0, 0, 0}));  // no screen chosen yet

    auto dup = duplicate(o);
    ASSERT_TRUE(dup.has_value()) << error_message(dup.error());
    const OutduplDesc desc = (*dup)->get_desc();
    EXPECT_EQ(desc.mode_desc.width, desktop->width());
    EXPECT_EQ(desc.mode_desc.height, desktop->height());
    EXPECT_EQ(desc.mode_desc.format, format::B8G8R8A8_UNORM);
    EXPECT_EQ(desc.rotation, rotation::IDENTITY);
    auto staging = o.made.device->create_texture2d(staging_desc(desc.mode_desc.width, desc.mode_desc.height));
    ASSERT_TRUE(staging.has_value());

    // A re-open finds the same display by name, now with the screen's size.
    Opened again = open_output(*api);
    auto after = again.output->get_desc();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->device_name, name);
    EXPECT_EQ(after->desktop_coordinates,
              (WinRect{0, 0, static_cast<int32_t>(desktop->width()), static_cast<int32_t>(desktop->height())}));

    // A still screen sends nothing: a first paint brings the first frame,
    // taken whole.
    const WinRect kick{0, 0, 8, 8};
    ASSERT_TRUE(desktop->paint(0, 0, 8, 8, kBackground ^ 0x010101).has_value());
    auto first = next_frame(**dup);
    ASSERT_TRUE(first.has_value()) << error_message(first.error());
    auto texture = first->resource->query_texture2d();
    ASSERT_TRUE(texture.has_value());
    // The whole first frame is copied, so the later dirty-rect copies build on a complete picture.
    o.made.context->copy_subresource_region(**staging, 0, 0, **texture,
                                            Box{0, 0, 0, desc.mode_desc.width, desc.mode_desc.height, 1});
    ASSERT_EQ((*dup)->release_frame(), hresult::kOk);

    // Right and bottom are exclusive: 300 + 64 = 364 and 200 + 32 = 232.
    const WinRect painted{300, 200, 364, 232};
    ASSERT_TRUE(desktop->paint(300, 200, 64, 32, 0xC03020).has_value());
    std::vector<WinRect> rects;
    // Up to 20 frames are examined, because frames from the kick can arrive before the painted
    // one.
    for (int i = 0; i < 20; ++i) {
        auto frame = next_frame(**dup);
        ASSERT_TRUE(frame.has_value()) << error_message(frame.error());
        ASSERT_GT(frame->info.total_metadata_buffer_size, 0u) << "no damage came with the frame";
        rects = dirty_rects(**dup, frame->info);
        auto source = frame->resource->query_texture2d();
        ASSERT_TRUE(source.has_value());
        // Only the changed areas are brought over, as the capture does.
        for (const WinRect& r : rects) {
            o.made.context->copy_subresource_region(
                **staging, r.left, r.top, **source,
                Box{static_cast<uint32_t>(r.left), static_cast<uint32_t>(r.top), 0, static_cast<uint32_t>(r.right),
                    static_cast<uint32_t>(r.bottom), 1});
        }
        ASSERT_EQ((*dup)->release_frame(), hresult::kOk);
        if (std::find(rects.begin(), rects.end(), painted) != rects.end()) break;
    }
    ASSERT_NE(std::find(rects.begin(), rects.end(), painted), rects.end());
    // A late frame of the first paint may be folded in; nothing else.
    for (const WinRect& r : rects) EXPECT_TRUE(r == painted || r == kick) << r.left << "," << r.top;
    auto mapped = o.made.context->map(**staging);
    ASSERT_TRUE(mapped.has_value());
    // The first two checks are the rectangle's first and last pixels. The next two are the pixels
    // just left of it and just past its bottom-right corner.
    EXPECT_EQ(rgb_at(*mapped, 300, 200), 0xC03020u);
    EXPECT_EQ(rgb_at(*mapped, 363, 231), 0xC03020u);
    EXPECT_EQ(rgb_at(*mapped, 299, 200), kBackground);
    EXPECT_EQ(rgb_at(*mapped, 364, 232), kBackground);
    // Byte 3 of pixel (310, 210) is its alpha.
    EXPECT_EQ(mapped->data[size_t{mapped->row_pitch} * 210 + 310 * 4 + 3], 0xFF) << "BGRx is made opaque";

    // 96 DPI: the stream's pixels are the monitor's logical ones.
    auto dpi = after->monitor->get_dpi_for_monitor();
    EXPECT_FALSE(dpi.has_value()) << "a monitor of an output that duplicated nothing knows no scale";
    // Unlike the re-opened output above, o's output now duplicates, so its monitor knows a scale.
    auto opened_dpi = o.output->get_desc()->monitor->get_dpi_for_monitor();
    ASSERT_TRUE(opened_dpi.has_value()) << error_message(opened_dpi.error());
    EXPECT_EQ(opened_dpi->x, 96u);
}

TEST_F(PortalDuplication, PicturesSkippedForANewerOneFoldTheirDamageIntoIt) {
    ASSERT_TRUE(desktop->show_painter(kBackground).has_value());
    auto api = portal_api();
    Opened o = open_output(*api);
    ASSERT_TRUE(o.output);
    auto dup = duplicate(o);
    ASSERT_TRUE(dup.has_value()) << error_message(dup.error());
    ASSERT_TRUE(desktop->paint(0, 0, 8, 8, kBackground ^ 0x010101).has_value());
    ASSERT_TRUE(next_frame(**dup).has_value());
    ASSERT_EQ((*dup)->release_frame(), hresult::kOk);

    // Two pictures queued before one acquisition: the frame handed out
    // carries both pictures' damage. Whether the second picture is queued
    // before the acquisition is the compositor's and the portal's timing, so
    // a round where the pictures came one by one proves nothing and is made
    // again, each time waiting longer before acquiring. The compositor may
    // itself fold the two into one larger rectangle: what counts is that the
    // damage covers both.
    const WinRect one{40, 50, 60, 70}, two{900, 600, 930, 640};
    const auto covers = [](const std::vector<WinRect>& rects, const WinRect& r) {
        return std::any_of(rects.begin(), rects.end(), [&](const WinRect& d) {
            return d.left <= r.left && d.top <= r.top && d.right >= r.right && d.bottom >= r.bottom;
        });
    };
    bool folded = false;
    for (int round = 0; round < 10 && !folded; ++round) {
        // A different shade each round, so each paint changes the pixels. In round 0 the shade is
        // 0x101010, which makes the first colour 0x10EF10.
        const uint32_t shade = static_cast<uint32_t>(round + 1) * 0x101010;
        ASSERT_TRUE(desktop->paint(40, 50, 20, 20, 0x00FF00 ^ shade).has_value());
        ASSERT_TRUE(desktop->paint(900, 600, 30, 40, 0x0000FF ^ shade).has_value());
        // The wait grows by 50 ms per round, from 0 up to 450 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * round));
        std::vector<WinRect> before;
        for (int i = 0; i < 20; ++i) {
            auto frame = next_frame(**dup);
            ASSERT_TRUE(frame.has_value()) << error_message(frame.error());
            std::vector<WinRect> rects = dirty_rects(**dup, frame->info);
            ASSERT_EQ((*dup)->release_frame(), hresult::kOk);
            // Frames before the one covering `two` are gathered, so that `one`'s damage is known
            // not to be lost even when it came separately.
            if (!covers(rects, two)) {
                before.insert(before.end(), rects.begin(), rects.end());
                continue;
            }
            ASSERT_TRUE(covers(rects, one) || covers(before, one)) << "the skipped picture's damage was lost";
            // Counts as folded only when a single acquisition carried both rectangles.
            folded = covers(rects, one);
            break;
        }
    }
    EXPECT_TRUE(folded) << "in 10 rounds the two pictures never reached one acquisition";
}

TEST_F(PortalDuplication, TheCancelledDialogIsCancelledAndLeavesNothingOpen) {
    desktop->set_chooser(WaylandDesktop::Chooser::Cancel);
    auto tokens = std::make_shared<MemoryTokens>();
    auto api = portal_api(PortalOptions{tokens, {}});
    Opened o = open_output(*api);
    ASSERT_TRUE(o.output);
    // Counted after open_output, so only what duplicate opens affects the comparison.
    const size_t descriptors = open_descriptors();
    const int asked = desktop->chooser_calls();
    auto dup = duplicate(o);
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().code, hresult::kCancelled) << error_message(dup.error());
    // The dialog was shown exactly once.
    EXPECT_EQ(desktop->chooser_calls(), asked + 1);
    EXPECT_EQ(tokens->saves, 0);
    EXPECT_EQ(open_descriptors(), descriptors) << "the bus or PipeWire connection was left open";
}

TEST_F(PortalDuplication, StopOnceTheDialogIsUpEndsAsCancelledAndThePortalStillServes) {
    const int asked = desktop->chooser_calls();
    // No token store. The stop check turns true once the chooser has been called, that is, once
    // the dialog is up.
    auto api = portal_api(PortalOptions{nullptr, [&] { return desktop->chooser_calls() > asked; }});
    Opened o = open_output(*api);
    ASSERT_TRUE(o.output);
    const size_t descriptors = open_descriptors();
    auto dup = duplicate(o);
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().code, hresult::kCancelled) << error_message(dup.error());
    EXPECT_EQ(desktop->chooser_calls(), asked + 1);
    EXPECT_EQ(open_descriptors(), descriptors);

    // A fresh api with default options must duplicate, which shows the cancelled session left the
    // portal working.
    auto next_api = portal_api();
    Opened next = open_output(*next_api);
    auto served = duplicate(next);
    EXPECT_TRUE(served.has_value()) << error_message(served.error());
}

TEST_F(PortalDuplication, AKeptTokenStartsWithoutAskingAndARefusedOneAsksAgain) {
    auto tokens = std::make_shared<MemoryTokens>();
    {
        auto api = portal_api(PortalOptions{tokens, {}});
        Opened o = open_output(*api);
        ASSERT_TRUE(o.output);
        auto dup = duplicate(o);
        ASSERT_TRUE(dup.has_value()) << error_message(dup.error());
    }
    ASSERT_FALSE(tokens->token.empty());

    // The person would cancel, but the token skips the question.
    desktop->set_chooser(WaylandDesktop::Chooser::Cancel);
    const int asked = desktop->chooser_calls();
    {
        auto api = portal_api(PortalOptions{tokens, {}});
        Opened o = open_output(*api);
        auto dup = duplicate(o);
        ASSERT_TRUE(dup.has_value()) << error_message(dup.error());
    }
    // The kept token started the cast without calling the chooser.
    EXPECT_EQ(desktop->chooser_calls(), asked);
    EXPECT_FALSE(tokens->token.empty());

    // A token the portal doesn't know: the question again, and its answer's
    // token replaces the refused one.
    desktop->set_chooser(WaylandDesktop::Chooser::Accept);
    // A well-formed token that the portal never issued.
    const std::string bogus = "0badc0de-0000-4000-8000-000000000000";
    tokens->token = bogus;
    {
        auto api = portal_api(PortalOptions{tokens, {}});
        Opened o = open_output(*api);
        auto dup = duplicate(o);
        ASSERT_TRUE(dup.has_value()) << error_message(dup.error());
    }
    EXPECT_EQ(desktop->chooser_calls(), asked + 1);
    EXPECT_FALSE(tokens->token.empty());
    EXPECT_NE(tokens->token, bogus);
}

// Desktops without the portal, or without its screen-cast backend.
TEST(PortalMissing, NamesWhatToInstall) {
    // The same error text is expected both when the portal is absent and when its backend is.
    for (auto portal : {WaylandDesktop::Portal::None, WaylandDesktop::Portal::NoBackend}) {
        SCOPED_TRACE(portal == WaylandDesktop::Portal::None ? "no portal" : "no backend");
        WaylandDesktop::Options options;
        options.portal = portal;
        auto desktop = start_desktop(options);
        ASSERT_NE(desktop, nullptr);
        auto environment = desktop->enter();
        auto api = portal_api();
        Opened o = open_output(*api);
        ASSERT_TRUE(o.output);
        auto dup = duplicate(o);
        ASSERT_FALSE(dup.has_value());
        EXPECT_EQ(dup.error().code, hresult::kDxgiUnsupported) << error_message(dup.error());
        const std::string& text = dup.error().description;
        // The message must name what to install.
        EXPECT_NE(text.find("install xdg-desktop-portal and"), std::string::npos) << text;
        EXPECT_NE(text.find("xdg-desktop-portal-gnome, -kde or -wlr"), std::string::npos) << text;
    }
}

// The compositor or PipeWire goes away mid-stream: the duplication is lost,
// and opening again fails (bounded) without a crash or a hang.
TEST(PortalLost, AGoneCompositorOrPipeWireLosesTheDuplication) {
    for (bool compositor : {true, false}) {
        SCOPED_TRACE(compositor ? "compositor killed" : "PipeWire killed");
        // A fresh desktop per case, since killing a part of it ends that desktop.
        auto desktop = start_desktop({});
        ASSERT_NE(desktop, nullptr);
        auto environment = desktop->enter();
        desktop->set_chooser(WaylandDesktop::Chooser::Accept);
        // Scrolling text keeps frames coming, so the loss shows up while frames are flowing.
        ASSERT_TRUE(desktop->show_scrolling_text().has_value());
        auto api = portal_api(PortalOptions{std::make_shared<MemoryTokens>(), {}});
        Opened o = open_output(*api);
        ASSERT_TRUE(o.output);
        auto dup = duplicate(o);
        ASSERT_TRUE(dup.has_value()) << error_message(dup.error()) << desktop->log_tail();
        auto frame = next_frame(**dup);
        ASSERT_TRUE(frame.has_value()) << error_message(frame.error());
        ASSERT_EQ((*dup)->release_frame(), hresult::kOk);

        if (compositor) {
            desktop->kill_compositor();
        } else {
            desktop->kill_pipewire();
        }
        // Frames already on their way may still come; then the loss.
        WinResult<AcquiredFrame> last = frame;
        // Up to 200 frames that were already in flight are drained and released before the loss
        // must appear.
        for (int i = 0; i < 200 && last; ++i) {
            last = next_frame(**dup);
            if (last) {
                EXPECT_EQ((*dup)->release_frame(), hresult::kOk);
            }
        }
        ASSERT_FALSE(last.has_value());
        EXPECT_EQ(last.error().code, hresult::kDxgiAccessLost) << error_message(last.error());
        // The lost duplication is dropped before reopening.
        dup->reset();

        // Tried twice, so a failed open must not leave anything that changes how the next one
        // fails.
        for (int attempt = 0; attempt < 2; ++attempt) {
            Opened again = open_output(*api);
            ASSERT_TRUE(again.output);
            auto reopened = duplicate(again);
            ASSERT_FALSE(reopened.has_value());
            EXPECT_TRUE(reopened.error().code == hresult::kDxgiNotCurrentlyAvailable ||
                        reopened.error().code == hresult::kDxgiUnsupported)
                << error_message(reopened.error());
        }
    }
}

// GNOME's portal sends whole frames without damage; its dialog is skipped
// with a token planted for the virtual monitor.
TEST(PortalGnome, FramesComeWholeWithoutDamage) {
    WaylandDesktop::Options options;
    options.compositor = WaylandDesktop::Compositor::Gnome;
    auto desktop = start_desktop(options);
    ASSERT_NE(desktop, nullptr);
    auto environment = desktop->enter();
    // The planted token makes the portal skip its dialog for the virtual monitor.
    auto planted = desktop->plant_restore_token();
    ASSERT_TRUE(planted.has_value()) << planted.error();
    ASSERT_TRUE(desktop->show_painter(kBackground).has_value());
    auto tokens = std::make_shared<MemoryTokens>(*planted);
    auto api = portal_api(PortalOptions{tokens, {}});
    Opened o = open_output(*api);
    ASSERT_TRUE(o.output);
    auto dup = duplicate(o);
    ASSERT_TRUE(dup.has_value()) << error_message(dup.error()) << desktop->log_tail();
    const OutduplDesc desc = (*dup)->get_desc();
    EXPECT_EQ(desc.mode_desc.width, desktop->width());
    EXPECT_EQ(desc.mode_desc.height, desktop->height());
    // The session stored a token through the store.
    EXPECT_GT(tokens->saves, 0);

    ASSERT_TRUE(desktop->paint(100, 100, 40, 40, 0xC03020).has_value());
    auto staging = o.made.device->create_texture2d(staging_desc(desc.mode_desc.width, desc.mode_desc.height));
    ASSERT_TRUE(staging.has_value());
    bool painted = false;
    for (int i = 0; i < 20 && !painted; ++i) {
        auto frame = next_frame(**dup);
        ASSERT_TRUE(frame.has_value()) << error_message(frame.error());
        EXPECT_EQ(frame->info.total_metadata_buffer_size, 0u) << "a frame without damage is a whole change";
        auto source = frame->resource->query_texture2d();
        ASSERT_TRUE(source.has_value());
        // With no damage, each frame is copied whole.
        o.made.context->copy_subresource_region(**staging, 0, 0, **source,
                                                Box{0, 0, 0, desc.mode_desc.width, desc.mode_desc.height, 1});
        ASSERT_EQ((*dup)->release_frame(), hresult::kOk);
        auto mapped = o.made.context->map(**staging);
        ASSERT_TRUE(mapped.has_value());
        // (120, 120) lies inside the square 100..139 painted above.
        painted = rgb_at(*mapped, 120, 120) == 0xC03020u;
    }
    EXPECT_TRUE(painted);
}

}  // namespace
}  // namespace platform::dxgi
