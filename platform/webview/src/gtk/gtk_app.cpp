// The framework over GTK 3 and WebKitGTK 4.1: one GtkWindow with one
// WebKitWebView per configured window, the page served from the app's own
// scheme, calls through a script message handler that replies, and events
// through a function call whose arguments are strings.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gtk/bridge_script.h"
#include "platform/webview/app.h"

namespace platform::webview {
namespace gtk {
namespace {

// Zoom factors the Ctrl hotkeys move between: each press multiplies or divides by kZoomStep, so
// two presses from 1.0 give 1.44, and the result is clamped to [0.2, 10].
constexpr double kMinZoom = 0.2;
constexpr double kMaxZoom = 10.0;
constexpr double kZoomStep = 1.2;
// A window its page is to show is shown this long after the page has loaded
// even when the page never asks: a broken page is better seen than hidden.
constexpr guint kShowAnywaySeconds = 10;

// GTK calls us from C: nothing may unwind through it. A broken invariant
// has already been written to standard error and ends the program.
template <typename F>
auto guarded(F&& body) noexcept {
    // The body's own return type passes straight through, so handlers returning gboolean keep
    // their answer; an escaping exception ends the process instead of crossing C frames.
    try {
        return body();
    } catch (...) {
        std::terminate();
    }
}

class GtkAppCore;

// One configured window: its GtkWindow, the WebKitWebView inside it and the state of its
// show-on-ready logic. Its address is the user data of every signal it is connected to, so it must
// not move or die while its widgets live; the core keeps it in a unique_ptr for that.
class GtkWindowImpl : public Window {
public:
    GtkWindowImpl(GtkAppCore& core, const WindowConfig& config, GtkWidget* window, WebKitWebView* view)
        : core_(core), label_(config.label), window_(window), view_(view), size_(config.inner_size),
          zoom_hotkeys_(config.zoom_hotkeys_enabled), shown_by_page_(config.shown_by_page) {}

    // A pending show timer would otherwise fire with a pointer to a destroyed object.
    ~GtkWindowImpl() override {
        if (show_anyway_ != 0) g_source_remove(show_anyway_);
    }

