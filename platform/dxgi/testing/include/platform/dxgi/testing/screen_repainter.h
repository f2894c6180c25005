#pragma once
// Another client of an X server: on a connection and a thread of its own it
// fills the whole screen with one colour, then the other, by turns, as fast
// as the server takes it, until it is destroyed. A grab taken meanwhile is
// one moment of the screen only if it shows a single colour.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>

namespace platform::dxgi::testing {

class ScreenRepainter {
public:
    // Returns once the screen shows `first` (0xRRGGBB) all over and the
    // repainting has begun.
    static std::expected<std::unique_ptr<ScreenRepainter>, std::string> start(const std::string& display,
                                                                             uint32_t first, uint32_t second);
    ~ScreenRepainter();
    ScreenRepainter(const ScreenRepainter&) = delete;
    ScreenRepainter& operator=(const ScreenRepainter&) = delete;

    // Whole-screen fills the server has carried out so far.
    uint64_t fills() const { return fills_.load(); }

private:
    struct Painter;
    explicit ScreenRepainter(std::unique_ptr<Painter> painter);
    void run();

    std::unique_ptr<Painter> painter_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> fills_{0};
    std::thread thread_;
};

}  // namespace platform::dxgi::testing
