// A full-screen Wayland client for tests. `painter RRGGBB` fills the output
// with a colour, says "ready WxH" once the compositor has shown it, then
// reads "rect X Y W H RRGGBB" lines on its standard input and answers "ok"
// for each once that rectangle has been shown, its damage being exactly the
// rectangle. `painter --scroll` shows a page of text-like glyphs that
// scrolls one line each frame, for as long as it runs. Both end when their
// standard input closes.
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

// kBuffers shared-memory buffers are rotated so that one can be filled while the compositor still
// holds others. kLine is the height in pixels of one text line and the distance the scroll mode
// moves each frame. kGlyph is the width of one glyph cell.
enum { kBuffers = 3, kLine = 16, kGlyph = 8 };

// One slice of the shared pool. busy is set when the buffer is attached and cleared by the
// compositor's release event, and present only copies into a buffer that is not busy.
struct buffer {
    struct wl_buffer* wl;
    uint32_t* pixels;
    bool busy;
};

// All client state, handed to every listener as its data pointer, so events change it while pump
// runs.
struct painter {
    struct wl_display* display;
    struct wl_compositor* compositor;
    struct wl_shm* shm;
    struct xdg_wm_base* wm_base;
    struct wl_surface* surface;
    struct xdg_surface* xdg_surface;
    struct xdg_toplevel* toplevel;
    struct wl_output* output;
    // The current mode of the first output, used as the window size when the compositor leaves the
    // size to the client.
    int32_t output_width, output_height;
    // The surface size, taken from the first configure with a positive size; the buffers and
    // canvas are made at this size once and never resized.
    int32_t width, height;
    // configured is set by the first xdg_surface configure. fullscreen mirrors the states of the
    // latest toplevel configure. closed is set on the compositor's close request and ends every
    // waiting loop.
    bool configured, fullscreen, closed;
    struct buffer buffers[kBuffers];
    // The picture that fill and write_line draw into. present copies all of it into a free buffer,
    // so a buffer never has to know which earlier frame it held.
    uint32_t* canvas;
    // True from a commit until that commit's frame callback fires.
    bool frame_pending;
    // Generator state, started at the same value on each run so the scrolling text repeats
    // exactly.
    uint32_t seed;
};

// Errors end the process with status 1 and no cleanup.
static void die(const char* what) {
    fprintf(stderr, "painter: %s\n", what);
    exit(1);
}

// Binds the four globals that main requires. Only the first advertised wl_output is bound because
// of the NULL check. Compositor version 4 is needed for wl_surface_damage_buffer, and output
// version 2 matches the four-entry output listener.
static void registry_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                            uint32_t version) {
    struct painter* p = data;
    (void)version;
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        p->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        p->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (strcmp(interface, xdg_wm_base_interface.name) == 0)
        p->wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    else if (strcmp(interface, wl_output_interface.name) == 0 && p->output == NULL)
        p->output = wl_registry_bind(registry, name, &wl_output_interface, 2);
}
// Removed globals are ignored; the painter keeps whatever it bound.
static void registry_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener registry_listener = {registry_global, registry_remove};

static void output_geometry(void* data, struct wl_output* output, int32_t x, int32_t y, int32_t physical_width,
                            int32_t physical_height, int32_t subpixel, const char* make, const char* model,
                            int32_t transform) {
    (void)data, (void)output, (void)x, (void)y, (void)physical_width, (void)physical_height, (void)subpixel,
        (void)make, (void)model, (void)transform;
}
// Only the mode flagged as current is recorded; any other modes the output lists are skipped.
static void output_mode(void* data, struct wl_output* output, uint32_t flags, int32_t width, int32_t height,
                        int32_t refresh) {
    struct painter* p = data;
    (void)output, (void)refresh;
    if (flags & WL_OUTPUT_MODE_CURRENT) p->output_width = width, p->output_height = height;
}
static void output_done(void* data, struct wl_output* output) { (void)data, (void)output; }
static void output_scale(void* data, struct wl_output* output, int32_t factor) {
    (void)data, (void)output, (void)factor;
}
static const struct wl_output_listener output_listener = {output_geometry, output_mode, output_done, output_scale};

// Answers every ping so that the compositor keeps treating the client as responsive.
static void wm_ping(void* data, struct xdg_wm_base* base, uint32_t serial) {
    (void)data;
    xdg_wm_base_pong(base, serial);
}
static const struct xdg_wm_base_listener wm_listener = {wm_ping};

