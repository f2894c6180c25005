#include "client/options_from_request.h"

#include <vector>

#include "client/options_command.h"

namespace client {

std::expected<Options, std::string> options_from_request(std::string_view room, std::string_view code) {
    std::vector<std::string> args{"lumaspire"};
    // The parser reads an empty "--code=" as "value follows", which would
    // take the "--" for the code: an empty code goes as its own element.
    if (code.empty()) {
        args.emplace_back("--code");
        args.emplace_back();
    } else {
        args.push_back("--code=" + std::string(code));
    }
    args.emplace_back("--");
    args.emplace_back(room);
    auto options = parse_options(args);
    if (!options) return std::unexpected(to_string(options.error()));
    return *options;
}

}  // namespace client
