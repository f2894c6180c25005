/*
 * Opens a PipeWire stream on a portal's node over a connection it is given, agrees a BGRx or BGRA
 * picture format in shared memory or linear DMA-BUF, and hands out the newest picture with the
 * damage of every picture since the last hand-out folded in. connect builds the loop, context,
 * core, registry and stream in that order, then iterates the loop until on_format sets a width.
 * State's destructor tears them down in reverse. PipeWire's callbacks write only into State, and
 * every loss goes through mark_lost, which keeps the first reason. Each take must be followed by
 * give_back before the next take: in between, `latest` stays dequeued and, for a DMA-BUF, mapped.
 */
#include "portal/stream.h"

#include <linux/dma-buf.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

#include "portal/pipewire.h"

namespace platform::dxgi::portal {
namespace {

using Clock = std::chrono::steady_clock;

// How long connect waits for a format to be agreed before failing as unavailable.
constexpr auto kFormatLimit = std::chrono::seconds(5);
// The slice connect blocks for between checks. take waits at most six slices (240 ms) before
// checking loss and `lost_elsewhere` again.
constexpr int kWaitSliceMs = 40;
// Damage regions a buffer may carry; more than fit reach us as fewer.
constexpr uint32_t kDamageRegions = 32;
// Folded damage beyond this counts as the whole picture.
constexpr size_t kMostFolded = 256;
constexpr uint64_t kLinearModifier = 0;  // DRM_FORMAT_MOD_LINEAR

// Builds one EnumFormat offer into `b`: raw video, BGRx (the default) or BGRA, any size from 1x1
// to 16384x16384 and rates from 0/1 to 1000/1. The DMA-BUF offer differs only by a mandatory
// modifier property, which is how on_format later tells which offer was chosen. Both offers live
// in the caller's builder buffer, so that buffer must outlive pw_stream_connect.
const spa_pod* enum_format(spa_pod_builder& b, bool dmabuf) {
    spa_rectangle size_default{1920, 1080}, size_min{1, 1}, size_max{16384, 16384};
    spa_fraction rate_default{0, 1}, rate_min{0, 1}, rate_max{1000, 1};
    spa_pod_frame frame;
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
                        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
                        SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max), 0);
    if (dmabuf) {
        // Only linear buffers can be read through a plain mapping.
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
        spa_pod_builder_long(&b, static_cast<int64_t>(kLinearModifier));
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
}

// pw_init is process-wide; call_once keeps concurrent connects from running it twice.
void init_pipewire_once() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

// Everything one stream owns. PipeWire's callbacks reach it through the `data` pointer they were
// registered with. That pointer stays valid because the unique_ptr is moved into VideoStream
// without the State itself moving.
struct VideoStream::State {
    pw_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    spa_hook core_listener{};
    spa_hook registry_listener{};
    spa_hook stream_listener{};
    // The source added by watch, and the callback it runs.
    spa_source* watched = nullptr;
    std::function<void()> on_watched;
    // Set only once pw_loop_enter ran, so the destructor leaves the loop only if it was entered.
    bool entered = false;

    // on_global_remove compares removed globals against this; its removal means the stream ended.
    uint32_t node_id = 0;
    // Zero until the first format is parsed. connect waits on that, and on_format compares every
    // later format against it.
    uint32_t width = 0;
    uint32_t height = 0;
    // True for BGRx, whose fourth byte is made opaque when copied.
    bool padded = false;
    bool dmabuf = false;
    bool lost = false;
    std::string why_lost;

    // The newest picture not yet given back, whether handed out or not.
    pw_buffer* latest = nullptr;
    // True between take and give_back. take refuses while it is set, and drain runs only inside
    // take, so `latest` cannot be replaced while handed out.
    bool handed_out = false;
    // Rectangles folded since the last give_back, clamped to int32; empty whenever `whole` is set.
    std::vector<WinRect> damage;
    bool whole = false;
    // How many readable pictures drain folded since the last give_back.
    uint32_t folded = 0;
    FrameView view;
    // A DMA-BUF mapped for the frame handed out.
    void* mapped = nullptr;
    size_t mapped_size = 0;
    int mapped_fd = -1;

