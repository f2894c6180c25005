/*
 * Rewrites an SDP offer line by line into an answer that needs no real peer: chosen media sections
 * are refused, SSRC, msid and candidate lines are dropped, send-only becomes receive-only, the
 * DTLS role becomes active, and the ICE credentials and fingerprint get fixed values.
 */
#include "test-support/sdp_answer.h"

#include <sstream>

namespace test_support {

std::string answer_without_peer(const std::string& offer, bool refuse_video, bool refuse_audio) {
    std::istringstream in(offer);
    std::string line, out, kind;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("m=")) {
            kind = line.substr(2, 5);
            // A refused section gets port 0: in "m=video 9 UDP/TLS/RTP/SAVPF 96" the text from the
            // first space up to the second, " 9", becomes " 0".
            if ((kind == "video" && refuse_video) || (kind == "audio" && refuse_audio))
                line.replace(line.find(' '), line.find(' ', line.find(' ') + 1) - line.find(' '), " 0");
        }
        if (line.starts_with("a=ssrc") || line.starts_with("a=msid") || line.starts_with("a=candidate") ||
            line.starts_with("a=end-of-candidates"))
            continue;
        if (line == "a=sendonly") line = "a=recvonly";
        if (line == "a=setup:actpass") line = "a=setup:active";
        if (line.starts_with("a=ice-ufrag:")) line = "a=ice-ufrag:room";
        if (line.starts_with("a=ice-pwd:")) line = "a=ice-pwd:roompasswordroompassword";
        if (line.starts_with("a=fingerprint:"))
            line = "a=fingerprint:sha-256 " + std::string("00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:") +
                   "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";
        out += line + "\r\n";
    }
    return out;
}

}  // namespace test_support
