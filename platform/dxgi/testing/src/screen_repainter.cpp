/*
 * Paints the whole screen of an X display alternately in two colours as fast as the server allows,
 * and counts the fills. start opens the connection, gathers the root window, its size and a
 * graphics context into a Painter, and paints the first colour before returning. The constructor
 * then hands the Painter to a thread that repaints until the destructor sets stop_ and joins it.
 * Only that thread touches the connection after start returns.
 */
#include "platform/dxgi/testing/screen_repainter.h"

#include <X11/Xlib.h>

namespace platform::dxgi::testing {

struct ScreenRepainter::Painter {
    Display* display = nullptr;
    Window root = 0;
    GC gc = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t colours[2] = {};

    ~Painter() {
        // The GC is freed while its display is still open, so it must come before XCloseDisplay.
        if (gc) XFreeGC(display, gc);
        if (display) XCloseDisplay(display);
    }

    // One whole-screen fill, carried out before it returns.
    void fill(uint32_t rgb) {
        XSetForeground(display, gc, rgb);
        XFillRectangle(display, root, gc, 0, 0, width, height);
        // XSync waits until the server has done the fill, so each count in fills_ is a fill
        // already carried out.
        XSync(display, False);
    }
};

std::expected<std::unique_ptr<ScreenRepainter>, std::string> ScreenRepainter::start(const std::string& display,
                                                                                   uint32_t first,
                                                                                   uint32_t second) {
    auto painter = std::make_unique<Painter>();
    painter->display = XOpenDisplay(display.c_str());
    if (painter->display == nullptr) return std::unexpected("can't open X display " + display);
    const int screen = DefaultScreen(painter->display);
    painter->root = RootWindow(painter->display, screen);
    painter->width = static_cast<uint32_t>(DisplayWidth(painter->display, screen));
    painter->height = static_cast<uint32_t>(DisplayHeight(painter->display, screen));
    painter->gc = XCreateGC(painter->display, painter->root, 0, nullptr);
    // With IncludeInferiors the fill covers the root's child windows too, not only the bare
    // background.
    XSetSubwindowMode(painter->display, painter->gc, IncludeInferiors);
    painter->colours[0] = first;
    painter->colours[1] = second;
    painter->fill(first);
    // From here on the connection belongs to the painting thread.
    return std::unique_ptr<ScreenRepainter>(new ScreenRepainter(std::move(painter)));
}

ScreenRepainter::ScreenRepainter(std::unique_ptr<Painter> painter)
    : painter_(std::move(painter)), thread_([this] { run(); }) {}

ScreenRepainter::~ScreenRepainter() {
    stop_ = true;
    // The loop checks stop_ only between fills, so the join waits for at most one fill to finish.
    thread_.join();
}

void ScreenRepainter::run() {
    // turn starts at 1 because start already painted colours[0]. Turn 1 paints colours[1] and turn
    // 2 paints colours[0], and so on.
    for (uint64_t turn = 1; !stop_.load(); ++turn) {
        painter_->fill(painter_->colours[turn % 2]);
        fills_.fetch_add(1);
    }
}

}  // namespace platform::dxgi::testing
