/*
 * Draws and scrolls the shared text page. text_page_start seeds the generator with the same value
 * painter uses and fills the page by scrolling in height/16 + 1 lines. Each text_page_scroll then
 * moves every row up 16 pixels and writes a fresh random line of glyphs at the bottom.
 */
#include "text_page.h"

#include <string.h>

enum { kLine = 16, kGlyph = 8 };

static uint32_t next_random(struct text_page* page) {
    page->seed = page->seed * 1103515245u + 12345u;
    return page->seed >> 8;
}

static void write_line(struct text_page* page) {
    const int top = page->height - kLine;
    const size_t row = (size_t)page->width;
    for (int y = top; y < page->height; ++y)
        for (int x = 0; x < page->width; ++x) page->pixels[(size_t)y * row + (size_t)x] = 0xffffff;
    const int columns = page->width / kGlyph;
    // Pages narrower than 30 glyph cells get blank white lines only.
    if (columns < 30) return;
    const int end = kGlyph * (int)(20 + next_random(page) % (uint32_t)(columns - 24));
    for (int col = kGlyph; col + kGlyph < end && col + kGlyph < page->width; col += kGlyph) {
        if (next_random(page) % 7 == 0) continue;  // a space between words
        for (int gy = 3; gy < 13; ++gy) {
            const uint32_t bits = next_random(page);
            for (int gx = 1; gx < 7; ++gx)
                if (bits & (1u << gx)) page->pixels[(size_t)(top + gy) * row + (size_t)(col + gx)] = 0x202020;
        }
    }
}

void text_page_scroll(struct text_page* page) {
    const size_t row = (size_t)page->width;
    memmove(page->pixels, page->pixels + row * kLine, row * (size_t)(page->height - kLine) * 4);
    write_line(page);
}

void text_page_start(struct text_page* page) {
    page->seed = 12345;
    // One line more than height/16, so the rows left over at the top are filled too. At a height
    // of 1080, 68 lines are written.
    for (int i = 0; i < page->height / kLine + 1; ++i) text_page_scroll(page);
}