    // Maps the window once, with the keyboard in its page.
    void show() {
        // Repeated calls from the page, the timer and a load failure are harmless: only the first
        // maps the window, and none does anything after destroy.
        if (closed_ || shown_) return;
        shown_ = true;
        // An explicit show cancels the fallback timer so it doesn't fire later with nothing to do.
        if (show_anyway_ != 0) g_source_remove(show_anyway_);
        show_anyway_ = 0;
        // Focus goes to the view before mapping, so keys typed as soon as the window appears reach
        // the page.
        gtk_widget_grab_focus(GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        gtk_window_present(GTK_WINDOW(window_));
    }
    bool shown_by_page() const { return shown_by_page_; }
    // Once the page has loaded: shown later even if the page never asks.
    void show_later() {
        // Called on each finished load; a window already shown, or with a timer already running,
        // gets no second timer.
        if (shown_ || show_anyway_ != 0) return;
        show_anyway_ = g_timeout_add_seconds(
            kShowAnywaySeconds,
            [](gpointer data) -> gboolean {
                auto* window = static_cast<GtkWindowImpl*>(data);
                // Cleared before show() so that show() doesn't remove the source that is currently
                // firing; returning G_SOURCE_REMOVE ends it instead.
                window->show_anyway_ = 0;
                window->show();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    const std::string& label() const override { return label_; }

    // Fails while closed or before the window is realized; no monitor under the window is a
    // success with no value.
    std::expected<std::optional<Monitor>, std::string> current_monitor() override {
        if (closed_) return std::unexpected(std::string("the window is closed"));
        GdkWindow* surface = gtk_widget_get_window(window_);
        if (surface == nullptr) return std::unexpected(std::string("the window has no surface yet"));
        GdkDisplay* display = gdk_window_get_display(surface);
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, surface);
        if (monitor == nullptr) return std::optional<Monitor>{};
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        // GDK reports geometry in scaled units, so multiplying by the integer scale factor
        // restores physical pixels: a 1920x1080 monitor at scale 2 becomes 3840x2160.
        return Monitor{PhysicalSize{static_cast<uint32_t>(geometry.width * scale),
                                    static_cast<uint32_t>(geometry.height * scale)},
                       static_cast<double>(scale)};
    }

    std::expected<void, std::string> set_min_size(LogicalSize size) override {
        if (closed_) return std::unexpected(std::string("the window is closed"));
        GdkGeometry hints{};
        // Logical sizes are rounded to whole pixels: 799.6 becomes 800.
        hints.min_width = static_cast<int>(std::lround(size.width));
        hints.min_height = static_cast<int>(std::lround(size.height));
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
        return {};
    }

    std::expected<void, std::string> set_size(LogicalSize size) override {
        if (closed_) return std::unexpected(std::string("the window is closed"));
        // Remembered so that center() can use the requested size before the window manager has
        // applied it.
        size_ = size;
        gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(std::lround(size.width)),
                          static_cast<int>(std::lround(size.height)));
        return {};
    }

    std::expected<void, std::string> center() override {
        if (closed_) return std::unexpected(std::string("the window is closed"));
        GdkWindow* surface = gtk_widget_get_window(window_);
        if (surface == nullptr) return std::unexpected(std::string("the window has no surface yet"));
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
        if (monitor == nullptr) return std::unexpected(std::string("the window is on no monitor"));
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        // The size just asked for: the window may not have taken it yet.
        const int width = static_cast<int>(std::lround(size_.width));
        const int height = static_cast<int>(std::lround(size_.height));
        // Centers within the work area, so panels are avoided: an 800-wide window on a 1920-wide
        // area at x=0 lands at x=560; a window larger than the area is placed at the area's left
        // or top edge.
        gtk_window_move(GTK_WINDOW(window_), area.x + std::max(0, (area.width - width) / 2),
                        area.y + std::max(0, (area.height - height) / 2));
        return {};
    }

    GtkWidget* widget() const { return window_; }
    WebKitWebView* view() const { return view_; }
    bool closed() const { return closed_; }
    // Set by the destroy handler; from then on the sizing and monitor calls report an error,
    // show() does nothing and the core skips the window.
    void mark_closed() { closed_ = true; }
    bool zoom_hotkeys() const { return zoom_hotkeys_; }
    GtkAppCore* core() const { return &core_; }

private:
    GtkAppCore& core_;
    std::string label_;
    GtkWidget* window_;
    WebKitWebView* view_;
    LogicalSize size_;
    bool zoom_hotkeys_;
    bool shown_by_page_;
    bool shown_ = false;
    // The GLib source id of the fallback show timer, or 0 when none is pending.
    guint show_anyway_ = 0;
    bool closed_ = false;
};

// An emitted event on its way to the main loop; the shared_ptr keeps the core alive until the
// event is delivered or discarded.
struct PendingEvent {
    std::shared_ptr<GtkAppCore> core;
    std::string event;
    std::string payload;
};

// The application behind every AppHandle: it owns the windows, serves the page's files, answers
// page calls through the command handler and passes window and app events to the handlers given at
// build time. emit() is the one entry point that hands its work to the main loop instead of doing
// it directly.
class GtkAppCore : public AppCore, public std::enable_shared_from_this<GtkAppCore> {
public:
    GtkAppCore(StateMap states, Context context, CommandHandler commands, WindowEventHandler window_events)
        : AppCore(std::move(states)), context_(std::move(context)), commands_(std::move(commands)),
          window_events_(std::move(window_events)) {}

    // Only open windows are found; if two share a label, the first configured one wins.
    Window* get_webview_window(std::string_view label) override {
        for (auto& window : windows_)
            if (window->label() == label && !window->closed()) return window.get();
        return nullptr;
    }

    std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override {
        {
            std::lock_guard lock(alive_mutex_);
            // After run() has left the loop nothing would deliver the event, so it is refused.
            if (!alive_) return std::unexpected(std::string("the application has ended"));
        }
        auto* pending = new PendingEvent{shared_from_this(), std::string(event), std::move(payload_json)};
        // A null context means the global default main context: on the thread running that loop
        // the event is delivered at once, otherwise it is queued. The destroy notify frees the
        // PendingEvent either way.
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                guarded([&] {
                    auto* p = static_cast<PendingEvent*>(data);
                    p->core->deliver(p->event, p->payload);
                });
                return G_SOURCE_REMOVE;
            },
            pending, [](gpointer data) { delete static_cast<PendingEvent*>(data); });
        return {};
    }

