/*
 * Gives real-peer tests a turn each by holding an exclusive flock on a shared folder for as long
 * as a RealPeerTurn lives. The constructor picks the temporary folder when every user may read it,
 * and the everyone's folder otherwise. It opens that folder through TurnCalls and waits for the
 * lock through signals; on any failure it writes one line to stderr and carries on with no turn.
 * SystemTurnCalls answers with the real system calls, and tests swap in their own.
 */
#include "real-peer-turn/real_peer_turn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace test_support {
namespace {

class SystemTurnCalls final : public TurnCalls {
public:
    bool everyone_reads(const std::string& folder) override {
        struct stat status {};
        // stat follows links, and the folder counts only when it is a directory with the
        // others-read bit, so a 0333 or 0700 folder, or a plain file, sends the turn to the
        // everyone's folder.
        return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && (status.st_mode & S_IROTH) != 0;
    }
    std::expected<int, int> open_folder(const std::string& folder) override {
        const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) return std::unexpected(errno);
        return descriptor;
    }
    // Returns 0 when held and the failure's errno otherwise, so the caller can tell EINTR from the
    // rest.
    int lock(int descriptor) override { return ::flock(descriptor, LOCK_EX) == 0 ? 0 : errno; }
    void close(int descriptor) override { ::close(descriptor); }
};

void say_no_turns(const std::string& why) {
    const std::string line = "the real-peer tests run without turns: " + why + "\n";
    std::fputs(line.c_str(), stderr);
}

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

std::unique_ptr<TurnCalls> system_turn_calls() { return std::make_unique<SystemTurnCalls>(); }

TurnPlaces turn_places() {
    // The test command gives each run a temporary folder of its own, and
    // passes on the one it was started with for the turns.
    std::string temporary = "/tmp";
    // LUMASPIRE_TURN_TMPDIR comes first so that runs given their own TMPDIR still meet on one
    // folder; an empty value is passed over like an unset one.
    for (const char* name : {"LUMASPIRE_TURN_TMPDIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            temporary = value;
            break;
        }
    }
    return {.temporary_folder = temporary, .everyones_folder = "/"};
}

RealPeerTurn::RealPeerTurn() : RealPeerTurn(system_turn_calls(), turn_places()) {}

RealPeerTurn::RealPeerTurn(std::unique_ptr<TurnCalls> calls, const TurnPlaces& places) : calls_(std::move(calls)) {
    const std::string& folder =
        calls_->everyone_reads(places.temporary_folder) ? places.temporary_folder : places.everyones_folder;
    const auto descriptor = calls_->open_folder(folder);
    if (!descriptor) {
        say_no_turns("can't open " + folder + ": " + error_text(descriptor.error()));
        return;
    }
    // Only a signal is waited through; any other failure would come again
    // at once, for as long as ctest lets the test wait.
    int error = 0;
    while ((error = calls_->lock(*descriptor)) == EINTR) {
    }
    if (error != 0) {
        calls_->close(*descriptor);
        say_no_turns("can't lock " + folder + ": " + error_text(error));
        return;
    }
    // These are set only once the lock is held, so an empty folder() means no turn, and the
    // destructor closes only a held descriptor.
    descriptor_ = *descriptor;
    folder_ = folder;
}

RealPeerTurn::~RealPeerTurn() {
    // Closing the descriptor drops the flock and hands the turn to whoever waits next.
    if (descriptor_ >= 0) calls_->close(descriptor_);
}

bool someone_holds_a_turn_on(const std::string& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return false;
    // With LOCK_NB, EWOULDBLOCK means another open file holds the lock; any other failure reads as
    // no turn held. If the probe gets the lock, closing drops it again.
    const bool held = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(descriptor);
    return held;
}

}  // namespace test_support
