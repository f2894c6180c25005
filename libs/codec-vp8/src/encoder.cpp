/*
 * Wraps a libvpx VP8 encoder behind the encoder interface. build_state checks a Vp8Config, sets up
 * realtime CBR, initialises the context and applies the controls; create and create_from_settings
 * then record the settings. encode_vp8 checks the frame's size and planes, turns the caller's
 * timestamp into a strictly increasing millisecond pts, gives libvpx the SteadyClock's start
 * instead, lends it the caller's planes for one call, and takes the first frame packet, copying it
 * when it is a keyframe. encode_keyframe_vp8 lowers the quantizer ceiling around a forced
 * keyframe, and reconfigure_vp8 either rebuilds the whole state or changes only the bitrate. Every
 * libvpx call goes through the state's VpxApi.
 */
#include "codec-vp8/encoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "speed_guard.h"
#include "steady_clock.h"
#include "vpx_api.h"

namespace vp8 {

// One VpxApi is shared by every encoder created without its own; as a function-local static it is
// built on first use, and C++ makes that initialisation thread-safe.
std::shared_ptr<const VpxApi> real_vpx_api() {
    static const std::shared_ptr<const VpxApi> api = std::make_shared<VpxApi>();
    return api;
}

namespace {

constexpr const char* kEvenSize = "width and height must be even and at least 2";
constexpr const char* kBitratePositive = "bitrate must be positive";
constexpr const char* kCpuUsedRange = "cpu_used must be in -16..=16";
constexpr const char* kPlanesTooSmall = "I420 planes too small for their size and stride";

Vp8Error invalid(const char* reason) { return {Vp8Error::InvalidSettings{reason}}; }

// libvpx's text for a status; with a context, its detail in parentheses.
Vp8Error library_error(const VpxApi& api, const char* op, vpx_codec_err_t status,
                       vpx_codec_ctx_t* ctx) {
    std::string message = api.err_to_string(status);
    // Only enc_config_default's failure passes no context, because no context has been initialised
    // at that point, so no detail is asked for.
    if (ctx) {
        if (const char* detail = api.error_detail(ctx)) message += fmt::format(" ({})", detail);
    }
    return {Vp8Error::Library{op, std::move(message)}};
}

// Settings recorded for an encoder made from a Vp8Config: fps has no counterpart in the config and
// is recorded as 0, and the optional fields get the config's concrete values.
encode::EncoderSettings settings_from_config(const Vp8Config& c) {
    return {
        .cpu_used = c.cpu_used,
        .static_threshold = c.static_threshold,
        .keyframe_max_q = c.keyframe_max_q,
        .screen_content = c.screen_content,
        .width = c.width,
        .height = c.height,
        .fps = 0,
        .bitrate_kbps = c.bitrate_kbps,
        .threads = c.threads,
    };
}

// Turns a Vp8Error result into the EncoderError form the public methods return; the void case
// needs its own branch because there is no value to move.
template <class T>
std::expected<T, encode::EncoderError> widen(std::expected<T, Vp8Error> result) {
    if (!result) return std::unexpected(to_encoder_error(std::move(result.error())));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

}  // namespace

// Everything one encoder owns, held behind a unique_ptr so that a rebuild swaps it in a single
// move, and so that the context and image stay where they are when the Encoder itself is moved.
struct Encoder::State {
    std::shared_ptr<const VpxApi> api;
    // The last millisecond pts taken from a caller timestamp, after any bump; it is empty before
    // the first frame, so that frame's gap is 0.
    std::optional<int64_t> last_pts;
    SteadyClock clock;
    SpeedGuard speed_guard;
    int cpu_used = 0;  // as configured; a positive one lets libvpx choose
    // Set as soon as guard_speed decides to pin, whether or not the pin succeeds, so the guard is
    // consulted at most until then.
    bool speed_pin_tried = false;
    std::optional<std::string> description;  // what runs, when it differs from the settings
    // A copy of the newest keyframe's bytes, because the packet buffer belongs to libvpx; its
    // capacity is reserved in build_state.
    std::vector<uint8_t> kept_keyframe;
    encode::EncoderSettings settings;
    vpx_codec_ctx_t context{};
    vpx_image_t image{};
    uint32_t keyframe_max_q = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // Rewritten by every frame packet, so an inter frame clears it and last_keyframe offers the
    // kept bytes only while the newest frame is a keyframe.
    bool has_keyframe = false;
    bool initialised = false;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // initialised is set only after enc_init succeeds, so a state that failed before or during
    // init never destroys a context libvpx did not build.
    ~State() {
        if (initialised) api->destroy(&context);
    }