// Every configure is acked. The first one releases main's wait loop, and xdg-shell requires that
// ack before a buffer may be attached.
static void surface_configure(void* data, struct xdg_surface* surface, uint32_t serial) {
    struct painter* p = data;
    xdg_surface_ack_configure(surface, serial);
    p->configured = true;
}
static const struct xdg_surface_listener surface_listener = {surface_configure};

// A size is accepted only while there is no canvas; later resizes are ignored and drawing stays at
// the first size. A 0x0 size leaves width at 0 for main to fill in from the output. fullscreen is
// rebuilt from each states array, so a configure without the fullscreen state clears it.
static void toplevel_configure(void* data, struct xdg_toplevel* toplevel, int32_t width, int32_t height,
                               struct wl_array* states) {
    struct painter* p = data;
    (void)toplevel;
    if (width > 0 && height > 0 && p->canvas == NULL) {
        p->width = width;
        p->height = height;
    }
    p->fullscreen = false;
    const uint32_t* state;
    wl_array_for_each(state, states) {
        if (*state == XDG_TOPLEVEL_STATE_FULLSCREEN) p->fullscreen = true;
    }
}
// Stops the loops in present, present_first, scroll and paint.
static void toplevel_close(void* data, struct xdg_toplevel* toplevel) {
    struct painter* p = data;
    (void)toplevel;
    p->closed = true;
}
static const struct xdg_toplevel_listener toplevel_listener = {toplevel_configure, toplevel_close};

// The compositor has finished reading the buffer, so present may reuse it.
static void buffer_release(void* data, struct wl_buffer* buffer) {
    struct buffer* b = data;
    (void)buffer;
    b->busy = false;
}
static const struct wl_buffer_listener buffer_listener = {buffer_release};

// Frame callbacks fire once, so each one is destroyed here. Clearing frame_pending ends present's
// wait.
static void frame_done(void* data, struct wl_callback* callback, uint32_t time) {
    struct painter* p = data;
    (void)time;
    wl_callback_destroy(callback);
    p->frame_pending = false;
}
static const struct wl_callback_listener frame_listener = {frame_done};

// A single memfd of kBuffers * size bytes is mapped once and split at offsets 0, size and 2*size.
// For example, 1920x1080 gives a stride of 7680, a size of 8294400 and a pool of 24883200 bytes.
// After the buffers exist, the pool and fd can be released: the buffers keep the memory alive on
// the compositor's side, and the mapping outlives the fd. The canvas starts zeroed, which is
// black.
static void make_buffers(struct painter* p) {
    const size_t stride = (size_t)p->width * 4, size = stride * (size_t)p->height;
    int fd = memfd_create("painter", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, (off_t)(size * kBuffers)) != 0) die("can't make shared memory");
    uint8_t* memory = mmap(NULL, size * kBuffers, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) die("can't map shared memory");
    struct wl_shm_pool* pool = wl_shm_create_pool(p->shm, fd, (int32_t)(size * kBuffers));
    for (int i = 0; i < kBuffers; ++i) {
        p->buffers[i].pixels = (uint32_t*)(memory + size * (size_t)i);
        p->buffers[i].wl = wl_shm_pool_create_buffer(pool, (int32_t)(size * (size_t)i), p->width, p->height,
                                                     (int32_t)stride, WL_SHM_FORMAT_XRGB8888);
        wl_buffer_add_listener(p->buffers[i].wl, &buffer_listener, &p->buffers[i]);
    }
    wl_shm_pool_destroy(pool);
    close(fd);
    p->canvas = calloc((size_t)p->width * (size_t)p->height, 4);
    if (p->canvas == NULL) die("out of memory");
}

// Reads and handles the compositor's events, waiting for them when `wait`.
static void pump(struct painter* p, bool wait) {
    while (wl_display_prepare_read(p->display) != 0) wl_display_dispatch_pending(p->display);
    // Requests such as a commit must reach the compositor before this blocks. Otherwise the
    // awaited event would never be sent.
    wl_display_flush(p->display);
    struct pollfd fd = {wl_display_get_fd(p->display), POLLIN, 0};
    // A timeout of -1 blocks until the compositor writes and 0 only checks. A prepared read must
    // end in either read_events or cancel_read.
    if (poll(&fd, 1, wait ? -1 : 0) > 0) {
        if (wl_display_read_events(p->display) != 0) die("lost the compositor");
    } else {
        wl_display_cancel_read(p->display);
    }
    // Runs the listeners for whatever was just read.
    if (wl_display_dispatch_pending(p->display) < 0) die("lost the compositor");
}

