/*
 * Builds the command-line command from one static table of definitions, checks each value during
 * CLI11's parse with the same converters read_options uses afterwards, then reads the parsed
 * command into Options in table order. parse_options turns the arguments into the form CLI11
 * takes, maps CLI11's exceptions to ArgumentError kinds, and appends the usage text only to errors
 * from reading. report_argument_error prints help to stdout and errors to stderr and gives exit
 * status 0 for help and 2 otherwise.
 */
#include "client/options_command.h"

#include <encode/codec_arg.h>
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>

#include "base/invariant.h"
#include "option_values.h"

namespace client {
namespace {

// The command's name, shown in usage and help.
constexpr std::string_view kCommandName = "lumaspire-client";
constexpr std::string_view kDescription = "Lumaspire client: share this screen with a room";

// These defaults reach Options only through their text in default_texts, which is both the help's
// default and the value read when the option is absent.
constexpr Source kDefaultSource = Source::Native;
constexpr Convert kDefaultConvert = Convert::Gpu;
constexpr uint64_t kDefaultDisplay = 0;
constexpr uint32_t kDefaultFps = 15;
constexpr uint32_t kDefaultBitrateKbps = 3000;
constexpr int32_t kDefaultCpuUsed = 8;
constexpr double kDefaultDropPct = 0.0;

// Computed once per process and never freed, so every command built later
// refers to the same texts (and nothing is destroyed at exit).
struct DefaultTexts {
    std::string source, convert, display, fps, bitrate_kbps, cpu_used, drop_pct;
};

// The definitions keep string_views into these strings, so they must outlive every command, which
// is why they are never freed.
const DefaultTexts& default_texts() {
    static const DefaultTexts* const texts = new DefaultTexts{
        std::string(value_name(kDefaultSource)),
        std::string(value_name(kDefaultConvert)),
        fmt::format("{}", kDefaultDisplay),
        fmt::format("{}", kDefaultFps),
        fmt::format("{}", kDefaultBitrateKbps),
        fmt::format("{}", kDefaultCpuUsed),
        fmt::format("{}", kDefaultDropPct),  // shortest form: "0"
    };
    return *texts;
}

// The fields in declaration order; a field's position is its definition's.
enum class Field {
    // A field's position is the index of its definition and of its text in read_options, so a new
    // field goes into this enum and the table at the same place.
    Server, Code, Name, Source, Scenario, Convert, Display, Fps, BitrateKbps, CpuUsed, DropPct, Seconds, VideoMode,
    OptimizeVideo, NoLadder, Audio, AudioDevice, HwEncode, Codec, Mobile,
};
// Must equal both the number of Field entries and the table's rows; a table with fewer rows still
// compiles, filling the rest with default Definitions.
constexpr size_t kFieldCount = 20;

// Decides whether the argument is added as a flag or an option, and which check refusal applies to
// its value.
enum class ValueKind { Text, Flag, Enum, SignedRange, Unsigned, Float, Codec };

struct Definition {
    std::string_view id;
    std::string_view long_name;  // empty: positional
    std::string_view value_name;
    ValueKind kind = ValueKind::Text;
    bool required = false;
    std::string_view default_text;  // empty: none
    std::string_view help;          // empty: none
    // Points into the static arrays kept by names_of, so it stays valid as long as the table.
    std::span<const std::string_view> names{};  // Enum
    // Inclusive bounds, used only by SignedRange.
    int64_t min = 0;                             // SignedRange
    int64_t max = 0;
};

template <typename E>
std::span<const std::string_view> names_of() {
    // One static copy per enum type, so the returned span never dangles.
    static const auto names = value_names<E>();
    return names;
}

// Checking fps and bitrate against 0..UINT32_MAX through int64 keeps the later casts to uint32_t
// from wrapping; cpu_used is bounded the same way to int32's range.
constexpr int64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();

// Declaration order of Options: the order of the definitions and of reading.
const std::array<Definition, kFieldCount>& definitions() {
    // Built once on first call and leaked like the default texts, since validators and readers
    // keep references into it.
    static const auto* const table = [] {
        const DefaultTexts& d = default_texts();
        return new std::array<Definition, kFieldCount>{{
            {"server", "", "SERVER", ValueKind::Text, true, "", "The room: host name or IP, with :port if not 47800"},
            {"code", "--code", "CODE", ValueKind::Text, true, "", "The code on the room's screen (spaces allowed)"},
            {"name", "--name", "NAME", ValueKind::Text, false, "",
             "Name shown in the room. Default: this computer's name"},
            {"source", "--source", "SOURCE", ValueKind::Enum, false, d.source,
             "What to share: this machine's screen, or a synthetic test pattern", names_of<Source>()},
            {"scenario", "--scenario", "SCENARIO", ValueKind::Enum, false, "scroll",
             "Synthetic content (with `--source synthetic`)", names_of<Scenario>()},
            {"convert", "--convert", "CONVERT", ValueKind::Enum, false, d.convert,
             "Convert on the GPU (Windows) or the CPU", names_of<Convert>()},
            {"display", "--display", "DISPLAY", ValueKind::Unsigned, false, d.display,
             "Display to share (0 = primary). On Wayland the system's dialog asks instead"},
            {"fps", "--fps", "FPS", ValueKind::SignedRange, false, d.fps, "", {}, 0, kU32Max},
            {"bitrate_kbps", "--bitrate-kbps", "BITRATE_KBPS", ValueKind::SignedRange, false, d.bitrate_kbps, "", {}, 0,
             kU32Max},
            {"cpu_used", "--cpu-used", "CPU_USED", ValueKind::SignedRange, false, d.cpu_used,
             "Encoder speed, in the codec's own scale (higher is faster)", {}, kI32Min, kI32Max},
            {"drop_pct", "--drop-pct", "DROP_PCT", ValueKind::Float, false, d.drop_pct,
             "Drop this percentage of outgoing media packets (testing)"},
            {"seconds", "--seconds", "SECONDS", ValueKind::Unsigned, false, "",
             "Stop after this many seconds (default: until `q`)"},
            {"video_mode", "--video-mode", "VIDEO_MODE", ValueKind::Enum, false, "off",
             "What to do when video plays: `off` only logs it; `a` switches the whole stream to video settings "
             "(smoother motion, softer text); `b` sends the video on a second track and keeps the rest sharp (needs "
             "a room that shows two tracks; otherwise `a`)",
             names_of<VideoMode>()},
            {"optimize_video", "--optimize-video", "OPTIMIZE_VIDEO", ValueKind::Flag, false, "",
             "Optimize for video from the start: the whole stream at video settings (up to 60 fps, 720p, "
             "motion-tuned, a bigger CPU budget) whether or not video is detected. Smoother motion, softer text. `v` "
             "toggles it while sharing"},
            {"no_ladder", "--no-ladder", "NO_LADDER", ValueKind::Flag, false, "",
             "Don't step video down when the CPU budget is exceeded (for measuring)"},
            {"audio", "--audio", "AUDIO", ValueKind::Enum, false, "on",
             "Share this computer's sound (on at the start of every session; `a` toggles it while sharing)",
             names_of<OnOff>()},
            {"audio_device", "--audio-device", "AUDIO_DEVICE", ValueKind::Text, false, "",
             "Playback device whose sound to share: its id, or part of its name (default: the system default, "
             "following it when it changes)"},
            {"hw_encode", "--hw-encode", "HW_ENCODE", ValueKind::Enum, false, "on",
             "With Optimize for video on when sharing starts, encode on the graphics chip (H.264) when this computer "
             "has a hardware encoder and the room shows H.264; otherwise VP8 on the CPU. `off` (for "
             "troubleshooting) keeps VP8. Fixed for the session",
             names_of<OnOff>()},
            {"codec", "--codec", "CODEC", ValueKind::Codec, false, "",
             "Testing: send this video codec and claim no other. `h264` plays a phone against a room (Windows and "
             "macOS: the system's encoder)"},
            {"mobile", "--mobile", "MOBILE", ValueKind::Flag, false, "", "Testing: say this is a phone or tablet"},
        }};
    }();
    return *table;
}

// Example: {"a", "b"} with ", " gives "a, b"; an empty span gives an empty string.
std::string join_names(std::span<const std::string_view> names, std::string_view separator) {
    std::string joined;
    for (std::string_view name : names) {
        if (!joined.empty()) joined += separator;
        joined += name;
    }
    return joined;
}

// The reason a value is refused, or none.
std::optional<std::string> refusal(const Definition& def, const std::string& text) {
    // Returns the message to show, or none to accept; Text and Flag values are never refused, and
    // an Enum value must match a name exactly, case included.
    switch (def.kind) {
        case ValueKind::Text:
        case ValueKind::Flag: return std::nullopt;
        case ValueKind::Enum:
            for (std::string_view name : def.names)
                if (name == text) return std::nullopt;
            return fmt::format("invalid value '{}' (possible values: {})", text, join_names(def.names, ", "));
        case ValueKind::SignedRange: {
            // Parses with the same function read_options later uses, so a value accepted here
            // converts there.
            auto value = parse_i64_in(text, def.min, def.max);
            return value ? std::nullopt : std::optional(value.error());
        }
        case ValueKind::Unsigned: {
            auto value = parse_u64(text);
            return value ? std::nullopt : std::optional(value.error());
        }
        case ValueKind::Float: {
            auto value = parse_f64(text);
            return value ? std::nullopt : std::optional(value.error());
        }
        case ValueKind::Codec: {
            auto value = encode::parse_codec_arg(text);
            return value ? std::nullopt : std::optional(value.error());
        }
    }
    // Reached only for a kind outside the listed ones, which is then accepted.
    return std::nullopt;
}

// Positional arguments go by their id ("server"), the rest by their long name; the same name is
// used to add and to look up an option, so the two must agree.
std::string option_name(const Definition& def) { return std::string(def.long_name.empty() ? def.id : def.long_name); }

// Reading a record from a parsed command ----------------------------------

ArgumentError missing(const Definition& def) {
    return {ArgumentError::Kind::MissingArgument,
            fmt::format("the following required argument was not provided: {}", def.id)};
}

class Reader {
public:
    // Keeps only a reference: the parsed command must outlive the reader.
    explicit Reader(const CLI::App& parsed) : parsed_(parsed) {}

