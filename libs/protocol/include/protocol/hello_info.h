#pragma once
// The hello data the session builds once per share for the control thread.
#include <string>
#include <vector>

#include "base/video_codec.h"
#include "protocol/message.h"

namespace protocol {

struct HelloInfo {
    std::string client_os;       // always "windows": rooms rely on it
    std::string client_name;     // the name option, else the host name
    std::vector<base::VideoCodec> video_codecs;  // in order of preference, never empty
    bool resumes = false;        // this client never resumes
    ClientKind client_kind = ClientKind::Desktop;
    friend bool operator==(const HelloInfo&, const HelloInfo&) = default;
};

}  // namespace protocol
