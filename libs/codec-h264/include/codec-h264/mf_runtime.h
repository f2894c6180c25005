#pragma once
// What the H.264 encoder keeps once per process: the Media Foundation
// runtime, the hardware probe's result and the system encoder check's result,
// each made by its first reader and then fixed. MfRuntime::process() is the
// process's own, over libavcodec; a test makes its own over a fake.
#include <base/time.h>
#include <platform/mf/mf.h>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace h264 {

// mfplat.dll's entry points, loaded once.
struct MfPlat {
    std::shared_ptr<platform::mf::MfPlatModule> module;
    bool has_mft_enum_ex = false;
    bool has_create_dxgi_device_manager = false;
};

// One hardware encoder transform, as the probe found and proved it.
struct HardwareEncoder {
    std::string name;
    platform::mf::Guid clsid;  // all zero when it could not be read
    bool direct3d = false;     // given a Direct3D 11 device manager

    friend bool operator==(const HardwareEncoder&, const HardwareEncoder&) = default;
};

class MfRuntime {
public:
    // `clock` times the waits for an asynchronous encoder; it outlives the
    // runtime and every encoder made from it.
    MfRuntime(std::shared_ptr<platform::mf::Api> api, base::Clock& clock);
    MfRuntime(const MfRuntime&) = delete;
    MfRuntime& operator=(const MfRuntime&) = delete;

    // The process's own, made on first use and never destroyed.
    static std::shared_ptr<MfRuntime> process();

    platform::mf::Api& api() const { return *api_; }
    base::Clock& clock() const { return clock_; }

    // The runtime, loaded by the first caller (others wait for it); its
    // failure text, a fresh copy for every caller.
    std::expected<std::shared_ptr<const MfPlat>, std::string> load_mfplat();
    // The hardware probe's result; the first call runs the probe on the
    // thread "h264-hw-check" and waits for it.
    std::expected<HardwareEncoder, std::string> hardware_probe();
    // None when Windows' encoder can be made, else why not; the first call
    // runs the check on the thread "h264-check" and waits for it.
    std::optional<std::string> software_check();

    // How often each check has run (at most once each).
    int probe_runs() const { return probe_runs_; }
    int check_runs() const { return check_runs_; }

private:
    std::shared_ptr<platform::mf::Api> api_;
    base::Clock& clock_;
    std::once_flag mfplat_once_;
    std::expected<std::shared_ptr<const MfPlat>, std::string> mfplat_;
    std::once_flag probe_once_;
    std::expected<HardwareEncoder, std::string> probe_;
    std::once_flag check_once_;
    std::optional<std::string> check_;
    int probe_runs_ = 0;
    int check_runs_ = 0;
};

// The answers of availability.h, for a given runtime.
std::expected<std::string, std::string> hardware_encoder(MfRuntime& runtime);
std::optional<std::string> system_h264_check(MfRuntime& runtime);

}  // namespace h264
