#pragma once
// Which desktop areas one map grabs: the boxes copied since the last map,
// grouped into spans of rows. A span is one request to the server, so one
// moment of the screen; rows between spans are not grabbed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dxgi/dxgi.h"

namespace platform::dxgi::x11 {

// Groups `boxes` (reordered by their top row) into `spans`, top to bottom;
// a span is the box around the boxes it groups. Boxes whose rows overlap
// or lie closer than one request's worth of rows (`row_bytes` to a row) share
// a span: one more request costs about as much as grabbing those rows, so
// spans never cost more than grabbing all the rows at once.
void group_into_spans(std::vector<Box>& boxes, size_t row_bytes, std::vector<Box>& spans);

}  // namespace platform::dxgi::x11
