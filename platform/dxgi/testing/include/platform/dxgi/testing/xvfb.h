#pragma once
// A private X server for tests: Xvfb on a display number of its own choice,
// stopped when the object goes. Tests draw on it and reconfigure it through
// the standard tools, so that several test programs can run side by side.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace platform::dxgi::testing {

class Xvfb {
public:
    struct Options {
        uint32_t width = 640;
        uint32_t height = 480;
        uint32_t depth = 24;
    };

    // Starts the server and waits until it accepts connections.
    static std::expected<std::unique_ptr<Xvfb>, std::string> start(Options options);
    static std::expected<std::unique_ptr<Xvfb>, std::string> start() { return start(Options{}); }
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // Ends the server now (the destructor does it otherwise).
    void stop();

    // The processor time the server has used so far (user and system), in
    // the kernel's ticks' resolution; zero when it can't be read.
    std::chrono::microseconds cpu_time() const;

    // ":N", for XOpenDisplay and $DISPLAY.
    const std::string& display() const { return display_; }

    // Runs a program (found on $PATH) against this server, with `input` on
    // its standard input; its exit status, or -1 when it could not run.
    int run(const std::vector<std::string>& argv, const std::string& input = {}) const;

    // Fills a rectangle of the root window with a 0xRRGGBB colour, one
    // request, synchronously. False when the server refused.
    bool fill_rect(int x, int y, uint32_t width, uint32_t height, uint32_t rgb) const;

    // Sets Xft.dpi in the root window's resources (as `xrdb -merge` does).
    bool set_xft_dpi(uint32_t dpi) const;

private:
    Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
    pid_t pid_;
    bool running_ = true;
    std::string display_;
};

}  // namespace platform::dxgi::testing
