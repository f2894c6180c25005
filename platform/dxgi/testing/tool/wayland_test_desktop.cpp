// The headless Wayland test desktop for scripts (the benchmarks): starts it,
// prints its environment as NAME=VALUE lines and then "ready", and answers
// commands on standard input until it closes, which stops the desktop:
//   cpu      "COMPOSITOR_US PORTAL_US", the processor time they used so far
//   paint    a small change on the screen, answered "ok" once shown
//   chooser  how often sway's screen chooser has been asked
// Usage: wayland-test-desktop [--gnome] [--scroll | --moving] [--token-file PATH]
//   --gnome       mutter and GNOME's portal instead of sway and wlroots'
//   --scroll      the scrolling text page; otherwise a grey screen,
//   --moving      on which a small square changes ten times a second
//                 (otherwise it is still until told to paint)
//   --token-file  GNOME: plants a restore token and writes it to PATH
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "platform/dxgi/testing/wayland_desktop.h"

using platform::dxgi::testing::WaylandDesktop;

namespace {

// SIGTERM, SIGINT or SIGHUP ends the wait for commands as the end of input
// does, so the desktop is stopped and its folders removed.
void end_input(int) { close(STDIN_FILENO); }

void stop_on_signals() {
    struct sigaction action {};
    action.sa_handler = end_input;  // no SA_RESTART: the read returns
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    stop_on_signals();
    WaylandDesktop::Options options;
    bool scroll = false, moving = false;
    std::string token_file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--gnome") {
            options.compositor = WaylandDesktop::Compositor::Gnome;
        } else if (arg == "--scroll") {
            scroll = true;
        } else if (arg == "--moving") {
            moving = true;
        } else if (arg == "--token-file" && i + 1 < argc) {
            token_file = argv[++i];
        } else {
            std::fprintf(stderr, "usage: wayland-test-desktop [--gnome] [--scroll | --moving] [--token-file PATH]\n");
            return arg == "--help" ? 0 : 2;
        }
    }
    auto desktop = WaylandDesktop::start(options);
    if (!desktop) {
        std::fprintf(stderr, "%s\n", desktop.error().c_str());
        return 1;
    }
    auto shown = scroll ? (*desktop)->show_scrolling_text() : (*desktop)->show_painter(0x808080);
    if (!shown) {
        std::fprintf(stderr, "%s\n", shown.error().c_str());
        return 1;
    }
    if (!token_file.empty()) {
        auto token = (*desktop)->plant_restore_token();
        if (!token) {
            std::fprintf(stderr, "%s\n", token.error().c_str());
            return 1;
        }
        std::ofstream(token_file) << *token;
    }
    for (const auto& [name, value] : (*desktop)->environment()) std::cout << name << "=" << value << "\n";
    std::cout << "ready" << std::endl;
    int painted = 0;
    // Forty places in a row, the colour changing each time round, so every
    // paint is a change.
    auto paint_next = [&] {
        const uint32_t colour = (painted / 40) % 2 == 0 ? 0x20c040 : 0xc04020;
        auto done = (*desktop)->paint(40 * (painted % 40), 40, 40, 40, colour);
        ++painted;
        return done;
    };
    std::atomic<bool> done = false;
    std::thread mover;
    if (moving) {
        mover = std::thread([&] {
            while (!done && paint_next()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
    }
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "cpu") {
            std::cout << (*desktop)->compositor_cpu_time().count() << " " << (*desktop)->portal_cpu_time().count()
                      << std::endl;
        } else if (line == "chooser") {
            std::cout << (*desktop)->chooser_calls() << std::endl;
        } else if (line == "paint") {
            auto shown = moving ? std::expected<void, std::string>{} : paint_next();
            std::cout << (shown ? "ok" : "failed: " + shown.error()) << std::endl;
        } else {
            std::cout << "unknown command" << std::endl;
        }
    }
    done = true;
    if (mover.joinable()) mover.join();
    return 0;
}
