/*
 * Small test helpers: a whole file as a string, key=value lines as a map, and a string or number
 * field found in JSON text by plain searching rather than parsing.
 */
#include "test-support/text.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace test_support {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> parse_lines(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        // The key ends at the first '=', so "a=b=c" gives a → "b=c"; a repeated key keeps its last
        // value and lines without '=' are skipped.
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::string json_string_field(const std::string& json, const std::string& key) {
    // {"answer": "..."}: the answer with its JSON escapes undone.
    auto at = json.find("\"" + key + "\"");
    if (at == std::string::npos) return {};
    at = json.find('"', json.find(':', at) + 1);
    std::string value;
    for (size_t i = at + 1; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] != '\\') {
            value += json[i];
            continue;
        }
        char e = json[++i];
        value += e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : e;
    }
    return value;
}

// A missing object or key gives -1; for "video.frames" the key is searched for only after the
// first "video".
long json_number(const std::string& json, const std::string& path) {
    // "video.frames": the key after the object's key.
    size_t from = 0;
    std::string key = path;
    if (auto dot = path.find('.'); dot != std::string::npos) {
        from = json.find("\"" + path.substr(0, dot) + "\"");
        if (from == std::string::npos) return -1;
        key = path.substr(dot + 1);
    }
    auto at = json.find("\"" + key + "\"", from);
    if (at == std::string::npos) return -1;
    return std::strtol(json.c_str() + json.find(':', at) + 1, nullptr, 10);
}

}  // namespace test_support
