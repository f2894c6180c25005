#pragma once
// The test desktop's side of its own session bus: whether a name has an
// owner yet, and the permission store's entry that lets GNOME's portal skip
// its dialog.
#include <expected>
#include <memory>
#include <string>

struct sd_bus;

namespace platform::dxgi::testing::wayland {

class SessionBus {
public:
    [[nodiscard]] static std::expected<SessionBus, std::string> connect(const std::string& address);
    SessionBus(SessionBus&&) = default;
    SessionBus& operator=(SessionBus&&) = default;
    ~SessionBus();

    [[nodiscard]] std::expected<bool, std::string> has_owner(const std::string& name);

    // Stores `token` in the permission store's "screencast" table as GNOME's
    // portal stores a kept choice of monitor `monitor` (vendor:product:serial),
    // for an unsandboxed caller.
    [[nodiscard]] std::expected<void, std::string> plant_gnome_token(const std::string& token,
                                                                     const std::string& monitor);

private:
    struct Unref {
        void operator()(sd_bus* bus) const;
    };
    explicit SessionBus(sd_bus* bus) : bus_(bus) {}
    std::unique_ptr<sd_bus, Unref> bus_;
};

}  // namespace platform::dxgi::testing::wayland
