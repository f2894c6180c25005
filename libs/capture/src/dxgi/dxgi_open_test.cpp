// Opening a duplication session and listing displays, over the scripted layer.
#include <gtest/gtest.h>

#include <functional>

#include "base-testing/simulated_clock.h"
#include "capture/display_info.h"
#include "capture/dxgi.h"
#include "dxgi_fake_support.h"

namespace capture {
namespace {

namespace hresult = platform::hresult;
using platform::HResult;
using platform::WinError;
namespace dx = platform::dxgi;
namespace fake = platform::dxgi::fake;

// An attached fake output with the given device name and desktop rectangle.
std::shared_ptr<fake::Output> output_at(std::u16string name, dx::WinRect desktop) {
    auto output = std::make_shared<fake::Output>();
    output->device_name = std::move(name);
    output->desktop = desktop;
    return output;
}

// Opens through the public create, with a scripted environment over the given fake system and
// clock.
std::expected<std::unique_ptr<Dxgi>, CaptureError> open_on(const std::shared_ptr<fake::System>& system,
                                                           base::Clock& clock, size_t index = 0) {
    return Dxgi::create(index, testing::fake_environment(system, clock));
}

// One scripted failure. The script breaks a single step of the fake system, text is the whole
// expected display text, and index is the display asked for.
struct OpenFailure {
    const char* name;
    std::function<void(fake::System&)> script;
    std::string text;
    size_t index = 0;
};

// Each case starts from a fresh one-display 64x48 system and its own clock, so no script carries
// into the next case. The texts show how call errors read: the call name, the platform text, then
// the code in hex. Unavailable codes read "capture unavailable" and others read "capture backend".
// A code with no known text shows only its hex, and a message's trailing line break is dropped.
TEST(DxgiOpen, EachFailedStepGivesItsError) {
    const WinError access_denied{hresult::kAccessDenied, {}};
    const WinError access_lost{hresult::kDxgiAccessLost, {}};
    const WinError plain{hresult::kFail, {}};
    const OpenFailure cases[] = {
        {"factory", [&](fake::System& s) { s.create_factory_error = plain; },
         "capture backend: CreateDXGIFactory1: unspecified failure (0x80004005)"},
        {"adapters", [&](fake::System& s) { s.enum_adapters_error = WinError{hresult::kDxgiAccessDenied, {}}; },
         "capture unavailable: EnumAdapters1: access to the display was denied (0x887A002B)"},
        {"adapter description", [&](fake::System& s) { s.adapters[0]->get_desc1_error = plain; },
         "capture backend: GetDesc1: unspecified failure (0x80004005)"},
        {"outputs", [&](fake::System& s) { s.adapters[0]->enum_outputs_error = WinError{0x80001234u, {}}; },
         "capture backend: EnumOutputs: 0x80001234"},
        {"output description", [&](fake::System& s) { s.output().get_desc_error = WinError{hresult::kFail, "the driver is asleep \r\n"}; },
         "capture backend: GetDesc: the driver is asleep (0x80004005)"},
        {"index past the displays", [](fake::System&) {}, "capture backend: display 1 not found (1 attached)", 1},
        {"no display at all", [](fake::System& s) { s.adapters[0]->outputs.clear(); },
         "capture backend: display 0 not found (0 attached)"},
        {"detached only", [](fake::System& s) { s.output().attached = false; },
         "capture backend: display 0 not found (0 attached)"},
        {"device", [&](fake::System& s) { s.adapters[0]->create_device_error = WinError{hresult::kDxgiUnsupported, {}}; },
         "capture unavailable: D3D11CreateDevice: the display server does not support this (0x887A0004)"},
        {"no device", [](fake::System& s) { s.adapters[0]->no_device = true; }, "capture backend: no D3D11 device"},
        {"no context", [](fake::System& s) { s.adapters[0]->no_context = true; }, "capture backend: no D3D11 context"},
        {"newer duplication lost", [&](fake::System& s) { s.output().duplicate_output1_error = access_lost; },
         "capture unavailable: DuplicateOutput1: access to the desktop was lost (0x887A0026)"},
        {"older duplication refused", [&](fake::System& s) {
             // Both calls must refuse, because a refusal of the newer call alone falls back to the
             // older one.
             s.output().duplicate_output1_error = access_denied;
             s.output().duplicate_output_error = access_denied;
         },
         "capture unavailable: DuplicateOutput: access denied (0x80070005)"},
        {"older interface missing", [&](fake::System& s) {
             // Both interface queries fail, so the error names the older interface the fallback
             // asked for.
             s.output().query_output5_error = WinError{hresult::kNoInterface, {}};
             s.output().query_output1_error = WinError{hresult::kNoInterface, {}};
         },
         "capture backend: IDXGIOutput1: the object does not offer that interface (0x80004002)"},
        {"older interface without object", [&](fake::System& s) {
             // Both queries succeed without an object, and the older one is expected to report the
             // missing object with the pointer code.
             s.output().output5_no_object = true;
             s.output().output1_no_object = true;
         },
         "capture backend: IDXGIOutput1: a call returned no object (0x80004003)"},
        {"older duplication without object", [&](fake::System& s) {
             // Both duplication calls succeed without an object; the expected text carries the
             // success code.
             s.output().duplicate_output1_no_object = true;
             s.output().duplicate_output_no_object = true;
         },
         "capture backend: DuplicateOutput: the operation succeeded (0x00000000)"},
        {"float desktop", [](fake::System& s) { s.output().format = dx::format::R16G16B16A16_FLOAT; },
         "capture backend: desktop format DXGI_FORMAT(10) is not BGRA8"},
        {"portrait", [](fake::System& s) { s.output().rotation = dx::rotation::ROTATE90; },
         "invalid capture configuration: rotated displays are not supported yet"},
        {"upside down", [](fake::System& s) { s.output().rotation = dx::rotation::ROTATE180; },
         "invalid capture configuration: rotated displays are not supported yet"},
        {"staging texture", [&](fake::System& s) { s.output().create_texture_error = WinError{hresult::kOutOfMemory, {}}; },
         "capture backend: CreateTexture2D: out of memory (0x8007000E)"},
        {"no staging texture", [](fake::System& s) { s.output().no_staging_texture = true; },
         "capture backend: no staging texture"},
    };
    for (const OpenFailure& c : cases) {
        base::SimulatedClock clock;
        auto system = fake::System::single(64, 48);
        c.script(*system);
        auto opened = open_on(system, clock, c.index);
        ASSERT_FALSE(opened.has_value()) << c.name;
        EXPECT_EQ(to_string(opened.error()), c.text) << c.name;
    }
}

// Session loss and a cancel on the newer call end the open at once. The DuplicateOutput count of
// zero shows that the older call never ran.
TEST(DxgiOpen, ALostDesktopOrACancelFailsTheNewerCallWithoutTryingTheOlderOne) {
    struct Case {
        HResult code;
        CaptureError::Kind kind;
    };
    // A cancel is the person's no in the system's dialog: the older call
    // would ask again.
    for (const Case c : {Case{hresult::kDxgiAccessLost, CaptureError::Kind::Unavailable},
                         Case{hresult::kCancelled, CaptureError::Kind::Cancelled}}) {
        base::SimulatedClock clock;
        auto system = fake::System::single(64, 48);
        system->output().duplicate_output1_error = WinError{c.code, {}};
        auto opened = open_on(system, clock);
        ASSERT_FALSE(opened.has_value()) << c.code;
        EXPECT_EQ(kind_name(opened.error().kind), kind_name(c.kind)) << c.code;
        EXPECT_EQ(system->count("DuplicateOutput"), 0u) << c.code;
    }
}

// Access denied from the newer call is neither session loss nor a cancel, so the older call runs
// once and the open succeeds.
TEST(DxgiOpen, RefusedNewerCallFallsBackToTheOlderOne) {
    base::SimulatedClock clock;
    auto system = fake::System::single(64, 48);
    system->output().duplicate_output1_error = WinError{hresult::kAccessDenied, {}};
    auto opened = open_on(system, clock);
    ASSERT_TRUE(opened.has_value()) << to_string(opened.error());
    EXPECT_EQ(system->count("DuplicateOutput"), 1u);
}

// These are the two rotations below ROTATE90, and both must open.
TEST(DxgiOpen, UnrotatedDisplaysOpen) {
    for (uint32_t rotation : {dx::rotation::UNSPECIFIED, dx::rotation::IDENTITY}) {
        base::SimulatedClock clock;
        auto system = fake::System::single(64, 48);
        system->output().rotation = rotation;
        EXPECT_TRUE(open_on(system, clock).has_value()) << rotation;
    }
}

// The scale is the horizontal DPI over 96, shown as a whole percent. A zero DPI or a failed query
// shows "unknown". A first open counts no reopen.
TEST(DxgiOpen, TheDescriptionNamesTheDisplayItsSizeAndScale) {
    struct Case {
        platform::WinResult<dx::Dpi> dpi;
        const char* scale;
    };
    const Case cases[] = {
        {dx::Dpi{144, 144}, "150%"},
        {dx::Dpi{96, 96}, "100%"},
        {dx::Dpi{120, 120}, "125%"},
        {dx::Dpi{0, 0}, "unknown"},
        {platform::fail(hresult::kFail), "unknown"},
    };
    for (const Case& c : cases) {
        base::SimulatedClock clock;
        auto system = fake::System::single(256, 144);
        system->output().dpi = c.dpi;
        auto opened = open_on(system, clock);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ((*opened)->describe(),
                  std::string("DXGI desktop duplication: \\\\.\\DISPLAY1 on Fake Graphics (256x144, scale ") +
                      c.scale + ")");
        EXPECT_EQ((*opened)->reopens(), 0u);
    }
}

TEST(DxgiOpen, DpiAwarenessIsSetOnceForTheProcess) {
    base::SimulatedClock clock;
    auto system = fake::System::single(64, 48);
    ASSERT_TRUE(open_on(system, clock).has_value());
    ASSERT_TRUE(open_on(system, clock).has_value());
    // The check is at most one and not exactly one: the once flag is per process, so an earlier
    // test in the same run may already have made the call, leaving this one at zero.
    EXPECT_LE(system->dpi_awareness_calls, 1);
}

// Two adapters: the primary display is enumerated second but listed first.
std::shared_ptr<fake::System> three_displays() {
    // DISPLAY1 lies right of the origin and DISPLAY9 is detached. DISPLAY2 covers the origin, and
    // DISPLAY3 lies left of it with an extra prefix in its name.
    auto system = std::make_shared<fake::System>();
    auto first = std::make_shared<fake::Adapter>();
    first->description = u"First Card";
    first->outputs.push_back(output_at(u"\\\\.\\DISPLAY1", {1920, 0, 3840, 1080}));
    auto detached = output_at(u"\\\\.\\DISPLAY9", {0, 0, 800, 600});
    detached->attached = false;
    first->outputs.push_back(detached);
    auto second = std::make_shared<fake::Adapter>();
    second->description = u"Second Card";
    second->outputs.push_back(output_at(u"\\\\.\\DISPLAY2", {0, 0, 1920, 1200}));
    second->outputs.push_back(output_at(u"\\\\.\\\\\\.\\DISPLAY3", {-1920, 0, 0, 1080}));
    system->adapters = {first, second};
    return system;
}

TEST(ListDisplays, PrimaryFirstThenEnumerationOrder) {
    base::SimulatedClock clock;
    auto system = three_displays();
    auto api = fake::make_api(system);
    auto displays = list_displays(*api);
    ASSERT_TRUE(displays.has_value());
    // DISPLAY2 comes first with the last field true, then the others in enumeration order, with
    // the detached display left out and DISPLAY3's extra prefix dropped. Widths come from the
    // desktop rectangles, so DISPLAY3, spanning -1920 to 0, is 1920 wide.
    const std::vector<DisplayInfo> expected = {
        {"DISPLAY2", 0, 1920, 1200, true},
        {"DISPLAY1", 1, 1920, 1080, false},
        {"DISPLAY3", 2, 1920, 1080, false},
    };
    EXPECT_EQ(*displays, expected);

    // The same index opens the same display.
    auto opened = open_on(system, clock, 1);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ((*opened)->describe(),
              "DXGI desktop duplication: \\\\.\\DISPLAY1 on First Card (1920x1080, scale 100%)");
}

// An error on any single output fails the whole list instead of leaving that display out. A
// factory error then shows that the Unavailable kind passes through as well.
TEST(ListDisplays, OneFailedCallFailsTheWholeList) {
    auto system = three_displays();
    auto api = fake::make_api(system);
    system->adapters[1]->outputs[1]->get_desc_error = WinError{hresult::kFail, {}};
    auto failed = list_displays(*api);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(to_string(failed.error()), "capture backend: GetDesc: unspecified failure (0x80004005)");
    system->adapters[1]->outputs[1]->get_desc_error.reset();
    system->create_factory_error = WinError{hresult::kDxgiNotCurrentlyAvailable, {}};
    failed = list_displays(*api);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, CaptureError::Kind::Unavailable);
}

TEST(ListDisplays, NamesAreReadAsUtf16FieldsWithReplacementForBrokenSurrogates) {
    base::SimulatedClock clock;
    auto system = fake::System::single(64, 48);
    // The adapter name holds a lone surrogate and a zero in the middle. The surrogate becomes the
    // replacement character and the text stops at the zero, so "junk" never reaches the
    // description.
    system->adapters[0]->description = std::u16string(u"Caf\u00e9 ") + char16_t(0xD800) + u"X" + char16_t(0) + u"junk";
    auto opened = open_on(system, clock);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ((*opened)->describe(),
              "DXGI desktop duplication: \\\\.\\DISPLAY1 on Caf\xC3\xA9 \xEF\xBF\xBDX (64x48, scale 100%)");
}

}  // namespace
}  // namespace capture