    // The configuration libvpx runs with now, including changes applied since.
    vpx_codec_enc_cfg_t live_config() const { return *context.config.enc; }
};

namespace {

using State = Encoder::State;

// Returns a fully configured state or the first failure; after enc_init succeeds, any early return
// frees the partly built state through its destructor.
std::expected<std::unique_ptr<State>, Vp8Error> build_state(const Vp8Config& c,
                                                            std::shared_ptr<const VpxApi> api) {
    // I420 chroma is half size in each direction, and planes_fit computes w/2 and h/2, so odd
    // sizes or sizes under 2 are refused; 2x2 gives 1x1 chroma.
    if (c.width < 2 || c.height < 2 || c.width % 2 != 0 || c.height % 2 != 0) {
        return std::unexpected(invalid(kEvenSize));
    }
    if (c.bitrate_kbps == 0) return std::unexpected(invalid(kBitratePositive));
    if (c.cpu_used < -16 || c.cpu_used > 16) return std::unexpected(invalid(kCpuUsedRange));

    vpx_codec_iface_t* iface = api->vp8_cx();
    vpx_codec_enc_cfg_t cfg{};
    if (auto status = api->enc_config_default(iface, &cfg, 0); status != VPX_CODEC_OK) {
        return std::unexpected(library_error(*api, "enc_config_default", status, nullptr));
    }
    // 0 means one thread, and larger counts are capped at two: 1 stays 1, while 8 becomes 2.
    cfg.g_threads = c.threads == 0 ? 1 : std::min(c.threads, 2u);
    cfg.g_w = c.width;
    cfg.g_h = c.height;
    // A millisecond timebase matches the starts SteadyClock returns, which count milliseconds.
    cfg.g_timebase = {1, 1000};
    cfg.g_error_resilient = 0;
    // No lookahead and no dropped frames, so each encode call can yield its own frame, which
    // encode_vp8 collects from that same call's packets.
    cfg.g_lag_in_frames = 0;
    cfg.rc_dropframe_thresh = 0;
    // CBR with a quantizer range of 2..56; encode_keyframe_vp8 temporarily lowers
    // rc_max_quantizer, and the speed guard compares against it.
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = c.bitrate_kbps;
    cfg.rc_min_quantizer = 2;
    cfg.rc_max_quantizer = 56;
    cfg.rc_undershoot_pct = 100;
    cfg.rc_overshoot_pct = 15;
    // Rate-control buffer sizes, in milliseconds.
    cfg.rc_buf_sz = 1000;
    cfg.rc_buf_initial_sz = 500;
    cfg.rc_buf_optimal_sz = 600;
    // Automatic keyframe placement with a periodic limit of 100000 frames, which is over 1.8 hours
    // at 15 fps.
    cfg.kf_mode = VPX_KF_AUTO;
    cfg.kf_min_dist = 0;
    cfg.kf_max_dist = 100000;

    auto state = std::make_unique<State>();
    state->api = api;
    if (auto status = api->enc_init(&state->context, iface, &cfg, 0); status != VPX_CODEC_OK) {
        // libvpx has already torn down what it built; only the detail is left.
        return std::unexpected(library_error(*api, "enc_init", status, &state->context));
    }
    // Set only after a successful init, so that from here on the destructor owns destroying the
    // context.
    state->initialised = true;

    // The fixed part of the image: 8-bit studio-range BT.601 I420 at 12 bits per pixel, with
    // chroma halved both ways. Planes and strides are filled per frame.
    vpx_image_t& img = state->image;
    img.fmt = VPX_IMG_FMT_I420;
    img.cs = VPX_CS_BT_601;
    img.range = VPX_CR_STUDIO_RANGE;
    img.bit_depth = 8;
    img.bps = 12;
    img.w = img.d_w = img.r_w = c.width;
    img.h = img.d_h = img.r_h = c.height;
    img.x_chroma_shift = 1;
    img.y_chroma_shift = 1;
    // Room for any keyframe of this size, so that keeping one costs no
    // allocation (a block this large would be mapped and unmapped for each
    // keyframe). The pages stay untouched until a keyframe writes them: what
    // stays resident is bounded by the largest keyframe of this size.
    state->kept_keyframe.reserve(size_t{c.width} * c.height * 3);
    state->keyframe_max_q = c.keyframe_max_q;
    state->cpu_used = c.cpu_used;
    state->width = c.width;
    state->height = c.height;

    // Signedness picks control_int or control_uint, because the value must reach libvpx as the
    // type that control expects; op names the step in an error.
    struct Control {
        int id;
        bool is_signed;
        int64_t value;
        const char* op;
    };
    const Control controls[] = {
        {VP8E_SET_CPUUSED, true, c.cpu_used, "set cpu_used"},
        {VP8E_SET_SCREEN_CONTENT_MODE, false, c.screen_content ? 1 : 0, "set screen content mode"},
        {VP8E_SET_STATIC_THRESHOLD, false, c.static_threshold, "set static threshold"},
        {VP8E_SET_NOISE_SENSITIVITY, false, 0, "set noise sensitivity"},
    };
    // Applied in order, and the first failure stops the loop.
    for (const auto& control : controls) {
        const auto status =
            control.is_signed
                ? api->control_int(&state->context, control.id, static_cast<int>(control.value))
                : api->control_uint(&state->context, control.id,
                                    static_cast<unsigned int>(control.value));
        if (status != VPX_CODEC_OK) {
            // The state's destructor destroys the context.
            return std::unexpected(library_error(*api, control.op, status, &state->context));
        }
    }
    return state;
}

// The last row of a plane needs only w bytes, not a full stride. For 640x360 with y_stride 704, Y
// needs 704*359+640 = 253376 bytes; with uv_stride 352, U and V each need 352*179+320 = 63328. The
// products are 64-bit, and the size check that runs first guarantees h is at least 2, so h-1 and
// h/2-1 never wrap.
bool planes_fit(const media::I420View& v) {
    const uint64_t w = v.width;
    const uint64_t h = v.height;
    if (v.y_stride < w) return false;
    if (v.y.size() < uint64_t{v.y_stride} * (h - 1) + w) return false;
    if (v.uv_stride < w / 2) return false;
    const uint64_t uv_need = uint64_t{v.uv_stride} * (h / 2 - 1) + w / 2;
    return v.u.size() >= uv_need && v.v.size() >= uv_need;
}

}  // namespace

// A null api means the shared real_vpx_api.
std::expected<Encoder, Vp8Error> Encoder::create(const Vp8Config& config,
                                                 std::shared_ptr<const VpxApi> api) {
    auto state = build_state(config, api ? std::move(api) : real_vpx_api());
    if (!state) return std::unexpected(std::move(state.error()));
    (*state)->settings = settings_from_config(config);
    return Encoder(std::move(*state));
}

// Keeps the caller's settings as given, with fps and any unset optionals, so a later reconfigure
// compares against exactly what was passed, not the filled-in defaults.
std::expected<Encoder, Vp8Error> Encoder::create_from_settings(
    const encode::EncoderSettings& settings, std::shared_ptr<const VpxApi> api) {
    auto state = build_state(config_from_settings(settings), api ? std::move(api) : real_vpx_api());
    if (!state) return std::unexpected(std::move(state.error()));
    (*state)->settings = settings;
    return Encoder(std::move(*state));
}

// A moved-from Encoder holds no state, and every method dereferences state_, so it must not be
// used.
Encoder::Encoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;
Encoder::~Encoder() = default;

const encode::EncoderSettings& Encoder::settings() const { return state_->settings; }

namespace {

// Pins libvpx to a fixed speed once its own choice overspends (see SpeedGuard),
// trying once. The frame that showed it is good either way: a pin that
// fails leaves libvpx its own choice and the share goes on. The description
// says which speed runs; the settings stay as the caller set them.
void guard_speed(Encoder::State& s, int64_t start_ms, size_t bytes) {
    int quantizer = -1;
    if (s.api->last_quantizer(&s.context, &quantizer) != VPX_CODEC_OK) return;  // nothing to judge by
    // The live config is read so that a bitrate changed through reconfigure_vp8 is the target
    // judged against.
    const vpx_codec_enc_cfg_t live = s.live_config();
    if (!s.speed_guard.overspent(start_ms, bytes, quantizer, live.rc_max_quantizer, live.rc_target_bitrate)) return;
    // Marked before the control call so that a failed pin is not retried either.
    s.speed_pin_tried = true;
    if (auto status = s.api->control_int(&s.context, VP8E_SET_CPUUSED, kSteadySpeed); status != VPX_CODEC_OK) {
        s.description = fmt::format("speed chosen by libvpx (cpu_used {}); pinning it at cpu_used {} failed: {}",
                                    s.cpu_used, kSteadySpeed, library_error(*s.api, "set cpu_used", status, &s.context));
        return;
    }
    s.description = fmt::format("speed pinned at cpu_used {}: libvpx's own choice overspent at the highest quantizer",
                                kSteadySpeed);
}

}  // namespace

std::expected<std::optional<encode::EncodedFrame>, Vp8Error> Encoder::encode_vp8(
    const media::I420View& frame, encode::Timestamp timestamp, bool force_keyframe) {
    State& s = *state_;
    // The frame must match the encoder's size; a new size needs reconfigure, which rebuilds the
    // state.
    if (frame.width != s.width || frame.height != s.height) {
        return std::unexpected(Vp8Error{
            Vp8Error::SizeMismatch{{frame.width, frame.height}, {s.width, s.height}}});
    }
    if (!planes_fit(frame)) return std::unexpected(invalid(kPlanesTooSmall));

    // Sub-millisecond parts are truncated: 2 s and 345678901 ns give 2345.
    int64_t pts = static_cast<int64_t>(timestamp.seconds * 1000 + timestamp.nanoseconds / 1'000'000);
    // Two frames in the same millisecond, or going backwards, get last+1. For example, 2278
    // followed by 2278 gives 2279 and a gap of 1.
    if (s.last_pts && pts <= *s.last_pts) pts = *s.last_pts + 1;
    const double gap = s.last_pts ? static_cast<double>(pts - *s.last_pts) : 0.0;
    s.last_pts = pts;

    // libvpx sees the steady clock's start with a fixed duration of 1, not the real pts; the real
    // gap only steers that clock.
    const int64_t vpx_pts = s.clock.next(gap);
    const int64_t duration = 1;

    // libvpx only reads the planes; the image points at the caller's bytes.
    s.image.planes[VPX_PLANE_Y] = const_cast<uint8_t*>(frame.y.data());
    s.image.planes[VPX_PLANE_U] = const_cast<uint8_t*>(frame.u.data());
    s.image.planes[VPX_PLANE_V] = const_cast<uint8_t*>(frame.v.data());
    s.image.stride[VPX_PLANE_Y] = static_cast<int>(frame.y_stride);
    s.image.stride[VPX_PLANE_U] = static_cast<int>(frame.uv_stride);
    s.image.stride[VPX_PLANE_V] = static_cast<int>(frame.uv_stride);
    const auto status = s.api->encode(&s.context, &s.image, vpx_pts, static_cast<unsigned long>(duration),
                                      force_keyframe ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME);
    // Cleared after the call so the state never holds pointers into a caller's frame once
    // encode_vp8 returns.
    s.image.planes[VPX_PLANE_Y] = s.image.planes[VPX_PLANE_U] = s.image.planes[VPX_PLANE_V] = nullptr;
    s.image.stride[VPX_PLANE_Y] = s.image.stride[VPX_PLANE_U] = s.image.stride[VPX_PLANE_V] = 0;
    if (status != VPX_CODEC_OK) {
        return std::unexpected(library_error(*s.api, "encode", status, &s.context));
    }

    std::optional<encode::EncodedFrame> result;
    vpx_codec_iter_t iter = nullptr;
    // Every packet is drained, but only the first frame packet is kept; other kinds and any later
    // frame packets are skipped.
    while (const vpx_codec_cx_pkt_t* packet = s.api->get_cx_data(&s.context, &iter)) {
        if (result || packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
        const auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
        const bool keyframe = (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
        result = encode::EncodedFrame{{bytes, packet->data.frame.sz}, keyframe};
        // assign reuses the reserved capacity for keyframes up to width*height*3 bytes.
        if (keyframe) s.kept_keyframe.assign(bytes, bytes + packet->data.frame.sz);
        s.has_keyframe = keyframe;
    }
    // Only inter frames are judged, only while libvpx picks the speed (cpu_used > 0), and only
    // until a pin has been tried; the start is the one libvpx was given.
    if (result && !result->keyframe && s.cpu_used > 0 && !s.speed_pin_tried) {
        guard_speed(s, vpx_pts, result->data.size());
    }
    // Empty when the call produced no frame packet.
    return result;
}

// The cap is the lower of keyframe_max_q and the current ceiling: with 20 and 56 the keyframe runs
// at 20; with 60 and 56 nothing is changed.
std::expected<std::optional<encode::EncodedFrame>, Vp8Error> Encoder::encode_keyframe_vp8(
    const media::I420View& frame, encode::Timestamp timestamp) {
    State& s = *state_;
    const unsigned int prior = s.live_config().rc_max_quantizer;
    const unsigned int cap = std::min(s.keyframe_max_q, prior);
    if (cap != prior) {
        vpx_codec_enc_cfg_t capped = s.live_config();
        capped.rc_max_quantizer = cap;
        if (auto status = s.api->enc_config_set(&s.context, &capped); status != VPX_CODEC_OK) {
            return std::unexpected(library_error(*s.api, "enc_config_set", status, &s.context));
        }
    }

    // Encodes with a forced keyframe.
    auto encoded = encode_vp8(frame, timestamp, true);

    std::optional<Vp8Error> restore_error;
    // Compared with the live config, so the ceiling is restored even when the encode failed, and
    // nothing is set when no cap was applied.
    if (s.live_config().rc_max_quantizer != prior) {
        vpx_codec_enc_cfg_t restored = s.live_config();
        restored.rc_max_quantizer = prior;
        if (auto status = s.api->enc_config_set(&s.context, &restored); status != VPX_CODEC_OK) {
            restore_error = library_error(*s.api, "enc_config_set", status, &s.context);
        }
    }
    // When both steps fail, the encode error wins; when only the restore fails, the encoded frame
    // is discarded and the restore error is returned.
    if (!encoded) return encoded;
    if (restore_error) return std::unexpected(std::move(*restore_error));
    return encoded;
}

// A change in size, threads or any codec option builds a new state from next, which brings a new
// context, clock, speed guard and kept keyframe. A bitrate change alone goes to the live encoder.
// Size is compared with the state's width and height.
std::expected<void, Vp8Error> Encoder::reconfigure_vp8(const encode::EncoderSettings& next) {
    State& s = *state_;
    const encode::EncoderSettings& current = s.settings;
    const bool rebuild = next.width != s.width || next.height != s.height ||
                         next.threads != current.threads || next.cpu_used != current.cpu_used ||
                         next.static_threshold != current.static_threshold ||
                         next.keyframe_max_q != current.keyframe_max_q ||
                         next.screen_content != current.screen_content;
    if (rebuild) {
        // The new state is built before the old one is replaced, so a failure leaves the encoder
        // running as before.
        auto fresh = build_state(config_from_settings(next), s.api);
        if (!fresh) return std::unexpected(std::move(fresh.error()));
        (*fresh)->settings = next;
        state_ = std::move(*fresh);  // the old context is destroyed here
        return {};
    }
    if (next.bitrate_kbps == current.bitrate_kbps) {
        s.settings = next;  // a new fps is only recorded: timing follows the timestamps
        return {};
    }
    // The rebuild path checks this in build_state; this path never reaches build_state, so it
    // checks here.
    if (next.bitrate_kbps == 0) return std::unexpected(invalid(kBitratePositive));
    // Starts from the live config so that other values libvpx holds are kept.
    vpx_codec_enc_cfg_t cfg = s.live_config();
    cfg.rc_target_bitrate = next.bitrate_kbps;
    if (auto status = s.api->enc_config_set(&s.context, &cfg); status != VPX_CODEC_OK) {
        return std::unexpected(library_error(*s.api, "enc_config_set", status, &s.context));
    }
    // Recorded only after libvpx accepts the new bitrate.
    s.settings = next;
    return {};
}

// The public methods run the VP8 versions and convert any Vp8Error into an EncoderError.
std::expected<void, encode::EncoderError> Encoder::reconfigure(
    const encode::EncoderSettings& settings) {
    return widen(reconfigure_vp8(settings));
}

encode::EncodeResult Encoder::encode(const media::I420View& frame, encode::Timestamp timestamp,
                                     bool force_keyframe) {
    return widen(encode_vp8(frame, timestamp, force_keyframe));
}

encode::EncodeResult Encoder::encode_keyframe(const media::I420View& frame,
                                              encode::Timestamp timestamp) {
    return widen(encode_keyframe_vp8(frame, timestamp));
}

// The span points into the state's vector, so it holds only until the next encode or a rebuild.
std::optional<std::span<const uint8_t>> Encoder::last_keyframe() const {
    if (!state_->has_keyframe) return std::nullopt;
    return std::span<const uint8_t>(state_->kept_keyframe);
}

// Empty unless guard_speed has tried to pin the speed.
std::optional<std::string> Encoder::description() const { return state_->description; }

std::string Encoder::debug_string() const {
    return fmt::format("Encoder {{ width: {}, height: {} }}", state_->width, state_->height);
}

}  // namespace vp8
