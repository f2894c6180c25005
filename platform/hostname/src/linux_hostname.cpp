/*
 * Reads the kernel host name with gethostname and cuts it at the first dot. The requested format
 * is ignored because only one format exists.
 */
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/hostname/hostname.h"

namespace platform::hostname {
namespace {

class LinuxComputerName final : public ComputerName {
public:
    WinResult<std::string> get_computer_name_ex(ComputerNameFormat) override {
        // The kernel keeps at most 64 bytes; the extra byte keeps the end.
        std::array<char, 256> buffer{};
        // Passing one byte less than the buffer leaves the last byte zero, so the name has an end
        // even when gethostname fills its whole part without one.
        if (::gethostname(buffer.data(), buffer.size() - 1) != 0) {
            return fail(hresult::kFail, std::string("gethostname: ") + std::strerror(errno));
        }
        std::string name(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
        // For example, "desk.example.org" becomes "desk"; a name without a dot stays whole.
        if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
        return name;
    }
};

}  // namespace

std::shared_ptr<ComputerName> system_computer_name() { return std::make_shared<LinuxComputerName>(); }

}  // namespace platform::hostname