    // Each step is guarded, so a connect that failed midway unwinds only what it made. The mapping
    // and the held buffer go back before the stream is destroyed, the stream goes before the core
    // it was made on, and the loop is left before it is destroyed.
    ~State() {
        unmap();
        if (latest && stream) pw_stream_queue_buffer(stream, latest);
        if (watched) pw_loop_destroy_source(loop, watched);
        if (stream) pw_stream_destroy(stream);
        if (registry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        if (core) pw_core_disconnect(core);
        if (context) pw_context_destroy(context);
        if (loop) {
            if (entered) pw_loop_leave(loop);
            pw_loop_destroy(loop);
        }
    }

    // Keeps only the first reason, so a later callback, such as an unconnected state following an
    // error, does not overwrite the cause reported.
    void mark_lost(std::string why) {
        if (lost) return;
        lost = true;
        why_lost = std::move(why);
    }

    // The first Format fixes the size. A later one with the same size only refreshes `padded` and
    // `dmabuf`: 1920x1080 again is accepted, while 1920x1200 marks the stream lost. Each accepted
    // format then asks for buffers and metadata to match it.
    void on_format(const spa_pod* param) {
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) {
            mark_lost("PipeWire agreed on a format we can't read");
            return;
        }
        if (width != 0 && (info.size.width != width || info.size.height != height)) {
            mark_lost("the shared screen changed its size");
            return;
        }
        width = info.size.width;
        height = info.size.height;
        padded = info.format == SPA_VIDEO_FORMAT_BGRx;
        // Only the DMA-BUF offer carried a modifier, so its presence shows which offer was chosen.
        dmabuf = spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_modifier) != nullptr;

        uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        // Buffer memory follows the chosen offer: DMA-BUF only, or MemFd or MemPtr. readable()
        // branches on that type.
        const int data_types = dmabuf ? (1 << SPA_DATA_DmaBuf) : ((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
        const spa_pod* params[3];
        // Between 2 and 16 buffers, 4 preferred.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(data_types)));
        // The header meta carries the corrupted flag that readable() checks.
        params[1] = static_cast<const spa_pod*>(
            spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                       SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                       SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
        // Damage meta sized for one region up to kDamageRegions (32) of them, with 32 preferred.
        const int region = static_cast<int>(sizeof(spa_meta_region));
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
            SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(region * static_cast<int>(kDamageRegions), region,
                                     region * static_cast<int>(kDamageRegions))));
        pw_stream_update_params(stream, params, 3);
    }

    // Adds a picture's damage to what is folded so far.
    void fold(pw_buffer* buffer) {
        // Counted even when the picture carries no damage at all.
        ++folded;
        spa_meta* meta = spa_buffer_find_meta(buffer->buffer, SPA_META_VideoDamage);
        size_t regions = 0;
        if (meta != nullptr) {
            spa_meta_region* r;
            spa_meta_for_each(r, meta) {
                // The first region with a zero width or height ends the list; slots after it are
                // not read.
                if (!spa_meta_region_is_valid(r)) break;
                ++regions;
                // Edges are computed in 64 bits because x plus width can pass int32: x =
                // 2147483000 with width 1000 gives 2147484000, which is clamped to INT32_MAX.
                const int64_t left = r->region.position.x, top = r->region.position.y;
                const int64_t right = left + r->region.size.width, bottom = top + r->region.size.height;
                auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
                damage.push_back(WinRect{clamp(left), clamp(top), clamp(right), clamp(bottom)});
            }
        }
        // No damage said: everything may have changed.
        if (regions == 0 || damage.size() > kMostFolded) whole = true;
        // Once `whole` is set, every later fold clears the list again until give_back resets it.
        // For example, the 257th folded rectangle exceeds kMostFolded and empties it.
        if (whole) damage.clear();
    }

