#include "host_name.h"

#include <asio/ip/host_name.hpp>

#include "base/invariant.h"

namespace client {

// Until the host-name reader of the platform layer lands.
std::string host_name() {
    asio::error_code error;
    std::string name = asio::ip::host_name(error);
    if (error) base::broken_invariant("host name: " + error.message());
    return name;
}

}  // namespace client
