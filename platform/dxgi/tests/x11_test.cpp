// The X11 duplication against a private Xvfb.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "platform/dxgi/testing/screen_repainter.h"
#include "platform/dxgi/testing/shm_limit.h"
#include "platform/dxgi/testing/xvfb.h"
#include "platform/dxgi/x11.h"

namespace platform::dxgi {
namespace {

using testing::ScreenRepainter;
using testing::ShmLimit;
using testing::Xvfb;

// Each UTF-16 unit is cut to one char. This is only faithful for ASCII, which the device names
// compared below are.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A BGRA texture the CPU reads frames back from.
Texture2DDesc staging_desc(uint32_t width, uint32_t height) {
    // Fields not set here keep their defaults. CPU_ACCESS_READ with STAGING usage is what lets
    // map() read the texture back.
    Texture2DDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = format::B8G8R8A8_UNORM;
    desc.usage = usage::STAGING;
    desc.cpu_access_flags = CPU_ACCESS_READ;
    return desc;
}

struct Opened {
    std::shared_ptr<Factory> factory;
    std::shared_ptr<Adapter> adapter;
    std::vector<std::shared_ptr<Output>> outputs;
};

// Failures are recorded with EXPECT, not ASSERT, and the function goes on. The test that called it
// keeps running and checks the output count itself.
Opened open_all(Api& api) {
    Opened o;
    auto factory = api.create_dxgi_factory1();
    EXPECT_TRUE(factory.has_value());
    o.factory = *factory;
    auto adapter = o.factory->enum_adapters1(0);
    EXPECT_TRUE(adapter.has_value());
    o.adapter = *adapter;
    // Exactly one adapter is expected: index 1 must answer DXGI not-found.
    EXPECT_EQ(o.factory->enum_adapters1(1).error().code, hresult::kDxgiNotFound);
    // Outputs are enumerated until the first failure, which must be not-found rather than another
    // error.
    for (uint32_t i = 0;; ++i) {
        auto output = o.adapter->enum_outputs(i);
        if (!output) {
            EXPECT_EQ(output.error().code, hresult::kDxgiNotFound);
            break;
        }
        o.outputs.push_back(*output);
    }
    return o;
}

// The only format offered to duplicate_output1. A desktop that cannot give BGRA refuses it, as the
// 16-bit test shows.
constexpr uint32_t kBgra[] = {format::B8G8R8A8_UNORM};

// A duplication of the first output and a staging texture of its size.
struct Grabbing {
    Opened o;
    DeviceAndContext made;
    std::shared_ptr<OutputDuplication> dup;
    std::shared_ptr<Texture2D> staging;
};

class X11Duplication : public ::testing::Test {
protected:
    // The API is bound to this server's display, so each test uses only its own private Xvfb.
    void start(Xvfb::Options options = {}) {
        auto server = Xvfb::start(options);
        ASSERT_TRUE(server.has_value()) << server.error();
        xvfb = std::move(*server);
        api = x11_api(xvfb->display());
    }
    // Before start(): segments larger than `bytes` are refused, for this
    // test's X server and grabs alone.
    void limit_shared_memory(size_t bytes) {
        // GTEST_SKIP here returns only from this helper. Called from a test body, the caller must
        // check IsSkipped(). Called from SetUp, gtest skips the body itself.
        auto limit = ShmLimit::enter(bytes);
        if (!limit) GTEST_SKIP() << "no private IPC namespace here: " << limit.error();
        // The limit is kept for the fixture's life. It must be entered before start() so the
        // server falls under it.
        shm_limit = std::move(*limit);
    }
    void start_grabbing(uint32_t width, uint32_t height) {
        start({width, height, 24});
        // An ASSERT failing inside start() returns only from start(), so the fatal failure is
        // checked here before api is used.
        if (HasFatalFailure()) return;
        g.o = open_all(*api);
        ASSERT_FALSE(g.o.outputs.empty());
        auto made = g.o.adapter->d3d11_create_device();
        ASSERT_TRUE(made.has_value());
        g.made = *made;
        auto dup = (*g.o.outputs[0]->query_output5())->duplicate_output1(*g.made.device, kBgra);
        ASSERT_TRUE(dup.has_value()) << error_message(dup.error());
        g.dup = *dup;
        // The staging texture is the desktop's full size, so any box can be copied to the same
        // coordinates it came from.
        auto staging = g.made.device->create_texture2d(staging_desc(width, height));
        ASSERT_TRUE(staging.has_value()) << error_message(staging.error());
        g.staging = *staging;
    }
    std::unique_ptr<Xvfb> xvfb;
    std::shared_ptr<Api> api;
    std::unique_ptr<ShmLimit> shm_limit;
    Grabbing g;
};

TEST_F(X11Duplication, DrawnRectanglesArriveAsDirtyRectanglesAndTheirPixels) {
    start({320, 200, 24});
    Opened o = open_all(*api);
    ASSERT_EQ(o.outputs.size(), 1u);
    auto desc = o.outputs[0]->get_desc();
    ASSERT_TRUE(desc.has_value());
    EXPECT_EQ(narrow(desc->device_name), "\\\\.\\screen");
    // WinRect holds left, top, right, bottom with right and bottom exclusive. This is borne out at
    // 500, where a 30x40 fill at (10, 20) gives {10, 20, 40, 60}.
    EXPECT_EQ(desc->desktop_coordinates, (WinRect{0, 0, 320, 200}));
    EXPECT_TRUE(desc->attached_to_desktop);

    auto made = o.adapter->d3d11_create_device();
    ASSERT_TRUE(made.has_value());
    auto output5 = o.outputs[0]->query_output5();
    ASSERT_TRUE(output5.has_value());
    auto dup = (*output5)->duplicate_output1(*made->device, kBgra);
    ASSERT_TRUE(dup.has_value()) << error_message(dup.error());
    auto dd = (*dup)->get_desc();
    EXPECT_EQ(dd.mode_desc.width, 320u);
    EXPECT_EQ(dd.mode_desc.height, 200u);
    EXPECT_EQ(dd.mode_desc.format, format::B8G8R8A8_UNORM);

    auto staging = made->device->create_texture2d(staging_desc(320, 200));
    ASSERT_TRUE(staging.has_value());

    // The first frame comes at once and carries no metadata: it is whole.
    auto first = (*dup)->acquire_next_frame(0);
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->info.last_present_time, 0);
    EXPECT_EQ(first->info.total_metadata_buffer_size, 0u);
    ASSERT_EQ((*dup)->release_frame(), hresult::kOk);

