#pragma once
// Reading what real peers wrote.
#include <filesystem>
#include <map>
#include <string>

namespace test_support {

std::string read_text(const std::filesystem::path& path);

// "key=value" lines into a map.
std::map<std::string, std::string> parse_lines(const std::string& text);

}  // namespace test_support
