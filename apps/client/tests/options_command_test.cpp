// The session's argument definitions: defaults, every value, bounds, repeats,
// errors and the help listing.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "client/options_command.h"
#include "client/options_from_request.h"

namespace client {

// Lets gtest print an ArgumentError through debug_string when an assertion on one fails, as the
// comparisons of whole errors further down do. It is declared in namespace client, beside the
// error type, where gtest's printer looks it up by argument-dependent lookup.
void PrintTo(const ArgumentError& error, std::ostream* out) { *out << debug_string(error); }

namespace {

using base::VideoCodec;
using Args = std::vector<std::string>;

Args with_room(Args extra) {
    // The vector starts with the program name, then the room as the positional server, then the
    // required code. "123 456" stays one element, so its space never splits it. Extras go after
    // these, so an extra --code or a second positional is always a repeat.
    Args args{"lumaspire", "room.local", "--code", "123 456"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// What the definitions give a vector with only the room and the code.
Options defaults() {
    // Holds what parsing with_room({}) must give: server and code as with_room sets them, every
    // other field at its default, and the optionals empty. Each case below copies it and changes
    // only the fields it expects to move.
    Options o;
    o.server = "room.local";
    o.code = "123 456";
    o.name = std::nullopt;
    o.source = Source::Native;
    o.scenario = Scenario::Scroll;
    o.convert = Convert::Gpu;
    o.display = 0;
    o.fps = 15;
    o.bitrate_kbps = 3000;
    o.cpu_used = 8;
    o.drop_pct = 0.0;
    o.seconds = std::nullopt;
    o.video_mode = VideoMode::Off;
    o.optimize_video = false;
    o.no_ladder = false;
    o.audio = OnOff::On;
    o.audio_device = std::nullopt;
    o.hw_encode = OnOff::On;
    o.codec = std::nullopt;
    o.mobile = false;
    return o;
}

TEST(OptionsCommand, RoomAndCodeAloneGiveEveryDefault) {
    auto options = parse_options(with_room({}));
    ASSERT_TRUE(options) << debug_string(options.error());
    EXPECT_EQ(*options, defaults());
}

// expect edits a copy of defaults(), so a case names only its own fields, and the comparison of
// the whole struct also proves that no other field moved.
struct ValueCase {
    Args extra;
    std::function<void(Options&)> expect;
};

TEST(OptionsCommand, EveryValueReachesItsField) {
    // Covers every enumeration value, the type limits of each number, a leading plus sign, the
    // --fps=30 form and the bare flags. --codec accepts "H264" in upper case, while the
    // enumerations below reject "ON" and "A". "+1e1" shows that --drop-pct reads exponent notation
    // and gives 10.0.
    const std::vector<ValueCase> cases = {
        {{"--name", "Front desk"}, [](Options& o) { o.name = "Front desk"; }},
        {{"--source", "native"}, [](Options& o) { o.source = Source::Native; }},
        {{"--source", "synthetic"}, [](Options& o) { o.source = Source::Synthetic; }},
        {{"--scenario", "static"}, [](Options& o) { o.scenario = Scenario::Static; }},
        {{"--scenario", "scroll"}, [](Options& o) { o.scenario = Scenario::Scroll; }},
        {{"--scenario", "typing"}, [](Options& o) { o.scenario = Scenario::Typing; }},
        {{"--scenario", "video"}, [](Options& o) { o.scenario = Scenario::Video; }},
        {{"--scenario", "mixed"}, [](Options& o) { o.scenario = Scenario::Mixed; }},
        {{"--convert", "gpu"}, [](Options& o) { o.convert = Convert::Gpu; }},
        {{"--convert", "cpu"}, [](Options& o) { o.convert = Convert::Cpu; }},
        {{"--display", "18446744073709551615"}, [](Options& o) { o.display = UINT64_MAX; }},
        {{"--display", "+3"}, [](Options& o) { o.display = 3; }},
        {{"--fps", "0"}, [](Options& o) { o.fps = 0; }},
        {{"--fps", "4294967295"}, [](Options& o) { o.fps = UINT32_MAX; }},
        {{"--fps=30"}, [](Options& o) { o.fps = 30; }},
        {{"--bitrate-kbps", "4294967295"}, [](Options& o) { o.bitrate_kbps = UINT32_MAX; }},
        {{"--cpu-used", "-2147483648"}, [](Options& o) { o.cpu_used = INT32_MIN; }},
        {{"--cpu-used", "2147483647"}, [](Options& o) { o.cpu_used = INT32_MAX; }},
        {{"--drop-pct", "12.5"}, [](Options& o) { o.drop_pct = 12.5; }},
        {{"--drop-pct", "+1e1"}, [](Options& o) { o.drop_pct = 10.0; }},
        {{"--seconds", "0"}, [](Options& o) { o.seconds = 0; }},
        {{"--seconds", "18446744073709551615"}, [](Options& o) { o.seconds = UINT64_MAX; }},
        {{"--video-mode", "off"}, [](Options& o) { o.video_mode = VideoMode::Off; }},
        {{"--video-mode", "a"}, [](Options& o) { o.video_mode = VideoMode::A; }},
        {{"--video-mode", "b"}, [](Options& o) { o.video_mode = VideoMode::B; }},
        {{"--optimize-video"}, [](Options& o) { o.optimize_video = true; }},
        {{"--no-ladder"}, [](Options& o) { o.no_ladder = true; }},
        {{"--audio", "on"}, [](Options& o) { o.audio = OnOff::On; }},
        {{"--audio", "off"}, [](Options& o) { o.audio = OnOff::Off; }},
        {{"--audio-device", "alsa_output.pci.analog-stereo"},
         [](Options& o) { o.audio_device = "alsa_output.pci.analog-stereo"; }},
        {{"--hw-encode", "on"}, [](Options& o) { o.hw_encode = OnOff::On; }},
        {{"--hw-encode", "off"}, [](Options& o) { o.hw_encode = OnOff::Off; }},
        {{"--codec", "H264"}, [](Options& o) { o.codec = VideoCodec::H264; }},
        {{"--codec", "vp8"}, [](Options& o) { o.codec = VideoCodec::Vp8; }},
        {{"--mobile"}, [](Options& o) { o.mobile = true; }},
    };
    for (const auto& c : cases) {
        // Labels a failure with that case's extra arguments joined by spaces, for example "--fps
        // 0", because every case runs in one test.
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.extra, " ")));
        auto options = parse_options(with_room(c.extra));
        // Stops the whole test at the first vector that is refused, printing its error, instead of
        // dereferencing a missing value.
        ASSERT_TRUE(options) << debug_string(options.error());
        Options expected = defaults();
        c.expect(expected);
        EXPECT_EQ(*options, expected);
    }
}

struct ErrorCase {
    Args args;
    ArgumentError::Kind kind;
    std::string reason;  // part of the message
};

TEST(OptionsCommand, RefusedVectorsAreArgumentErrors) {
    using K = ArgumentError::Kind;
    // Bounded integers are read as signed 64-bit first and checked against their range after.
    // 4294967296 fits in 64 bits, so it fails the 0..=4294967295 check. 9223372036854775808, one
    // past the signed 64-bit maximum, fails the read itself with "too large". --display and
    // --seconds take no sign, so "-1" there is an invalid digit.
    const std::vector<ErrorCase> cases = {
        // enumeration values match exactly, case included, and name every choice in order
        {with_room({"--audio", "ON"}), K::Invalid, "invalid value 'ON' (possible values: on, off)"},
        {with_room({"--video-mode", "A"}), K::Invalid, "invalid value 'A' (possible values: off, a, b)"},
        {with_room({"--scenario", "Scroll"}), K::Invalid, "(possible values: static, scroll, typing, video, mixed)"},
        {with_room({"--source", "screen"}), K::Invalid, "(possible values: native, synthetic)"},
        {with_room({"--convert", ""}), K::Invalid, "(possible values: gpu, cpu)"},
        {with_room({"--hw-encode", "yes"}), K::Invalid, "(possible values: on, off)"},
        // bounded integers: signed 64-bit, then the range
        {with_room({"--fps", "4294967296"}), K::Invalid, "4294967296 is not in 0..=4294967295"},
        {with_room({"--fps", "-1"}), K::Invalid, "-1 is not in 0..=4294967295"},
        {with_room({"--bitrate-kbps", "4294967296"}), K::Invalid, "4294967296 is not in 0..=4294967295"},
        {with_room({"--cpu-used", "2147483648"}), K::Invalid, "2147483648 is not in -2147483648..=2147483647"},
        {with_room({"--cpu-used", "-2147483649"}), K::Invalid, "-2147483649 is not in -2147483648..=2147483647"},
        {with_room({"--fps", "9223372036854775808"}), K::Invalid, "number too large to fit in target type"},
        {with_room({"--fps", "0x10"}), K::Invalid, "invalid digit found in string"},
        {with_room({"--fps", " 15"}), K::Invalid, "invalid digit found in string"},
        {with_room({"--fps", ""}), K::Invalid, "cannot parse integer from empty string"},
        // the other numbers: their conversion's own reason
        {with_room({"--display", "-1"}), K::Invalid, "invalid digit found in string"},
        {with_room({"--display", "18446744073709551616"}), K::Invalid, "number too large to fit in target type"},
        {with_room({"--seconds", "1.5"}), K::Invalid, "invalid digit found in string"},
        {with_room({"--drop-pct", "five"}), K::Invalid, "invalid float literal"},
        {with_room({"--drop-pct", "0x10"}), K::Invalid, "invalid float literal"},
        {with_room({"--codec", "av1"}), K::Invalid, "unknown video codec av1 (known: vp8, h264)"},
        // each argument at most once, flags included; a flag cannot be set false
        {with_room({"--fps", "1", "--fps", "2"}), K::Invalid, "--fps"},
        {with_room({"--code", "1"}), K::Invalid, "--code"},
        {with_room({"--mobile", "--mobile"}), K::Invalid, "--mobile"},
        {with_room({"--no-ladder=false"}), K::Invalid, "no-ladder"},
        {with_room({"other.room"}), K::Invalid, "other.room"},
        // no short names, no aliases, no version option
        {with_room({"-x"}), K::Invalid, "-x"},
        {with_room({"--version"}), K::Invalid, "--version"},
        {with_room({"--bitrate", "5"}), K::Invalid, "--bitrate"},
        // the two required arguments
        {{"lumaspire", "room.local"}, K::MissingArgument, "--code"},
        {{"lumaspire", "--code", "1"}, K::MissingArgument, "server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        // Each vector is complete in its case, so the two missing-argument cases can leave out the
        // room or the code.
        auto options = parse_options(c.args);
        ASSERT_FALSE(options);
        EXPECT_EQ(options.error().kind, c.kind);
        // The reason only has to appear somewhere in the message, so a case can check just the
        // list of choices or just the argument's name.
        EXPECT_NE(options.error().message.find(c.reason), std::string::npos) << options.error().message;
        // Every refusal maps to exit status 2, whether it is Invalid or MissingArgument.
        EXPECT_EQ(exit_status(options.error()), 2);
    }
}

TEST(OptionsCommand, HelpListsEveryArgumentWithItsDefaultsChoicesAndTexts) {
    // --help with no room and no code still ends parsing. It comes back as an error of kind Help
    // whose message is the full listing and whose exit status is 0.
    auto help = parse_options(Args{"lumaspire", "--help"});
    ASSERT_FALSE(help);
    ASSERT_EQ(help.error().kind, ArgumentError::Kind::Help);
    EXPECT_EQ(exit_status(help.error()), 0);
    const std::string& listing = help.error().message;
    // -h asks for the same listing, even with the rest of the vector missing.
    auto short_help = parse_options(Args{"lumaspire", "-h"});
    ASSERT_FALSE(short_help);
    // Both the kind and the message must be equal; on a mismatch the PrintTo above prints both
    // errors.
    EXPECT_EQ(short_help.error(), help.error());

    // Each fragment must appear somewhere in the listing. An argument that takes a value shows
    // NAME:{choices}=default, for example "--source SOURCE:{native,synthetic}=native".
    for (const char* expected : {
             "Lumaspire client: share this screen with a room",
             "The room: host name or IP, with :port if not 47800",
             "--code CODE REQUIRED",
             "The code on the room's screen (spaces allowed)",
             "Name shown in the room. Default: this computer's name",
             "--source SOURCE:{native,synthetic}=native",
             "What to share: this machine's screen, or a synthetic test pattern",
             "--scenario SCENARIO:{static,scroll,typing,video,mixed}=scroll",
             "Synthetic content (with `--source synthetic`)",
             "--convert CONVERT:{gpu,cpu}=gpu",
             "Convert on the GPU (Windows) or the CPU",
             "--display DISPLAY=0",
             "Display to share (0 = primary). On Wayland the system's dialog asks instead",
             "--cpu-used CPU_USED=8",
             "Encoder speed, in the codec's own scale (higher is faster)",
             "--drop-pct DROP_PCT=0",
             "Drop this percentage of outgoing media packets (testing)",
             "Stop after this many seconds (default: until `q`)",
             "--video-mode VIDEO_MODE:{off,a,b}=off",
             "What to do when video plays: `off` only logs it; `a` switches the whole stream to video settings "
             "(smoother motion, softer text); `b` sends the video on a second track and keeps the rest sharp (needs "
             "a room that shows two tracks; otherwise `a`)",
             "Optimize for video from the start: the whole stream at video settings (up to 60 fps, 720p, "
             "motion-tuned, a bigger CPU budget) whether or not video is detected. Smoother motion, softer text. "
             "`v` toggles it while sharing",
             "Don't step video down when the CPU budget is exceeded (for measuring)",
             "--audio AUDIO:{on,off}=on",
             "Share this computer's sound (on at the start of every session; `a` toggles it while sharing)",
             "Playback device whose sound to share: its id, or part of its name (default: the system default, "
             "following it when it changes)",
             "--hw-encode HW_ENCODE:{on,off}=on",
             "With Optimize for video on when sharing starts, encode on the graphics chip (H.264) when this "
             "computer has a hardware encoder and the room shows H.264; otherwise VP8 on the CPU. `off` (for "
             "troubleshooting) keeps VP8. Fixed for the session",
             "Testing: send this video codec and claim no other. `h264` plays a phone against a room (Windows and "
             "macOS: the system's encoder)",
             "Testing: say this is a phone or tablet",
         })
        EXPECT_NE(listing.find(expected), std::string::npos) << expected << "\n" << listing;

    // fps and bitrate: value name and default only.
    for (const char* bare : {"--fps FPS=15", "--bitrate-kbps BITRATE_KBPS=3000"}) {
        // Finds the entry, for example "--fps FPS=15" (12 characters). From its end up to the next
        // newline only spaces may follow, so a help text on that line fails the check. If no
        // newline follows, npos makes substr run to the end of the listing.
        auto at = listing.find(bare);
        ASSERT_NE(at, std::string::npos) << bare << "\n" << listing;
        auto line_end = listing.find('\n', at);
        std::string rest = listing.substr(at + std::string(bare).size(), line_end - at - std::string(bare).size());
        EXPECT_EQ(rest.find_first_not_of(' '), std::string::npos) << "a description after " << bare;
    }
}

TEST(OptionsCommand, ReadingStopsAtTheFirstFieldWithoutAValue) {
    // A command that parsed nothing: the room is the first field to miss.
    auto command = options_command();
    // options_command() gives a command that has parsed nothing. read_options goes through the
    // fields in order and reports the first one without a value, which is the positional server.
    auto options = read_options(*command);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), (ArgumentError{ArgumentError::Kind::MissingArgument,
                                              "the following required argument was not provided: server"}));
    // format_options_error keeps the kind and adds a blank line and the usage line after the
    // message.
    ArgumentError formatted = format_options_error(options.error());
    EXPECT_EQ(formatted.kind, ArgumentError::Kind::MissingArgument);
    EXPECT_EQ(formatted.message,
              "the following required argument was not provided: server\n\n"
              "Usage: lumaspire-client [OPTIONS] server");
}

