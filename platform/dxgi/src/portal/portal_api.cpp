// Placeholder until the portal layer lands: every factory fails.
#include "platform/dxgi/portal.h"

namespace platform::dxgi {
namespace {

class NoPortalApi final : public Api {
public:
    WinResult<std::shared_ptr<Factory>> create_dxgi_factory1() override {
        return fail(hresult::kDxgiUnsupported, "the screen-cast portal layer is not built yet");
    }
    bool set_process_dpi_awareness_per_monitor_v2() override { return false; }
};

}  // namespace

std::shared_ptr<Api> portal_api(PortalOptions) { return std::make_shared<NoPortalApi>(); }

}  // namespace platform::dxgi