// Shows the canvas with `damage` (x, y, w, h) as the changed part and
// waits until the compositor has presented it.
static void present(struct painter* p, int x, int y, int w, int h) {
    // Takes the first buffer that is not busy. When the compositor holds all three, this blocks on
    // events until a release frees one.
    struct buffer* free_buffer = NULL;
    while (free_buffer == NULL) {
        for (int i = 0; i < kBuffers && free_buffer == NULL; ++i)
            if (!p->buffers[i].busy) free_buffer = &p->buffers[i];
        if (free_buffer == NULL) pump(p, true);
    }
    // The whole canvas is copied, so any buffer holds the full current picture even though only
    // the rectangle is declared as damage.
    memcpy(free_buffer->pixels, p->canvas, (size_t)p->width * (size_t)p->height * 4);
    free_buffer->busy = true;
    wl_surface_attach(p->surface, free_buffer->wl, 0, 0);
    // Damage is in buffer pixels. With this, the damage the compositor sees is exactly the
    // rectangle passed in, which is what paint's "ok" reports.
    wl_surface_damage_buffer(p->surface, x, y, w, h);
    // Requested before the commit so that the callback belongs to this commit.
    struct wl_callback* callback = wl_surface_frame(p->surface);
    wl_callback_add_listener(callback, &frame_listener, p);
    p->frame_pending = true;
    wl_surface_commit(p->surface);
    while (p->frame_pending && !p->closed) pump(p, true);
}

// Clips the rectangle to the canvas. On a width of 100, x=-10, w=30 becomes x=0, w=20, and x=90,
// w=30 becomes w=10. A rectangle wholly outside the canvas ends with w or h at most 0 and draws
// nothing.
static void fill(struct painter* p, int x, int y, int w, int h, uint32_t rgb) {
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    if (x + w > p->width) w = p->width - x;
    if (y + h > p->height) h = p->height - y;
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) p->canvas[(size_t)row * (size_t)p->width + (size_t)col] = rgb;
}

// A linear congruential step. The low 8 bits, whose period is shortest in a generator modulo a
// power of two, are dropped.
static uint32_t next_random(struct painter* p) {
    p->seed = p->seed * 1103515245u + 12345u;
    return p->seed >> 8;
}

// One line of dark text-like glyphs on white at the canvas's bottom.
static void write_line(struct painter* p) {
    // Blanks the bottom kLine rows to white before drawing the new line's glyphs.
    const int top = p->height - kLine;
    fill(p, 0, top, p->width, kLine, 0xffffff);
    int col = kGlyph;
    // The line ends between cell 20 and cell width/kGlyph - 5. At width 1920 there are 240 cells:
    // 20 + r % 216 gives 20..235 cells, so end falls between 160 and 1880 pixels. Drawing starts
    // one cell in, at column kGlyph.
    const int end = kGlyph * (int)(20 + next_random(p) % (uint32_t)(p->width / kGlyph - 24));
    while (col + kGlyph < end && col + kGlyph < p->width) {
        // About one cell in seven stays blank, which reads as a gap between words.
        if (next_random(p) % 7 == 0) {  // a space between words
            col += kGlyph;
            continue;
        }
        // A glyph uses rows 3..12 of the 16-row line and columns 1..6 of its 8-pixel cell. This
        // leaves gaps between glyphs and between lines. Each row takes bits 1..6 of a fresh random
        // number.
        for (int gy = 3; gy < 13; ++gy) {
            const uint32_t bits = next_random(p);
            for (int gx = 1; gx < 7; ++gx)
                if (bits & (1u << gx)) p->canvas[(size_t)(top + gy) * (size_t)p->width + (size_t)(col + gx)] = 0x202020;
        }
        col += kGlyph;
    }
}

// The first frame, shown once the window is full-screen (a compositor may
// map it first and make it full-screen after).
static void present_first(struct painter* p) {
    // The first frame is presented whole. If the window is already full-screen, that frame is the
    // one the output shows.
    present(p, 0, 0, p->width, p->height);
    if (p->fullscreen) return;
    while (!p->fullscreen && !p->closed) pump(p, true);
    // Shown again after the fullscreen configure, so that the full-screen window holds a committed
    // frame.
    present(p, 0, 0, p->width, p->height);
}