    // Whether a buffer holds a picture we can read; the view when it does.
    bool readable(pw_buffer* buffer, FrameView& out) const {
        spa_buffer* b = buffer->buffer;
        if (b->n_datas < 1) return false;
        if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)))) {
            if (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) return false;
        }
        const spa_data& d = b->datas[0];
        if (d.chunk == nullptr || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return false;
        const uint32_t row = width * 4;
        // A chunk stride of zero means tightly packed rows of four bytes a pixel.
        const uint32_t stride = d.chunk->stride > 0 ? static_cast<uint32_t>(d.chunk->stride) : row;
        // A stride below one row would make rows overlap.
        if (stride < row || height == 0) return false;
        // The last row needs only `row` bytes, not a full stride. For 1920x1080 at stride 7680 and
        // offset 0, that is 7680*1079 + 7680 = 8294400 bytes. The product is computed in 64 bits
        // so it cannot wrap.
        const uint64_t needed = uint64_t{d.chunk->offset} + uint64_t{stride} * (height - 1) + row;
        if (needed > d.maxsize) return false;
        out.stride = stride;
        out.width = width;
        out.height = height;
        out.padded = padded;
        // A null `data` left here is what tells take to map a DMA-BUF.
        out.data = nullptr;
        // A DMA-BUF is read through a mapping of our own, between the
        // kernel's sync calls, even where PipeWire mapped it.
        if (d.type == SPA_DATA_DmaBuf) return d.fd >= 0;
        if (d.data != nullptr) out.data = static_cast<const uint8_t*>(d.data) + d.chunk->offset;
        return out.data != nullptr;
    }

    // A DMA-BUF is mapped for the frame handed out, its reads bracketed by
    // the kernel's sync calls.
    bool map_dmabuf(pw_buffer* buffer) {
        const spa_data& d = buffer->buffer->datas[0];
        // Maps from file offset 0 through mapoffset + maxsize, so view.data can add both offsets
        // onto the mapping.
        const size_t size = size_t{d.maxsize} + d.mapoffset;
        void* mapped_at = mmap(nullptr, size, PROT_READ, MAP_SHARED, static_cast<int>(d.fd), 0);
        if (mapped_at == MAP_FAILED) return false;
        mapped = mapped_at;
        mapped_size = size;
        mapped_fd = static_cast<int>(d.fd);
        // SYNC_START before any read; unmap issues the matching SYNC_END.
        dma_buf_sync sync{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
        (void)ioctl(mapped_fd, DMA_BUF_IOCTL_SYNC, &sync);
        view.data = static_cast<const uint8_t*>(mapped) + d.mapoffset + d.chunk->offset;
        return true;
    }

    // Does nothing without a mapping, so give_back and the destructor can call it unconditionally.
    void unmap() {
        if (mapped == nullptr) return;
        dma_buf_sync sync{DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ};
        (void)ioctl(mapped_fd, DMA_BUF_IOCTL_SYNC, &sync);
        munmap(mapped, mapped_size);
        mapped = nullptr;
        mapped_fd = -1;
    }

    // Dequeues every picture that came, keeping the newest.
    void drain() {
        // Unreadable buffers go straight back and add no damage. Each `latest` that is replaced is
        // queued back, so at most one buffer is ever held.
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream)) {
            FrameView unused;
            if (!readable(buffer, unused)) {
                pw_stream_queue_buffer(stream, buffer);
                continue;
            }
            if (latest) pw_stream_queue_buffer(stream, latest);
            latest = buffer;
            fold(buffer);
        }
    }

    // Runs what PipeWire has ready, waiting at most `timeout_ms` for it.
    void iterate(int timeout_ms) {
        // Blocks once, for at most timeout_ms, then keeps dispatching without blocking while
        // events were handled, so a burst is run in one call.
        int r = pw_loop_iterate(loop, timeout_ms);
        while (r > 0) r = pw_loop_iterate(loop, 0);
    }
};

