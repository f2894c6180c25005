#pragma once
// A page of dark text-like glyphs on white that scrolls one 16-pixel line
// at a time: the moving content the Wayland painter and the X11 scroller
// both show, the same pixels frame for frame.
#include <stdint.h>

struct text_page {
    uint32_t* pixels;  // 0x00RRGGBB, width * height
    int width, height;
    uint32_t seed;
};

// Fills the page with lines (pixels already allocated).
void text_page_start(struct text_page* page);
// Moves every line up one and writes a new one at the bottom.
void text_page_scroll(struct text_page* page);
