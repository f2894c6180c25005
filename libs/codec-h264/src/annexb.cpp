/*
 * Splits the encoder's buffer into NAL units with for_each_unit, which skips one leading 3- or
 * 4-byte start code, cuts at each 00 00 01 and trims trailing zeros. annexb_frame walks the buffer
 * twice: first to collect SPS and PPS and to note an IDR slice or an SPS, then to write every
 * non-filler unit behind 00 00 00 01 into framer.output.
 */
#include "codec-h264/annexb.h"

#include <algorithm>

namespace h264 {
namespace {

// NAL unit types, compared with the low five bits of a unit's first byte.
constexpr uint8_t kIdrSlice = 5;
constexpr uint8_t kSps = 7;
constexpr uint8_t kPps = 8;
constexpr uint8_t kFiller = 12;
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

using Bytes = std::span<const uint8_t>;

// Position of the first 00 00 01 in `bytes`, or its size.
size_t find_start_code(Bytes bytes) {
    for (size_t i = 0; i + 3 <= bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) return i;
    }
    return bytes.size();
}

Bytes trim_trailing_zeros(Bytes unit) {
    size_t end = unit.size();
    while (end > 0 && unit[end - 1] == 0) --end;
    return unit.first(end);
}

// Calls `visit` with every non-empty unit of the buffer, in order.
template <class Visit>
void for_each_unit(Bytes buffer, Visit visit) {
    Bytes rest = buffer;
    if (rest.size() >= 3 && rest[0] == 0 && rest[1] == 0 && rest[2] == 1) {
        rest = rest.subspan(3);
    } else if (rest.size() >= 4 && rest[0] == 0 && rest[1] == 0 && rest[2] == 0 && rest[3] == 1) {
        rest = rest.subspan(4);
    }
    while (!rest.empty()) {
        Bytes unit = rest;
        // Under three bytes no start code can fit, so the rest is the last unit.
        const size_t j = rest.size() < 3 ? rest.size() : find_start_code(rest);
        if (j == rest.size()) {
            rest = {};
        } else {
            // A zero before the start code belongs to a 4-byte start code.
            unit = rest.first(j > 0 && rest[j - 1] == 0 ? j - 1 : j);
            // Skips the three bytes 00 00 01; e.g. rest 41 9A 00 00 00 01 65 gives j = 3, unit 41
            // 9A and rest 65.
            rest = rest.subspan(j + 3);
        }
        unit = trim_trailing_zeros(unit);
        if (!unit.empty()) visit(unit);
    }
}

// Only non-empty units reach here, so unit[0] exists.
uint8_t unit_type(Bytes unit) { return unit[0] & 0x1F; }

void append_unit(std::vector<uint8_t>& out, Bytes unit) {
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), unit.begin(), unit.end());
}

}  // namespace

bool annexb_frame(AnnexbFramer& framer, std::span<const uint8_t> buffer) {
    std::vector<uint8_t> sets;
    bool carries_sps = false;
    bool keyframe = false;
    for_each_unit(buffer, [&](Bytes unit) {
        const uint8_t type = unit_type(unit);
        if (type == kSps || type == kPps) append_unit(sets, unit);
        if (type == kSps) carries_sps = true;
        if (type == kIdrSlice) keyframe = true;
    });
    // A buffer without parameter sets keeps the stored ones for a later IDR.
    if (!sets.empty()) framer.parameter_sets = std::move(sets);

    framer.output.clear();
    // An IDR with its own SPS already carries its sets; one without gets the stored sets in front.
    if (keyframe && !carries_sps) {
        framer.output.insert(framer.output.end(), framer.parameter_sets.begin(), framer.parameter_sets.end());
    }
    for_each_unit(buffer, [&](Bytes unit) {
        if (unit_type(unit) != kFiller) append_unit(framer.output, unit);
    });
    return keyframe;
}

}  // namespace h264
