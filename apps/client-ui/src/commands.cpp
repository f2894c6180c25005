/*
 * Dispatches the page's calls by name. Each call's JSON arguments are parsed once into
 * CommandArgs, and the branch for that name reads the keys it needs. Share commands reach the
 * window's one share through the managed AppState, and list commands go through Sources. Answers
 * are JSON text built with JsonWriter, or the literal null for commands that only act. Argument
 * errors and start_share's own texts go back as failures, and an unrecognised name yields no
 * result so the framework handles it.
 */
#include "client-ui/commands.h"

#include <fmt/format.h>

#include "client-ui/app_state.h"
#include "client-ui/recent_rooms.h"
#include "command_args.h"
#include "protocol/json_writer.h"

namespace client_ui {
namespace {

using platform::webview::CommandResult;
using platform::webview::Invoke;

// The answer of every command that succeeds with nothing to return: the JSON text null.
const CommandResult kNull = std::string("null");

std::string displays_json(const std::optional<std::vector<capture::DisplayInfo>>& displays) {
    protocol::JsonWriter out;
    out.begin_array();
    // A failed listing is read as an empty vector, so the page gets [] and can't tell a failure
    // from no screens.
    for (const auto& display : displays.value_or(std::vector<capture::DisplayInfo>{})) {
        out.begin_object();
        out.key("index");
        out.unsigned_number(display.index);
        out.key("label");
        out.string(display_label(display));
        out.end_object();
    }
    out.end_array();
    return std::move(out).take();
}

// One entry, whose index the share doesn't use: the dialog picks the screen.
std::string system_asks_json() {
    protocol::JsonWriter out;
    out.begin_array();
    out.begin_object();
    out.key("index");
    out.unsigned_number(0);
    out.key("label");
    out.string(kSystemAsksLabel);
    out.end_object();
    out.end_array();
    return std::move(out).take();
}

std::string devices_json(const std::optional<std::vector<audiocap::PlaybackDevice>>& devices) {
    protocol::JsonWriter out;
    out.begin_array();
    // As with displays, a failed listing answers [].
    for (const auto& device : devices.value_or(std::vector<audiocap::PlaybackDevice>{})) {
        out.begin_object();
        out.key("id");
        out.string(device.id);
        out.key("name");
        out.string(device.name);
        out.key("is_default");
        out.boolean(device.is_default);
        out.end_object();
    }
    out.end_array();
    return std::move(out).take();
}

std::string rooms_json(const std::vector<std::string>& rooms) {
    protocol::JsonWriter out;
    out.begin_array();
    for (const auto& room : rooms) out.string(room);
    out.end_array();
    return std::move(out).take();
}

// Keys are read in a fixed order and the first failure is returned. With "code" missing, the
// answer is "command start_share missing required key code" even if "display" is also wrong.
CommandResult start_share_command(const Invoke& call, const CommandArgs& args) {
    auto room = args.string("room");
    if (!room) return std::unexpected(room.error());
    auto code = args.string("code");
    if (!code) return std::unexpected(code.error());
    auto display = args.unsigned_integer("display");
    if (!display) return std::unexpected(display.error());
    auto audio = args.boolean("audio");
    if (!audio) return std::unexpected(audio.error());
    auto device = args.optional_string("audioDevice");
    if (!device) return std::unexpected(device.error());
    auto optimize = args.boolean("optimizeVideo");
    if (!optimize) return std::unexpected(optimize.error());
    // start_share does its own checks under AppState's lock, and texts such as "already sharing"
    // are passed through unchanged.
    auto started = start_share(call.app, call.app.state<AppState>(), *room, *code, *display, *audio,
                               std::move(*device), *optimize);
    if (!started) return std::unexpected(started.error());
    return kNull;
}

CommandResult send(const Invoke& call, client::SessionCommand command) {
    // With no share in the slot, send_command drops the command, yet the page still gets null.
    send_command(call.app.state<AppState>(), std::move(command));
    return kNull;
}

}  // namespace

std::string display_label(const capture::DisplayInfo& display) {
    return fmt::format("Screen {} ({}\u00d7{}){}", display.index + 1, display.width, display.height,
                       display.primary ? ", main" : "");
}

Sources system_sources() {
    return Sources{
        [] {
            auto displays = capture::list_displays();
            // Any listing error collapses to none here; the JSON builders turn that into an empty
            // array.
            return displays ? std::optional(std::move(*displays)) : std::nullopt;
        },
        [] {
            auto devices = audiocap::list_playback_devices();
            return devices ? std::optional(std::move(*devices)) : std::nullopt;
        },
        [] { return capture::screen_chosen_by_system(); },
    };
}

platform::webview::CommandHandler command_handler(Sources sources) {
    return [sources = std::move(sources)](const Invoke& call) -> std::optional<CommandResult> {
        using Command = client::SessionCommand;
        const std::string_view name = call.command;
        // Parsed for every call, even those without arguments; errors surface only when a getter
        // is asked for a key.
        const CommandArgs args(name, call.args_json);
        if (name == "start_share") return start_share_command(call, args);
        if (name == "stop") return send(call, Command::Stop{});
        if (name == "pause") return send(call, Command::Pause{});
        if (name == "resume") return send(call, Command::Resume{});
        if (name == "set_audio") {
            auto on = args.boolean("on");
            // Wrapped explicitly because the lambda returns an optional CommandResult.
            if (!on) return CommandResult(std::unexpected(on.error()));
            return send(call, Command::SetAudio{*on});
        }
        if (name == "set_audio_device") {
            auto id = args.optional_string("id");
            if (!id) return CommandResult(std::unexpected(id.error()));
            // A missing or null id passes none on to the share.
            return send(call, Command::SetAudioDevice{std::move(*id)});
        }
        if (name == "set_optimize_video") {
            auto on = args.boolean("on");
            if (!on) return CommandResult(std::unexpected(on.error()));
            return send(call, Command::SetOptimizeVideo{*on});
        }
        if (name == "displays") {
            // An empty function counts as false, matching the header's rule. The check comes
            // first, so displays are not listed when the system's dialog chooses.
            if (sources.screen_chosen_by_system && sources.screen_chosen_by_system())
                return CommandResult(system_asks_json());
            return CommandResult(displays_json(sources.displays()));
        }
        if (name == "audio_devices") return CommandResult(devices_json(sources.playback_devices()));
        if (name == "recent_rooms") return CommandResult(rooms_json(load_recent_rooms()));
        // Fixed answers that don't depend on any state.
        if (name == "audio_device_choice") return CommandResult(std::string("true"));
        if (name == "open_permission_settings")
            return CommandResult(std::unexpected(std::string("not needed on this system")));
        // None tells the framework the name is not one of the 12.
        return std::nullopt;
    };
}

}  // namespace client_ui
