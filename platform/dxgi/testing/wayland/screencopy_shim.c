// Test scaffolding, loaded with LD_PRELOAD into xdg-desktop-portal-wlr 0.7.0
// only: that version waits for a screencopy frame's linux_dmabuf event
// before it starts a cast, which a compositor without a GPU never sends, so
// every cast fails. At the frame's buffer_done, when no linux_dmabuf event
// came, this hands the backend one with the shared-memory buffer's format
// and size; it then finds no modifiers and negotiates shared memory, the
// path such a compositor supports.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client-core.h>

// The events of zwlr_screencopy_frame_v1 (version 3), in protocol order.
struct frame_listener {
    void (*buffer)(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height,
                   uint32_t stride);
    void (*flags)(void* data, struct wl_proxy* frame, uint32_t flags);
    void (*ready)(void* data, struct wl_proxy* frame, uint32_t sec_hi, uint32_t sec_lo, uint32_t nsec);
    void (*failed)(void* data, struct wl_proxy* frame);
    void (*damage)(void* data, struct wl_proxy* frame, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    void (*linux_dmabuf)(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height);
    void (*buffer_done)(void* data, struct wl_proxy* frame);
};

struct frame_state {
    const struct frame_listener* inner;
    void* inner_data;
    uint32_t format, width, height;
    int have_shm, have_dmabuf;
};

// wl_shm's two fixed formats have codes of their own; the rest are DRM's.
static uint32_t drm_format(uint32_t shm_format) {
    if (shm_format == 0) return 0x34325241u;  // AR24
    if (shm_format == 1) return 0x34325258u;  // XR24
    return shm_format;
}

static void on_buffer(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height,
                      uint32_t stride) {
    struct frame_state* s = data;
    s->format = format;
    s->width = width;
    s->height = height;
    s->have_shm = 1;
    if (s->inner->buffer) s->inner->buffer(s->inner_data, frame, format, width, height, stride);
}
static void on_flags(void* data, struct wl_proxy* frame, uint32_t flags) {
    struct frame_state* s = data;
    if (s->inner->flags) s->inner->flags(s->inner_data, frame, flags);
}
static void on_ready(void* data, struct wl_proxy* frame, uint32_t sec_hi, uint32_t sec_lo, uint32_t nsec) {
    struct frame_state* s = data;
    if (s->inner->ready) s->inner->ready(s->inner_data, frame, sec_hi, sec_lo, nsec);
    free(s);  // a frame's last event
}
static void on_failed(void* data, struct wl_proxy* frame) {
    struct frame_state* s = data;
    if (s->inner->failed) s->inner->failed(s->inner_data, frame);
    free(s);  // a frame's last event
}
static void on_damage(void* data, struct wl_proxy* frame, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    struct frame_state* s = data;
    if (s->inner->damage) s->inner->damage(s->inner_data, frame, x, y, width, height);
}
static void on_linux_dmabuf(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height) {
    struct frame_state* s = data;
    s->have_dmabuf = 1;
    if (s->inner->linux_dmabuf) s->inner->linux_dmabuf(s->inner_data, frame, format, width, height);
}
static void on_buffer_done(void* data, struct wl_proxy* frame) {
    struct frame_state* s = data;
    if (s->have_shm && !s->have_dmabuf && s->inner->linux_dmabuf)
        s->inner->linux_dmabuf(s->inner_data, frame, drm_format(s->format), s->width, s->height);
    if (s->inner->buffer_done) s->inner->buffer_done(s->inner_data, frame);
}

static const struct frame_listener wrapper = {on_buffer,  on_flags,        on_ready,      on_failed,
                                              on_damage, on_linux_dmabuf, on_buffer_done};

int wl_proxy_add_listener(struct wl_proxy* proxy, void (**implementation)(void), void* data) {
    static int (*real)(struct wl_proxy*, void (**)(void), void*);
    if (!real) real = (int (*)(struct wl_proxy*, void (**)(void), void*))dlsym(RTLD_NEXT, "wl_proxy_add_listener");
    if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") != 0 || wl_proxy_get_version(proxy) < 3)
        return real(proxy, implementation, data);
    // Freed at the frame's last event (ready or failed).
    struct frame_state* s = calloc(1, sizeof *s);
    if (!s) return real(proxy, implementation, data);
    s->inner = (const struct frame_listener*)implementation;
    s->inner_data = data;
    return real(proxy, (void (**)(void))&wrapper, s);
}