    // Nothing has been drawn since, so a 20 ms wait ends in DXGI wait-timeout rather than a frame.
    auto idle = (*dup)->acquire_next_frame(20);
    ASSERT_FALSE(idle.has_value());
    EXPECT_EQ(idle.error().code, hresult::kDxgiWaitTimeout);

    ASSERT_TRUE(xvfb->fill_rect(10, 20, 30, 40, 0x123456));
    auto frame = (*dup)->acquire_next_frame(2000);
    ASSERT_TRUE(frame.has_value()) << error_message(frame.error());
    // 16 bytes of metadata are exactly one dirty rectangle, which is the count read back at 498
    // and 499.
    EXPECT_EQ(frame->info.total_metadata_buffer_size, 16u);
    uint32_t required = 0;
    // An empty span is enough when there are no move rectangles. For dirty rectangles, the empty
    // span gets more-data along with the number of bytes needed.
    EXPECT_EQ((*dup)->get_frame_move_rects({}, required), hresult::kOk);
    EXPECT_EQ(required, 0u);
    EXPECT_EQ((*dup)->get_frame_dirty_rects({}, required), hresult::kDxgiMoreData);
    EXPECT_EQ(required, 16u);
    std::vector<WinRect> rects(1);
    ASSERT_EQ((*dup)->get_frame_dirty_rects(rects, required), hresult::kOk);
    EXPECT_EQ(rects[0], (WinRect{10, 20, 40, 60}));

