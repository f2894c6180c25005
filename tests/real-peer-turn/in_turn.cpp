// in-real-peer-turn COMMAND [ARG...]: runs the command in its turn with
// every other test against real peers, for the tests that are commands
// rather than test programs. Answers the command's exit status.
#include <cstdio>
#include <string>
#include <vector>

#include "process/child.h"
#include "real-peer-turn/real_peer_turn.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: in-real-peer-turn COMMAND [ARG...]\n", stderr);
        return 2;
    }
    const std::vector<std::string> command(argv + 1, argv + argc);
    const test_support::RealPeerTurn turn;
    const int status = process::run_command(command);
    return status < 0 ? 127 : status;
}
