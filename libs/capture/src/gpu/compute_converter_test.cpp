// The GPU converter over the scripted device: opening failures, dispatch
// geometry, mapping failures and a lost device.
#include "gpu/compute_converter.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/d3d11/fake.h"

namespace capture {
namespace {

namespace hresult = platform::hresult;
using platform::HResult;
using platform::WinError;
namespace d3d = platform::d3d11;
using media::Rect;
using media::Size;

// Holds the fake API beside the converter so its log of calls, dispatches and live objects can be
// read after the converter acts.
struct Opened {
    std::shared_ptr<d3d::FakeApi> api;
    std::expected<std::unique_ptr<ComputeConverter>, CaptureError> converter;
};

// The fake device follows the script: the listed calls fail on their nth use.
Opened open(Size src, Size dst, d3d::FakeScript script = {}) {
    auto api = std::make_shared<d3d::FakeApi>(std::move(script));
    auto device = api->create_device();
    auto converter = ComputeConverter::create(*device, src, dst);
    return {api, std::move(converter)};
}

// Each case makes the nth use of one call fail, with its code. A kOk code means the call succeeds
// but hands back no object, which yields the "no ..." texts or "returned no code". Every failure
// must leave no live objects, so everything made before the failure has been released.
TEST(ComputeConverterOpening, FailuresGiveTheirTextsAndReleaseWhatWasMade) {
    struct Case {
        std::string call;
        uint32_t nth;
        HResult code;
        std::string text;
    };
    const Case cases[] = {
        {"D3DCompile", 1, hresult::kFail,
         "capture backend: D3DCompile: the GLSL compiler rejected the source (0x80004005) dxgi_gpu.glsl:3(1): error: oops"},
        {"D3DCompile", 2, hresult::kOk, "capture backend: D3DCompile returned no code"},
        {"CreateComputeShader", 1, hresult::kOutOfMemory,
         "capture backend: CreateComputeShader: out of memory (0x8007000E)"},
        {"CreateComputeShader", 2, hresult::kOk, "capture backend: no compute shader"},
        {"CreateBuffer", 1, hresult::kInvalidArg, "capture backend: CreateBuffer: bad (0x80070057)"},
        {"CreateBuffer", 1, hresult::kOk, "capture backend: no constant buffer"},
        {"CreateTexture2D", 1, hresult::kOutOfMemory, "capture backend: CreateTexture2D: out of memory (0x8007000E)"},
        {"CreateTexture2D", 5, hresult::kOk, "capture backend: no texture"},
        {"CreateShaderResourceView", 1, hresult::kOk, "capture backend: no SRV"},
        {"CreateShaderResourceView", 1, hresult::kFail, "capture backend: CreateShaderResourceView: 0x80004005"},
        {"CreateUnorderedAccessView", 3, hresult::kOk, "capture backend: no UAV"},
        {"CreateUnorderedAccessView", 2, hresult::kDxgiDeviceRemoved,
         "capture backend: CreateUnorderedAccessView: gone (0x887A0005)"},
    };
    for (const auto& c : cases) {
        d3d::FakeScript script;
        // The description is chosen per code; compile failures without a specific code get the
        // compiler text, and the remaining cases get an empty description.
        std::string description = c.code == hresult::kOutOfMemory ? "out of memory"
                                  : c.code == hresult::kInvalidArg  ? "bad"
                                  : c.code == hresult::kDxgiDeviceRemoved ? "gone"
                                  : c.call == "D3DCompile"                          ? "the GLSL compiler rejected the source"
                                                                                    : "";
        script.failures.push_back({c.call, c.nth, {c.code, description}});
        // For D3DCompile failures the compiler log is appended after the code, as the first case's
        // expected text shows.
        script.compile_messages = "dxgi_gpu.glsl:3(1): error: oops";
        auto opened = open({1920, 1080}, {1920, 1080}, script);
        ASSERT_FALSE(opened.converter) << c.call;
        EXPECT_EQ(opened.converter.error().kind, CaptureError::Kind::Backend);
        EXPECT_EQ(to_string(opened.converter.error()), c.text);
        EXPECT_EQ(opened.api->log().live_objects, 0u) << c.call;
    }
}

// With the first compile failing, only luma was ever compiled, so luma comes first. No compile log
// is scripted here, which leaves a trailing space after the code.
TEST(ComputeConverterOpening, LumaIsCompiledAndMadeBeforeChroma) {
    d3d::FakeScript script;
    script.failures.push_back({"D3DCompile", 1, {hresult::kFail, ""}});
    auto opened = open({64, 64}, {64, 64}, script);
    ASSERT_FALSE(opened.converter);
    EXPECT_EQ(opened.api->log().compiled_entries, std::vector<std::string>{"luma"});
    EXPECT_EQ(to_string(opened.converter.error()), "capture backend: D3DCompile: 0x80004005 ");
}

// Copies the dispatch's constant bytes into GpuParams; a size mismatch is recorded, and the copy
// still reads sizeof(GpuParams) bytes.
GpuParams params_of(const d3d::FakeDispatch& d) {
    GpuParams p{};
    EXPECT_EQ(d.constants.size(), sizeof p);
    std::memcpy(&p, d.constants.data(), sizeof p);
    return p;
}

// A tightly packed, all-zero desktop whose pitch is exactly width * 4.
struct Desktop {
    Size size;
    std::vector<uint8_t> pixels;
    explicit Desktop(Size s) : size(s), pixels(size_t{s.width} * s.height * 4) {}
    DesktopImage image() const { return {pixels, size.width * 4}; }
};

// At 3840x2160 to 1920x1080 with 16x16 groups: luma needs 1920/16 = 120 by ceil(1080/16) = 68
// groups, and chroma needs 960/16 = 60 by ceil(540/16) = 34. The ratio is 2 on both axes, and the
// single upload covers the whole source.
TEST(ComputeConverterConversion, FirstFrameOfA4kDesktopAtHalfSize) {
    auto opened = open({3840, 2160}, {1920, 1080});
    ASSERT_TRUE(opened.converter);
    ComputeConverter& c = **opened.converter;
    Desktop desktop({3840, 2160});
    const Rect whole{0, 0, 3840, 2160};
    ASSERT_TRUE(c.convert_regions(desktop.image(), std::span(&whole, 1)));
    const auto& log = opened.api->log();
    ASSERT_EQ(log.dispatches.size(), 2u);
    EXPECT_EQ(log.dispatches[0].entry_point, "luma");
    EXPECT_EQ(log.dispatches[0].groups_x, 120u);
    EXPECT_EQ(log.dispatches[0].groups_y, 68u);
    EXPECT_EQ(log.dispatches[0].bound_views, 3u);
    EXPECT_EQ(log.dispatches[1].entry_point, "chroma");
    EXPECT_EQ(log.dispatches[1].groups_x, 60u);
    EXPECT_EQ(log.dispatches[1].groups_y, 34u);
    const GpuParams p = params_of(log.dispatches[0]);
    EXPECT_EQ(p.src_size[0], 3840u);
    EXPECT_EQ(p.dst_size[1], 1080u);
    EXPECT_EQ(p.ratio[0], 2.0f);
    EXPECT_EQ(p.ratio[1], 2.0f);
    EXPECT_EQ(p.origin[0], 0u);
    ASSERT_EQ(log.uploads.size(), 1u);
    EXPECT_EQ(log.uploads[0], (d3d::Box{0, 0, 0, 3840, 2160, 1}));
    auto frame = c.frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size, (Size{1920, 1080}));
    EXPECT_EQ(frame->y_stride, 1920u);
    EXPECT_EQ(frame->uv_stride, 960u);
    EXPECT_EQ(frame->y.size(), 1920u * 1080u);
    EXPECT_EQ(frame->u.size(), 960u * 540u);
    ASSERT_EQ(frame->changed.size(), 1u);
    EXPECT_EQ(frame->changed[0], (Rect{0, 0, 1920, 1080}));
}

// Source pixel (101, 57) at ratio 2 lands on output (50, 28) through (51, 29). It is widened to
// even bounds 50..52 by 28..30, one 2x2 block, so both dispatches need one group. Then one copy
// goes to Y and one each to U and V at half coordinates, (25, 14).
TEST(ComputeConverterConversion, SmallChangeConvertsOneChromaBlock) {
    auto opened = open({3840, 2160}, {1920, 1080});
    ASSERT_TRUE(opened.converter);
    Desktop desktop({3840, 2160});
    const Rect r{101, 57, 102, 58};
    ASSERT_TRUE((*opened.converter)->convert_regions(desktop.image(), std::span(&r, 1)));
    const auto& log = opened.api->log();
    ASSERT_EQ(log.dispatches.size(), 2u);
    for (const auto& d : log.dispatches) {
        EXPECT_EQ(d.groups_x, 1u);
        EXPECT_EQ(d.groups_y, 1u);
    }
    EXPECT_EQ(params_of(log.dispatches[0]).origin[0], 50u);
    EXPECT_EQ(params_of(log.dispatches[0]).origin[1], 28u);
    ASSERT_EQ(log.copies.size(), 3u);
    EXPECT_EQ(log.copies[0].box, (d3d::Box{50, 28, 0, 52, 30, 1}));
    EXPECT_EQ(log.copies[1].box, (d3d::Box{25, 14, 0, 26, 15, 1}));
    EXPECT_EQ(log.copies[1].dst_x, 25u);
}

// With 16 rectangles, each is converted on its own with a luma and a chroma dispatch, 32 in all.
// With 17, they merge into their bounding box: the last one ends at (1610, 810), which gives one
// rectangle and two dispatches.
TEST(ComputeConverterConversion, MoreThanSixteenOutputRectanglesBecomeTheirUnion) {
    for (uint32_t count : {16u, 17u}) {
        auto opened = open({1920, 1080}, {1920, 1080});
        ASSERT_TRUE(opened.converter);
        Desktop desktop({1920, 1080});
        std::vector<Rect> rects;
        for (uint32_t i = 0; i < count; ++i) rects.push_back({i * 100, i * 50, i * 100 + 10, i * 50 + 10});
        ASSERT_TRUE((*opened.converter)->convert_regions(desktop.image(), rects));
        const auto changed = (*opened.converter)->changed();
        if (count == 16) {
            EXPECT_EQ(changed.size(), 16u);
            EXPECT_EQ(opened.api->log().dispatches.size(), 32u);
        } else {
            ASSERT_EQ(changed.size(), 1u);
            EXPECT_EQ(changed[0], (Rect{0, 0, 1610, 810}));
            EXPECT_EQ(opened.api->log().dispatches.size(), 2u);
        }
    }
}

// Output rectangles are the scaled source edges, floored and ceiled, then widened to even bounds.
// At 1:1, (3, 5, 7, 9) becomes (2, 4, 8, 10). At 1367 to 1366, column 1366 maps to
// 1365.0007..1366, hence 1364..1366. A zero-width rectangle vanishes at 1:1, but at ratio 1.5 its
// edges 6.67 floor to 6 and ceil to 7, so it grows to a block.
TEST(ComputeConverterConversion, OutputRectangles) {
    struct Case {
        Size src, dst;
        Rect in;
        std::vector<Rect> out;
    };
    const Case cases[] = {
        {{3840, 2160}, {1920, 1080}, {101, 57, 102, 58}, {{50, 28, 52, 30}}},
        {{1920, 1080}, {1920, 1080}, {3, 5, 7, 9}, {{2, 4, 8, 10}}},
        {{1367, 100}, {1366, 100}, {1366, 0, 1367, 2}, {{1364, 0, 1366, 2}}},
        {{2880, 1800}, {1920, 1200}, {0, 0, 2880, 1800}, {{0, 0, 1920, 1200}}},
        {{2880, 1800}, {1920, 1200}, {10, 10, 10, 20}, {{6, 6, 8, 14}}},
        {{1920, 1080}, {1920, 1080}, {10, 10, 10, 20}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(output_rects(std::span(&c.in, 1), c.src, c.dst), c.out);
}

// The second Map fails after the first plane was mapped. The error passes through unchanged and no
// frame is offered. The stale mapping is released only at the start of the next conversion.
TEST(ComputeConverterConversion, FailedMapLeavesNoFrameAndTheNextCallUnmaps) {
    d3d::FakeScript script;
    script.failures.push_back({"Map", 2, {hresult::kOutOfMemory, "no room"}});
    auto opened = open({64, 64}, {64, 64}, script);
    ASSERT_TRUE(opened.converter);
    ComputeConverter& c = **opened.converter;
    Desktop desktop({64, 64});
    const Rect whole{0, 0, 64, 64};
    auto result = c.convert_regions(desktop.image(), std::span(&whole, 1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (WinError{hresult::kOutOfMemory, "no room"}));
    EXPECT_FALSE(c.frame());
    EXPECT_EQ(opened.api->log().unmaps, 0u);
    ASSERT_TRUE(c.convert_regions(desktop.image(), std::span(&whole, 1)));
    EXPECT_EQ(opened.api->log().unmaps, 1u);  // the Y plane mapped before the failure
    EXPECT_TRUE(c.frame());
}

// Losing the device after a good frame makes the next conversion fail as device-removed and
// withdraws the frame.
TEST(ComputeConverterConversion, LostDeviceFailsTheMapping) {
    auto opened = open({64, 64}, {64, 64});
    ASSERT_TRUE(opened.converter);
    Desktop desktop({64, 64});
    const Rect whole{0, 0, 64, 64};
    ASSERT_TRUE((*opened.converter)->convert_regions(desktop.image(), std::span(&whole, 1)));
    opened.api->lose_devices();
    auto result = (*opened.converter)->convert_regions(desktop.image(), std::span(&whole, 1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, hresult::kDxgiDeviceRemoved);
    EXPECT_FALSE((*opened.converter)->frame());
}

// A rectangle that maps to no output pixels dispatches nothing, yet the planes are mapped again,
// so a frame is still available.
TEST(ComputeConverterConversion, NoRectanglesConvertNothingButMapAgain) {
    auto opened = open({64, 64}, {64, 64});
    ASSERT_TRUE(opened.converter);
    Desktop desktop({64, 64});
    const Rect outside{10, 10, 10, 20};
    ASSERT_TRUE((*opened.converter)->convert_regions(desktop.image(), std::span(&outside, 1)));
    EXPECT_TRUE(opened.api->log().dispatches.empty());
    EXPECT_TRUE((*opened.converter)->frame());
}

}  // namespace
}  // namespace capture
