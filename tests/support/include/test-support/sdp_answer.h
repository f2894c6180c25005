#pragma once
// An answer to our own offer the way a browser makes one (it receives what
// we send, it is the DTLS client, it has credentials of its own), but from
// no peer at all: it names no candidate, so nothing ever connects.
#include <string>

namespace test_support {

std::string answer_without_peer(const std::string& offer, bool refuse_video = false, bool refuse_audio = false);

}  // namespace test_support
