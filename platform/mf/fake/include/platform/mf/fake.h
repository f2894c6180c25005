#pragma once
// A scripted stand-in for the Media Foundation calls, for what no machine
// here gives: hardware encoder transforms that work, fail at any step,
// refuse a profile, need Direct3D, ask for input late, answer stream change
// forever or have no sequence header; a runtime without an entry point; a
// missing software encoder. Transforms that encode do so for real through an
// inner layer (normally libav_api()), so their output decodes. A test builds
// a System, hands make_api(system) to the code under test and reads the calls
// it recorded.
#include <base/time.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/mf/mf.h"

namespace platform::mf::fake {

// Calls of one name fail from the `after`-th on (counted from 0), `times`
// times (-1: for ever).
struct Failure {
    WinError error;
    int after = 0;
    int times = -1;
    int seen = 0;
};

// Calls are named as Windows names them, with the attribute, property or
// message where one is given: "ActivateObject", "SetOutputType",
// "SetUINT32 MF_TRANSFORM_ASYNC_UNLOCK", "SetValue CODECAPI_AVEncCommonMeanBitRate",
// "ProcessMessage MFT_MESSAGE_SET_D3D_MANAGER", "QueryInterface ICodecAPI",
// "GetEvent", "GetType" (an event's).
using Failures = std::map<std::string, Failure>;

// One encoder transform: the software encoder or a hardware candidate.
struct Mft {
    std::u16string name = u"Fake H.264 Encoder";
    Guid clsid{0x0FA4E264, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
    bool name_unreadable = false;
    bool clsid_unreadable = false;
    bool attributes_unreadable = false;
    bool async = true;
    bool provides_samples = true;
    bool refuses_profile_256 = false;
    // SetOutputType fails until a device manager has been given.
    bool needs_direct3d = false;
    // Takes input and never gives output nor asks for more.
    bool silent = false;
    // Synchronous: output comes out only after this many more inputs.
    int buffered_frames = 0;
    // Synchronous: frame n's output comes out only once frame n + held_frames
    // has come in, as libav's pipelined hardware encoders keep frames.
    int held_frames = 0;
    // Synchronous: each frame's output is ready this long after its input,
    // as from an encoder that works on frames in the background.
    base::Duration finish_delay{};
    // Activated behind the platform's asynchronous adapter (with the System's
    // clock), the way the libav hardware encoders run; make it synchronous.
    bool behind_adapter = false;
    // Asynchronous: how long after it is due each event is posted.
    base::Duration need_input_delay{};
    base::Duration output_delay{};
    bool stream_change_forever = false;
    bool no_sequence_header = false;
    Failures failures;
    std::set<std::string> no_object;

    // Filled in by the fake.
    int activations = 0;
    bool got_device_manager = false;
};

struct System {
    // The encoding behind the transforms.
    std::shared_ptr<Api> encoder;
    // Times the scripted delays; it outlives the System.
    base::Clock* clock = &base::system_clock();

    std::set<std::string> missing_entries;
    bool no_software_encoder = false;
    Failures failures;
    std::set<std::string> no_object;
    std::shared_ptr<Mft> software = std::make_shared<Mft>(Mft{.name = u"software", .async = false, .provides_samples = false});
    // MFTEnumEx's answer, in order; a null entry is a null activation object.
    std::vector<std::shared_ptr<Mft>> hardware;

    // Every call made, in order; with a value after "=" where one is given
    // ("SetValue CODECAPI_AVEncMPVGOPSize=18000").
    std::vector<std::string> calls;
    int loads = 0;

    // Calls with this name (with or without a value).
    size_t count(const std::string& name) const;
    // The value of the last call of this name.
    std::optional<std::string> last_value(const std::string& name) const;
    // An error for the next call of this name, if one is scripted.
    std::optional<WinError> check(const std::string& name, Mft* mft = nullptr);
};

std::shared_ptr<System> make_system(std::shared_ptr<Api> encoder);
std::shared_ptr<Api> make_api(std::shared_ptr<System> system);

}  // namespace platform::mf::fake
