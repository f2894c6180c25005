#pragma once
// A rectangle of frame pixels: right and bottom are exclusive, the order and
// meaning of the rectangles the desktop duplication reports.
#include <cstdint>
#include <string>

namespace media {

struct Rect {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;

    bool empty() const { return right <= left || bottom <= top; }
    // Saturate at zero for an inverted rectangle.
    uint32_t width() const { return right > left ? right - left : 0; }
    uint32_t height() const { return bottom > top ? bottom - top : 0; }
    uint64_t area() const { return uint64_t{width()} * height(); }

    friend bool operator==(const Rect&, const Rect&) = default;
};

// Left and top rounded down to even, right and bottom rounded up to even, so
// the rectangle covers whole 2 x 2 chroma blocks. An edge that cannot round
// up inside 32 bits stays at the largest even value.
Rect round_out_to_even(Rect r);

// Left and right capped at `width`, top and bottom at `height`. The result may
// be empty (a rectangle wholly outside the frame).
Rect clamp_to(Rect r, uint32_t width, uint32_t height);

// The smallest rectangle holding both; an empty operand counts as nothing.
Rect bounding_union(Rect a, Rect b);

// Whether the two share at least one pixel.
bool intersects(Rect a, Rect b);

// "Rect { left: 0, top: 0, right: 2, bottom: 2 }", for {:?} renderings.
std::string debug_string(const Rect& r);

}  // namespace media
