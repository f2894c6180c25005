/*
 * Builds compact JSON text in one growing string from a series of begin, key and value calls. A
 * stack holds one flag per open object or array, recording whether that container already has an
 * item, and before_value uses it to place commas. A flag set by key stops the comma for the value
 * that follows. Callers must pair each begin with its end and follow each key with one value.
 */
#include "protocol/json_writer.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "utf8.h"

namespace protocol {

JsonWriter::JsonWriter(size_t capacity) { out_.reserve(capacity); }

// Example: begin_object, key a, a number, then key b writes {"a":1,"b": and the comma before "b"
// comes from the flag the first value set. At top level the stack is empty, so values written one
// after another get no comma.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (container_has_items_.empty()) return;
    if (container_has_items_.back()) out_ += ',';
    container_has_items_.back() = true;
}

void JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    container_has_items_.push_back(false);
}

void JsonWriter::end_object() {
    out_ += '}';
    container_has_items_.pop_back();
}

void JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    container_has_items_.push_back(false);
}

void JsonWriter::end_array() {
    out_ += ']';
    container_has_items_.pop_back();
}

void JsonWriter::key(std::string_view name) {
    before_value();
    append_json_string(out_, name);
    out_ += ':';
    after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
    before_value();
    append_json_string(out_, text);
}

void JsonWriter::unsigned_number(uint64_t value) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", value);
}

void JsonWriter::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    size_t pos = 0;
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        // A byte of 0x80 or above starts a UTF-8 sequence, copied whole when utf8::next accepts
        // it; otherwise U+FFFD is written in its place.
        if (c >= 0x80) {
            const size_t start = pos;
            if (utf8::next(text, pos)) {
                out.append(text.substr(start, pos - start));
            } else {
                base::append_utf8(out, U'\uFFFD');
            }
            continue;
        }
        ++pos;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

}  // namespace protocol
