// The duplication session of a Dxgi: construction, opening, description,
// release, and the CPU path's frames.
#include "capture/dxgi.h"

#include <fmt/format.h>

#include <mutex>

#include "base/invariant.h"
#include "base/log.h"
#include "dxgi/dxgi_state.h"
#include "dxgi/output_list.h"
#include "platform/dxgi/system.h"

namespace capture {
namespace {

namespace dx = platform::dxgi;

// The whole process switches once, at the first construction; later calls
// would fail harmlessly anyway.
void set_dpi_awareness_once(dx::Api& api) {
    // A function-local once_flag makes only the first construction in the process make the call,
    // whichever Dxgi gets there first. The call's result is discarded.
    static std::once_flag once;
    std::call_once(once, [&] { (void)api.set_process_dpi_awareness_per_monitor_v2(); });
}

}  // namespace

// Gives the scale as a whole percentage, so 1.25 shows as "125%". With no known scale it gives
// "unknown".
std::string scale_text(std::optional<float> scale) {
    if (!scale) return "unknown";
    return fmt::format("{:.0f}%", *scale * 100.0f);
}

// The scale is the horizontal DPI over 96, so 144 gives 1.5 and 120 gives 1.25. A failed query or
// a zero DPI gives no scale rather than a division by zero.
std::optional<float> scale_from(const platform::WinResult<dx::Dpi>& dpi) {
    if (!dpi || dpi->x == 0) return std::nullopt;
    return static_cast<float>(dpi->x) / 96.0f;
}

DxgiEnvironment DxgiEnvironment::system(platform::dxgi::PortalOptions portal) {
    return DxgiEnvironment{dx::system_api(std::move(portal)), &base::system_clock()};
}

// Opens the display at the index with the system's API and clock, on the CPU path: no size policy
// and no converter maker.
std::expected<std::unique_ptr<Dxgi>, CaptureError> Dxgi::create(size_t display_index) {
    return create(display_index, DxgiEnvironment::system());
}

std::expected<std::unique_ptr<Dxgi>, CaptureError> Dxgi::create(size_t display_index, DxgiEnvironment environment) {
    return create_with(display_index, std::move(environment), std::nullopt, nullptr);
}

// A source with a policy is a GPU-path source and needs a maker. The maker's check runs first, so
// a GPU that cannot convert fails before any device is made. If open fails, the unique_ptr
// destroys the half-built source, and its destructor releases whatever session it holds.
std::expected<std::unique_ptr<Dxgi>, CaptureError> Dxgi::create_with(size_t display_index, DxgiEnvironment environment,
                                                                     std::optional<media::OutputSizePolicy> policy,
                                                                     std::unique_ptr<GpuConverterMaker> gpu) {
    set_dpi_awareness_once(*environment.api);
    if (gpu && gpu->check) {
        if (auto ready = gpu->check(); !ready) return std::unexpected(ready.error());
    }
    std::unique_ptr<Dxgi> source(new Dxgi(display_index, std::move(environment), std::move(policy), std::move(gpu)));
    if (auto opened = source->open(); !opened) return std::unexpected(opened.error());
    return source;
}

Dxgi::Dxgi(size_t display_index, DxgiEnvironment environment, std::optional<media::OutputSizePolicy> policy,
           std::unique_ptr<GpuConverterMaker> gpu)
    : s_(std::make_unique<DxgiState>()) {
    s_->env = std::move(environment);
    s_->display_index = display_index;
    s_->policy = std::move(policy);
    s_->gpu_maker = std::move(gpu);
    // Both instants start at construction, before any open.
    s_->reopen_at = s_->env.clock->now();
    s_->last_dpi_check = s_->reopen_at;
}

Dxgi::~Dxgi() { release_session(); }

// The mapping is unmapped through the context, so this must happen before the context is reset.
// Does nothing when there is no session.
void Dxgi::release_session() {
    if (!s_->session) return;
    DuplicationSession& session = *s_->session;
    if (session.mapping) session.context->unmap(*session.staging);
    session.mapping.reset();
    session.context.reset();
    session.duplication.reset();
    session.staging.reset();
    session.gpu.reset();
    session.device.reset();
    s_->session.reset();
}

// Lists the outputs afresh and picks one. It then makes a device, duplicates the output, checks
// the format and rotation, makes a staging texture and, on the GPU path, the converter. A failure
// before the staging texture leaves the source's fields as they were. The old session is released
// only once the new one is complete.
std::expected<void, CaptureError> Dxgi::open() {
    auto entries = list_outputs(*s_->env.api);
    if (!entries) return std::unexpected(entries.error());

    // The first open picks the display by index; later ones follow its name.
    const OutputEntry* chosen = nullptr;
    // An empty device name means no open has succeeded yet, so the index decides. The name is
    // stored only on success. From then on a re-open finds the same display by name even if the
    // list order changes, and fails if that display is gone.
    if (s_->device_name.empty()) {
        if (s_->display_index >= entries->size()) {
            return std::unexpected(CaptureError::backend(
                fmt::format("display {} not found ({} attached)", s_->display_index, entries->size())));
        }
        chosen = &(*entries)[s_->display_index];
    } else {
        for (const OutputEntry& entry : *entries) {
            if (entry.device_name == s_->device_name) {
                chosen = &entry;
                break;
            }
        }
        if (chosen == nullptr) {
            return std::unexpected(CaptureError::backend(fmt::format("display {} is not attached", s_->device_name)));
        }
    }

    auto made = chosen->adapter->d3d11_create_device();
    if (!made) return std::unexpected(call_error("D3D11CreateDevice", made.error()));
    // A call that succeeds but gives no device or context still counts as a failure.
    if (!made->device) return std::unexpected(CaptureError::backend("no D3D11 device"));
    if (!made->context) return std::unexpected(CaptureError::backend("no D3D11 context"));
    DuplicationSession session;
    session.device = made->device;
    session.context = made->context;

    // The newer call names the one format we take; the older one gives the
    // desktop's own, checked below.
    static constexpr uint32_t kFormats[] = {dx::format::B8G8R8A8_UNORM};
    // A failed or empty query for the newer interface falls through to the older call, and so do
    // most failures of the newer call, such as access denied. Session loss and a cancel stop here
    // instead.
    if (auto output5 = chosen->output->query_output5(); output5 && *output5) {
        auto dup = (*output5)->duplicate_output1(*session.device, kFormats);
        // A person who said no in the system's dialog is not asked again
        // through the older call.
        if (!dup && (is_session_loss(dup.error().code) || dup.error().code == platform::hresult::kCancelled))
            return std::unexpected(call_error("DuplicateOutput1", dup.error()));
        if (dup && *dup) session.duplication = *dup;
    }
    if (!session.duplication) {
        auto output1 = chosen->output->query_output1();
        if (!output1) return std::unexpected(call_error("IDXGIOutput1", output1.error()));
        if (!*output1) return std::unexpected(no_object_error("IDXGIOutput1", platform::hresult::kPointer));
        auto dup = (*output1)->duplicate_output(*session.device);
        if (!dup) return std::unexpected(call_error("DuplicateOutput", dup.error()));
        if (!*dup) return std::unexpected(no_object_error("DuplicateOutput"));
        session.duplication = *dup;
    }

    // The older call can hand back the desktop's own format, so the duplication's format is
    // checked here; only BGRA8 passes.
    const dx::OutduplDesc desc = session.duplication->get_desc();
    if (desc.mode_desc.format != dx::format::B8G8R8A8_UNORM) {
        return std::unexpected(CaptureError::backend(
            fmt::format("desktop format DXGI_FORMAT({}) is not BGRA8", desc.mode_desc.format)));
    }
    // UNSPECIFIED and IDENTITY pass; any value from ROTATE90 up is refused.
    if (desc.rotation >= dx::rotation::ROTATE90) {
        return std::unexpected(CaptureError::invalid_config("rotated displays are not supported yet"));
    }

    // A copy target the size of the desktop that the CPU can map and read.
    dx::Texture2DDesc staging_desc;
    staging_desc.width = desc.mode_desc.width;
    staging_desc.height = desc.mode_desc.height;
    staging_desc.format = dx::format::B8G8R8A8_UNORM;
    staging_desc.usage = dx::usage::STAGING;
    staging_desc.cpu_access_flags = dx::CPU_ACCESS_READ;
    auto staging = session.device->create_texture2d(staging_desc);
    if (!staging) return std::unexpected(call_error("CreateTexture2D", staging.error()));
    if (!*staging) return std::unexpected(CaptureError::backend("no staging texture"));
    session.staging = *staging;

    const dx::OutduplDesc again = session.duplication->get_desc();
    s_->width = again.mode_desc.width;
    s_->height = again.mode_desc.height;
    s_->scale = chosen->monitor ? scale_from(chosen->monitor->get_dpi_for_monitor()) : std::nullopt;
    s_->monitor = chosen->monitor;
    s_->last_dpi_check = s_->env.clock->now();
    // reopens counts the successful opens after the first, so a first open leaves it at zero.
    if (s_->opened_once) ++s_->reopens;
    s_->opened_once = true;

    if (s_->policy) {
        base::ensure(s_->gpu_maker && s_->gpu_maker->make, "a GPU-path source has a converter maker");
        // The policy turns the desktop size and scale into the output size. The converter gets the
        // new device, context and staging texture with both sizes.
        const media::Size output = (*s_->policy)(s_->width, s_->height, s_->scale);
        auto gpu = s_->gpu_maker->make(session.device, session.context, session.staging,
                                       media::Size{s_->width, s_->height}, output);
        if (!gpu) return std::unexpected(gpu.error());
        session.gpu = std::move(*gpu);
    }

    s_->description = fmt::format("{} ({}x{}, scale {})", chosen->label, s_->width, s_->height, scale_text(s_->scale));
    s_->device_name = chosen->device_name;
    // Drops any previous session, unmapping its texture, just before the new one takes its place.
    // fresh is set on every successful open.
    release_session();
    s_->session = std::move(session);
    s_->fresh = true;
    return {};
}

NextFrame Dxgi::next_frame(base::Duration timeout) {
    // A GPU-path source refuses CPU frames. An empty optional means nothing new came within the
    // timeout.
    if (s_->policy) return std::unexpected(CaptureError::invalid_config("GPU conversion is on (use next_i420)"));
    auto polled = poll(timeout);
    if (!polled) return std::unexpected(polled.error());
    if (!*polled) return std::optional<media::BgraFrame>();

    base::ensure(s_->session.has_value(), "poll captured, so a session exists");
    base::ensure(s_->session->mapping.has_value(), "copy_regions left the texture mapped");
    const DuplicationSession::Mapping& mapping = *s_->session->mapping;
    const uint64_t row_bytes = uint64_t{s_->width} * 4;
    base::ensure(mapping.row_pitch >= row_bytes, "the mapped rows hold the desktop's width");
    // The span ends at the last pixel of the last row, not a full pitch past it. For width 64 (256
    // row bytes), pitch 320 and height 48 it is 320 * 47 + 256 = 15296 bytes. A zero height gives
    // an empty span.
    const uint64_t length = s_->height == 0 ? 0 : uint64_t{mapping.row_pitch} * (s_->height - 1) + row_bytes;

    media::BgraFrame frame;
    frame.scale = s_->scale;
    frame.captured_at = s_->env.clock->now();
    // The frame borrows the mapped staging texture, so its data is only valid while this mapping
    // lasts.
    frame.data = std::span<const uint8_t>(mapping.data, static_cast<size_t>(length));
    // The frame's dirty list is copy_rects, not the dirty list that changes() reports.
    frame.dirty = s_->copy_rects;
    frame.width = s_->width;
    frame.height = s_->height;
    frame.stride = mapping.row_pitch;
    return frame;
}

std::string Dxgi::describe() const { return "DXGI desktop duplication: " + s_->description; }

media::FrameChanges Dxgi::changes() const {
    media::FrameChanges changes;
    changes.dirty = s_->dirty;
    changes.moved = s_->moved;
    changes.size = media::Size{s_->width, s_->height};
    changes.accumulated_frames = s_->accumulated_frames;
    changes.protected_content = s_->protected_content;
    return changes;
}

uint64_t Dxgi::reopens() const { return s_->reopens; }

std::optional<float> Dxgi::scale() const { return s_->scale; }

// Only a GPU-path source takes a new policy. It drops the session, sets fresh, and sets the reopen
// time to now, so the next open builds the converter for the new output size.
void Dxgi::set_policy(media::OutputSizePolicy policy) {
    if (!s_->policy) return;  // a CPU-path source never turns into a GPU one
    s_->policy = std::move(policy);
    release_session();
    s_->fresh = true;
    s_->reopen_at = s_->env.clock->now();
}

// A display that stays away would otherwise leave the share frozen without a
// word: one line when re-opening starts failing, one when it works again.
void Dxgi::note_open_failure(const CaptureError& error) {
    // The post-increment makes only the first failure in a run log; later failures are just
    // counted.
    if (s_->failed_reopens++ == 0) {
        base::log_line(fmt::format("display capture: re-opening {} failed, retrying every 250 ms: {}",
                                   s_->device_name, to_string(error)));
    }
}

void Dxgi::note_open_success() {
    if (s_->failed_reopens == 0) return;
    // Three failures read "after 3 failed attempts" and one reads "after 1 failed attempt". The
    // count then resets, so the next run of failures logs again.
    base::log_line(fmt::format("display capture: re-opened after {} failed attempt{}: {}", s_->failed_reopens,
                               s_->failed_reopens == 1 ? "" : "s", s_->description));
    s_->failed_reopens = 0;
}

}  // namespace capture
