/*
 * Builds a throwaway headless Wayland desktop for tests: a private folder tree, its own D-Bus
 * session bus, sway or mutter, PipeWire with WirePlumber and, as the options ask, the permission
 * store, a portal backend and xdg-desktop-portal. WaylandDesktop::start drives State through
 * make_folders, start_bus, the compositor and start_sound_and_portal in that order, because each
 * step's programs need the sockets, bus names or folders of the ones before. Every program gets
 * the same filtered environment and a log file under the log folder, and State's destructor stops
 * them all and removes the folders. The public methods then show a painter client, paint on it,
 * steer the wlroots screen chooser and read processor times.
 */
#include "platform/dxgi/testing/wayland_desktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "wayland/child_process.h"
#include "wayland/session_bus.h"

// Read by State::environment to copy the test's own variables into every child's environment.
extern "C" char** environ;

namespace platform::dxgi::testing {
namespace {

namespace fs = std::filesystem;
using wayland::ChildProcess;
using wayland::SessionBus;
using Clock = std::chrono::steady_clock;

// Each step's bound: generous, for a loaded machine; the wait ends as soon
// as the step is ready.
constexpr auto kStepTimeout = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPermissionStoreName = "org.freedesktop.impl.portal.PermissionStore";
constexpr const char* kWlrBackendName = "org.freedesktop.impl.portal.desktop.wlr";
constexpr const char* kGnomeBackendName = "org.freedesktop.impl.portal.desktop.gnome";
constexpr const char* kMutterScreenCastName = "org.gnome.Mutter.ScreenCast";
// mutter's virtual monitor, as its portal names it in a kept choice.
constexpr const char* kMutterVirtualMonitor = "MetaVendor:MetaVirtualMonitor:0x00";

// What the desktop's programs must not inherit from the test's own session.
constexpr const char* kReplacedVariables[] = {
    "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
    "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "HOME", "TMPDIR",
    "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "XDG_SESSION_DESKTOP", "XDG_DESKTOP_PORTAL_DIR", "SWAYSOCK",
    "I3SOCK", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "LD_PRELOAD", "GSETTINGS_BACKEND"};

// An unreadable or missing file gives an empty string, which callers such as chooser_calls read as
// nothing written yet.
std::string read_file(const fs::path& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Writes to "<path>.part" and renames it over `path`, so a reader such as the chooser script never
// sees a half-written file.
bool write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
    const fs::path part = path.string() + ".part";
    {
        std::ofstream file(part, std::ios::trunc);
        if (!(file << text) || !file.flush()) return false;
    }
    std::error_code error;
    fs::permissions(part, mode, error);
    fs::rename(part, path, error);
    return !error;
}

// Keeps only the last `count` lines in a sliding deque; e.g. "a\nb\nc" with count 2 gives
// "b\nc\n". Every kept line ends in a newline, and empty text gives "".
std::string last_lines(const std::string& text, size_t count) {
    std::deque<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        if (lines.size() > count) lines.pop_front();
    }
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

// Six lowercase hex digits with the top byte masked off, e.g. 0x01234567 gives "234567"; eight
// bytes hold the six digits and the terminator.
std::string hex_colour(uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "%06x", rgb & 0xffffffu);
    return text;
}

// Whether a user who is neither owner nor group can walk down to `path`.
bool reachable_by_others(const fs::path& path) {
    // Checks the others' execute bit on every folder from `path` up to the root, e.g. /tmp/wl-x,
    // then /tmp, then /; a failing stat counts as unreachable.
    for (fs::path p = path; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (p == p.root_path()) break;
    }
    return true;
}

}  // namespace

// Everything the desktop owns; WaylandDesktop holds it through s_, and destroying it tears the
// whole desktop down.
struct WaylandDesktop::State {
    Options options;
    // Running as root changes make_folders and start_sway, because sway is then started as an
    // unprivileged user.
    bool as_root = geteuid() == 0;
    fs::path root, runtime, compositor_dir, config, data, home, temp, portals, logs;
    // True once the compositor folder was moved to /tmp, where removing root would not reach it.
    bool compositor_dir_outside = false;
    std::string bus_address, wayland_display, output_name;
    std::vector<std::string> log_names;  // in the order the programs started
    std::optional<SessionBus> bus_client;

