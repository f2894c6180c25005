/*
 * Talks to the screen-cast portal over the user's session bus. Bus::open connects, derives the
 * caller's part of request paths, and watches for the portal leaving the bus. request() subscribes
 * to the Response signal on the path it predicts before sending the call, then waits for the
 * call's reply and then the Response, and parses the session handle, restore token and streams out
 * of it. open_pipewire_remote copies the descriptor out of its reply, and watch_session and
 * close_session follow and end the portal session. Every wait goes through wait_until, which pumps
 * sd_bus_process and checks Stop, the portal's departure and the deadline between short sleeps.
 */
#include "portal/bus.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace platform::dxgi::portal {
namespace {

using Clock = std::chrono::steady_clock;

// A step that needs no person (making the session, handing the descriptor
// over) is answered at once by a working portal; one whose backend hangs
// (its PipeWire gone) would hold the capture for its own timeouts.
constexpr auto kStepLimit = std::chrono::seconds(5);
// The longest single sleep in wait_until, so a Stop or a passed deadline is noticed within 40 ms.
constexpr auto kWaitSlice = std::chrono::milliseconds(40);
// sd-bus's own timeout on method calls, in microseconds: 5 s, the same as kStepLimit.
constexpr uint64_t kCallTimeoutUsec = 5'000'000;

constexpr char kInstall[] = "xdg-desktop-portal and the desktop's backend (xdg-desktop-portal-gnome, -kde or -wlr)";

// Holds the first message a callback delivered, with a reference of its own. It stays null until
// then, and unref on null does nothing.
struct Pending {
    sd_bus_message* message = nullptr;
    ~Pending() { sd_bus_message_unref(message); }
    bool done() const { return message != nullptr; }
};

// Only the first message is kept; later ones are ignored. Returning 0 lets sd-bus go on
// dispatching.
int keep_message(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<Pending*>(userdata);
    if (pending->message == nullptr) pending->message = sd_bus_message_ref(message);
    return 0;
}

// sd-bus reports failures as negative errno values, so the sign is dropped: -5 and 5 give the same
// text.
WinError errno_failure(const std::string& step, int code) {
    return WinError{hresult::kDxgiNotCurrentlyAvailable, step + ": " + std::strerror(code < 0 ? -code : code)};
}

// 'b' sends true for any nonzero number, and every type other than 'u', 'b' and 'o' goes out as a
// string.
int append_option(sd_bus_message* m, const Option& option) {
    switch (option.type) {
        case 'u': return sd_bus_message_append(m, "{sv}", option.key.c_str(), "u", option.number);
        case 'b': return sd_bus_message_append(m, "{sv}", option.key.c_str(), "b", option.number != 0);
        case 'o': return sd_bus_message_append(m, "{sv}", option.key.c_str(), "o", option.text.c_str());
        default: return sd_bus_message_append(m, "{sv}", option.key.c_str(), "s", option.text.c_str());
    }
}

// A variant holding a string or an object path.
int read_text_variant(sd_bus_message* m, std::string& out) {
    // A variant of any other type is skipped, so `out` keeps its earlier value and parsing goes on
    // with the next entry.
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0) return r;
    if (contents == nullptr || (std::string_view(contents) != "s" && std::string_view(contents) != "o")) {
        return sd_bus_message_skip(m, "v");
    }
    const char* text = nullptr;
    r = sd_bus_message_read(m, "v", contents, &text);
    if (r >= 0 && text) out = text;
    return r;
}

