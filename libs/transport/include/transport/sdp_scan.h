#pragma once
// The two small scanners the answer handling uses; they read SDP text line by
// line without parsing it whole.
#include <string>
#include <string_view>
#include <vector>

namespace transport {

// Encoding names of the first accepted video section, in line order, without
// "rtx" and without repeats (both ignoring ASCII case).
std::vector<std::string> answer_video_codecs(std::string_view sdp);

// True when some audio section is accepted (its port is not 0).
bool answer_has_audio(std::string_view sdp);

}  // namespace transport
