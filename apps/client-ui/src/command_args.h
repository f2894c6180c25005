#pragma once
// Taking a command's arguments out of its JSON object, with the framework's
// failure texts: one naming the command and a missing key, one naming the key
// and the command with the reader's description of a wrong type.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.h"

namespace client_ui {

class CommandArgs {
public:
    CommandArgs(std::string_view command, std::string_view args_json);

    [[nodiscard]] std::expected<std::string, std::string> string(std::string_view key) const;
    [[nodiscard]] std::expected<bool, std::string> boolean(std::string_view key) const;
    [[nodiscard]] std::expected<uint64_t, std::string> unsigned_integer(std::string_view key) const;
    // Missing or null: none.
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_string(std::string_view key) const;

private:
    const protocol::JsonValue* find(std::string_view key) const;
    std::string missing(std::string_view key) const;
    std::string invalid(std::string_view key, const protocol::JsonValue& value, std::string_view wanted) const;

    std::string command_;
    protocol::JsonValue args_;
};

}  // namespace client_ui
