/*
 * Turns a receiver's report into a flat result object, writes it to disk and formats a one-line
 * summary of it. result_from_aiortc maps aiortc's field names into per-track entries and an audio
 * object, then with_totals copies the first track's codec, frame count and size to the top level
 * and sums bytes, losses, NACKs and PLIs over all tracks. Missing or non-matching fields read as
 * zero or empty through the two helpers.
 */
#include "room/result.h"

#include <fmt/format.h>

#include <fstream>

namespace room {

using nlohmann::json;

namespace {

// Yields T{} unless the key exists and holds a number, so {"bytes": "12"} reads as 0.
template <typename T>
T number(const json& object, const char* key) {
    auto at = object.find(key);
    return at != object.end() && at->is_number() ? at->get<T>() : T{};
}

// Same rule for strings: absent or non-string values give "".
std::string text(const json& object, const char* key) {
    auto at = object.find(key);
    return at != object.end() && at->is_string() ? at->get<std::string>() : std::string();
}

}  // namespace

json with_totals(json result) {
    const json tracks = result.value("tracks", json::array());
    // With no tracks, codec, frame count and size read from an empty object and come out as "" and
    // 0.
    const json main = tracks.empty() ? json::object() : tracks[0];
    result["codec"] = text(main, "codec");
    result["frames_decoded"] = number<std::uint64_t>(main, "frames_decoded");
    result["width"] = number<std::uint64_t>(main, "width");
    result["height"] = number<std::uint64_t>(main, "height");
    std::uint64_t bytes = 0, nacks = 0, plis = 0;
    // Signed, so a negative per-track loss count passes through the sum.
    std::int64_t lost = 0;
    for (const json& track : tracks) {
        bytes += number<std::uint64_t>(track, "bytes");
        lost += number<std::int64_t>(track, "packets_lost");
        nacks += number<std::uint64_t>(track, "nacks");
        plis += number<std::uint64_t>(track, "plis");
    }
    result["bytes"] = bytes;
    result["packets_lost"] = lost;
    result["nacks"] = nacks;
    result["plis"] = plis;
    // 0 when the audio object or its energy is missing.
    result["audio_energy"] = number<double>(result.value("audio", json::object()), "energy");
    return result;
}

json result_from_aiortc(const json& report) {
    json tracks = json::array();
    for (const json& track : report.value("tracks", json::array())) {
        tracks.push_back({{"codec", text(track, "codec")},
                          {"frames_decoded", number<std::uint64_t>(track, "frames")},
                          {"width", number<std::uint64_t>(track, "width")},
                          {"height", number<std::uint64_t>(track, "height")},
                          {"bytes", number<std::uint64_t>(track, "bytes")},
                          {"packets_lost", number<std::int64_t>(track, "packets_lost")},
                          {"nacks", 0},
                          {"plis", number<std::uint64_t>(track, "keyframes_asked")}});
    }
    // aiortc counts its feedback for the whole connection: the main track's.
    if (!tracks.empty()) {
        // The other tracks keep 0 NACKs and their own keyframes_asked as PLIs, which with_totals
        // then adds to these.
        tracks[0]["nacks"] = number<std::uint64_t>(report, "nacks");
        tracks[0]["plis"] = number<std::uint64_t>(report, "plis");
    }
    const json audio = report.value("audio", json::object());
    json result = {{"receiver", "aiortc"},
                   {"tracks", tracks},
                   {"audio",
                    {{"codec", text(audio, "codec")},
                     {"packets", number<std::uint64_t>(audio, "frames")},
                     {"bytes", number<std::uint64_t>(audio, "bytes")},
                     {"energy", number<double>(audio, "energy")}}}};
    return with_totals(std::move(result));
}

bool write_result(const std::filesystem::path& path, const json& result) {
    auto temporary = path;
    // Written beside the target first, so the target path only ever gets a whole file, swapped in
    // by the rename.
    temporary += ".part";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << result.dump(2) << "\n";
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    // On a failed rename the ".part" file stays behind and this returns false.
    return !ec;
}

std::string result_summary(const json& result) {
    // Reads only the top-level fields that with_totals sets.
    return fmt::format("{} {}x{}: {} frames decoded, {} packets lost, {} NACKs and {} PLIs sent, audio energy {:.3f}",
                       text(result, "codec"), number<std::uint64_t>(result, "width"),
                       number<std::uint64_t>(result, "height"), number<std::uint64_t>(result, "frames_decoded"),
                       number<std::int64_t>(result, "packets_lost"), number<std::uint64_t>(result, "nacks"),
                       number<std::uint64_t>(result, "plis"), number<double>(result, "audio_energy"));
}

}  // namespace room