namespace {

// Errors on objects other than the core are ignored.
void on_core_error(void* data, uint32_t id, int, int res, const char* message) {
    if (id != PW_ID_CORE) return;
    static_cast<VideoStream::State*>(data)->mark_lost(std::string("PipeWire failed: ") + (message ? message : "") +
                                                      " (" + std::to_string(res) + ")");
}

void on_global_remove(void* data, uint32_t id) {
    auto* s = static_cast<VideoStream::State*>(data);
    if (id == s->node_id) s->mark_lost("the shared screen's stream ended");
}

// Both ERROR and UNCONNECTED mark the stream lost; mark_lost keeps whichever came first.
void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* s = static_cast<VideoStream::State*>(data);
    if (state == PW_STREAM_STATE_ERROR) s->mark_lost(std::string("the stream failed: ") + (error ? error : ""));
    if (state == PW_STREAM_STATE_UNCONNECTED) s->mark_lost("the stream was disconnected");
}

// A null Format param, meaning the format was cleared, is ignored.
void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format || param == nullptr) return;
    static_cast<VideoStream::State*>(data)->on_format(param);
}

void on_watched_readable(void* data, int, uint32_t) {
    auto* s = static_cast<VideoStream::State*>(data);
    if (s->on_watched) s->on_watched();
}

// The tables are zero-initialised and then filled, so every callback not set stays null and
// PipeWire skips it.
const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = on_core_error;
    return events;
}();

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global_remove = on_global_remove;
    return events;
}();

const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = on_state_changed;
    events.param_changed = on_param_changed;
    return events;
}();

WinError unavailable(std::string text) { return WinError{hresult::kDxgiNotCurrentlyAvailable, std::move(text)}; }

}  // namespace

