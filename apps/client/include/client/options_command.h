#pragma once
// The session's argument definitions: the command "lumaspire-client" with
// its twenty arguments, the step that reads parsed values into an Options
// record, and the command-line entry (help -> status 0 on standard output,
// any other argument error -> status 2 on standard error). The definitions
// are the only place where the defaults live.
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "client/options.h"

namespace CLI {
class App;
}

namespace client {

// What parsing an argument vector can end in besides a record.
struct ArgumentError {
    enum class Kind {
        Help,             // the help option: message is the help listing
        MissingArgument,  // a required argument was not given
        Invalid,          // any other argument error
    };
    Kind kind = Kind::Invalid;
    std::string message;  // the parser's text

    friend bool operator==(const ArgumentError&, const ArgumentError&) = default;
};

std::string to_string(const ArgumentError& error);
// Help, MissingArgument("..."), Invalid("...").
std::string debug_string(const ArgumentError& error);
// 0 after help, 2 after any other argument error.
int exit_status(const ArgumentError& error);

// A fresh command: the parser's own help option, no version option, the
// twenty arguments.
std::unique_ptr<CLI::App> options_command();

// Adds the twenty argument definitions, in declaration order, and the
// command's description.
CLI::App& add_option_arguments(CLI::App& command);

// Reads a parsed command's values (a given value or the default text) into a
// record, in declaration order. A required argument without a value fails
// with "the following required argument was not provided: {id}".
[[nodiscard]] std::expected<Options, ArgumentError> read_options(const CLI::App& parsed);

// A read_options error rendered against a fresh command, with its usage line.
ArgumentError format_options_error(const ArgumentError& error);

// Parses an argument vector (the program's name first) with a fresh command
// and reads it. Never exits and prints nothing.
[[nodiscard]] std::expected<Options, ArgumentError> parse_options(std::span<const std::string> args);

// For a program's command line: writes the help listing to standard output
// or the error to standard error, and returns the status to exit with.
int report_argument_error(const ArgumentError& error);

}  // namespace client
