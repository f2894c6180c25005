#pragma once
// A compact JSON writer: no white space anywhere, members and elements
// separated by commas. The caller opens and closes containers in order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

class JsonWriter {
public:
    explicit JsonWriter(size_t capacity = 128);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // A member's name; the next value written is its value.
    void key(std::string_view name);

    void string(std::string_view text);
    void unsigned_number(uint64_t value);
    void boolean(bool value);
    void null();

    const std::string& text() const { return out_; }
    std::string take() && { return std::move(out_); }

private:
    void before_value();

    std::string out_;
    std::vector<bool> container_has_items_;
    bool after_key_ = false;
};

// Appends text as a JSON string: the quotation mark and the backslash
// escaped, \b \t \n \f \r for those controls, \u00XX for the other controls
// below U+0020, everything else (the solidus, U+007F, non-ASCII) as its UTF-8
// bytes. A byte sequence that is not UTF-8 is written as U+FFFD so that the
// text stays valid JSON.
void append_json_string(std::string& out, std::string_view text);

}  // namespace protocol