// One stream's properties: "size" (ii) is what we use.
int read_stream_properties(sd_bus_message* m, StreamInfo& stream) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // enter_container returns 0 at the array's end and ends the loop; a negative value leaves it
    // too and is returned just after.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
        const char* contents = nullptr;
        char type = 0;
        if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0) return r;
        // "size" is read only when it really holds (ii); any other key or type is skipped.
        if (std::string_view(key) == "size" && contents && std::string_view(contents) == "(ii)") {
            r = sd_bus_message_read(m, "v", "(ii)", &stream.logical_width, &stream.logical_height);
        } else {
            r = sd_bus_message_skip(m, "v");
        }
        if (r < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

int read_streams(sd_bus_message* m, std::vector<StreamInfo>& streams) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0) return r;
    // A variant of any other type is skipped whole and leaves `streams` as it was.
    if (contents == nullptr || std::string_view(contents) != "a(ua{sv})") return sd_bus_message_skip(m, "v");
    if ((r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})")) < 0) return r;
    // Both the variant and the array inside it are entered, so both are left again at the end: the
    // array first, then the variant.
    if ((r = sd_bus_message_enter_container(m, 'a', "(ua{sv})")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'r', "ua{sv}")) > 0) {
        StreamInfo stream;
        if ((r = sd_bus_message_read(m, "u", &stream.node_id)) < 0) return r;
        if ((r = read_stream_properties(m, stream)) < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        streams.push_back(stream);
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    return sd_bus_message_exit_container(m);
}

// The results of a Response: (u response, a{sv} results).
int read_results(sd_bus_message* m, uint32_t& response, Results& results) {
    // The answer code comes before the results array; keys other than the three read here are
    // skipped.
    int r = sd_bus_message_read(m, "u", &response);
    if (r < 0) return r;
    if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
        const std::string_view name(key);
        if (name == "session_handle") {
            r = read_text_variant(m, results.session_handle);
        } else if (name == "restore_token") {
            r = read_text_variant(m, results.restore_token);
        } else if (name == "streams") {
            r = read_streams(m, results.streams);
        } else {
            r = sd_bus_message_skip(m, "v");
        }
        if (r < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

}  // namespace

// Without a D-Bus error the errno code describes the failure. Service-unknown or no-owner means no
// portal answers at all, while an unknown method, interface or object means a portal without
// screen cast; both are kDxgiUnsupported. Anything else is kDxgiNotCurrentlyAvailable, with the
// error's message or, failing that, its name.
WinError bus_error(const std::string& step, const sd_bus_error& error, int code) {
    if (!sd_bus_error_is_set(&error)) return errno_failure(step, code);
    const std::string_view name(error.name);
    if (name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER) {
        return WinError{hresult::kDxgiUnsupported,
                        std::string("no screen-cast portal answers on the session bus: install ") + kInstall};
    }
    if (name == SD_BUS_ERROR_UNKNOWN_METHOD || name == SD_BUS_ERROR_UNKNOWN_INTERFACE ||
        name == SD_BUS_ERROR_UNKNOWN_OBJECT) {
        return WinError{hresult::kDxgiUnsupported,
                        std::string("the desktop portal has no screen cast: install ") + kInstall};
    }
    return WinError{hresult::kDxgiNotCurrentlyAvailable,
                    step + ": " + (error.message ? error.message : error.name)};
}

WinResult<std::unique_ptr<Bus>> Bus::open(std::function<bool()> stop_requested) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        return fail(hresult::kDxgiUnsupported,
                    std::string("no session bus to reach the screen-cast portal (") + std::strerror(-r) + ")");
    }
    // Bounds every method call on this connection, including the async ones started later.
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
    std::unique_ptr<Bus> self(new Bus(bus, std::move(stop_requested)));
    const char* unique = nullptr;
    r = sd_bus_get_unique_name(bus, &unique);
    if (r < 0 || unique == nullptr) return std::unexpected(errno_failure("the session bus", r));
    // The portal names a request's path after the caller: ":1.42" as "1_42".
    std::string sender(unique[0] == ':' ? unique + 1 : unique);
    std::replace(sender.begin(), sender.end(), '.', '_');
    self->sender_ = std::move(sender);
    // The signal handler keeps self.get(). The Bus lives on the heap, so the pointer stays valid
    // after the unique_ptr moves to the caller.
    r = sd_bus_add_match(
        bus, &self->owner_slot_,
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
        "arg0='org.freedesktop.portal.Desktop'",
        [](sd_bus_message* m, void* userdata, sd_bus_error*) {
            const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
            // An empty new owner means the portal's name was released; wait_until then stops
            // waiting on it.
            if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) >= 0 && new_owner && !*new_owner) {
                static_cast<Bus*>(userdata)->portal_left_ = true;
            }
            return 0;
        },
        self.get());
    if (r < 0) return std::unexpected(errno_failure("the session bus", r));
    return self;
}

Bus::Bus(sd_bus* bus, std::function<bool()> stop_requested) : bus_(bus), stop_requested_(std::move(stop_requested)) {}

// The slots go before the connection. sd_bus_flush_close_unref also sends queued messages, such as
// a Close, before closing.
Bus::~Bus() {
    sd_bus_slot_unref(closed_slot_);
    sd_bus_slot_unref(owner_slot_);
    sd_bus_flush_close_unref(bus_);
}

