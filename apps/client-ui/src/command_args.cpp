/*
 * Reads a command's named arguments out of its JSON text. The constructor keeps the parsed value
 * only when it is an object, so unparsable text or any other value makes every key read as
 * missing. Each typed getter looks its key up with find and returns either the value or one of two
 * failure texts: missing names the command and the key, and invalid adds found's description of
 * the wrong value.
 */
#include "command_args.h"

#include <fmt/format.h>

namespace client_ui {
namespace {

using Kind = protocol::JsonValue::Kind;

// How the reader describes what it found.
std::string found(const protocol::JsonValue& value) {
    // Each kind is described in the reader's wording. For example, the string x becomes string
    // "x", quoted as is and not escaped.
    switch (value.kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return fmt::format("boolean `{}`", value.boolean);
        case Kind::Signed: return fmt::format("integer `{}`", value.signed_value);
        case Kind::Unsigned: return fmt::format("integer `{}`", value.unsigned_value);
        case Kind::BigInteger: return fmt::format("integer `{}`", value.text);
        case Kind::Float: return fmt::format("floating point `{}`", value.text);
        case Kind::String: return fmt::format("string \"{}\"", value.text);
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
    }
    // Reached only for a kind outside the listed enumerators.
    return "value";
}

}  // namespace

CommandArgs::CommandArgs(std::string_view command, std::string_view args_json) : command_(command) {
    auto parsed = protocol::parse_json(args_json);
    // Anything but an object has no keys.
    if (parsed && parsed->is_object()) args_ = std::move(*parsed);
}

const protocol::JsonValue* CommandArgs::find(std::string_view key) const {
    // A linear scan where the first match wins, so a key given twice yields its first value.
    for (const auto& member : args_.members)
        if (member.name == key) return &member.value;
    return nullptr;
}

std::string CommandArgs::missing(std::string_view key) const {
    return fmt::format("command {} missing required key {}", command_, key);
}

std::string CommandArgs::invalid(std::string_view key, const protocol::JsonValue& value,
                                 std::string_view wanted) const {
    // An integer of the wrong sign or size is a wrong value, not a wrong type.
    const bool wrong_value = wanted == "u64" && (value.kind == Kind::Signed || value.kind == Kind::BigInteger);
    return fmt::format("invalid args `{}` for command `{}`: invalid {}: {}, expected {}", key, command_,
                       wrong_value ? "value" : "type", found(value), wanted);
}

std::expected<std::string, std::string> CommandArgs::string(std::string_view key) const {
    const auto* value = find(key);
    if (value == nullptr) return std::unexpected(missing(key));
    if (!value->is_string()) return std::unexpected(invalid(key, *value, "a string"));
    return value->text;
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
    const auto* value = find(key);
    if (value == nullptr) return std::unexpected(missing(key));
    if (value->kind != Kind::Bool) return std::unexpected(invalid(key, *value, "a boolean"));
    return value->boolean;
}

std::expected<uint64_t, std::string> CommandArgs::unsigned_integer(std::string_view key) const {
    const auto* value = find(key);
    if (value == nullptr) return std::unexpected(missing(key));
    // -0 parses as a Signed zero and is accepted as 0 rather than failing as a negative number.
    if (value->kind == Kind::Signed && value->signed_value == 0) return 0;  // "-0"
    // A Float such as 1.0 fails here as a wrong type.
    if (value->kind != Kind::Unsigned) return std::unexpected(invalid(key, *value, "u64"));
    return value->unsigned_value;
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_string(std::string_view key) const {
    const auto* value = find(key);
    // A null counts as absent; only a present value that is neither null nor a string fails.
    if (value == nullptr || value->is_null()) return std::optional<std::string>{};
    if (!value->is_string()) return std::unexpected(invalid(key, *value, "a string"));
    return std::optional<std::string>(value->text);
}

}  // namespace client_ui
