#pragma once
// Scripted stand-ins for tests: a registry with chosen values, a window whose
// monitor and requests answer as scripted, and an application core that
// records what is emitted.
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/webview/app.h"
#include "platform/webview/registry.h"

namespace platform::webview::fake {

class FakeRegistry : public Registry {
public:
    // A value of a type the callers never ask for.
    struct Binary {};
    using Value = std::variant<std::u16string, uint32_t, Binary>;

    void set(RootKey root, std::u16string sub_key, std::u16string name, Value value);

    int32_t get_value(RootKey root, std::u16string_view sub_key, std::u16string_view value, uint32_t flags,
                      void* data, uint32_t* data_size) override;

    // Every read, in order: the root and the sub-key.
    std::vector<std::pair<RootKey, std::u16string>> reads;

private:
    std::map<std::tuple<RootKey, std::u16string, std::u16string>, Value> values_;
};

class FakeWindow : public Window {
public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}

    const std::string& label() const override { return label_; }
    std::expected<std::optional<Monitor>, std::string> current_monitor() override;
    std::expected<void, std::string> set_min_size(LogicalSize size) override;
    std::expected<void, std::string> set_size(LogicalSize size) override;
    std::expected<void, std::string> center() override;

    // The script.
    std::expected<std::optional<Monitor>, std::string> monitor = std::optional<Monitor>{};
    std::optional<std::string> min_size_error;
    std::optional<std::string> size_error;
    std::optional<std::string> center_error;

    // What was asked, in order: "min WxH", "size WxH", "center".
    std::vector<std::string> requests;

private:
    std::string label_;
};

class FakeApp : public AppCore {
public:
    explicit FakeApp(StateMap states = {}) : AppCore(std::move(states)) {}

    Window* get_webview_window(std::string_view label) override;
    std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override;

    // Windows the application has; none at first.
    std::vector<std::unique_ptr<FakeWindow>> windows;
    // When set, every emit fails with it (still recorded).
    std::optional<std::string> emit_error;

    struct Emitted {
        std::string event;
        std::string payload;
    };
    std::vector<Emitted> emitted() const;
    // Waits until at least `count` events have been emitted; false if
    // `give_up` passes first (a safety net, never a measurement).
    bool wait_for(size_t count, std::chrono::milliseconds give_up) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Emitted> emitted_;
};

}  // namespace platform::webview::fake