// The process id plus a counter keeps tokens apart across processes and across calls on one Bus.
// The counter is raised before use, so the first token ends in "_1".
std::string Bus::next_token() { return "lumaspire" + std::to_string(getpid()) + "_" + std::to_string(++tokens_); }

// For example, sender "1_42" and token T give kPortalPath + "/request/1_42/T", the path the portal
// uses for the Request of a call that carried T as its handle_token.
std::string Bus::request_path(const std::string& token) const {
    return std::string(kPortalPath) + "/request/" + sender_ + "/" + token;
}

int Bus::fd() const { return sd_bus_get_fd(bus_); }

// sd_bus_process handles at most one message per call, so it is repeated until it reports nothing
// left (0). A negative result means the connection broke.
bool Bus::dispatch() {
    for (;;) {
        int r = sd_bus_process(bus_, nullptr);
        if (r < 0) return false;
        if (r == 0) return true;
    }
}

WinResult<void> Bus::wait_until(const std::function<bool()>& done, Clock::time_point deadline,
                                const std::string& step) {
    // Messages are dispatched before anything else, so an answer that already arrived counts as
    // done even when the deadline has passed or Stop was pressed.
    for (;;) {
        if (!dispatch()) return fail(hresult::kDxgiNotCurrentlyAvailable, "the session bus connection broke");
        if (done()) return {};
        if (portal_left_) {
            return fail(hresult::kDxgiNotCurrentlyAvailable, "the screen-cast portal left the bus during " + step);
        }
        if (stop_requested_ && stop_requested_()) {
            return fail(hresult::kCancelled, "stopped while the screen-cast portal was asked for " + step);
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return fail(hresult::kDxgiNotCurrentlyAvailable, "the screen-cast portal did not answer " + step);
        }
        // A deadline of max() always yields the 40 ms slice; with 15 ms left, the sleep lasts 15
        // ms.
        const auto slice = std::min<Clock::duration>(kWaitSlice, deadline - now);
        sd_bus_wait(bus_, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(slice).count()));
    }
}

WinResult<Results> Bus::request(const std::string& method, const std::vector<Option>& leading,
                                std::vector<Option> options, bool patient) {
    const std::string token = next_token();
    const std::string path = request_path(token);
    // The token sent as handle_token is what makes the portal use the path computed above.
    options.push_back(Option{"handle_token", 's', token, 0});

    // The Response may come before the call's own reply: listen first.
    Pending response;
    sd_bus_slot* response_slot = nullptr;
    // The match is for the exact request path, so only this call's Response lands in `response`.
    int r = sd_bus_match_signal(bus_, &response_slot, nullptr, path.c_str(), "org.freedesktop.portal.Request",
                                "Response", keep_message, &response);
    if (r < 0) return std::unexpected(errno_failure(method, r));
    // The guard is declared after the Pending it feeds and is destroyed before it, so the slot is
    // gone before its callback could write into a dead Pending.
    struct SlotGuard {
        sd_bus_slot*& slot;
        ~SlotGuard() { slot = sd_bus_slot_unref(slot); }
    } response_guard{response_slot};

    sd_bus_message* call = nullptr;
    r = sd_bus_message_new_method_call(bus_, &call, kPortalName, kPortalPath, kScreenCast, method.c_str());
    // Each leading argument goes out with a one-letter signature taken from its type, carrying its
    // text.
    for (size_t i = 0; r >= 0 && i < leading.size(); ++i) {
        const char type[2] = {leading[i].type, 0};
        r = sd_bus_message_append(call, type, leading[i].text.c_str());
    }
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
    for (size_t i = 0; r >= 0 && i < options.size(); ++i) r = append_option(call, options[i]);
    if (r >= 0) r = sd_bus_message_close_container(call);
    Pending reply;
    sd_bus_slot* reply_slot = nullptr;
    if (r >= 0) r = sd_bus_call_async(bus_, &reply_slot, call, keep_message, &reply, kCallTimeoutUsec);
    // The call message is released whether or not sending worked; a pending async call keeps its
    // own reference.
    sd_bus_message_unref(call);
    if (r < 0) return std::unexpected(errno_failure(method, r));
    SlotGuard reply_guard{reply_slot};

    // One deadline covers both the reply and, when not patient, the Response, so the whole step
    // stays within kStepLimit.
    const auto step_deadline = Clock::now() + kStepLimit;
    if (auto waited = wait_until([&] { return reply.done(); }, step_deadline, method); !waited) {
        return std::unexpected(waited.error());
    }
    // An error reply means the portal never started a request, so no Response will come.
    if (const sd_bus_error* error = sd_bus_message_get_error(reply.message)) {
        return std::unexpected(bus_error(method, *error, sd_bus_message_get_errno(reply.message)));
    }

    // A dialog may be up: the person takes as long as they like.
    const auto deadline = patient ? Clock::time_point::max() : step_deadline;
    if (auto waited = wait_until([&] { return response.done(); }, deadline, method); !waited) {
        // Nobody waits for the answer any more: the dialog goes.
        sd_bus_call_method_async(bus_, nullptr, kPortalName, path.c_str(), "org.freedesktop.portal.Request",
                                 "Close", nullptr, nullptr, "");
        sd_bus_flush(bus_);
        return std::unexpected(waited.error());
    }
    uint32_t answer = 2;
    Results results;
    r = read_results(response.message, answer, results);
    if (r < 0) return std::unexpected(errno_failure(method + "'s answer", r));
    // 1 is the person's cancel; any other nonzero answer, such as 2, is a refusal.
    if (answer == 1) return fail(hresult::kCancelled, "the screen choice was cancelled");
    if (answer != 0) {
        return fail(hresult::kDxgiNotCurrentlyAvailable,
                    "the screen-cast portal refused " + method + " (answer " + std::to_string(answer) + ")");
    }
    return results;
}

