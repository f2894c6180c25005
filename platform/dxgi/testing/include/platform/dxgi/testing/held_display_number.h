#pragma once
// An X display number kept from every server once its own has gone: the
// address a server there would listen on is taken, so an Xvfb that picks its
// own number passes it over, and a client's connection to it is refused as
// to any display nobody serves. Other tests' servers start all the while.
#include <memory>
#include <string>

namespace platform::dxgi::testing {

class HeldDisplayNumber {
public:
    // Null when a server listens on `display` (":N") already.
    static std::unique_ptr<HeldDisplayNumber> take(const std::string& display);
    ~HeldDisplayNumber();
    HeldDisplayNumber(const HeldDisplayNumber&) = delete;
    HeldDisplayNumber& operator=(const HeldDisplayNumber&) = delete;

private:
    explicit HeldDisplayNumber(int socket) : socket_(socket) {}
    int socket_;
};

}  // namespace platform::dxgi::testing