// Fills a white page with lines, then scrolls it one line per presented frame until stdin closes
// or the window is closed.
static void scroll(struct painter* p) {
    const size_t row = (size_t)p->width;
    const int lines = p->height / kLine;
    // The initial page is built by scrolling in height/kLine lines. At a height of 1080 that is 67
    // lines, each memmove shifting the lower 1064 rows up 16 rows.
    fill(p, 0, 0, p->width, p->height, 0xffffff);
    for (int i = 0; i < lines; ++i) {
        // memmove is used because the source and destination rows overlap.
        memmove(p->canvas, p->canvas + row * kLine, row * (size_t)(p->height - kLine) * 4);
        write_line(p);
    }
    present_first(p);
    // Printed only after the first page has been presented full-screen.
    printf("ready %dx%d\n", p->width, p->height);
    fflush(stdout);
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    while (!p->closed) {
        // Stdin is polled without waiting. Any input is read and thrown away, and end of file or
        // an error ends the scroll.
        if (poll(&input, 1, 0) > 0) {
            char chunk[256];
            if (read(STDIN_FILENO, chunk, sizeof chunk) <= 0) return;
        }
        memmove(p->canvas, p->canvas + row * kLine, row * (size_t)(p->height - kLine) * 4);
        write_line(p);
        // present waits for the frame callback, so the scroll speed is the compositor's frame
        // rate, one line per frame.
        present(p, 0, 0, p->width, p->height);
    }
}

// Fills the whole canvas with the background, then serves rect commands from stdin until it closes
// or the window is closed.
static void paint(struct painter* p, uint32_t background) {
    fill(p, 0, 0, p->width, p->height, background);
    present_first(p);
    printf("ready %dx%d\n", p->width, p->height);
    fflush(stdout);
    char line[256];
    // Each line read is at most 255 characters; a longer line is split across reads.
    while (!p->closed && fgets(line, sizeof line, stdin) != NULL) {
        int x, y, w, h;
        unsigned rgb;
        // A line that does not parse, or a rectangle with no area, gets "error: " followed by the
        // line, which keeps its own newline. No frame is shown for it.
        if (sscanf(line, "rect %d %d %d %d %x", &x, &y, &w, &h, &rgb) != 5 || w <= 0 || h <= 0) {
            printf("error: %s", line);
            fflush(stdout);
            continue;
        }
        // Only 24 bits are kept; the top byte is unused in XRGB8888.
        fill(p, x, y, w, h, rgb & 0xffffffu);
        // The damage is the rectangle as requested, not as fill clipped it.
        present(p, x, y, w, h);
        // Sent only after the frame callback, that is, once the compositor has presented this
        // rectangle.
        printf("ok\n");
        fflush(stdout);
    }
}

int main(int argc, char** argv) {
    if (argc != 2) die("usage: painter RRGGBB | painter --scroll");
    // Zero-initialized so that the NULL checks on the globals and the width == 0 test work.
    struct painter p = {0};
    p.seed = 12345;
    p.display = wl_display_connect(NULL);
    if (p.display == NULL) die("can't connect to the compositor");
    struct wl_registry* registry = wl_display_get_registry(p.display);
    wl_registry_add_listener(registry, &registry_listener, &p);
    // After this roundtrip every global has been announced and bound.
    wl_display_roundtrip(p.display);
    if (!p.compositor || !p.shm || !p.wm_base || !p.output)
        die("the compositor lacks wl_compositor, wl_shm, xdg_wm_base or wl_output");
    wl_output_add_listener(p.output, &output_listener, &p);
    // A second roundtrip is needed because the output's mode events only come after its listener
    // is added.
    wl_display_roundtrip(p.display);
    xdg_wm_base_add_listener(p.wm_base, &wm_listener, &p);
    p.surface = wl_compositor_create_surface(p.compositor);
    p.xdg_surface = xdg_wm_base_get_xdg_surface(p.wm_base, p.surface);
    xdg_surface_add_listener(p.xdg_surface, &surface_listener, &p);
    p.toplevel = xdg_surface_get_toplevel(p.xdg_surface);
    xdg_toplevel_add_listener(p.toplevel, &toplevel_listener, &p);
    xdg_toplevel_set_title(p.toplevel, "painter");
    // A NULL output leaves the compositor to choose where the window goes full-screen.
    xdg_toplevel_set_fullscreen(p.toplevel, NULL);
    // A first commit without a buffer asks the compositor for the first configure, which the loop
    // below waits for.
    wl_surface_commit(p.surface);
    while (!p.configured) {
        if (wl_display_dispatch(p.display) < 0) die("lost the compositor");
    }
    // A compositor that leaves the size to the client until the window is
    // mapped gets the output's.
    if (p.width == 0) p.width = p.output_width, p.height = p.output_height;
    // Neither the configure nor the output gave a usable size.
    if (p.width <= 0 || p.height <= 0) die("no size from the compositor or its output");
    make_buffers(&p);
    if (strcmp(argv[1], "--scroll") == 0) {
        scroll(&p);
    } else {
        // Text with no hex digits parses as 0, which is black.
        paint(&p, (uint32_t)strtoul(argv[1], NULL, 16) & 0xffffffu);
    }
    wl_display_disconnect(p.display);
    return 0;
}
