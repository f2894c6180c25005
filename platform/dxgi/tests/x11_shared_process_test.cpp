// The duplication and the keep-awake display request share one process, as
// they do while sharing: both install Xlib's process-wide error handlers.
// Whichever opens first, losing the X server must not end the process: the
// duplication reports its device removed, and the display request lets go
// of its broken connection without a fuss.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/power/power_requests.h"
#include "platform/dxgi/testing/xvfb.h"
#include "platform/dxgi/x11.h"

namespace platform::dxgi {
namespace {

using testing::Xvfb;

constexpr uint32_t kBgra[] = {format::B8G8R8A8_UNORM};

// What the child reports by its exit status.
enum Outcome : int {
    Lost = 0,  // both opened, and the duplication saw the server go
    PowerFailed = 20,
    DxgiFailed,
    NotLost,
    WrongCode,
    PowerAfterLossFailed,
};

struct Duplication {
    DeviceAndContext device;
    std::shared_ptr<OutputDuplication> duplication;
};

WinResult<Duplication> duplicate_first_output(Api& api) {
    auto factory = api.create_dxgi_factory1();
    if (!factory) return std::unexpected(factory.error());
    auto adapter = (*factory)->enum_adapters1(0);
    if (!adapter) return std::unexpected(adapter.error());
    auto output = (*adapter)->enum_outputs(0);
    if (!output) return std::unexpected(output.error());
    auto device = (*adapter)->d3d11_create_device();
    if (!device) return std::unexpected(device.error());
    auto output5 = (*output)->query_output5();
    if (!output5) return std::unexpected(output5.error());
    auto duplication = (*output5)->duplicate_output1(*device->device, kBgra);
    if (!duplication) return std::unexpected(duplication.error());
    return Duplication{*device, *duplication};
}

// Runs in the child: opens both in the given order, says so on `ready`,
// waits on `go` until the server has been stopped, then uses both.
[[noreturn]] void open_both_and_lose_the_server(const std::string& display, bool power_first, int ready, int go) {
    auto power = power::linux_power_requests({.display_name = display});
    auto request = power->create_request("shared process test");
    if (!request) _exit(PowerFailed);
    auto api = x11_api(display);
    WinResult<Duplication> dup = fail(hresult::kFail);
    if (power_first) {
        if (!(*request)->set(power::RequestType::DisplayRequired)) _exit(PowerFailed);
        dup = duplicate_first_output(*api);
        if (!dup) _exit(DxgiFailed);
    } else {
        dup = duplicate_first_output(*api);
        if (!dup) _exit(DxgiFailed);
        if (!(*request)->set(power::RequestType::DisplayRequired)) _exit(PowerFailed);
    }
    char byte = 1;
    if (write(ready, &byte, 1) != 1 || read(go, &byte, 1) != 1) _exit(NotLost);

    auto frame = dup->duplication->acquire_next_frame(1000);
    if (frame) _exit(NotLost);
    if (frame.error().code != hresult::kDxgiDeviceRemoved) _exit(WrongCode);
    // The keep-awake connection went too; letting go of it must stay quiet.
    if (!(*request)->clear(power::RequestType::DisplayRequired)) _exit(PowerAfterLossFailed);
    if (!(*request)->close()) _exit(PowerAfterLossFailed);
    _exit(Lost);
}

std::string describe(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

class SharedProcess : public ::testing::TestWithParam<bool> {};

TEST_P(SharedProcess, LosingTheServerEndsNeitherTheProcessNorGoesUnnoticed) {
    auto server = Xvfb::start({320, 200, 24});
    ASSERT_TRUE(server.has_value()) << server.error();
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);

    // A process of its own: Xlib's handlers are installed once per process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) open_both_and_lose_the_server((*server)->display(), GetParam(), ready[1], go[0]);
    close(ready[1]);
    close(go[0]);

    char byte = 0;
    // Nothing to say to a child that ended before opening both.
    const bool opened = read(ready[0], &byte, 1) == 1;
    (*server)->stop();
    if (opened) {
        EXPECT_EQ(write(go[1], &byte, 1), 1);
    }
    close(go[1]);
    close(ready[0]);

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool lost_quietly = WIFEXITED(status) && WEXITSTATUS(status) == Lost;
    EXPECT_TRUE(lost_quietly) << describe(status);
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, SharedProcess, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "PowerFirst" : "DuplicationFirst"; });

}  // namespace
}  // namespace platform::dxgi
