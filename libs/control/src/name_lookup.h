#pragma once
// getaddrinfo on a thread of our own, awaited on the caller's executor. Asio's
// resolver can't be abandoned mid-lookup; this can: an abandoned lookup's
// answer is dropped when it arrives.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/io_error.h"
#include "base/socket_address.h"

namespace control {

asio::awaitable<std::expected<std::vector<base::SocketAddress>, base::IoError>> lookup_host(std::string host,
                                                                                       std::uint16_t port);

}  // namespace control