    // The given value, else the default text, else none.
    std::optional<std::string> text(const Definition& def) const {
        // Every definition was added under this same name, so a failed lookup is a broken
        // invariant, not a user error.
        const CLI::Option* option = parsed_.get_option_no_throw(option_name(def));
        if (option == nullptr) base::broken_invariant(fmt::format("argument {} is not defined", def.id));
        // At most one result exists, since every option refuses a second use.
        if (option->count() > 0 && !option->results().empty()) return option->results().front();
        // default_str only sets the text shown in help, so an absent option has no results and its
        // definition's default stands in here.
        if (!def.default_text.empty()) return std::string(def.default_text);
        return std::nullopt;
    }

    bool flag(const Definition& def) const {
        const CLI::Option* option = parsed_.get_option_no_throw(option_name(def));
        if (option == nullptr) base::broken_invariant(fmt::format("argument {} is not defined", def.id));
        // Flags take no value (flag override is disabled), so only presence counts.
        return option->count() > 0;
    }

private:
    const CLI::App& parsed_;
};

// A value the definitions accepted that no longer converts: our own bug.
template <typename T>
T converted(const Definition& def, std::expected<T, std::string> value) {
    if (!value) base::broken_invariant(fmt::format("argument {}: {}", def.id, value.error()));
    return *value;
}

template <typename E>
E enum_value(const Definition& def, const std::string& text) {
    auto value = parse_value_name<E>(text);
    if (!value) base::broken_invariant(fmt::format("argument {}: no variant named {}", def.id, text));
    return *value;
}

}  // namespace

std::string to_string(const ArgumentError& error) { return error.message; }

std::string debug_string(const ArgumentError& error) {
    switch (error.kind) {
        case ArgumentError::Kind::Help: return "Help";
        case ArgumentError::Kind::MissingArgument: return fmt::format("MissingArgument({:?})", error.message);
        case ArgumentError::Kind::Invalid: return fmt::format("Invalid({:?})", error.message);
    }
    return "?";
}

// Help is a normal exit (0); any real argument error gives 2.
int exit_status(const ArgumentError& error) { return error.kind == ArgumentError::Kind::Help ? 0 : 2; }

// A fresh command every time, used both for parsing and for the usage text of read errors.
std::unique_ptr<CLI::App> options_command() {
    auto command = std::make_unique<CLI::App>("", std::string(kCommandName));
    add_option_arguments(*command);
    return command;
}

// Can add the arguments to a command the caller made; the description set at the end replaces any
// it had.
CLI::App& add_option_arguments(CLI::App& command) {
    for (const Definition& def : definitions()) {
        CLI::Option* option = nullptr;
        if (def.kind == ValueKind::Flag) {
            option = command.add_flag(option_name(def));
            option->disable_flag_override();
        } else {
            option = command.add_option(option_name(def));
            option->type_name(std::string(def.value_name));
            // For an Enum the validator's description lists the names as "{a,b}"; other kinds show
            // nothing extra.
            std::string shown = def.kind == ValueKind::Enum ? "{" + join_names(def.names, ",") + "}" : "";
            // The lambda captures def by reference, which stays valid after the loop because it
            // points into the never-freed table; an empty string tells CLI11 the value passes.
            option->check(CLI::Validator(
                [&def](std::string& text) { return refusal(def, text).value_or(std::string()); }, shown));
        }
        // Any argument, flags included, at most once.
        option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        if (def.required) option->required();
        // Only the help shows this; read_options supplies the value itself.
        if (!def.default_text.empty()) option->default_str(std::string(def.default_text));
        if (!def.help.empty()) option->description(std::string(def.help));
    }
    command.description(std::string(kDescription));
    return command;
}

// Two passes: collect every value's text, stopping at the first required or defaulted field
// without one, then convert each field.
std::expected<Options, ArgumentError> read_options(const CLI::App& parsed) {
    const auto& defs = definitions();
    Reader reader(parsed);
    // Every value's text first; the first field that must have one and has
    // none stops the reading.
    std::array<std::optional<std::string>, kFieldCount> texts;
    for (size_t i = 0; i < defs.size(); ++i) {
        const Definition& def = defs[i];
        // Flags keep no text; their slot stays empty and reader.flag reads them later.
        if (def.kind == ValueKind::Flag) continue;
        texts[i] = reader.text(def);
        // Fields with neither a required mark nor a default (name, seconds, audio device, codec)
        // may stay without text.
        if (!texts[i] && (def.required || !def.default_text.empty())) return std::unexpected(missing(def));
    }
    auto def = [&](Field f) -> const Definition& { return defs[static_cast<size_t>(f)]; };
    // Dereferences without a check, so it may only be used on required or defaulted fields, whose
    // text the first pass guarantees.
    auto text = [&](Field f) -> const std::string& { return *texts[static_cast<size_t>(f)]; };
    auto bounded = [&](Field f) { return converted(def(f), parse_i64_in(text(f), def(f).min, def(f).max)); };
    auto optional_text = [&](Field f) { return texts[static_cast<size_t>(f)]; };

    Options options;
    options.server = text(Field::Server);
    options.code = text(Field::Code);
    options.name = optional_text(Field::Name);
    options.source = enum_value<Source>(def(Field::Source), text(Field::Source));
    options.scenario = enum_value<Scenario>(def(Field::Scenario), text(Field::Scenario));
    options.convert = enum_value<Convert>(def(Field::Convert), text(Field::Convert));
    options.display = converted(def(Field::Display), parse_u64(text(Field::Display)));
    // The range check in bounded keeps these casts from changing the value.
    options.fps = static_cast<uint32_t>(bounded(Field::Fps));
    options.bitrate_kbps = static_cast<uint32_t>(bounded(Field::BitrateKbps));
    options.cpu_used = static_cast<int32_t>(bounded(Field::CpuUsed));
    options.drop_pct = converted(def(Field::DropPct), parse_f64(text(Field::DropPct)));
    // With no --seconds, options.seconds keeps the value Options starts with.
    if (auto seconds = optional_text(Field::Seconds))
        options.seconds = converted(def(Field::Seconds), parse_u64(*seconds));
    options.video_mode = enum_value<VideoMode>(def(Field::VideoMode), text(Field::VideoMode));
    options.optimize_video = reader.flag(def(Field::OptimizeVideo));
    options.no_ladder = reader.flag(def(Field::NoLadder));
    options.audio = enum_value<OnOff>(def(Field::Audio), text(Field::Audio));
    options.audio_device = optional_text(Field::AudioDevice);
    options.hw_encode = enum_value<OnOff>(def(Field::HwEncode), text(Field::HwEncode));
    if (auto codec = optional_text(Field::Codec))
        options.codec = converted(def(Field::Codec), encode::parse_codec_arg(*codec));
    options.mobile = reader.flag(def(Field::Mobile));
    return options;
}

// Builds a fresh command just to render its usage line, drops trailing newlines and puts the usage
// after a blank line below the message.
ArgumentError format_options_error(const ArgumentError& error) {
    auto command = options_command();
    std::string usage = CLI::Formatter().make_usage(command.get(), command->get_name());
    while (!usage.empty() && usage.back() == '\n') usage.pop_back();
    return {error.kind, fmt::format("{}\n\n{}", error.message, usage)};
}

std::expected<Options, ArgumentError> parse_options(std::span<const std::string> args) {
    auto command = options_command();
    // CLI11 takes the arguments after the program's name, last first.
    std::vector<std::string> reversed;
    // Skips args[0], the program's name; example: {prog, "--code=x", "--", "host"} becomes
    // {"host", "--", "--code=x"}, and zero or one argument gives an empty list.
    for (size_t i = args.size(); i > 1; --i) reversed.push_back(args[i - 1]);
    try {
        command->parse(std::move(reversed));
    } catch (const CLI::CallForHelp&) {
        return std::unexpected(ArgumentError{ArgumentError::Kind::Help, command->help()});
    } catch (const CLI::RequiredError& e) {
        return std::unexpected(ArgumentError{ArgumentError::Kind::MissingArgument, e.what()});
    } catch (const CLI::ParseError& e) {
        return std::unexpected(ArgumentError{ArgumentError::Kind::Invalid, e.what()});
    }
    auto options = read_options(*command);
    // Only errors from reading get the usage appended; CLI11's own messages pass through as they
    // are.
    if (!options) return std::unexpected(format_options_error(options.error()));
    return options;
}

int report_argument_error(const ArgumentError& error) {
    if (error.kind == ArgumentError::Kind::Help) {
        std::fputs(error.message.c_str(), stdout);
        std::fflush(stdout);
    } else {
        // Errors go to stderr with a pointer to --help; help above goes to stdout and is flushed.
        std::string text = fmt::format("{}\nRun with --help for more information.\n", error.message);
        std::fputs(text.c_str(), stderr);
    }
    return exit_status(error);
}

}  // namespace client