    std::expected<void, std::string> create_windows();
    // Those their pages show stay hidden, with a surface for the setup
    // hook's sizing.
    void show_windows() {
        for (auto& window : windows_) {
            if (window->shown_by_page()) {
                gtk_widget_realize(window->widget());
            } else {
                window->show();
            }
        }
    }
    // Marks the app finished for emit(), which reads the flag under the same lock.
    void end() {
        std::lock_guard lock(alive_mutex_);
        alive_ = false;
    }
    // As their close buttons would: each window's close request comes first.
    void close_windows() {
        for (auto& window : windows_)
            if (!window->closed()) gtk_window_close(GTK_WINDOW(window->widget()));
    }

private:
    // Sends one event to the page of every open window.
    void deliver(const std::string& event, const std::string& payload) {
        for (auto& window : windows_) {
            if (window->closed()) continue;
            GVariantBuilder args;
            g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
            g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
            // The event name and payload travel as string arguments and are never spliced into the
            // script text, so a payload can't run as code; the bridge's __lumaspire_event parses
            // it. Results and failures of the call are not collected.
            webkit_web_view_call_async_javascript_function(
                window->view(), "window.__lumaspire_event(event, payload);", -1, g_variant_builder_end(&args),
                nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    }

    // Serves the app scheme: a URI outside the asset table fails with G_IO_ERROR_NOT_FOUND;
    // anything else gets status 200, the asset's MIME type and, when one is configured, the
    // Content-Security-Policy header.
    static void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
        guarded([&] {
            auto* core = static_cast<GtkAppCore*>(data);
            const char* uri = webkit_uri_scheme_request_get_uri(request);
            const Asset* asset = find_asset(core->context_.assets, uri);
            if (asset == nullptr) {
                GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of the page", uri);
                webkit_uri_scheme_request_finish_error(request, error);
                g_error_free(error);
                return;
            }
            // The stream reads the asset's bytes in place with no destroy function, so those bytes
            // must outlive every response.
            GInputStream* stream =
                g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
            WebKitURISchemeResponse* response =
                webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
            webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime_type).c_str());
            webkit_uri_scheme_response_set_status(response, 200, nullptr);
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            if (!core->context_.config.content_security_policy.empty())
                soup_message_headers_append(headers, "Content-Security-Policy",
                                            core->context_.config.content_security_policy.c_str());
            webkit_uri_scheme_response_set_http_headers(response, headers);
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(stream);
        });
    }

    // A window may call commands, and so also show itself, when any capability lists its label;
    // the permissions lists are not consulted.
    bool window_may_call(const std::string& label) const {
        for (const Capability& capability : context_.config.capabilities)
            for (const std::string& allowed : capability.windows)
                if (allowed == label) return true;
        return false;
    }

