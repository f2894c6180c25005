#pragma once
// A JSON value tree that keeps what a control message reader needs to see:
// object members in order with duplicates, integers apart from numbers with a
// fraction or exponent, and the number's text as written.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

// Arrays and objects nest at most this deep, the outermost counting as one.
inline constexpr int MAX_JSON_DEPTH = 127;

struct JsonMember;

struct JsonValue {
    enum class Kind {
        Null,
        Bool,
        Signed,      // an integer below zero (or "-0")
        Unsigned,    // an integer from 0 to 2^64-1
        BigInteger,  // an integer outside the 64-bit ranges; only its text is kept
        Float,       // a number with a fraction or an exponent
        String,
        Array,
        Object,
    };

    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t signed_value = 0;
    uint64_t unsigned_value = 0;
    double float_value = 0;
    // String: its decoded UTF-8 text; BigInteger and Float: the number as written.
    std::string text;
    std::vector<JsonValue> elements;
    std::vector<JsonMember> members;

    bool is_null() const { return kind == Kind::Null; }
    bool is_string() const { return kind == Kind::String; }
    bool is_array() const { return kind == Kind::Array; }
    bool is_object() const { return kind == Kind::Object; }
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

// Reads one whole JSON text (RFC 8259, UTF-8, no byte order mark): only
// space, tab, line feed and carriage return may follow the value. The error
// is a text naming the fault and, where the parser knows it, its position.
std::expected<JsonValue, std::string> parse_json(std::string_view text);

}  // namespace protocol
