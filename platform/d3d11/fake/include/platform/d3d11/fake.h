#pragma once
// A scripted Direct3D 11 device for tests: calls can be made to fail or to
// succeed without an object, the compiler can refuse a given entry point,
// the device can be lost, and every upload, copy and dispatch is recorded.
// Textures are plain memory; the shaders compute nothing.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/d3d11/d3d11.h"

namespace platform::d3d11 {

struct FakeFailure {
    HResult code = hresult::kFail;  // kOk: succeed without an object
    std::string description;
};

struct FakeDispatch {
    std::string entry_point;
    uint32_t groups_x = 0;
    uint32_t groups_y = 0;
    uint32_t groups_z = 0;
    std::vector<uint8_t> constants;  // slot 0 at the time of the dispatch
    size_t bound_views = 0;          // unordered-access slots in use
};

struct FakeCopy {
    Texture2DDesc dst;
    uint32_t dst_x = 0;
    uint32_t dst_y = 0;
    Box box;
};

struct FakeScript {
    // Calls by name ("D3DCompile", "CreateComputeShader", "CreateBuffer",
    // "CreateTexture2D", "CreateShaderResourceView",
    // "CreateUnorderedAccessView", "Map"), failing at their nth call
    // (counted from 1 over the device's life; 0 = every call).
    struct Planned {
        std::string call;
        uint32_t nth = 0;
        FakeFailure failure;
    };
    std::vector<Planned> failures;
    // The compiler's messages for a failed compile.
    std::string compile_messages;
    std::optional<WinError> create_device_failure;
};

// What the fake saw; shared by every device it made.
struct FakeLog {
    std::vector<std::string> compiled_entries;
    std::vector<FakeDispatch> dispatches;
    std::vector<FakeCopy> copies;
    std::vector<Box> uploads;
    std::map<std::string, uint32_t> calls;
    uint32_t maps = 0;
    uint32_t unmaps = 0;
    uint32_t live_objects = 0;
};

class FakeApi final : public Api {
public:
    explicit FakeApi(FakeScript script = {});
    WinResult<DeviceAndContext> create_device() override;

    FakeScript& script() { return *script_; }
    const FakeLog& log() const { return *log_; }
    void clear_log();
    // Every later call of the devices made so far fails as a lost device.
    void lose_devices();

private:
    std::shared_ptr<FakeScript> script_;
    std::shared_ptr<FakeLog> log_;
    std::shared_ptr<bool> lost_;
};

}  // namespace platform::d3d11
