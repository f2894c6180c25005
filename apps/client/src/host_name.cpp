/*
 * Asks the platform for this computer's physical DNS host name and returns it through
 * base::from_utf8_lossy; a failed lookup is treated as a broken invariant.
 */
#include "host_name.h"

#include <fmt/format.h>

#include "base/invariant.h"
#include "base/utf8.h"
#include "platform/hostname/hostname.h"

namespace client {

std::string host_name() {
    auto name = platform::hostname::system_computer_name()->get_computer_name_ex(
        platform::hostname::ComputerNameFormat::PhysicalDnsHostname);
    if (!name) base::broken_invariant(fmt::format("host name: {}", platform::error_message(name.error())));
    return base::from_utf8_lossy(*name);
}

}  // namespace client
