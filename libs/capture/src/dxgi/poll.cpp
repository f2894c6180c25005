// Frame acquisition: keeping the session alive, reading the changed areas
// and bringing them into the session's copy of the desktop.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/invariant.h"
#include "capture/dxgi.h"
#include "dxgi/dxgi_state.h"
#include "dxgi/output_list.h"
#include "dxgi/regions.h"

namespace capture {
namespace {

namespace dx = platform::dxgi;

constexpr auto kReopenDelay = std::chrono::milliseconds(250);
constexpr auto kDpiCheckInterval = std::chrono::seconds(1);
constexpr size_t kInitialMetadataEntries = 64;
constexpr size_t kMostCopyRects = 64;
// DXGI answers more-data once with the size it needs; a layer that keeps
// asking is broken, and the frame fails instead of looping for ever.
constexpr int kMetadataTries = 4;

uint32_t timeout_ms(base::Duration timeout) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    if (ms <= 0) return 0;
    return static_cast<uint32_t>(std::min<long long>(ms, 0xFFFFFFFFLL));
}

// Reads one kind of metadata record into `buffer`, growing it when the
// layer asks for more; the number of records, or the failure.
template <typename Record, typename Call>
platform::WinResult<size_t> read_records(std::vector<Record>& buffer, Call call) {
    if (buffer.empty()) buffer.resize(kInitialMetadataEntries);
    for (int attempt = 0;; ++attempt) {
        uint32_t required = 0;
        const platform::HResult result = call(std::span<Record>(buffer), required);
        if (result == platform::hresult::kDxgiMoreData) {
            if (attempt + 1 >= kMetadataTries) return platform::fail(result, "the metadata kept growing");
            const size_t wanted = required / sizeof(Record) + 1;
            if (wanted > buffer.size()) buffer.resize(wanted);
            continue;
        }
        if (platform::failed(result)) return platform::fail(result);
        const size_t count = required / sizeof(Record);
        base::ensure(count <= buffer.size(), "the metadata fits the buffer it was read into");
        return count;
    }
}

}  // namespace

std::expected<bool, CaptureError> Dxgi::poll(base::Duration timeout) {
    if (!s_->session) {
        const base::Instant now = s_->env.clock->now();
        if (now < s_->reopen_at) {
            const base::Duration wait = std::min<base::Duration>(s_->reopen_at - now, std::max<base::Duration>(timeout, {}));
            if (wait > base::Duration::zero()) s_->env.clock->sleep_until(s_->env.clock->now() + wait);
            return false;
        }
        if (auto opened = open(); !opened) {
            const auto kind = opened.error().kind;
            if (kind != CaptureError::Kind::Unavailable && kind != CaptureError::Kind::Backend) {
                return std::unexpected(opened.error());
            }
            note_open_failure(opened.error());
            s_->reopen_at = s_->env.clock->now() + kReopenDelay;
            return false;
        }
        note_open_success();
        return acquire(timeout);
    }

    const base::Instant now = s_->env.clock->now();
    if (now - s_->last_dpi_check >= kDpiCheckInterval) {
        s_->last_dpi_check = now;
        std::optional<float> reading;
        if (s_->monitor) reading = scale_from(s_->monitor->get_dpi_for_monitor());
        if (reading != s_->scale) {
            // The next open reads the scale again and, on the GPU path, asks
            // the policy for a new output size.
            release_session();
            s_->fresh = true;
            s_->reopen_at = s_->env.clock->now();
            return false;
        }
    }
    return acquire(timeout);
}