    // Stopped in the reverse of this order when the state goes.
    ChildProcess bus, compositor, pipewire, permission_store, wireplumber, backend, portal, client;

    // The bus connection is dropped after every program has stopped but before the bus daemon
    // stops, and the folders go last, once nothing writes into them.
    ~State() {
        client.stop();
        portal.stop();
        backend.stop();
        wireplumber.stop();
        permission_store.stop();
        pipewire.stop();
        compositor.stop();
        bus_client.reset();
        bus.stop();
        std::error_code ignored;
        if (compositor_dir_outside) fs::remove_all(compositor_dir, ignored);
        if (!root.empty()) fs::remove_all(root, ignored);
    }

    // Only programs whose log has content get a "--- name ---" header, in start order, so error
    // messages show the most recent lines of each.
    std::string log_tail(size_t lines) const {
        std::string out;
        for (const auto& name : log_names) {
            const std::string tail = last_lines(read_file(logs / (name + ".log")), lines);
            if (!tail.empty()) out += "--- " + name + " ---\n" + tail;
        }
        return out;
    }

    // The environment of the desktop's programs and clients, with `extra`.
    std::vector<std::string> environment(const std::vector<std::string>& extra) const {
        // An entry is dropped when the text before its first '=' names a replaced variable; the
        // desktop's own values are then added after the copied ones.
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (std::find(std::begin(kReplacedVariables), std::end(kReplacedVariables), name) ==
                std::end(kReplacedVariables))
                env.push_back(entry);
        }
        env.push_back("HOME=" + home.string());
        env.push_back("TMPDIR=" + temp.string());
        env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        env.push_back("XDG_CONFIG_HOME=" + config.string());
        env.push_back("XDG_DATA_HOME=" + data.string());
        env.push_back("XDG_STATE_HOME=" + (home / "state").string());
        env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
        env.push_back("XDG_CURRENT_DESKTOP=" + current_desktop());
        env.push_back("XDG_SESSION_TYPE=wayland");
        env.push_back("XDG_DESKTOP_PORTAL_DIR=" + portals.string());
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address);
        // GNOME's programs keep settings in memory, not in a dconf file.
        env.push_back("GSETTINGS_BACKEND=memory");
        env.push_back("NO_AT_BRIDGE=1");
        env.push_back("GTK_A11Y=none");
        // Empty until a compositor has made its socket, so the bus daemon, started first, gets no
        // WAYLAND_DISPLAY.
        if (!wayland_display.empty()) env.push_back("WAYLAND_DISPLAY=" + wayland_display);
        // `extra` comes last, after both the copied and the desktop's own entries.
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // sway stands for every compositor option other than Gnome.
    std::string current_desktop() const { return options.compositor == Compositor::Gnome ? "GNOME" : "sway"; }

    // Returns a pointer to `slot` on success. A name is recorded in log_names only once, so a
    // restarted program, such as a second painter, shares one log file and one section of
    // log_tail.
    std::expected<ChildProcess*, std::string> start(ChildProcess& slot, const std::string& name,
                                                   std::vector<std::string> argv, std::vector<std::string> env,
                                                   std::optional<std::pair<uid_t, gid_t>> user = std::nullopt,
                                                   bool pipes = false) {
        if (std::find(log_names.begin(), log_names.end(), name) == log_names.end()) log_names.push_back(name);
        auto child = ChildProcess::spawn({.name = name,
                                          .argv = std::move(argv),
                                          .environment = std::move(env),
                                          .log_path = (logs / (name + ".log")).string(),
                                          .user = user,
                                          .pipes = pipes});
        if (!child) return std::unexpected(name + ": " + child.error());
        // Replaces whatever child the slot held; show_client stops the old painter before it gets
        // here.
        slot = std::move(*child);
        return &slot;
    }

    // Waits until `ready` holds, while every program started so far runs.
    std::expected<void, std::string> wait_until(const std::string& what, const std::function<bool()>& ready) {
        // `ready` is tried before anything else, so a step that is already done returns without
        // sleeping. The client is not in the list checked below, so a painter ending does not fail
        // a desktop step.
        const auto begin = Clock::now();
        for (;;) {
            if (ready()) return {};
            for (ChildProcess* p : {&bus, &compositor, &pipewire, &permission_store, &wireplumber, &backend,
                                    &portal}) {
                if (p->started() && !p->running())
                    return std::unexpected(p->name() + " ended while the desktop waited for " + what + "\n" +
                                           log_tail(40));
            }
            if (Clock::now() - begin > kStepTimeout)
                return std::unexpected(
                    "waited " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStepTimeout).count()) +
                    " s for " + what + " in vain\n" + log_tail(40));
            std::this_thread::sleep_for(kPollInterval);
        }
    }

    // Polls the bus until some connection owns `name`; the last failed bus query is kept so a
    // timeout can report why the bus could not be asked.
    std::expected<void, std::string> wait_for_name(const std::string& name) {
        std::string last_error;
        auto result = wait_until("the bus name " + name, [&] {
            auto owned = bus_client->has_owner(name);
            if (!owned) last_error = owned.error();
            return owned && *owned;
        });
        // The last bus error goes after the log tail, which already ends in a newline.
        if (!result && !last_error.empty()) result.error() += "(last answer: " + last_error + ")";
        return result;
    }

    std::expected<void, std::string> make_folders() {
        // An unset or empty TMPDIR falls back to /tmp; mkdtemp makes the folder with mode 0700.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/wl-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return std::unexpected("can't make a folder from " + pattern + ": " + std::strerror(errno));
        root = pattern;
        runtime = root / "run";
        compositor_dir = root / "compositor";
        config = root / "config";
        data = root / "data";
        home = root / "home";
        temp = root / "tmp";
        portals = root / "portals";
        logs = root / "log";
        std::error_code error;
        // Each subfolder is made directly in the new, empty root.
        for (const auto& dir : {runtime, compositor_dir, config, data, home, temp, portals, logs})
            fs::create_directory(dir, error);
        if (error) return std::unexpected("can't make the desktop's folders in " + root.string());
        // The runtime and compositor folders are closed to other users, since they will hold the
        // bus, Wayland and PipeWire sockets.
        fs::permissions(runtime, fs::perms::owner_all, error);
        fs::permissions(compositor_dir, fs::perms::owner_all, error);
        if (as_root) {
            // sway runs as another user: it must reach its own folder. Where
            // the temporary folder is closed to others, that one folder goes
            // in /tmp (and is removed with the rest).
            fs::permissions(root, fs::perms(0711), error);
            if (!reachable_by_others(root)) {
                std::string outside = "/tmp/wl-compositor-XXXXXX";
                if (mkdtemp(outside.data()) == nullptr)
                    return std::unexpected("can't make a folder from " + outside + ": " + std::strerror(errno));
                // The empty folder made inside root is dropped in favour of the one in /tmp.
                fs::remove(compositor_dir, error);
                compositor_dir = outside;
                compositor_dir_outside = true;
            }
            // Runs whether or not the folder was moved: sway's user must own the folder it runs
            // in.
            const auto [uid, gid] = wayland::unprivileged_user();
            if (chown(compositor_dir.c_str(), uid, gid) != 0)
                return std::unexpected("can't give " + compositor_dir.string() + " to uid " + std::to_string(uid));
        }
        return {};
    }

    // Sets bus_address before starting anything, since every later environment carries it.
    std::expected<void, std::string> start_bus() {
        const fs::path socket = runtime / "bus";
        bus_address = "unix:path=" + socket.string();
        // A session bus with no services to start on demand: everything on
        // it is started by the desktop itself.
        const std::string conf = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>)" + bus_address + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        // The bus configuration is written into the desktop's config folder and passed by path, so
        // the system's own session configuration is not used.
        if (!write_file(config / "bus.conf", conf)) return std::unexpected(std::string("can't write bus.conf"));
        auto started = start(bus, "dbus-daemon",
                             {"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (config / "bus.conf").string()},
                             environment({}));
        if (!started) return std::unexpected(started.error());
        std::string last_error;
        return wait_until("the session bus at " + socket.string(), [&] {
            // The socket file may appear before the daemon accepts connections, so a failed
            // connect just retries on the next poll; bus_client is set only after a connection
            // succeeds.
            if (!fs::exists(socket)) return false;
            auto connected = SessionBus::connect(bus_address);
            if (!connected) {
                last_error = connected.error();
                return false;
            }
            bus_client.emplace(std::move(*connected));
            return true;
        });
    }

    std::expected<void, std::string> start_sway() {
        // sway makes this file through the exec line of its configuration once it is running,
        // which is the readiness signal waited for below.
        const fs::path ready = compositor_dir / "ready";
        const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
        const std::string conf = "xwayland disable\n"
                                 "output HEADLESS-1 mode " + size + "@60Hz position 0 0 bg #203040 solid_color\n"
                                 "default_border none\n"
                                 "default_floating_border none\n"
                                 "gaps inner 0\n"
                                 "gaps outer 0\n"
                                 "focus_on_window_activation none\n"
                                 "exec touch " + ready.string() + "\n";
        const fs::path conf_path = compositor_dir / "sway.conf";
        if (!write_file(conf_path, conf)) return std::unexpected(std::string("can't write sway.conf"));
        std::optional<std::pair<uid_t, gid_t>> user;
        if (as_root) {
            // sway refuses to run as root.
            user = wayland::unprivileged_user();
            // sway's user must be able to read its configuration.
            if (chown(conf_path.c_str(), user->first, user->second) != 0)
                return std::unexpected(std::string("can't give sway.conf to sway's user"));
        }
        // wlroots is asked for one headless output, no input devices and the software renderer.
        std::vector<std::string> env = environment({"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                                                    "WLR_RENDERER=pixman", "WLR_HEADLESS_OUTPUTS=1"});
        // Its own runtime folder, home and temporary folder, which it owns.
        for (auto& e : env) {
            if (e.starts_with("XDG_RUNTIME_DIR=")) e = "XDG_RUNTIME_DIR=" + compositor_dir.string();
            if (e.starts_with("HOME=")) e = "HOME=" + compositor_dir.string();
            if (e.starts_with("TMPDIR=")) e = "TMPDIR=" + compositor_dir.string();
            // sway is given no session bus.
            if (e.starts_with("DBUS_SESSION_BUS_ADDRESS=")) e = "DBUS_SESSION_BUS_ADDRESS=disabled:";
        }
        auto started = start(compositor, "sway", {"sway", "--config", conf_path.string()}, std::move(env), user);
        if (!started) return std::unexpected(started.error());
        if (auto r = wait_until("sway to run its configuration's exec (" + ready.string() + ")",
                                [&] { return fs::exists(ready); });
            !r)
            return r;
        std::string socket;
        // sway names its socket itself; the lock file next to it is skipped. If several sockets
        // match, the one seen last wins.
        for (const auto& entry : fs::directory_iterator(compositor_dir)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket()) socket = name;
        }
        if (socket.empty()) return std::unexpected("sway made no Wayland socket in " + compositor_dir.string());
        // Clients look in the desktop's runtime folder.
        std::error_code error;
        // Clients get the runtime folder as XDG_RUNTIME_DIR, so a link there under the same name
        // lets them find sway's socket by WAYLAND_DISPLAY.
        fs::create_symlink(compositor_dir / socket, runtime / socket, error);
        if (error) return std::unexpected("can't link the Wayland socket: " + error.message());
        wayland_display = socket;
        output_name = "HEADLESS-1";
        return {};
    }

    std::expected<void, std::string> start_mutter() {
        const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
        // mutter runs as the current user, straight in the desktop's runtime folder, with one
        // virtual monitor of the requested size and a fixed socket name.
        auto started = start(compositor, "mutter",
                             {"mutter", "--headless", "--wayland", "--no-x11", "--wayland-display", "wayland-0",
                              "--virtual-monitor", size},
                             environment({}));
        if (!started) return std::unexpected(started.error());
        if (auto r = wait_until("mutter's Wayland socket", [&] { return fs::exists(runtime / "wayland-0"); }); !r)
            return r;
        wayland_display = "wayland-0";
        output_name = "Meta-0";
        // Portal backends need mutter's screen-cast service on the bus, so the step ends only when
        // that name is owned.
        return wait_for_name(kMutterScreenCastName);
    }

    std::expected<void, std::string> start_sound_and_portal() {
        // PipeWire's socket appears in the runtime folder taken from XDG_RUNTIME_DIR.
        if (auto r = start(pipewire, "pipewire", {"pipewire"}, environment({})); !r) return std::unexpected(r.error());
        if (auto r = wait_until("PipeWire's socket", [&] { return fs::exists(runtime / "pipewire-0"); }); !r) return r;
        // Started before PipeWire listens, WirePlumber quits.
        if (auto r = start(wireplumber, "wireplumber", {"wireplumber"}, environment({})); !r)
            return std::unexpected(r.error());
        if (auto r = wait_for_wireplumber(); !r) return r;
        // With Portal::None only the sound stack runs.
        if (options.portal == Portal::None) return {};

        // --replace takes the name over if some other instance already holds it on this bus.
        if (auto r = start(permission_store, "xdg-permission-store",
                           {"/usr/libexec/xdg-permission-store", "--replace"}, environment({}));
            !r)
            return std::unexpected(r.error());
        if (auto r = wait_for_name(kPermissionStoreName); !r) return r;

        // For portal options other than None and Full, the permission store and portal start
        // without a backend.
        if (options.portal == Portal::Full) {
            if (auto r = start_backend(); !r) return r;
        }
        // Started before its backend owns its name, the portal finds no
        // screen-cast sources.
        if (auto r = start(portal, "xdg-desktop-portal", {"/usr/libexec/xdg-desktop-portal", "--replace"},
                           environment({}));
            !r)
            return std::unexpected(r.error());
        return wait_for_name(kPortalName);
    }

    // WirePlumber is up once it is a client of PipeWire's: before that a
    // stream stays paused.
    std::expected<void, std::string> wait_for_wireplumber() {
        // Each try runs pw-cli through the shell, its client listing redirected to this file, and
        // waits up to five seconds for it to exit before reading the file.
        const fs::path listing = temp / "clients";
        return wait_until("WirePlumber to join PipeWire", [&] {
            ChildProcess probe;
            // The probe is a local ChildProcess stopped within the same try, and its output goes
            // to pw-cli.log.
            auto started = start(probe, "pw-cli", {"sh", "-c", "exec pw-cli ls Client > " + listing.string()},
                                 environment({}));
            if (!started) return false;
            const auto give_up = Clock::now() + std::chrono::seconds(5);
            while (probe.running() && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            probe.stop();
            std::string clients = read_file(listing);
            // Lower-casing lets the search match however the client's name is capitalised in the
            // listing.
            std::transform(clients.begin(), clients.end(), clients.begin(), [](unsigned char c) { return std::tolower(c); });
            return clients.find("wireplumber") != std::string::npos;
        });
    }

    std::expected<void, std::string> start_backend() {
        if (options.compositor == Compositor::Gnome) {
            // The .portal file is copied into the folder that XDG_DESKTOP_PORTAL_DIR points at, so
            // the portal can find this backend.
            fs::copy_file("/usr/share/xdg-desktop-portal/portals/gnome.portal", portals / "gnome.portal");
            if (auto r = start(backend, "xdg-desktop-portal-gnome", {"/usr/libexec/xdg-desktop-portal-gnome"},
                               environment({}));
                !r)
                return std::unexpected(r.error());
            return wait_for_name(kGnomeBackendName);
        }
        // Same as for GNOME, but for the wlroots backend.
        fs::copy_file("/usr/share/xdg-desktop-portal/portals/wlr.portal", portals / "wlr.portal");
        // The screen chooser: prints the output's name (accept) or nothing
        // (cancel), as the test last said, and counts its calls.
        const fs::path chooser = config / "chooser";
        const std::string script = "#!/bin/sh\necho call >> '" + (config / "chooser-calls").string() + "'\ncat '" +
                                   (config / "chooser-answer").string() + "'\n";
        // The answer starts as the output's name, so the chooser accepts until set_chooser says
        // otherwise.
        if (!write_file(chooser, script, fs::perms(0755)) || !write_file(config / "chooser-answer", output_name + "\n"))
            return std::unexpected(std::string("can't write the chooser"));
        // The "simple" chooser type runs chooser_cmd and reads the output to share from what it
        // prints.
        const std::string conf = "[screencast]\nchooser_type=simple\nchooser_cmd=" + chooser.string() + "\n";
        if (!write_file(config / "xdpw.conf", conf)) return std::unexpected(std::string("can't write xdpw.conf"));
        // The backend runs with the library named by WAYLAND_SCREENCOPY_SHIM preloaded.
        if (auto r = start(backend, "xdg-desktop-portal-wlr",
                           {"/usr/libexec/xdg-desktop-portal-wlr", "--loglevel=INFO", "--config=" +
                                                                                      (config / "xdpw.conf").string()},
                           environment({std::string("LD_PRELOAD=") + WAYLAND_SCREENCOPY_SHIM}));
            !r)
            return std::unexpected(r.error());
        return wait_for_name(kWlrBackendName);
    }

    // One painter at a time: the old one is stopped first. The child gets pipes, and its first
    // line must start with "ready" within the step timeout.
    std::expected<void, std::string> show_client(const std::string& argument) {
        client.stop();
        auto started = start(client, "painter", {WAYLAND_TEST_PAINTER, argument}, environment({}), std::nullopt, true);
        if (!started) return std::unexpected(started.error());
        auto line = client.read_line(Clock::now() + kStepTimeout);
        if (!line || !line->starts_with("ready"))
            return std::unexpected("the painter did not show its first frame (" + line.value_or("no answer") + ")\n" +
                                   log_tail(20));
        return {};
    }
};

// Steps run in order, and each returns at its first error. The returned error drops `state`, whose
// destructor stops what already started and removes the folders.
std::expected<std::unique_ptr<WaylandDesktop>, std::string> WaylandDesktop::start(Options options) {
    auto state = std::make_unique<State>();
    state->options = options;
    if (auto r = state->make_folders(); !r) return std::unexpected(r.error());
    if (auto r = state->start_bus(); !r) return std::unexpected(r.error());
    auto compositor = options.compositor == Compositor::Gnome ? state->start_mutter() : state->start_sway();
    if (!compositor) return std::unexpected(compositor.error());
    if (auto r = state->start_sound_and_portal(); !r) return std::unexpected(r.error());
    return std::unique_ptr<WaylandDesktop>(new WaylandDesktop(std::move(state)));
}

WaylandDesktop::WaylandDesktop(std::unique_ptr<State> state) : s_(std::move(state)) {}
WaylandDesktop::~WaylandDesktop() = default;

// The four variables a client in the test's own process needs to reach this desktop; enter sets
// them for a scope.
std::vector<std::pair<std::string, std::string>> WaylandDesktop::environment() const {
    return {{"WAYLAND_DISPLAY", s_->wayland_display},
            {"XDG_RUNTIME_DIR", s_->runtime.string()},
            {"DBUS_SESSION_BUS_ADDRESS", s_->bus_address},
            {"XDG_CURRENT_DESKTOP", s_->current_desktop()}};
}

// Records, for each name, whether it was set and its old value, then overwrites it.
WaylandDesktop::EnvironmentScope::EnvironmentScope(std::vector<std::pair<std::string, std::string>> variables) {
    for (auto& [name, value] : variables) {
        const char* old = std::getenv(name.c_str());
        saved_.push_back({name, {old != nullptr, old != nullptr ? old : ""}});
        setenv(name.c_str(), value.c_str(), 1);
    }
}

WaylandDesktop::EnvironmentScope::~EnvironmentScope() {
    // Restores in reverse order, so if a name was given twice, the value saved first (the
    // original) is the one left in place.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second.first)
            setenv(it->first.c_str(), it->second.second.c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

std::unique_ptr<WaylandDesktop::EnvironmentScope> WaylandDesktop::enter() const {
    return std::make_unique<EnvironmentScope>(environment());
}

void WaylandDesktop::set_chooser(Chooser answer) {
    // Anything other than Accept writes an empty answer, which the chooser prints as its reply.
    write_file(s_->config / "chooser-answer", answer == Chooser::Accept ? s_->output_name + "\n" : "");
}

int WaylandDesktop::chooser_calls() const {
    // The chooser script appends one line per call, so counting newlines counts calls; before the
    // first call the file is missing and this gives 0.
    const std::string calls = read_file(s_->config / "chooser-calls");
    return static_cast<int>(std::count(calls.begin(), calls.end(), '\n'));
}

std::expected<std::string, std::string> WaylandDesktop::plant_restore_token() {
    // The token names mutter's virtual monitor, so only the GNOME compositor with the full portal
    // can use it.
    if (s_->options.compositor != Compositor::Gnome || s_->options.portal != Portal::Full)
        return std::unexpected(std::string("a restore token is planted for GNOME's portal only"));
    // The kernel makes a fresh UUID on each read; its trailing newline is stripped below.
    std::string token = read_file("/proc/sys/kernel/random/uuid");
    while (!token.empty() && token.back() == '\n') token.pop_back();
    if (token.empty()) return std::unexpected(std::string("can't make a token"));
    if (auto r = s_->bus_client->plant_gnome_token(token, kMutterVirtualMonitor); !r) return std::unexpected(r.error());
    return token;
}

std::expected<void, std::string> WaylandDesktop::show_painter(uint32_t background_rgb) {
    return s_->show_client(hex_colour(background_rgb));
}

// Sends one line such as "rect 40 40 40 40 20c040" for paint(40, 40, 40, 40, 0x20c040) and waits
// up to the step timeout for an exact "ok".
std::expected<void, std::string> WaylandDesktop::paint(int x, int y, uint32_t width, uint32_t height, uint32_t rgb) {
    if (!s_->client.running()) return std::unexpected("no painter runs\n" + s_->log_tail(20));
    const std::string command = "rect " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) +
                                " " + std::to_string(height) + " " + hex_colour(rgb);
    if (!s_->client.write_line(command)) return std::unexpected("the painter took no command\n" + s_->log_tail(20));
    auto line = s_->client.read_line(Clock::now() + kStepTimeout);
    if (!line || *line != "ok")
        return std::unexpected("the painter did not show " + command + " (" + line.value_or("no answer") + ")\n" +
                               s_->log_tail(20));
    return {};
}

// The painter started with "--scroll" instead of a colour.
std::expected<void, std::string> WaylandDesktop::show_scrolling_text() { return s_->show_client("--scroll"); }

const std::string& WaylandDesktop::output_name() const { return s_->output_name; }
uint32_t WaylandDesktop::width() const { return s_->options.width; }
uint32_t WaylandDesktop::height() const { return s_->options.height; }

void WaylandDesktop::kill_compositor() { s_->compositor.kill_now(); }
void WaylandDesktop::kill_pipewire() { s_->pipewire.kill_now(); }

std::chrono::microseconds WaylandDesktop::compositor_cpu_time() const { return s_->compositor.cpu_time(); }
// The portal's work is split between the frontend and its backend, so both processes' times are
// added.
std::chrono::microseconds WaylandDesktop::portal_cpu_time() const {
    return s_->portal.cpu_time() + s_->backend.cpu_time();
}

std::string WaylandDesktop::log_tail(size_t lines) const { return s_->log_tail(lines); }

}  // namespace platform::dxgi::testing
