/*
 * Opens libavutil and libavcodec at run time by their major-version sonames and fills one static
 * table of function pointers from them. load resolves each needed symbol in a fixed && chain, so
 * the first missing one stops the search, and it closes both handles if anything fails. load_libav
 * runs load once and caches its result, success or failure, for the rest of the process, and av()
 * in the header reads the table from that cache.
 */
#include "libav_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

#include <string>

namespace platform::mf::libav {
namespace {

// Casts the dlsym result to the member's own pointer type; false when the symbol is absent.
template <typename Call>
bool find(void* library, const char* name, Call& call) {
    call = reinterpret_cast<Call>(dlsym(library, name));
    return call != nullptr;
}

// The dynamic loader's own words for its last failure.
std::string loader_error() {
    // dlerror clears the message it returns, so each caller reads it once and before any dlclose,
    // which could replace it.
    const char* text = dlerror();
    return text ? text : "unknown reason";
}

std::expected<const LibavCalls*, std::string> load() {
    // Kept open for the rest of the process once loaded: codecs and devices
    // made from them may live until its end. A failed load lets go of what
    // it had loaded.
    const std::string util_name = fmt::format("libavutil.so.{}", LIBAVUTIL_VERSION_MAJOR);
    // For example, a LIBAVCODEC_VERSION_MAJOR of 60 gives "libavcodec.so.60", so only the major
    // version the headers were built against is accepted.
    const std::string codec_name = fmt::format("libavcodec.so.{}", LIBAVCODEC_VERSION_MAJOR);
    // RTLD_NOW resolves all of the library's symbols at open, so a broken library fails here
    // rather than at a later call; RTLD_LOCAL keeps its symbols out of the global namespace.
    void* util = dlopen(util_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!util) return std::unexpected(loader_error());
    void* codec = dlopen(codec_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    // libavutil is already open at this point and is closed again before failing.
    if (!codec) {
        std::string reason = loader_error();
        dlclose(util);
        return std::unexpected(std::move(reason));
    }
    // Static so the pointer returned outlives load; it is filled only once, because load_libav
    // calls load only once.
    static LibavCalls calls;
    // The chain stops at the first missing symbol, so loader_error below still describes that one.
    const bool found =
        find(util, "av_buffer_ref", calls.av_buffer_ref) &&
        find(util, "av_buffer_unref", calls.av_buffer_unref) &&
        find(codec, "av_codec_is_encoder", calls.av_codec_is_encoder) &&
        find(codec, "av_codec_iterate", calls.av_codec_iterate) &&
        find(util, "av_dict_free", calls.av_dict_free) &&
        find(util, "av_dict_set", calls.av_dict_set) &&
        find(util, "av_frame_alloc", calls.av_frame_alloc) &&
        find(util, "av_frame_free", calls.av_frame_free) &&
        find(util, "av_frame_get_buffer", calls.av_frame_get_buffer) &&
        find(util, "av_hwdevice_ctx_create", calls.av_hwdevice_ctx_create) &&
        find(util, "av_hwdevice_get_type_name", calls.av_hwdevice_get_type_name) &&
        find(util, "av_hwframe_ctx_alloc", calls.av_hwframe_ctx_alloc) &&
        find(util, "av_hwframe_ctx_init", calls.av_hwframe_ctx_init) &&
        find(util, "av_hwframe_get_buffer", calls.av_hwframe_get_buffer) &&
        find(util, "av_hwframe_transfer_data", calls.av_hwframe_transfer_data) &&
        find(util, "av_log_format_line2", calls.av_log_format_line2) &&
        find(util, "av_log_set_callback", calls.av_log_set_callback) &&
        find(codec, "av_packet_alloc", calls.av_packet_alloc) &&
        find(codec, "av_packet_free", calls.av_packet_free) &&
        find(util, "av_strerror", calls.av_strerror) &&
        find(codec, "avcodec_alloc_context3", calls.avcodec_alloc_context3) &&
        find(codec, "avcodec_find_encoder_by_name", calls.avcodec_find_encoder_by_name) &&
        find(codec, "avcodec_free_context", calls.avcodec_free_context) &&
        find(codec, "avcodec_get_hw_config", calls.avcodec_get_hw_config) &&
        find(codec, "avcodec_open2", calls.avcodec_open2) &&
        find(codec, "avcodec_receive_packet", calls.avcodec_receive_packet) &&
        find(codec, "avcodec_send_frame", calls.avcodec_send_frame);
    if (!found) {
        std::string reason = loader_error();
        dlclose(codec);
        dlclose(util);
        return std::unexpected(std::move(reason));
    }
    return &calls;
}

}  // namespace

const std::expected<const LibavCalls*, std::string>& load_libav() {
    // Made by the first caller while later first callers wait, and never
    // destroyed: threads still running at exit may ask.
    static const auto* loaded = new std::expected<const LibavCalls*, std::string>(load());
    // Every later caller gets the same cached answer, a failure included; nothing retries the
    // load.
    return *loaded;
}

}  // namespace platform::mf::libav
