#pragma once
// libavcodec and libavutil, loaded when H.264 is first asked for rather than
// with the program: a share that never encodes H.264 maps neither of them
// nor the many libraries they bring.
#include <expected>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

namespace platform::mf::libav {

// The libav calls this layer makes.
struct LibavCalls {
    decltype(&::av_buffer_ref) av_buffer_ref;
    decltype(&::av_buffer_unref) av_buffer_unref;
    decltype(&::av_codec_is_encoder) av_codec_is_encoder;
    decltype(&::av_codec_iterate) av_codec_iterate;
    decltype(&::av_dict_free) av_dict_free;
    decltype(&::av_dict_set) av_dict_set;
    decltype(&::av_frame_alloc) av_frame_alloc;
    decltype(&::av_frame_free) av_frame_free;
    decltype(&::av_frame_get_buffer) av_frame_get_buffer;
    decltype(&::av_hwdevice_ctx_create) av_hwdevice_ctx_create;
    decltype(&::av_hwdevice_get_type_name) av_hwdevice_get_type_name;
    decltype(&::av_hwframe_ctx_alloc) av_hwframe_ctx_alloc;
    decltype(&::av_hwframe_ctx_init) av_hwframe_ctx_init;
    decltype(&::av_hwframe_get_buffer) av_hwframe_get_buffer;
    decltype(&::av_hwframe_transfer_data) av_hwframe_transfer_data;
    decltype(&::av_log_format_line2) av_log_format_line2;
    decltype(&::av_log_set_callback) av_log_set_callback;
    decltype(&::av_packet_alloc) av_packet_alloc;
    decltype(&::av_packet_free) av_packet_free;
    decltype(&::av_strerror) av_strerror;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
    decltype(&::avcodec_find_encoder_by_name) avcodec_find_encoder_by_name;
    decltype(&::avcodec_free_context) avcodec_free_context;
    decltype(&::avcodec_get_hw_config) avcodec_get_hw_config;
    decltype(&::avcodec_open2) avcodec_open2;
    decltype(&::avcodec_receive_packet) avcodec_receive_packet;
    decltype(&::avcodec_send_frame) avcodec_send_frame;
};

// The calls, loading the libraries on first use; when they can't be loaded,
// the loader's reason ("...: file too short"), and nothing of them stays
// mapped. Either answer holds for the rest of the process.
const std::expected<const LibavCalls*, std::string>& load_libav();

// The calls, once load_libav has succeeded.
inline const LibavCalls& av() { return **load_libav(); }

}  // namespace platform::mf::libav
