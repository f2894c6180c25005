/*
 * Loads mfplat.dll and answers whether H.264 encoding is available, doing each piece of work at
 * most once per MfRuntime. load_mfplat, hardware_probe and software_check each guard their work
 * with their own std::call_once and keep the result, success or failure, for every later caller on
 * any thread. The two checks run their bodies on a fresh named thread and wait for it. Both bodies
 * load mfplat through load_mfplat, so a load failure is shared. system_h264_check asks for the
 * software check only after the hardware probe has failed.
 */
#include "codec-h264/mf_runtime.h"

#include <base/thread.h>
#include <fmt/format.h>
#include <platform/mf/libav.h>

#include <system_error>

#include "mf_encoder.h"
#include "mf_error.h"
#include "probe.h"

namespace h264 {

namespace mf = platform::mf;

namespace {

// A module that loads but comes back null is reported as kNoObject. The four required entry points
// are checked before MFStartup runs, and a missing one is named in the error, for example
// "mfplat.dll has no MFCreateSample"; the two optional ones only set flags.
std::expected<std::shared_ptr<const MfPlat>, std::string> load(mf::Api& api) {
    auto module = api.load_library_ex_w(u"mfplat.dll", mf::kLoadLibrarySearchSystem32);
    if (!module || !*module) {
        const platform::WinError error = module ? platform::WinError{platform::hresult::kNoObject, {}} : module.error();
        return std::unexpected(fmt::format("Media Foundation isn't installed ({})", windows_text(error)));
    }
    for (const char* entry : {"MFStartup", "MFCreateMediaType", "MFCreateSample", "MFCreateMemoryBuffer"}) {
        if (!(*module)->get_proc_address(entry)) return std::unexpected(fmt::format("mfplat.dll has no {}", entry));
    }
    auto mfplat = std::make_shared<MfPlat>();
    mfplat->module = *module;
    mfplat->has_mft_enum_ex = (*module)->get_proc_address("MFTEnumEx");
    mfplat->has_create_dxgi_device_manager = (*module)->get_proc_address("MFCreateDXGIDeviceManager");
    if (auto started = (*module)->mf_startup(mf::kMfVersion, mf::kMfStartupLite); !started) {
        return std::unexpected(fmt::format("MFStartup: {}", windows_text(started.error())));
    }
    return std::shared_ptr<const MfPlat>(std::move(mfplat));
}

// Runs `body` on a named thread and waits for it. The texts say what is
// stored when the thread can't start or ends without a result.
template <class Result, class Body>
Result run_on_thread(const char* name, Body body, const char* cannot_start, const char* ended_abnormally) {
    // result stays empty unless body returned, and that case gives ended_abnormally; join makes
    // the thread's write visible before result is read here.
    std::optional<Result> result;
    try {
        base::Thread thread = base::spawn_named(name, base::default_stack_size, [&] { result = body(); });
        thread.join();
    } catch (const std::system_error& error) {
        // cannot_start holds one {} for the system error text; it is not a compile-time constant,
        // so it goes through fmt::runtime.
        return Result(std::unexpect, fmt::format(fmt::runtime(cannot_start), error.code().message()));
    }
    if (!result) return Result(std::unexpect, ended_abnormally);
    return std::move(*result);
}

}  // namespace

MfRuntime::MfRuntime(std::shared_ptr<mf::Api> api, base::Clock& clock)
    : api_(std::move(api)), clock_(clock), mfplat_(std::unexpect), probe_(std::unexpect) {}

// Built on the first call as a function-local static, so every caller in the process shares the
// same runtime.
std::shared_ptr<MfRuntime> MfRuntime::process() {
    // Never destroyed: detached threads may still use it at exit.
    static auto* runtime = new std::shared_ptr<MfRuntime>(std::make_shared<MfRuntime>(mf::libav_api(), base::system_clock()));
    return *runtime;
}

// A failed load is cached like a success and never retried.
std::expected<std::shared_ptr<const MfPlat>, std::string> MfRuntime::load_mfplat() {
    std::call_once(mfplat_once_, [this] { mfplat_ = load(*api_); });
    return mfplat_;
}

std::expected<HardwareEncoder, std::string> MfRuntime::hardware_probe() {
    std::call_once(probe_once_, [this] {
        ++probe_runs_;
        // Running the probe on its own thread keeps the COM initialisation that the probe does on
        // that thread, not on the caller's.
        probe_ = run_on_thread<std::expected<HardwareEncoder, std::string>>(
            "h264-hw-check", [this] { return run_hardware_probe(*this); }, "can't check for a hardware encoder: {}",
            "the hardware encoder check failed");
    });
    return probe_;
}

std::optional<std::string> MfRuntime::software_check() {
    std::call_once(check_once_, [this] {
        ++check_runs_;
        auto result = run_on_thread<std::expected<void, std::string>>(
            "h264-check", [this] { return run_software_check(*this); }, "can't check for H.264 support: {}",
            "the H.264 check failed");
        // check_ stays empty when the check passes, so only a failure leaves text here.
        if (!result) check_ = result.error();
    });
    return check_;
}

std::expected<std::string, std::string> hardware_encoder(MfRuntime& runtime) {
    auto found = runtime.hardware_probe();
    if (!found) return std::unexpected(found.error());
    return found->name;
}

std::optional<std::string> system_h264_check(MfRuntime& runtime) {
    auto hardware = runtime.hardware_probe();
    if (hardware) return std::nullopt;
    auto software = runtime.software_check();
    if (!software) return std::nullopt;
    return fmt::format("{}; {}", hardware.error(), *software);
}

}  // namespace h264
