// The JSON reader: nlohmann-json's SAX parser in strict mode feeding our own
// tree. Its DOM would drop duplicate members, which the message reader must
// see to refuse a repeated field.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>

#include <string>
#include <vector>

#include "protocol/json.h"

namespace protocol {
namespace {

class TreeBuilder {
public:
    using json = nlohmann::json;

    bool null() { return put(JsonValue{}); }
    bool boolean(bool value) {
        JsonValue v;
        v.kind = JsonValue::Kind::Bool;
        v.boolean = value;
        return put(std::move(v));
    }
    // The parser reports non-negative integers as unsigned, the others here.
    bool number_integer(json::number_integer_t value) {
        JsonValue v;
        v.kind = JsonValue::Kind::Signed;
        v.signed_value = value;
        return put(std::move(v));
    }
    bool number_unsigned(json::number_unsigned_t value) {
        JsonValue v;
        v.kind = JsonValue::Kind::Unsigned;
        v.unsigned_value = value;
        return put(std::move(v));
    }
    // Also called for an integer too large for 64 bits: its text has no
    // fraction and no exponent, and it stays an integer for us.
    bool number_float(json::number_float_t value, const json::string_t& written) {
        JsonValue v;
        v.kind = written.find_first_of(".eE") == std::string::npos ? JsonValue::Kind::BigInteger
                                                                    : JsonValue::Kind::Float;
        v.float_value = value;
        v.text = written;
        return put(std::move(v));
    }
    bool string(json::string_t& value) {
        JsonValue v;
        v.kind = JsonValue::Kind::String;
        v.text = std::move(value);
        return put(std::move(v));
    }
    bool binary(json::binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(JsonValue::Kind::Object); }
    bool key(json::string_t& name) {
        pending_key_ = std::move(name);
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(JsonValue::Kind::Array); }
    bool end_array() {
        open_.pop_back();
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
        if (error_.empty()) {
            error_ = tidy_parser_text(error.what());
            error_position_ = position;
        }
        return false;
    }

    JsonValue take_root() { return std::move(root_); }
    const std::string& error() const { return error_; }
    // The parser's byte count when it stopped; none for our own refusals.
    std::optional<size_t> error_position() const { return error_position_; }

private:
    bool fail(std::string text) {
        if (error_.empty()) error_ = std::move(text);
        return false;
    }

    bool open(JsonValue::Kind kind) {
        if (open_.size() >= static_cast<size_t>(MAX_JSON_DEPTH)) return fail("recursion limit exceeded");
        JsonValue v;
        v.kind = kind;
        JsonValue* placed = place(std::move(v));
        open_.push_back(placed);
        return true;
    }

    bool put(JsonValue value) {
        place(std::move(value));
        return true;
    }

    // Only the innermost open container ever grows, so the pointers kept
    // for its ancestors stay valid.
    JsonValue* place(JsonValue value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        JsonValue& parent = *open_.back();
        if (parent.kind == JsonValue::Kind::Array) {
            parent.elements.push_back(std::move(value));
            return &parent.elements.back();
        }
        parent.members.push_back(JsonMember{std::move(pending_key_), std::move(value)});
        pending_key_.clear();
        return &parent.members.back().value;
    }

    // "[json.exception.parse_error.101] parse error at line 1, column 5:
    // syntax error while parsing value - invalid literal; last read: '...';
    // expected end of input" -> the position and the fault, without the
    // echo of the input.
    static std::string tidy_parser_text(std::string text) {
        if (text.starts_with("[json.exception.")) {
            const auto end = text.find("] ");
            if (end != std::string::npos) text.erase(0, end + 2);
        }
        const auto echo = text.find("; last read: '");
        if (echo != std::string::npos) {
            const auto expected = text.rfind("'; expected ");
            if (expected != std::string::npos && expected >= echo) {
                text.erase(echo, expected + 1 - echo);
            } else {
                text.erase(echo);
            }
        }
        if (text.ends_with("; expected end of input")) {
            const auto colon = text.find(": syntax error");
            std::string position = text.substr(0, colon);
            if (position.starts_with("parse error ")) position.erase(0, 12);
            return "trailing characters " + position;
        }
        return text;
    }

    JsonValue root_;
    std::vector<JsonValue*> open_;
    std::string pending_key_;
    std::string error_;
    std::optional<size_t> error_position_;
};

std::string position_of(std::string_view text, size_t offset) {
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return fmt::format("at line {}, column {}", line, column);
}

}  // namespace

std::expected<JsonValue, std::string> parse_json(std::string_view text) {
    // A byte order mark is not JSON text (RFC 8259, section 8.1); the parser
    // would skip it.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("byte order mark before the value"));
    // The parser takes a NUL byte for the end of the input. A raw NUL is never
    // valid JSON, so parse up to the first one and refuse it where it stands.
    const size_t nul = text.find('\0');
    const std::string_view parsed = text.substr(0, nul);
    TreeBuilder builder;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(parsed.begin(), parsed.end(), &builder, nlohmann::json::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (ok && nul != std::string_view::npos) {
        return std::unexpected("trailing characters " + position_of(text, nul));
    }
    if (!ok) {
        const std::optional<size_t> stopped = builder.error_position();
        if (nul != std::string_view::npos && stopped && *stopped >= parsed.size()) {
            return std::unexpected("invalid NUL byte " + position_of(text, nul));
        }
        std::string error = builder.error();
        if (error.empty()) error = "malformed JSON";
        return std::unexpected(std::move(error));
    }
    return builder.take_root();
}

}  // namespace protocol
