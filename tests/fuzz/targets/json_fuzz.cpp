// The JSON reader under every control message: any text, nested or not.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)protocol::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
