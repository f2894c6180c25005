// A control message body as the room sends it. What reads must write and
// read back.
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/message_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto message = protocol::decode_message(std::span<const uint8_t>(data, size));
    if (!message) return 0;
    if (!protocol::decode_message(protocol::write_message(*message))) __builtin_trap();
    return 0;
}