// Every failure returns with `s` still owning what was made, so State's destructor unwinds it. The
// fd is closed here only on failures before pw_context_connect_fd; after that call this code does
// not close it.
WinResult<std::unique_ptr<VideoStream>> VideoStream::connect(int fd, uint32_t node_id,
                                                             const std::function<bool()>& stop_requested) {
    init_pipewire_once();
    auto s = std::make_unique<State>();
    s->node_id = node_id;
    s->loop = pw_loop_new(nullptr);
    if (s->loop == nullptr) {
        close(fd);
        return std::unexpected(unavailable("PipeWire's loop can't be made"));
    }
    // The loop is iterated on this thread, so it is entered first.
    pw_loop_enter(s->loop);
    s->entered = true;
    s->context = pw_context_new(s->loop, nullptr, 0);
    if (s->context == nullptr) {
        close(fd);
        return std::unexpected(unavailable("PipeWire's context can't be made"));
    }
    s->core = pw_context_connect_fd(s->context, fd, nullptr, 0);
    if (s->core == nullptr) return std::unexpected(unavailable("PipeWire does not answer on the portal's connection"));
    pw_core_add_listener(s->core, &s->core_listener, &kCoreEvents, s.get());
    s->registry = pw_core_get_registry(s->core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(s->registry, &s->registry_listener, &kRegistryEvents, s.get());

    s->stream = pw_stream_new(s->core, "lumaspire screen",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (s->stream == nullptr) return std::unexpected(unavailable("PipeWire's stream can't be made"));
    pw_stream_add_listener(s->stream, &s->stream_listener, &kStreamEvents, s.get());

    uint8_t buffer[2048];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    // Both offers are built into one 2048-byte buffer, which stays alive through
    // pw_stream_connect.
    const spa_pod* params[2] = {enum_format(b, false), enum_format(b, true)};
    // MAP_BUFFERS makes PipeWire map memfd data, so readable() finds `d.data` set for shared
    // memory.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    if (int r = pw_stream_connect(s->stream, PW_DIRECTION_INPUT, node_id, flags, params, 2); r < 0) {
        return std::unexpected(unavailable("PipeWire refused the stream (" + std::to_string(r) + ")"));
    }

    // The loop ends when on_format sets a width. A loss, a stop request or the five-second
    // deadline ends it earlier, each checked once per 40 ms slice.
    const auto deadline = Clock::now() + kFormatLimit;
    while (s->width == 0) {
        if (s->lost) return std::unexpected(unavailable(s->why_lost));
        if (stop_requested && stop_requested()) return fail(hresult::kCancelled, "stopped while the stream started");
        if (Clock::now() >= deadline) return std::unexpected(unavailable("the shared screen's stream did not start"));
        s->iterate(kWaitSliceMs);
    }
    // A loss reported in the same iteration that agreed the format still fails.
    if (s->lost) return std::unexpected(unavailable(s->why_lost));
    return std::unique_ptr<VideoStream>(new VideoStream(std::move(s)));
}

VideoStream::VideoStream(std::unique_ptr<State> state) : s_(std::move(state)) {}
VideoStream::~VideoStream() = default;

uint32_t VideoStream::width() const { return s_->width; }
uint32_t VideoStream::height() const { return s_->height; }

// The fd's source joins the stream's loop, so `on_readable` runs only inside take's iterate calls,
// on the taking thread.
void VideoStream::watch(int fd, std::function<void()> on_readable) {
    s_->on_watched = std::move(on_readable);
    s_->watched = pw_loop_add_io(s_->loop, fd, SPA_IO_IN, false, on_watched_readable, s_.get());
}

// Loss is checked before draining, so a lost stream fails even when pictures are queued. Draining
// comes before blocking, so pictures already waiting are taken without a wait.
WinResult<TakenFrame> VideoStream::take(uint32_t timeout_ms, const std::function<bool()>& lost_elsewhere) {
    State& s = *s_;
    if (s.handed_out) return fail(hresult::kDxgiInvalidCall, "the previous frame was not released");
    // 0xFFFFFFFF means wait without end; the deadline is then unused.
    const bool endless = timeout_ms == 0xFFFFFFFFu;
    const auto deadline = Clock::now() + std::chrono::milliseconds(endless ? 0 : timeout_ms);
    for (;;) {
        s.iterate(0);
        if (s.lost) return fail(hresult::kDxgiAccessLost, s.why_lost);
        if (lost_elsewhere && lost_elsewhere()) return fail(hresult::kDxgiAccessLost, "the portal closed the session");
        s.drain();
        if (s.latest != nullptr) break;
        // Even without a deadline, each wait is capped at 240 ms so loss and `lost_elsewhere` are
        // checked again.
        int wait_ms = kWaitSliceMs * 6;
        if (!endless) {
            // Rounded up, so 0.3 ms left still waits 1 ms rather than timing out early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return fail(hresult::kDxgiWaitTimeout);
            wait_ms = static_cast<int>(std::min<long long>(left, wait_ms));
        }
        s.iterate(wait_ms);
    }

    // drain already found this buffer readable, and the size cannot have changed since; only the
    // view is wanted here.
    s.readable(s.latest, s.view);
    // A null view means a DMA-BUF. If mapping fails, the picture is queued back but the folded
    // damage and count stay for the next take.
    if (s.view.data == nullptr && !s.map_dmabuf(s.latest)) {
        pw_stream_queue_buffer(s.stream, s.latest);
        s.latest = nullptr;
        return fail(hresult::kDxgiAccessLost, "a DMA-BUF picture can't be mapped");
    }
    s.handed_out = true;
    // The damage pointer points into State and stays valid until give_back clears it.
    return TakenFrame{&s.damage, s.whole, s.folded};
}

const FrameView& VideoStream::view() const { return s_->view; }

// Does nothing when no frame is handed out. It resets damage, `whole` and `folded`, so the next
// take reports only pictures after this one.
void VideoStream::give_back() {
    State& s = *s_;
    if (!s.handed_out) return;
    s.unmap();
    pw_stream_queue_buffer(s.stream, s.latest);
    s.latest = nullptr;
    s.handed_out = false;
    s.damage.clear();
    s.whole = false;
    s.folded = 0;
    s.view = FrameView{};
}

}  // namespace platform::dxgi::portal