WinResult<int> Bus::open_pipewire_remote(const std::string& session_handle) {
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &call, kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote");
    // The session path, then an empty options array (a count of 0 entries).
    if (r >= 0) r = sd_bus_message_append(call, "oa{sv}", session_handle.c_str(), 0);
    Pending reply;
    sd_bus_slot* reply_slot = nullptr;
    if (r >= 0) r = sd_bus_call_async(bus_, &reply_slot, call, keep_message, &reply, kCallTimeoutUsec);
    sd_bus_message_unref(call);
    if (r < 0) return std::unexpected(errno_failure("OpenPipeWireRemote", r));
    // This call starts no request; its reply carries the descriptor itself, so only the reply is
    // waited for.
    auto waited = wait_until([&] { return reply.done(); }, Clock::now() + kStepLimit, "OpenPipeWireRemote");
    // The slot can go now; `reply` still holds the message that is read below.
    sd_bus_slot_unref(reply_slot);
    if (!waited) return std::unexpected(waited.error());
    if (const sd_bus_error* error = sd_bus_message_get_error(reply.message)) {
        return std::unexpected(bus_error("OpenPipeWireRemote", *error, sd_bus_message_get_errno(reply.message)));
    }
    int fd = -1;
    r = sd_bus_message_read(reply.message, "h", &fd);
    if (r < 0) return std::unexpected(errno_failure("OpenPipeWireRemote's answer", r));
    // The message owns its descriptor.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return std::unexpected(errno_failure("OpenPipeWireRemote", errno));
    return own;
}

WinResult<void> Bus::watch_session(const std::string& session_handle) {
    // The slot is kept in closed_slot_ and released in the destructor; the handler only sets
    // closed_, which the caller reads through closed().
    int r = sd_bus_match_signal(
        bus_, &closed_slot_, nullptr, session_handle.c_str(), "org.freedesktop.portal.Session", "Closed",
        [](sd_bus_message*, void* userdata, sd_bus_error*) {
            static_cast<Bus*>(userdata)->closed_ = true;
            return 0;
        },
        this);
    if (r < 0) return std::unexpected(errno_failure("the session's Closed signal", r));
    return {};
}

void Bus::close_session(const std::string& session_handle) {
    // An empty handle means no session was made, so nothing is sent.
    if (session_handle.empty()) return;
    sd_bus_call_method_async(bus_, nullptr, kPortalName, session_handle.c_str(), "org.freedesktop.portal.Session",
                             "Close", nullptr, nullptr, "");
    // Flushed at once, because the Bus may be destroyed before any further dispatch would send the
    // queued Close.
    sd_bus_flush(bus_);
}

}  // namespace platform::dxgi::portal