    // Answers one invoke() from a page. Every path replies exactly once and returns TRUE to tell
    // WebKit the reply is taken care of.
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data) {
        return guarded([&]() -> gboolean {
            auto* window = static_cast<GtkWindowImpl*>(data);
            GtkAppCore& core = *window->core();
            std::string command = string_property(message, "cmd");
            std::string args = string_property(message, "args");
            auto fail = [&](const std::string& text) {
                webkit_script_message_reply_return_error_message(reply, text.c_str());
            };
            // The check comes before the show command too: a window in no capability can't show
            // itself and appears only through the fallback timer or a load failure.
            if (!core.window_may_call(window->label())) {
                fail(fmt::format("command {} not allowed on window {}", command, window->label()));
                return TRUE;
            }
            if (command == kShowWindowCommand) {
                window->show();
                // The text "null" is what the bridge JSON.parse()s into the promise's value.
                JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), "null");
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
                return TRUE;
            }
            AppHandle handle(core.shared_from_this());
            std::optional<CommandResult> result;
            if (core.commands_) result = core.commands_(Invoke{command, args, handle});
            // An empty optional means no handler took the command ("command greet not found"), an
            // error holds the failure text, and a value is JSON text that the page parses.
            if (!result) {
                fail(not_found_text(command));
            } else if (!*result) {
                fail(result->error());
            } else {
                JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), (*result)->c_str());
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
            }
            return TRUE;
        });
    }

    // Gives an empty string when the message is not an object or the property is missing or not a
    // string, so a malformed message reaches the permission check with an empty command and empty
    // args.
    static std::string string_property(JSCValue* object, const char* name) {
        if (!jsc_value_is_object(object)) return {};
        JSCValue* value = jsc_value_object_get_property(object, name);
        std::string text;
        if (value != nullptr && jsc_value_is_string(value)) {
            char* chars = jsc_value_to_string(value);
            text = chars;
            g_free(chars);
        }
        if (value != nullptr) g_object_unref(value);
        return text;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        return guarded([&]() -> gboolean {
            // Other decisions, such as responses, are left to WebKit's default by returning FALSE.
            if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                return FALSE;
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // Every new-window request is refused, and so is any navigation away from the app's
            // origin; a request without a URI is checked as an empty string and refused.
            if (!navigation_allowed(type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, uri ? uri : "")) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        });
    }

    // The window is an application, not a browser: WebKit's own menu would
    // offer Reload, Back and Forward, which take the page away from the
    // state it shows. No menu opens at all.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return TRUE;
    }

    static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
        return guarded([&]() -> gboolean {
            auto* window = static_cast<GtkWindowImpl*>(data);
            // Connected to the toplevel, this runs before GTK passes the key on to the focused
            // view, so an accepted hotkey never reaches the page.
            if (!window->zoom_hotkeys() || !(event->state & GDK_CONTROL_MASK)) return FALSE;
            WebKitWebView* view = window->view();
            double zoom = webkit_web_view_get_zoom_level(view);
            switch (event->keyval) {
                case GDK_KEY_plus:
                // Ctrl+= zooms in as well, since + sits on the = key in many keyboard layouts.
                case GDK_KEY_equal:
                case GDK_KEY_KP_Add: zoom *= kZoomStep; break;
                case GDK_KEY_minus:
                case GDK_KEY_KP_Subtract: zoom /= kZoomStep; break;
                case GDK_KEY_0:
                case GDK_KEY_KP_0: zoom = 1.0; break;
                default: return FALSE;
            }
            webkit_web_view_set_zoom_level(view, std::clamp(zoom, kMinZoom, kMaxZoom));
            return TRUE;
        });
    }

    // Connected only for windows their page shows; each finished load starts the fallback timer
    // through show_later().
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_FINISHED) guarded([&] { static_cast<GtkWindowImpl*>(data)->show_later(); });
    }

    // A page that can't load or whose process ended can't ask to be shown.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
        guarded([&] { static_cast<GtkWindowImpl*>(data)->show(); });
        // FALSE leaves WebKit's own handling of the failure in place.
        return FALSE;
    }

    static void on_page_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        guarded([&] { static_cast<GtkWindowImpl*>(data)->show(); });
    }

    // Raised by the close button and by close_windows(); returning FALSE lets GTK go on to destroy
    // the window, which reaches on_destroy.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        guarded([&] { static_cast<GtkWindowImpl*>(data)->core()->window_event(data, WindowEvent::Kind::CloseRequested); });
        return FALSE;  // never prevented
    }

    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
        guarded([&] { static_cast<GtkWindowImpl*>(data)->core()->window_event(data, WindowEvent::Kind::Focused); });
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
        guarded([&] { static_cast<GtkWindowImpl*>(data)->core()->window_event(data, WindowEvent::Kind::Unfocused); });
        return FALSE;
    }

    // Configure events come with moves as well as size changes; both are reported as Resized.
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
        guarded([&] { static_cast<GtkWindowImpl*>(data)->core()->window_event(data, WindowEvent::Kind::Resized); });
        return FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        guarded([&] {
            auto* window = static_cast<GtkWindowImpl*>(data);
            GtkAppCore* core = window->core();
            // The handler still sees the window as open during Destroyed; it is marked closed
            // right after.
            core->window_event(data, WindowEvent::Kind::Destroyed);
            window->mark_closed();
            for (auto& other : core->windows_)
                if (!other->closed()) return;
            // Runs only when this was the last open window, which ends the loop started in
            // App::run.
            core->last_window_closed();
        });
    }

    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
        // A driver asks for a page to control: the main window's.
        auto* core = static_cast<GtkAppCore*>(data);
        // When every window has closed there is no view to give.
        for (auto& window : core->windows_)
            if (!window->closed()) return window->view();
        return nullptr;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* core = static_cast<GtkAppCore*>(data);
        // The driver sees the session under the configured product name.
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, core->context_.config.product_name.c_str());
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
    }

    // `window` is the GtkWindowImpl passed as signal data.
    void window_event(gpointer window, WindowEvent::Kind kind) {
        if (window_events_) window_events_(AppHandle(shared_from_this()), *static_cast<GtkWindowImpl*>(window), WindowEvent{kind});
    }

