#pragma once
// Why a frame body could not be read as a message: one text, from the JSON
// parser or from the message reader.
#include <string>

#include "base/error_format.h"

namespace protocol {

struct DecodeError {
    std::string text;
    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

inline std::string to_string(const DecodeError& error) { return error.text; }
std::string debug_string(const DecodeError& error);

}  // namespace protocol

LUMASPIRE_FORMAT_AS_DISPLAY(protocol::DecodeError);
