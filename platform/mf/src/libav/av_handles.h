#pragma once
// Owners of libav objects and the translation of libav failures into results.
#include <memory>
#include <string>

#include "libav_library.h"
#include "platform/hresult.h"

namespace platform::mf::libav {

struct BufferRefFree {
    void operator()(AVBufferRef* ref) const { av().av_buffer_unref(&ref); }
};
using BufferRef = std::unique_ptr<AVBufferRef, BufferRefFree>;

struct CodecContextFree {
    void operator()(AVCodecContext* ctx) const { av().avcodec_free_context(&ctx); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;

struct FrameFree {
    void operator()(AVFrame* frame) const { av().av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

struct PacketFree {
    void operator()(AVPacket* packet) const { av().av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

inline std::string error_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av().av_strerror(error, text, sizeof text);
    return text;
}

// A failed libav call as a result code with libav's text as the description.
inline WinError av_failure(int error, const std::string& what) {
    HResult code = hresult::kFail;
    if (error == AVERROR(ENOMEM)) code = hresult::kOutOfMemory;
    if (error == AVERROR(EINVAL)) code = hresult::kInvalidArg;
    return WinError{code, what + ": " + error_text(error)};
}

// Forwards libav's error lines to the log writer, once per process.
void route_libav_log();

// Loads libav if need be and routes its lines; when it can't be loaded, why
// ("libavcodec can't be loaded (...: file too short)").
[[nodiscard]] std::expected<void, std::string> libav_ready();

// While one lives (and `on`), libav's lines on this thread are not logged.
class QuietLibav {
public:
    explicit QuietLibav(bool on = true);
    ~QuietLibav();
    QuietLibav(const QuietLibav&) = delete;
    QuietLibav& operator=(const QuietLibav&) = delete;

private:
    bool on_;
};

}  // namespace platform::mf::libav
