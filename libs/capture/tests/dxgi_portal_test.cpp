// Desktop duplication of a private headless Wayland desktop through the
// screen-cast portal layer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "capture/dxgi.h"
#include "platform/dxgi/portal.h"
#include "platform/dxgi/testing/wayland_desktop.h"

namespace capture {
namespace {

using platform::dxgi::testing::WaylandDesktop;
using namespace std::chrono_literals;

class HeldToken final : public platform::dxgi::RestoreTokenStore {
public:
    std::string load() override { return token; }
    void save(const std::string& newest) override { token = newest; }
    std::string token;
};

// Polls until a frame comes (a still screen sends nothing for a while).
std::optional<media::BgraFrame> frame_from(Dxgi& dxgi) {
    for (int i = 0; i < 50; ++i) {
        auto next = dxgi.next_frame(200ms);
        EXPECT_TRUE(next.has_value()) << to_string(next.error());
        if (!next) return std::nullopt;
        if (*next) return *next;
    }
    return std::nullopt;
}

// The compositor goes mid-share: frames stop without an error, the source
// keeps trying to open again (each try bounded), and nothing dies.
TEST(DxgiOnPortal, SharesTheChosenScreenAndOutlivesItsCompositor) {
    auto desktop = WaylandDesktop::start();
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    auto environment = (*desktop)->enter();
    (*desktop)->set_chooser(WaylandDesktop::Chooser::Accept);
    ASSERT_TRUE((*desktop)->show_scrolling_text().has_value());

    auto tokens = std::make_shared<HeldToken>();
    auto made = Dxgi::create(0, DxgiEnvironment{platform::dxgi::portal_api({tokens, {}}), &base::system_clock()});
    ASSERT_TRUE(made.has_value()) << to_string(made.error()) << (*desktop)->log_tail();
    Dxgi& dxgi = **made;
    const std::string size = std::to_string((*desktop)->width()) + "x" + std::to_string((*desktop)->height());
    EXPECT_EQ(dxgi.describe(), "DXGI desktop duplication: \\\\.\\WAYLAND1 on screen-cast portal (" + size +
                                   ", scale 100%)");
    EXPECT_FALSE(tokens->token.empty());

    auto first = frame_from(dxgi);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, (*desktop)->width());
    ASSERT_EQ(first->dirty.size(), 1u);
    EXPECT_EQ(first->dirty[0], (media::Rect{0, 0, (*desktop)->width(), (*desktop)->height()}));
    auto second = frame_from(dxgi);
    ASSERT_TRUE(second);
    EXPECT_FALSE(dxgi.changes().dirty.empty());

    (*desktop)->kill_compositor();
    // Past the loss and through several re-opens 250 ms apart.
    const auto until = std::chrono::steady_clock::now() + 2s;
    int calls = 0;
    while (std::chrono::steady_clock::now() < until) {
        auto next = dxgi.next_frame(100ms);
        ASSERT_TRUE(next.has_value()) << to_string(next.error());
        ++calls;
    }
    EXPECT_GT(calls, 0);
    EXPECT_EQ(dxgi.reopens(), 0u);
}

}  // namespace
}  // namespace capture
