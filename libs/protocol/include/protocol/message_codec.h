#pragma once
// The JSON form of a message: the writer's compact text and the reader.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "protocol/decode_error.h"
#include "protocol/message.h"

namespace protocol {

// The compact JSON text of the message, "type" first, then the fields in
// declaration order. Cannot fail.
std::string write_message(const Message& message);

// Reads one frame body. Fails as a whole, never yielding part of a message.
std::expected<Message, DecodeError> decode_message(std::span<const uint8_t> body);
std::expected<Message, DecodeError> decode_message(std::string_view body);

}  // namespace protocol
