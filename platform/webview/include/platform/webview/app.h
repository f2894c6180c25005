#pragma once
// The window framework: an application built from a configuration and the
// embedded page, with managed state, a setup hook, page-to-host commands
// (JSON arguments in, a JSON value or a failure text out), host-to-page
// events (a JSON payload made by the caller's writer) and window and
// run-loop events. GTK 3 and WebKitGTK stay behind this header.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/invariant.h"
#include "platform/webview/config.h"

namespace platform::webview {

// A window of the application. Main thread only.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    // An error, no monitor at all, or the monitor the window is on.
    virtual std::expected<std::optional<Monitor>, std::string> current_monitor() = 0;
    virtual std::expected<void, std::string> set_min_size(LogicalSize size) = 0;
    virtual std::expected<void, std::string> set_size(LogicalSize size) = 0;
    virtual std::expected<void, std::string> center() = 0;
};

struct WindowEvent {
    enum class Kind { CloseRequested, Destroyed, Focused, Unfocused, Resized };
    Kind kind;
};

struct RunEvent {
    // ExitRequested comes when the last window has closed; Exit is the last
    // event before the process ends.
    enum class Kind { Ready, ExitRequested, Exit };
    Kind kind;
};

// Values of any type, one per type, shared by every handler.
class StateMap {
public:
    template <typename T, typename... Args>
    void manage(Args&&... args) {
        if (find(typeid(T))) return;  // the first one registered stays
        entries_.emplace_back(typeid(T), std::make_shared<T>(std::forward<Args>(args)...));
    }
    template <typename T>
    T* find() const {
        return static_cast<T*>(find(typeid(T)));
    }

private:
    void* find(std::type_index type) const {
        for (const auto& [t, value] : entries_)
            if (t == type) return value.get();
        return nullptr;
    }
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> entries_;
};

// What a handle reaches: the running application, or a test's stand-in.
class AppCore {
public:
    explicit AppCore(StateMap states) : states_(std::move(states)) {}
    virtual ~AppCore() = default;
    // Main thread only.
    virtual Window* get_webview_window(std::string_view label) = 0;
    // Any thread. Sends the event to every page of the application; the
    // payload must be one JSON value. Fails once the application is gone.
    virtual std::expected<void, std::string> emit(std::string_view event, std::string payload_json) = 0;
    const StateMap& states() const { return states_; }

private:
    StateMap states_;
};

// A cheap, copyable reference to the application, usable from any thread
// for emit.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    Window* get_webview_window(std::string_view label) const { return core_->get_webview_window(label); }
    std::expected<void, std::string> emit(std::string_view event, std::string payload_json) const {
        return core_->emit(event, std::move(payload_json));
    }
    // A managed value; asking for one that was never registered is a bug.
    template <typename T>
    T& state() const {
        T* value = core_->states().find<T>();
        base::ensure(value != nullptr, "state asked for but never managed");
        return *value;
    }

private:
    std::shared_ptr<AppCore> core_;
};

// One call of the page: the command's name and its arguments as the page
// sent them (the text of one JSON value).
struct Invoke {
    std::string_view command;
    std::string_view args_json;
    const AppHandle& app;
};

// The text of a JSON value, or the failure text the page's promise rejects with.
using CommandResult = std::expected<std::string, std::string>;
// None: not a command of this handler; the framework answers not_found_text.
using CommandHandler = std::function<std::optional<CommandResult>(const Invoke&)>;
using SetupHook = std::function<std::expected<void, std::string>(const AppHandle&)>;
using WindowEventHandler = std::function<void(const AppHandle&, Window&, const WindowEvent&)>;
using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;

// The framework's failure for a name no handler knows.
std::string not_found_text(std::string_view command);

class App {
public:
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    ~App();

    AppHandle handle() const;
    // Serves the windows until the last one has closed, then ends the
    // process with status 0 without running static destructors: threads
    // that outlive the window may still be running. The system's request to
    // end the program (a logout, a terminal's interrupt, a polite kill)
    // closes every window as its close button would.
    [[noreturn]] void run(RunEventHandler on_run_event) &&;

    struct Impl;
    explicit App(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

class Builder {
public:
    template <typename T, typename... Args>
    Builder& manage(Args&&... args) {
        states_.manage<T>(std::forward<Args>(args)...);
        return *this;
    }
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(CommandHandler handler);
    Builder& on_window_event(WindowEventHandler handler);

    // Opens the display and creates the configured windows with their pages.
    [[nodiscard]] std::expected<App, std::string> build(Context context) &&;

private:
    StateMap states_;
    SetupHook setup_;
    CommandHandler commands_;
    WindowEventHandler window_events_;
};

}  // namespace platform::webview
