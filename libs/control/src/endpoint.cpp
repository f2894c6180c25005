/*
 * Converts between base::SocketAddress and Asio TCP endpoints. An IPv4 address copies four bytes
 * of ip. Any other address copies sixteen bytes and keeps its scope id. The reverse direction goes
 * through the platform's sockaddr decoder.
 */
#include "endpoint.h"

#include <platform/winsock/socket_address.h>

#include <cstring>

#include "base/invariant.h"

namespace control {

asio::ip::tcp::endpoint to_endpoint(const base::SocketAddress& address) {
    if (address.is_v4()) {
        asio::ip::address_v4::bytes_type b;
        std::memcpy(b.data(), address.ip.data(), 4);
        return {asio::ip::address_v4(b), address.port};
    }
    asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), address.ip.data(), 16);
    return {asio::ip::address_v6(b, address.scope_id), address.port};
}

base::SocketAddress from_endpoint(const asio::ip::tcp::endpoint& endpoint) {
    auto address = platform::winsock::from_sockaddr(endpoint.data(), endpoint.size());
    // A TCP endpoint is always IPv4 or IPv6.
    base::ensure(address.has_value(), "a TCP endpoint that is neither IPv4 nor IPv6");
    // ensure has already stopped an address that failed to decode, so dereferencing here is only
    // reached with a value.
    return *address;
}

}  // namespace control