TEST(OptionsCommand, CommandLineEntryWritesHelpToStdoutAndErrorsToStderr) {
    auto help = parse_options(Args{"lumaspire", "--help"});
    ASSERT_FALSE(help);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Help goes to stdout with its message unchanged, writes nothing to stderr and returns status
    // 0.
    EXPECT_EQ(report_argument_error(help.error()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), help.error().message);

    auto wrong = parse_options(with_room({"--audio", "ON"}));
    ASSERT_FALSE(wrong);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Any other error goes to stderr with a pointer to --help added after it, writes nothing to
    // stdout and returns status 2.
    EXPECT_EQ(report_argument_error(wrong.error()), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              wrong.error().message + "\nRun with --help for more information.\n");
}

// The window's path: neither text can be read as an option, and nothing
// ends the process.
TEST(OptionsFromRequest, RoomAndCodeAreTakenAsTheyAre) {
    struct Case {
        std::string room, code;
    };
    // Rooms and codes shaped like options ("--help", "-h", "--", "--fps=3"), text with spaces or a
    // leading equals sign, and empty strings are all accepted and copied unchanged.
    const std::vector<Case> cases = {
        {"room.local", "123 456"}, {"--help", "1"},      {"-h", "1"},          {"-x", "1"},
        {"--mobile", "1"},         {"--version", "1"},   {"-", "1"},           {"--", "1"},
        {"room.local", "-12 34"},  {"room.local", "--help"}, {"room.local", "--fps=3"}, {"meeting room 4", " 1 2 "},
        {"[::1]:47801", "=1"},     {"", "1"},            {"room.local", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("room {:?} code {:?}", c.room, c.code));
        // The error type here prints with <<. Apart from server and code, the result must equal
        // the command line's defaults exactly.
        auto options = options_from_request(c.room, c.code);
        ASSERT_TRUE(options) << options.error();
        Options expected = defaults();
        expected.server = c.room;
        expected.code = c.code;
        EXPECT_EQ(*options, expected);
    }
}

}  // namespace
}  // namespace client