public:
    // Set by App::run to raise ExitRequested and quit the GTK loop.
    std::function<void()> last_window_closed;

private:
    friend class GtkWindowImpl;
    Context context_;
    CommandHandler commands_;
    WindowEventHandler window_events_;
    // In configuration order, which sets the search order for labels and for the automation view;
    // entries are never removed, so closed windows stay until the app ends.
    std::vector<std::unique_ptr<GtkWindowImpl>> windows_;
    // Guards alive_, which emit() reads and end() clears.
    std::mutex alive_mutex_;
    bool alive_ = true;
};

// Fills the bridge's single %EXPOSE% marker: with true it defines window.lumaspire, with false
// only the hidden event entry point exists.
std::string bridge_script(bool expose) {
    std::string script = kBridgeScript;
    const std::string marker = "%EXPOSE%";
    script.replace(script.find(marker), marker.size(), expose ? "true" : "false");
    return script;
}

std::expected<void, std::string> GtkAppCore::create_windows() {
    // Nothing of the page is kept on disk.
    WebKitWebContext* web_context = webkit_web_context_new_ephemeral();
    // `this` is the scheme handler's data, so the core must outlive the web context.
    webkit_web_context_register_uri_scheme(web_context, std::string(kScheme).c_str(), serve_scheme, this, nullptr);
    // Marked secure so that pages of the scheme count as a secure origin.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context),
                                                          std::string(kScheme).c_str());
    // WebKitWebDriver starts the program with the inspector server's address
    // in the environment; only then may a driver take the page over.
    const bool automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    if (automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    for (const WindowConfig& config : context_.config.windows) {
        const std::string url = fmt::format("{}/{}", kOrigin, config.url);
        if (find_asset(context_.assets, url) == nullptr)
            return std::unexpected(fmt::format("the page {} is not among the embedded files", config.url));

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        const std::string script = bridge_script(context_.config.global_script_object);
        WebKitUserScript* bridge =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, bridge);
        webkit_user_script_unref(bridge);
        // The name matches window.webkit.messageHandlers.lumaspire in the bridge.
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "lumaspire", nullptr);

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        // Developer tools stay off, and scripts can't open windows on their own.
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, "settings", settings,
                                                  "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
        g_object_unref(settings);
        g_object_unref(content);

        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(std::lround(config.inner_size.width)),
                                    static_cast<int>(std::lround(config.inner_size.height)));
        if (config.min_inner_size) {
            GdkGeometry hints{};
            hints.min_width = static_cast<int>(std::lround(config.min_inner_size->width));
            hints.min_height = static_cast<int>(std::lround(config.min_inner_size->height));
            gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
        if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        // Dropped files are not the page's business: no drop target at all.
        gtk_drag_dest_unset(GTK_WIDGET(view));

        auto impl = std::make_unique<GtkWindowImpl>(*this, config, window, view);
        gpointer data = impl.get();
        // Every handler gets the GtkWindowImpl as data; its unique_ptr moves into windows_ below
        // without moving the object itself.
        g_signal_connect(content, "script-message-with-reply-received::lumaspire", G_CALLBACK(on_message), data);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
        g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
        // The load signals matter only to windows their page shows: they start the fallback timer,
        // or show the window at once on failure.
        if (config.shown_by_page) {
            g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), data);
            g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), data);
            g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_page_ended), data);
        }
        g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), data);
        g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), data);
        g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), data);
        g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), data);
        g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), data);
        g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), data);
        // The page's window.close() (and a driver's) closes it as its close button would.
        g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_window_close), window);
        // Loading starts only after every signal is connected, so no early load event or message
        // is missed.
        webkit_web_view_load_uri(view, url.c_str());
        windows_.push_back(std::move(impl));
    }
    return {};
}

}  // namespace
}  // namespace gtk

