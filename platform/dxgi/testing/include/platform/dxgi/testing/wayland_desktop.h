#pragma once
// A private headless Wayland desktop for tests, as Xvfb is for X11: a
// compositor on a virtual output (sway with the headless backend and the
// pixman renderer, or mutter headless), PipeWire and WirePlumber, the
// permission store, xdg-desktop-portal and the compositor's portal backend,
// all on a session bus and in folders of the desktop's own, stopped and
// removed when the object goes. Every socket is a file in the desktop's
// runtime folder (no abstract sockets), so a test that moves into a network
// namespace of its own still reaches it.
//
// sway's screen chooser is scripted: it answers with the output's name, or
// with nothing (the person cancelled). mutter's portal shows a dialog no
// test can answer: a restore token planted before the first session skips it.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::dxgi::testing {

class WaylandDesktop {
public:
    enum class Compositor { Sway, Gnome };
    // Which parts of the portal run: all of it; the portal without a
    // backend (no ScreenCast); or none (nothing answers on the bus).
    enum class Portal { Full, NoBackend, None };
    enum class Chooser { Accept, Cancel };

    struct Options {
        Compositor compositor = Compositor::Sway;
        Portal portal = Portal::Full;
        uint32_t width = 1920;
        uint32_t height = 1080;
    };

    static std::expected<std::unique_ptr<WaylandDesktop>, std::string> start(Options options);
    static std::expected<std::unique_ptr<WaylandDesktop>, std::string> start() { return start(Options{}); }
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    // What a client of this desktop needs in its environment:
    // WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS,
    // XDG_CURRENT_DESKTOP. DISPLAY is not among them: there is no XWayland.
    std::vector<std::pair<std::string, std::string>> environment() const;

    // Sets environment() in this process (DISPLAY left as it is) and puts
    // every variable back as it was when the guard goes.
    class EnvironmentScope {
    public:
        explicit EnvironmentScope(std::vector<std::pair<std::string, std::string>> saved);
        ~EnvironmentScope();
        EnvironmentScope(const EnvironmentScope&) = delete;
        EnvironmentScope& operator=(const EnvironmentScope&) = delete;

    private:
        // Each variable with what it held before; a missing value was unset.
        std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
    };
    std::unique_ptr<EnvironmentScope> enter() const;

    // sway: what the screen chooser answers from now on, and how often it
    // has been asked.
    void set_chooser(Chooser answer);
    int chooser_calls() const;

    // mutter: plants a restore token for the virtual monitor in the
    // permission store and returns it, for SelectSources' restore_token.
    std::expected<std::string, std::string> plant_restore_token();

    // A full-screen client of ours: shows `background_rgb` (0xRRGGBB) over
    // the whole output, then paints rectangles on request, each returning
    // once the compositor has shown it.
    std::expected<void, std::string> show_painter(uint32_t background_rgb);
    std::expected<void, std::string> paint(int x, int y, uint32_t width, uint32_t height, uint32_t rgb);

    // A full-screen client that scrolls text (about a line per frame), the
    // moving content of the benchmarks and whole shares; a still screen
    // gives the wlroots portal nothing to send.
    std::expected<void, std::string> show_scrolling_text();

    // The output's name (HEADLESS-1 on sway) and size.
    const std::string& output_name() const;
    uint32_t width() const;
    uint32_t height() const;

    // Ends the compositor, or PipeWire, at once (SIGKILL), as a crash does.
    void kill_compositor();
    void kill_pipewire();

    // Processor time used so far (user and system): the compositor's, and
    // the portal's and its backend's together.
    std::chrono::microseconds compositor_cpu_time() const;
    std::chrono::microseconds portal_cpu_time() const;

    // The desktop's log (every process's standard error), for a test's
    // failure message.
    std::string log_tail(size_t lines = 40) const;

    struct State;

private:
    explicit WaylandDesktop(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

}  // namespace platform::dxgi::testing
