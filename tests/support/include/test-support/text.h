#pragma once
// Reading what real peers wrote.
#include <filesystem>
#include <map>
#include <string>

namespace test_support {

std::string read_text(const std::filesystem::path& path);

// "key=value" lines into a map.
std::map<std::string, std::string> parse_lines(const std::string& text);

// A string member of a one-line JSON object, its escapes undone; empty when
// missing.
std::string json_string_field(const std::string& json, const std::string& key);

// A whole-number member, "key" or "object.key"; -1 when missing.
long json_number(const std::string& json, const std::string& path);

}  // namespace test_support
