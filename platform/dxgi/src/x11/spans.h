#pragma once
// Which desktop areas one map grabs: the boxes copied since the last map,
// grouped into spans of rows. A span is one request to the server, so one
// moment of the screen; rows between spans are not grabbed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dxgi/dxgi.h"

namespace platform::dxgi::x11 {

struct Span {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

// Groups `boxes` (reordered by their top row) into `spans`, top to bottom;
// a span's columns are those of its boxes together. Boxes whose rows overlap
// or lie closer than one request's worth of rows (`row_bytes` to a row) share
// a span: one more request costs about as much as grabbing those rows, so
// spans never cost more than grabbing all the rows at once.
void group_into_spans(std::vector<Box>& boxes, size_t row_bytes, std::vector<Span>& spans);

}  // namespace platform::dxgi::x11