std::expected<bool, CaptureError> Dxgi::acquire(base::Duration timeout) {
    base::ensure(s_->session.has_value(), "session exists");
    DuplicationSession& session = *s_->session;

    auto acquired = session.duplication->acquire_next_frame(timeout_ms(timeout));
    std::optional<platform::WinError> failure;
    bool captured = false;
    if (!acquired) {
        failure = acquired.error();
    } else {
        const dx::FrameInfo& info = acquired->info;
        // Nothing but the pointer changed, or nothing came with the frame.
        if (info.last_present_time != 0 && acquired->resource) {
            auto texture = acquired->resource->query_texture2d();
            if (!texture) {
                failure = texture.error();
            } else if (!*texture) {
                failure = platform::WinError{platform::hresult::kPointer, {}};
            } else {
                const bool was_fresh = s_->fresh;
                s_->fresh = false;
                s_->accumulated_frames = info.accumulated_frames;
                s_->protected_content = info.protected_content_masked_out;
                s_->copy_rects.clear();
                s_->moved.clear();
                s_->dirty.clear();
                if (was_fresh || info.total_metadata_buffer_size == 0) {
                    const media::Rect whole{0, 0, s_->width, s_->height};
                    s_->copy_rects.push_back(whole);
                    s_->dirty.push_back(whole);
                } else {
                    failure = read_metadata();
                }
                if (!failure && !s_->copy_rects.empty()) {
                    auto copied = session.gpu ? session.gpu->convert_regions(**texture, s_->copy_rects)
                                              : copy_regions(**texture);
                    if (copied) {
                        captured = true;
                    } else {
                        failure = copied.error();
                    }
                }
            }
        }
        const platform::HResult released = session.duplication->release_frame();
        if (platform::failed(released) && !failure) failure = platform::WinError{released, {}};
        // The copy may be half made: the next image is taken whole.
        if (failure) s_->fresh = true;
    }

    if (!failure) return captured;
    if (is_session_loss(failure->code)) {
        release_session();
        s_->fresh = true;
        s_->reopen_at = s_->env.clock->now();
        return false;
    }
    if (failure->code == platform::hresult::kDxgiWaitTimeout) return false;
    return std::unexpected(call_error("capture", *failure));
}

std::optional<platform::WinError> Dxgi::read_metadata() {
    DuplicationSession& session = *s_->session;
    auto moves = read_records(s_->move_buffer, [&](std::span<dx::MoveRect> buffer, uint32_t& required) {
        return session.duplication->get_frame_move_rects(buffer, required);
    });
    if (!moves) return moves.error();
    for (size_t i = 0; i < *moves; ++i) {
        if (auto r = clamp_to_frame(s_->move_buffer[i].destination_rect, s_->width, s_->height)) s_->moved.push_back(*r);
    }
    auto dirty = read_records(s_->dirty_buffer, [&](std::span<dx::WinRect> buffer, uint32_t& required) {
        return session.duplication->get_frame_dirty_rects(buffer, required);
    });
    if (!dirty) return dirty.error();
    for (size_t i = 0; i < *dirty; ++i) {
        if (auto r = clamp_to_frame(s_->dirty_buffer[i], s_->width, s_->height)) s_->dirty.push_back(*r);
    }
    s_->copy_rects.insert(s_->copy_rects.end(), s_->moved.begin(), s_->moved.end());
    s_->copy_rects.insert(s_->copy_rects.end(), s_->dirty.begin(), s_->dirty.end());
    if (s_->copy_rects.size() > kMostCopyRects) {
        const media::Rect box = bounding_box(s_->copy_rects);
        s_->copy_rects.assign(1, box);
    }
    return std::nullopt;
}

platform::WinResult<void> Dxgi::copy_regions(dx::Texture2D& desktop) {
    DuplicationSession& session = *s_->session;
    // A rectangle outside the copy would read or write past the texture.
    base::ensure(!s_->copy_rects.empty() && inside_frame(s_->copy_rects, s_->width, s_->height),
                 "copy rectangles lie inside the desktop");
    if (session.mapping) {
        session.context->unmap(*session.staging);
        session.mapping.reset();
    }
    for (const media::Rect& r : s_->copy_rects) {
        session.context->copy_subresource_region(*session.staging, r.left, r.top, desktop,
                                                 dx::Box{r.left, r.top, 0, r.right, r.bottom, 1});
    }
    auto mapped = session.context->map(*session.staging);
    if (!mapped) return std::unexpected(mapped.error());
    session.mapping = DuplicationSession::Mapping{mapped->data, mapped->row_pitch};
    return {};
}

}  // namespace capture