struct App::Impl {
    std::shared_ptr<gtk::GtkAppCore> core;
    SetupHook setup;
};

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

// The handle shares ownership of the core.
AppHandle App::handle() const { return AppHandle(impl_->core); }

// Consumes the App: runs the loop until the last window is destroyed, then ends the process; it
// never returns.
void App::run(RunEventHandler on_run_event) && {
    auto core = impl_->core;
    AppHandle handle(core);
    auto raise = [&](RunEvent::Kind kind) {
        if (on_run_event) on_run_event(handle, RunEvent{kind});
    };
    // The lambda holds `raise` by reference; it is only called inside gtk_main(), while this frame
    // is alive.
    core->last_window_closed = [&] {
        raise(RunEvent::Kind::ExitRequested);
        gtk_main_quit();
    };
    // A logout (SIGHUP), a terminal's Ctrl-C (SIGINT) and a polite kill
    // (SIGTERM) end the program the way its windows' close buttons do, so
    // that what the close does first (a share's goodbye) is done. GLib takes
    // the signal in its handler and runs this on the loop. A signal the
    // program was started with ignored (nohup, a shell's background job)
    // stays ignored: whoever started it asked for that.
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {};
        if (sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        g_unix_signal_add(
            number,
            [](gpointer data) -> gboolean {
                gtk::guarded([&] { static_cast<gtk::GtkAppCore*>(data)->close_windows(); });
                // G_SOURCE_CONTINUE keeps the handler installed, so a second signal closes the
                // windows again.
                return G_SOURCE_CONTINUE;
            },
            core.get());
    }
    // Windows are shown, or realized, before setup so that the hook can size and center them.
    core->show_windows();
    if (impl_->setup) {
        auto set_up = impl_->setup(handle);
        if (!set_up) {
            std::fprintf(stderr, "setup failed: %s\n", set_up.error().c_str());
            std::fflush(stderr);
            // _exit skips static destructors, as the normal exit below does.
            _exit(1);
        }
    }
    raise(RunEvent::Kind::Ready);
    gtk_main();
    raise(RunEvent::Kind::Exit);
    // From here on emit() refuses new events.
    core->end();
    // Threads that outlived the window may still use static objects: leave
    // without destroying them.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

// Each setter replaces any earlier value and returns the builder for chaining.
Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    commands_ = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    window_events_ = std::move(handler);
    return *this;
}

std::expected<App, std::string> Builder::build(Context context) && {
    // Fails without a display, e.g. "cannot open the display :1", or "(none set)" when DISPLAY is
    // unset.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return std::unexpected(fmt::format("cannot open the display {}", display ? display : "(none set)"));
    }
    auto core = std::make_shared<gtk::GtkAppCore>(std::move(states_), std::move(context), std::move(commands_),
                                                  std::move(window_events_));
    // Windows and their pages are made here, before run(), so a missing page fails the build.
    auto created = core->create_windows();
    if (!created) return std::unexpected(created.error());
    return App(std::make_unique<App::Impl>(App::Impl{std::move(core), std::move(setup_)}));
}

}  // namespace platform::webview
