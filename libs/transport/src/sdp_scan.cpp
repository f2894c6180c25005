/*
 * Reads a few facts from answer SDP text line by line, without a full parser. for_each_line feeds
 * lines with their line endings removed to a visitor that can stop the scan. answer_video_codecs
 * lists the codec names of the first accepted video section. answer_has_audio reports whether any
 * audio section is accepted.
 */
#include "transport/sdp_scan.h"

#include <algorithm>

namespace transport {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // Folds only ASCII capital letters; other bytes must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Splits on '\n' and strips one trailing '\r'. Text ending in a newline, and empty text, each
// still produce a final empty line. The visitor returns false to stop.
template <typename F>
void for_each_line(std::string_view text, F&& visit) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!visit(line)) return;
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

}  // namespace

// A section with port 0, which SDP uses to reject it, leaves in_video false, so scanning moves on
// to the next section. The first m= line after an accepted video section ends the scan.
std::vector<std::string> answer_video_codecs(std::string_view sdp) {
    std::vector<std::string> names;
    bool in_video = false;
    for_each_line(sdp, [&](std::string_view line) {
        if (line.starts_with("m=")) {
            if (in_video) return false;
            in_video = line.starts_with("m=video ") && !line.starts_with("m=video 0 ");
            return true;
        }
        if (!in_video || !line.starts_with("a=rtpmap:")) return true;
        std::string_view rest = line.substr(9);
        size_t space = rest.find(' ');
        if (space == std::string_view::npos) return true;
        // The name runs from the first space to the first '/'. rtx entries and case-insensitive
        // repeats are skipped, and the first spelling seen is kept.
        std::string_view name = rest.substr(space + 1);
        name = name.substr(0, name.find('/'));
        if (name.empty() || equal_ignoring_case(name, "rtx")) return true;
        bool known = std::any_of(names.begin(), names.end(),
                                 [&](const std::string& seen) { return equal_ignoring_case(seen, name); });
        if (!known) names.emplace_back(name);
        return true;
    });
    return names;
}

// Stops at the first audio line whose port is not 0.
bool answer_has_audio(std::string_view sdp) {
    bool found = false;
    for_each_line(sdp, [&](std::string_view line) {
        if (line.starts_with("m=audio ") && !line.starts_with("m=audio 0 ")) {
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

}  // namespace transport
