#pragma once
// Tests against real peers (browsers, aiortc, openssl's server, ffmpeg) are
// heavy and timing-sensitive: they take turns, one at a time across every
// test program that ctest runs side by side and across users, so a loaded
// machine slows them down instead of starving them. A turn is a lock on a
// folder, so nothing is left anywhere: the temporary folder where every user
// may read it, else the root folder, which every user may read. Root reads
// any folder, so a choice by who may read it would part root's turns from a
// user's where the temporary folder hides its listing (mode 0333 or 1733).
// A turn that can't be had is said in one line, and the test runs without.
#include <expected>
#include <memory>
#include <string>

namespace test_support {

// The system calls a turn makes, so that their failures can be tested.
class TurnCalls {
public:
    virtual ~TurnCalls() = default;
    // Whether the folder is there and every user may read it.
    [[nodiscard]] virtual bool everyone_reads(const std::string& folder) = 0;
    // A read-only descriptor of the folder, or the error number.
    [[nodiscard]] virtual std::expected<int, int> open_folder(const std::string& folder) = 0;
    // Waits for the descriptor's exclusive lock: 0 once held, or the error
    // number (EINTR when a signal came first).
    [[nodiscard]] virtual int lock(int descriptor) = 0;
    virtual void close(int descriptor) = 0;
};

[[nodiscard]] std::unique_ptr<TurnCalls> system_turn_calls();

// Where turns are taken.
struct TurnPlaces {
    // $LUMASPIRE_TURN_TMPDIR (the temporary folder the test command was
    // started with, not the one of the run's own it gives the tests), else
    // $TMPDIR, else /tmp, the first that is set and not empty.
    std::string temporary_folder;
    std::string everyones_folder;  // the root folder
};

// The places as the environment gives them, read afresh on every call.
[[nodiscard]] TurnPlaces turn_places();

// Waits for the turn and holds it until destroyed.
class RealPeerTurn {
public:
    RealPeerTurn();
    RealPeerTurn(std::unique_ptr<TurnCalls> calls, const TurnPlaces& places);
    ~RealPeerTurn();
    RealPeerTurn(const RealPeerTurn&) = delete;
    RealPeerTurn& operator=(const RealPeerTurn&) = delete;

    // The folder whose lock is held; empty when the test runs without a turn.
    [[nodiscard]] const std::string& folder() const { return folder_; }

private:
    std::unique_ptr<TurnCalls> calls_;
    int descriptor_ = -1;
    std::string folder_;
};

// Whether someone holds a turn on the folder now, for the tests.
[[nodiscard]] bool someone_holds_a_turn_on(const std::string& folder);

}  // namespace test_support