    auto texture = frame->resource->query_texture2d();
    ASSERT_TRUE(texture.has_value() && *texture);
    // The Box is left, top, front, right, bottom, back. Only the drawn rectangle is copied, and it
    // goes to the same place in staging.
    made->context->copy_subresource_region(**staging, 10, 20, **texture, Box{10, 20, 0, 40, 60, 1});
    auto mapped = made->context->map(**staging);
    ASSERT_TRUE(mapped.has_value()) << error_message(mapped.error());
    // Pixel (15, 30) lies inside the rectangle. Rows are row_pitch bytes apart and pixels 4 bytes
    // each in BGRA order, so 0x123456 reads back as bytes 0x56, 0x34, 0x12.
    const uint8_t* px = mapped->data + size_t{mapped->row_pitch} * 30 + 15 * 4;
    EXPECT_EQ(px[0], 0x56);
    EXPECT_EQ(px[1], 0x34);
    EXPECT_EQ(px[2], 0x12);
    const uint8_t* outside = mapped->data + size_t{mapped->row_pitch} * 10 + 5 * 4;
    EXPECT_EQ(outside[2], 0);  // never copied
    made->context->unmap(**staging);
    EXPECT_EQ((*dup)->release_frame(), hresult::kOk);
}

// Packs a BGRA pixel into 0xRRGGBB and drops alpha. Bytes 56 34 12 give 0x123456.
uint32_t rgb_at(const MappedSubresource& mapped, uint32_t x, uint32_t y) {
    const uint8_t* px = mapped.data + size_t{mapped.row_pitch} * y + size_t{x} * 4;
    return uint32_t{px[2]} << 16 | uint32_t{px[1]} << 8 | px[0];
}

// Takes up to `frames` frames (giving up after a minute), copies `boxes` of
// each into the staging texture and shows the mapped texture to `look`;
// answers how many it took.
int grab_frames(Grabbing& g, const std::vector<Box>& boxes, int frames,
                const std::function<void(const MappedSubresource&)>& look) {
    // The one-minute deadline ends the loop even if frames stop coming.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int taken = 0;
    while (taken < frames && std::chrono::steady_clock::now() < give_up) {
        auto frame = g.dup->acquire_next_frame(500);
        if (!frame) {
            // Timeouts are not counted as frames. The loop keeps waiting in 500 ms steps until it
            // has enough frames or the deadline passes.
            if (frame.error().code == hresult::kDxgiWaitTimeout) continue;
            ADD_FAILURE() << error_message(frame.error());
            break;
        }
        // A frame counts as taken once acquired, even if a later step fails and ends the loop.
        ++taken;
        auto texture = frame->resource->query_texture2d();
        if (!texture || !*texture) {
            ADD_FAILURE() << "no desktop texture";
            break;
        }
        for (const Box& box : boxes) {
            // Each box is copied to its own coordinates, so earlier contents stay outside the
            // boxes.
            g.made.context->copy_subresource_region(*g.staging, box.left, box.top, **texture, box);
        }
        auto mapped = g.made.context->map(*g.staging);
        if (!mapped) {
            ADD_FAILURE() << error_message(mapped.error());
            break;
        }
        look(*mapped);
        g.made.context->unmap(*g.staging);
        // Each frame is released before the next acquire.
        EXPECT_EQ(g.dup->release_frame(), hresult::kOk);
    }
    return taken;
}

// Where a staging texture's memory comes from: a segment shared with the
// server as large as the texture, or, under a kernel.shmmax too low for one
// (here 4 MiB, where the 1920x1080 desktop takes 7.9), memory of its own
// filled through a band of rows.
struct Memory {
    const char* name;
    // 0 leaves the machine's limit alone. Anything else is entered in SetUp, before the test body
    // starts the server.
    size_t shmmax;  // 0: the machine's own limit
    // Gives each row its name in gtest's output.
    friend void PrintTo(const Memory& memory, std::ostream* out) { *out << memory.name; }
};

class X11Grab : public X11Duplication, public ::testing::WithParamInterface<Memory> {
protected:
    void SetUp() override {
        if (GetParam().shmmax != 0) limit_shared_memory(GetParam().shmmax);
    }
};

// Each box is grabbed from a picture painted anew, its stripes unlike the
// last picture's on every row, with the columns just outside the box marked:
// a box not grabbed, grabbed from beside its place or landed beside it shows
// at its outer columns or just outside them. The narrow boxes are grabbed by
// their columns alone, so outside them the whole screen's picture stays.
TEST_P(X11Grab, AWholeScreenCopyCarriesEveryRowAndAnyBoxLandsInPlace) {
    constexpr uint32_t kWidth = 1920, kHeight = 1080, kStripe = 40, kMark = 0xFFFFFF;
    ASSERT_NO_FATAL_FAILURE(start_grabbing(kWidth, kHeight));
    const auto colour = [](uint32_t picture, uint32_t y) {
        // The colour changes with every 40-row stripe and with each picture, masked to 24 bits.
        // Picture 0 gives 0x102030 at row 0 and 0x1B2937 at row 40. Picture 1 gives 0x508090 at
        // row 0.
        return ((y / kStripe) * 0x0B0907u + 0x102030u + picture * 0x405060u) & 0xFFFFFFu;
    };
    auto& context = *g.made.context;

    const Box boxes[] = {
        {0, 0, 0, kWidth, kHeight, 1},        // the whole screen
        {700, 3, 0, 712, kHeight - 5, 1},     // a scroll bar
        {100, 20, 0, 1000, kHeight - 40, 1},  // a tall window, 3.5 MiB of columns
    };
    // Picture n is painted for box n, so each box is grabbed from a screen unlike the one before.
    for (uint32_t picture = 0; picture < std::size(boxes); ++picture) {
        const Box& box = boxes[picture];
        for (uint32_t y = 0; y < kHeight; y += kStripe) {
            ASSERT_TRUE(xvfb->fill_rect(0, static_cast<int>(y), kWidth, kStripe, colour(picture, y)));
        }
        // The marker columns are the one left of the box and the one at its exclusive right edge,
        // each only if it lies on screen. The whole-screen box has none.
        std::vector<uint32_t> outside;
        if (box.left > 0) outside.push_back(box.left - 1);
        if (box.right < kWidth) outside.push_back(box.right);
        for (const uint32_t x : outside) {
            ASSERT_TRUE(xvfb->fill_rect(static_cast<int>(x), 0, 1, kHeight, kMark));
        }
        auto frame = g.dup->acquire_next_frame(2000);
        ASSERT_TRUE(frame.has_value()) << error_message(frame.error());
        auto texture = frame->resource->query_texture2d();
        ASSERT_TRUE(texture.has_value() && *texture);
        context.copy_subresource_region(*g.staging, box.left, box.top, **texture, box);
        auto mapped = context.map(*g.staging);
        ASSERT_TRUE(mapped.has_value()) << error_message(mapped.error());
        // Every row is checked at the box's left column, middle column and last column.
        for (uint32_t y = box.top; y < box.bottom; ++y) {
            for (const uint32_t x : {box.left, (box.left + box.right) / 2, box.right - 1}) {
                ASSERT_EQ(rgb_at(*mapped, x, y), colour(picture, y))
                    << "box " << picture << ", row " << y << " at x " << x;
            }
            for (const uint32_t x : outside) {
                // Staging keeps picture 0 from the whole-screen copy. A marker or a newer colour
                // there means a copy reached outside its box.
                ASSERT_EQ(rgb_at(*mapped, x, y), colour(0, y)) << "box " << picture << ", row " << y << " at x " << x;
            }
        }
        context.unmap(*g.staging);
        EXPECT_EQ(g.dup->release_frame(), hresult::kOk);
    }
}

// A clock in one corner and a cursor in the other: the rows between them are
// not grabbed, so what was drawn there since is not in the texture.
TEST_P(X11Grab, BoxesFarApartAreGrabbedWithoutTheRowsBetweenThem) {
    constexpr uint32_t kWidth = 1920, kHeight = 1080, kBox = 32, kBefore = 0x102030, kAfter = 0xA0B0C0;
    ASSERT_NO_FATAL_FAILURE(start_grabbing(kWidth, kHeight));
    // The whole screen is painted kBefore before the frame is acquired.
    ASSERT_TRUE(xvfb->fill_rect(0, 0, kWidth, kHeight, kBefore));
    auto frame = g.dup->acquire_next_frame(2000);
    ASSERT_TRUE(frame.has_value()) << error_message(frame.error());
    auto texture = frame->resource->query_texture2d();
    ASSERT_TRUE(texture.has_value() && *texture);
    auto& context = *g.made.context;
    // The whole frame is copied into staging and mapped once, so staging holds kBefore everywhere
    // before the screen is repainted.
    context.copy_subresource_region(*g.staging, 0, 0, **texture, Box{0, 0, 0, kWidth, kHeight, 1});
    ASSERT_TRUE(context.map(*g.staging).has_value());
    context.unmap(*g.staging);

    // The screen is repainted while the same frame is still held. The corners are then expected to
    // read kAfter, so the texture's pixels are taken from the screen at copy time, not at acquire.
    ASSERT_TRUE(xvfb->fill_rect(0, 0, kWidth, kHeight, kAfter));
    const Box corners[] = {{0, 0, 0, kBox, kBox, 1}, {kWidth - kBox, kHeight - kBox, 0, kWidth, kHeight, 1}};
    for (const Box& box : corners) context.copy_subresource_region(*g.staging, box.left, box.top, **texture, box);
    auto mapped = context.map(*g.staging);
    ASSERT_TRUE(mapped.has_value()) << error_message(mapped.error());
    for (const Box& box : corners) {
        EXPECT_EQ(rgb_at(*mapped, box.left, box.top), kAfter);
        EXPECT_EQ(rgb_at(*mapped, box.right - 1, box.bottom - 1), kAfter);
    }
    uint32_t grabbed_between = 0, first = 0;
    // Rows between the corners are tested at the first and last columns. Any row not still kBefore
    // is counted, and the first one is remembered for the message.
    for (uint32_t y = kBox; y < kHeight - kBox; ++y) {
        const bool grabbed = rgb_at(*mapped, 0, y) != kBefore || rgb_at(*mapped, kWidth - 1, y) != kBefore;
        if (grabbed && grabbed_between++ == 0) first = y;
    }
    EXPECT_EQ(grabbed_between, 0u) << grabbed_between << " rows between the boxes were grabbed, from row " << first;
    context.unmap(*g.staging);
    EXPECT_EQ(g.dup->release_frame(), hresult::kOk);
}

// The second row limits segments to 4,194,304 bytes, below the 8,294,400 bytes of a 1920x1080 BGRA
// texture.
INSTANTIATE_TEST_SUITE_P(Memory, X11Grab,
                         ::testing::Values(Memory{"SharedWithTheServer", 0}, Memory{"ThroughBands", 4u << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the texture is filled through bands, each band is one request: while
// another client repaints the whole screen, a grab may change colour only
// between bands, never within a row or a band.
TEST_F(X11Duplication, ThroughBandsEachBandIsOneMomentOfTheScreen) {
    constexpr uint32_t kWidth = 1920, kHeight = 1080, kRed = 0xFF0000, kBlue = 0x0000FF;
    constexpr int kFrames = 60;
    ASSERT_NO_FATAL_FAILURE(limit_shared_memory(4u << 20));
    // GTEST_SKIP in the helper returned only from it, so the skip is checked here.
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(start_grabbing(kWidth, kHeight));
    // Another client keeps repainting the whole screen in the two colours for as long as
    // `repainter` lives.
    auto repainter = ScreenRepainter::start(xvfb->display(), kRed, kBlue);
    ASSERT_TRUE(repainter.has_value()) << repainter.error();

    uint32_t rows_of_two_moments = 0, common_edge = 0;
    std::vector<uint32_t> changes;
    const int taken = grab_frames(g, {Box{0, 0, 0, kWidth, kHeight, 1}}, kFrames, [&](const MappedSubresource& mapped) {
        for (uint32_t y = 0; y < kHeight; ++y) {
            const uint32_t left = rgb_at(mapped, 0, y);
            // A row is one moment when its left, middle and right pixels are equal and are either
            // red or blue.
            const bool one = (left == kRed || left == kBlue) && rgb_at(mapped, kWidth / 2, y) == left &&
                             rgb_at(mapped, kWidth - 1, y) == left;
            rows_of_two_moments += one ? 0 : 1;
            if (y > 0 && left != rgb_at(mapped, 0, y - 1)) {
                changes.push_back(y);
                // The gcd of all rows where the colour at column 0 changes. Changes at 128, 256
                // and 384 give 128. A change at row 100 among them drops it to 4, below the
                // required 16.
                common_edge = std::gcd(common_edge, y);
            }
        }
    });
    EXPECT_GE(taken, 20);  // the repainting keeps frames coming
    EXPECT_EQ(rows_of_two_moments, 0u);
    // Changes fall on band edges, whose rows share the band's height.
    std::string seen;
    for (size_t i = 0; i < changes.size() && i < 12; ++i) seen += " " + std::to_string(changes[i]);
    EXPECT_TRUE(changes.empty() || common_edge >= 16)
        << changes.size() << " changes of colour down the frames, at rows" << seen;
}

TEST_F(X11Duplication, TheBoxesCopiedFromOneFrameShowOneMomentOfTheScreen) {
    constexpr uint32_t kWidth = 1920, kHeight = 1080, kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00;
    constexpr int kFrames = 100;
    ASSERT_NO_FATAL_FAILURE(start_grabbing(kWidth, kHeight));
    std::unique_ptr<ScreenRepainter> repainter;

    // A band along the top and a box below it, as two areas drawn apart
    // arrive; a tall narrow box (a scroll bar), which is grabbed by its
    // columns alone. The copied pixels are checked down each box's outer
    // columns.
    const std::vector<Box> sets[] = {{{0, 0, 0, kWidth, 400, 1}, {600, 400, 0, kWidth, kHeight, 1}},
                                     {{700, 3, 0, 712, kHeight - 5, 1}}};
    for (const std::vector<Box>& boxes : sets) {
        // The texture starts green all over, a colour the repainting never
        // shows: a box not grabbed, or landed beside its place, leaves green
        // at its outer columns.
        repainter.reset();
        ASSERT_TRUE(xvfb->fill_rect(0, 0, kWidth, kHeight, kGreen));
        // One whole-screen grab makes the staging texture green all over.
        ASSERT_EQ(grab_frames(g, {Box{0, 0, 0, kWidth, kHeight, 1}}, 1, [](const MappedSubresource&) {}), 1);
        auto started = ScreenRepainter::start(xvfb->display(), kRed, kBlue);
        ASSERT_TRUE(started.has_value()) << started.error();
        repainter = std::move(*started);
        int torn = 0;
        // From here on only the set's boxes are copied into each frame.
        const int taken = grab_frames(g, boxes, kFrames, [&](const MappedSubresource& mapped) {
            // The first box's top-left pixel sets the colour that every checked pixel of every box
            // must share. It must be red or blue.
            const uint32_t first = rgb_at(mapped, boxes[0].left, boxes[0].top);
            bool one_colour = first == kRed || first == kBlue;
            for (const Box& box : boxes) {
                for (uint32_t y = box.top; y < box.bottom; ++y) {
                    one_colour = one_colour && rgb_at(mapped, box.left, y) == first &&
                                 rgb_at(mapped, box.right - 1, y) == first;
                }
            }
            torn += one_colour ? 0 : 1;
        });
        EXPECT_GE(taken, 20);  // the repainting keeps frames coming
        EXPECT_EQ(torn, 0) << torn << " of " << taken << " frames show two moments of the screen in "
                           << boxes.size() << " box(es) from (" << boxes[0].left << ", " << boxes[0].top << ")";
    }
}

TEST_F(X11Duplication, ACopyLandsOnlyInPlaceInATextureAsWideAsTheDesktop) {
    start({320, 200, 24});
    Opened o = open_all(*api);
    auto made = o.adapter->d3d11_create_device();
    auto dup = (*o.outputs[0]->query_output5())->duplicate_output1(*made->device, kBgra);
    ASSERT_TRUE(dup.has_value()) << error_message(dup.error());
    auto frame = (*dup)->acquire_next_frame(2000);
    ASSERT_TRUE(frame.has_value()) << error_message(frame.error());
    auto texture = frame->resource->query_texture2d();
    ASSERT_TRUE(texture.has_value() && *texture);

    struct Case {
        const char* what;
        uint32_t staging_width;
        uint32_t dst_x;
        uint32_t dst_y;
        HResult map_result;
    };
    // The 30x40 box at (10, 20) is copied to each case's position. Map succeeds only when the copy
    // lands in place in a texture as wide as the desktop. Every other case fails map with
    // invalid-argument.
    const Case cases[] = {
        {"in place", 320, 10, 20, hresult::kOk},
        {"moved right", 320, 11, 20, hresult::kInvalidArg},
        {"moved down", 320, 10, 21, hresult::kInvalidArg},
        {"into a narrower texture", 300, 10, 20, hresult::kInvalidArg},
    };
    for (const Case& c : cases) {
        // A fresh staging texture for each case, 200 rows tall like the desktop.
        auto staging = made->device->create_texture2d(staging_desc(c.staging_width, 200));
        ASSERT_TRUE(staging.has_value()) << error_message(staging.error());
        made->context->copy_subresource_region(**staging, c.dst_x, c.dst_y, **texture, Box{10, 20, 0, 40, 60, 1});
        auto mapped = made->context->map(**staging);
        // A successful map is turned into kOk so both outcomes compare with the case's expected
        // code.
        EXPECT_EQ(mapped ? hresult::kOk : mapped.error().code, c.map_result) << c.what;
        if (mapped) made->context->unmap(**staging);
    }
    EXPECT_EQ((*dup)->release_frame(), hresult::kOk);
}

TEST_F(X11Duplication, MonitorsAreOutputsAndAMonitorChangeLosesTheDuplication) {
    start({640, 240, 24});
    // Two 320-wide monitors are set side by side over the 640x240 screen.
    ASSERT_EQ(xvfb->run({"xrandr", "--setmonitor", "left", "320/80x240/60+0+0", "none"}), 0);
    ASSERT_EQ(xvfb->run({"xrandr", "--setmonitor", "right", "320/80x240/60+320+0", "none"}), 0);
    Opened o = open_all(*api);
    std::vector<std::string> names;
    WinRect right_rect{};
    std::shared_ptr<Output> right;
    for (auto& output : o.outputs) {
        auto desc = output->get_desc();
        ASSERT_TRUE(desc.has_value());
        names.push_back(narrow(desc->device_name));
        if (narrow(desc->device_name) == "\\\\.\\right") {
            right_rect = desc->desktop_coordinates;
            right = output;
        }
    }
    // There are three outputs: the two monitors and the whole screen's own.
    EXPECT_EQ(names.size(), 3u);  // the two and the screen's own
    ASSERT_TRUE(right);
    EXPECT_EQ(right_rect, (WinRect{320, 0, 640, 240}));

    auto made = o.adapter->d3d11_create_device();
    auto dup = (*right->query_output5())->duplicate_output1(*made->device, kBgra);
    ASSERT_TRUE(dup.has_value());
    ASSERT_TRUE((*dup)->acquire_next_frame(0).has_value());
    ASSERT_EQ((*dup)->release_frame(), hresult::kOk);

    // Drawing on the other monitor is no frame of this one; drawing across
    // the border arrives in this monitor's coordinates.
    ASSERT_TRUE(xvfb->fill_rect(0, 0, 100, 100, 0xFFFFFF));
    EXPECT_EQ((*dup)->acquire_next_frame(50).error().code, hresult::kDxgiWaitTimeout);
    // The fill spans x 300..340, crossing the border at 320. On the right monitor it covers x
    // 0..20 and y 10..30.
    ASSERT_TRUE(xvfb->fill_rect(300, 10, 40, 20, 0xFFFFFF));
    auto frame = (*dup)->acquire_next_frame(2000);
    ASSERT_TRUE(frame.has_value());
    std::vector<WinRect> rects(4);
    uint32_t required = 0;
    ASSERT_EQ((*dup)->get_frame_dirty_rects(rects, required), hresult::kOk);
    ASSERT_EQ(required, 16u);
    EXPECT_EQ(rects[0], (WinRect{0, 10, 20, 30}));
    ASSERT_EQ((*dup)->release_frame(), hresult::kOk);

    // The other monitor going changes nothing here; this one going loses it.
    ASSERT_EQ(xvfb->run({"xrandr", "--delmonitor", "left"}), 0);
    // Deleting the other monitor brings only a timeout, not access-lost.
    EXPECT_EQ((*dup)->acquire_next_frame(300).error().code, hresult::kDxgiWaitTimeout);
    ASSERT_EQ(xvfb->run({"xrandr", "--delmonitor", "right"}), 0);
    auto lost = (*dup)->acquire_next_frame(2000);
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error().code, hresult::kDxgiAccessLost);
}

TEST_F(X11Duplication, A16BitDesktopIsDuplicatedOnlyInItsOwnFormat) {
    start({160, 120, 16});
    Opened o = open_all(*api);
    ASSERT_FALSE(o.outputs.empty());
    auto made = o.adapter->d3d11_create_device();
    // A 16-bit desktop cannot give BGRA, so the one-format list is refused as unsupported.
    auto refused = (*o.outputs[0]->query_output5())->duplicate_output1(*made->device, kBgra);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, hresult::kDxgiUnsupported);
    // The older call takes no format list and yields the desktop's own B5G6R5 format.
    auto older = (*o.outputs[0]->query_output1())->duplicate_output(*made->device);
    ASSERT_TRUE(older.has_value());
    EXPECT_EQ((*older)->get_desc().mode_desc.format, format::B5G6R5_UNORM);
}

TEST_F(X11Duplication, TheDpiFollowsXftDpiAndAModeSwitchLosesTheDuplication) {
    start({640, 480, 24});
    Opened o = open_all(*api);
    auto desc = o.outputs[0]->get_desc();
    auto dpi = desc->monitor->get_dpi_for_monitor();
    ASSERT_TRUE(dpi.has_value());
    EXPECT_EQ(dpi->x, 96u);
    // Raising Xft.dpi to 144 is read back from the same monitor without reopening anything.
    ASSERT_TRUE(xvfb->set_xft_dpi(144));
    dpi = desc->monitor->get_dpi_for_monitor();
    ASSERT_TRUE(dpi.has_value());
    EXPECT_EQ(dpi->x, 144u);

    auto made = o.adapter->d3d11_create_device();
    auto dup = (*o.outputs[0]->query_output5())->duplicate_output1(*made->device, kBgra);
    ASSERT_TRUE(dup.has_value());
    ASSERT_TRUE((*dup)->acquire_next_frame(0).has_value());
    ASSERT_EQ((*dup)->release_frame(), hresult::kOk);
    // A new 320x240 mode is added and the screen switched to it, which changes the desktop the
    // duplication was made for.
    ASSERT_EQ(xvfb->run({"xrandr", "--newmode", "320x240_t", "6.0", "320", "336", "368", "400", "240", "243", "247",
                         "250"}),
              0);
    ASSERT_EQ(xvfb->run({"xrandr", "--addmode", "screen", "320x240_t"}), 0);
    ASSERT_EQ(xvfb->run({"xrandr", "--output", "screen", "--mode", "320x240_t"}), 0);
    auto lost = (*dup)->acquire_next_frame(2000);
    ASSERT_FALSE(lost.has_value());
    EXPECT_EQ(lost.error().code, hresult::kDxgiAccessLost);

    // Opening again reports the new 320x240 desktop.
    Opened again = open_all(*api);
    auto now = again.outputs[0]->get_desc();
    EXPECT_EQ(now->desktop_coordinates, (WinRect{0, 0, 320, 240}));
}

}  // namespace
}  // namespace platform::dxgi
