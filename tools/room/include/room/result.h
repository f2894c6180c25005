#pragma once
// What a receiver decoded in one session, as the room's --result file holds
// it: {"receiver", "codec", "frames_decoded", "width", "height", "bytes",
// "packets_lost", "nacks", "plis", "audio_energy", "tracks": [{"codec",
// "frames_decoded", "width", "height", "bytes", "packets_lost", "nacks",
// "plis"}], "audio": {"codec", "packets", "bytes", "energy"}}, and from the
// display page also "status_line", the page's last status line. The top-level
// frame figures are the main track's; bytes, packets lost, NACKs and PLIs
// add up every video track.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace room {

// From the aiortc receiver's report.
nlohmann::json result_from_aiortc(const nlohmann::json& report);

// Fills the totals from "tracks" and "audio" (the display page sends those).
nlohmann::json with_totals(nlohmann::json result);

// Writes the file whole (through a temporary beside it); false on failure.
bool write_result(const std::filesystem::path& path, const nlohmann::json& result);

// One log line's worth: "vp8 1280x720: 300 frames decoded, 0 packets lost, ...".
std::string result_summary(const nlohmann::json& result);

}  // namespace room
