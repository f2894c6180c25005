#pragma once
// The computer's name, read the way GetComputerNameExW reads it. Only the
// physical DNS host name is asked for: the computer's own label, without the
// domain. The name comes back as the bytes the system keeps; they need not
// be valid UTF-8, so turning them into text is the caller's step.
#include <memory>
#include <string>

#include "platform/hresult.h"

namespace platform::hostname {

enum class ComputerNameFormat { PhysicalDnsHostname };

class ComputerName {
public:
    virtual ~ComputerName() = default;
    virtual WinResult<std::string> get_computer_name_ex(ComputerNameFormat format) = 0;
};

// Over the kernel's host name (gethostname): its first label, as the DNS
// host name is the name up to the domain.
std::shared_ptr<ComputerName> system_computer_name();

}  // namespace platform::hostname
