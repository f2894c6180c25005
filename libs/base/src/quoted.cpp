/*
 * Wraps text in double quotes, escapes quotes and backslashes with a backslash and writes each
 * line feed as \n; every other byte passes through unchanged.
 */
#include "base/quoted.h"

namespace base {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace base
