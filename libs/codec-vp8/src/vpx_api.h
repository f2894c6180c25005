/*
 * Each virtual passes its arguments unchanged to the matching libvpx C function, so an override
 * can replace any single call while the rest still reach libvpx. Every method is const, and
 * encoders hold the instance through a shared const pointer, with real_vpx_api as the shared
 * default.
 */
#pragma once
// The libvpx calls the VP8 encoder makes. The base class calls libvpx; a
// test overrides single calls to script failures the real library won't give.
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <memory>

namespace vp8 {

class VpxApi {
public:
    virtual ~VpxApi() = default;

    virtual vpx_codec_iface_t* vp8_cx() const { return vpx_codec_vp8_cx(); }
    virtual vpx_codec_err_t enc_config_default(vpx_codec_iface_t* iface, vpx_codec_enc_cfg_t* cfg,
                                               unsigned int usage) const {
        return vpx_codec_enc_config_default(iface, cfg, usage);
    }
    // Initialises with the encoder ABI version of the headers built against.
    virtual vpx_codec_err_t enc_init(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface,
                                     const vpx_codec_enc_cfg_t* cfg, vpx_codec_flags_t flags) const {
        return vpx_codec_enc_init_ver(ctx, iface, cfg, flags, VPX_ENCODER_ABI_VERSION);
    }
    // Separate int and unsigned entry points exist because vpx_codec_control_ is variadic, so the
    // value's type must match what the control reads.
    virtual vpx_codec_err_t control_int(vpx_codec_ctx_t* ctx, int id, int value) const {
        return vpx_codec_control_(ctx, id, value);
    }
    virtual vpx_codec_err_t control_uint(vpx_codec_ctx_t* ctx, int id, unsigned int value) const {
        return vpx_codec_control_(ctx, id, value);
    }
    // The quantizer of the last frame, on libvpx's 0..63 scale.
    virtual vpx_codec_err_t last_quantizer(vpx_codec_ctx_t* ctx, int* quantizer) const {
        // Writes into the int it is given; guard_speed starts that int at -1.
        return vpx_codec_control_(ctx, VP8E_GET_LAST_QUANTIZER_64, quantizer);
    }
    virtual vpx_codec_err_t enc_config_set(vpx_codec_ctx_t* ctx,
                                           const vpx_codec_enc_cfg_t* cfg) const {
        return vpx_codec_enc_config_set(ctx, cfg);
    }
    virtual vpx_codec_err_t encode(vpx_codec_ctx_t* ctx, const vpx_image_t* img,
                                   vpx_codec_pts_t pts, unsigned long duration,
                                   vpx_enc_frame_flags_t flags, unsigned long deadline) const {
        return vpx_codec_encode(ctx, img, pts, duration, flags, deadline);
    }
    virtual const vpx_codec_cx_pkt_t* get_cx_data(vpx_codec_ctx_t* ctx,
                                                  vpx_codec_iter_t* iter) const {
        // Returns null once the packets for this iterator are exhausted; the caller starts iter at
        // null.
        return vpx_codec_get_cx_data(ctx, iter);
    }
    virtual vpx_codec_err_t destroy(vpx_codec_ctx_t* ctx) const { return vpx_codec_destroy(ctx); }
    virtual const char* err_to_string(vpx_codec_err_t err) const {
        return vpx_codec_err_to_string(err);
    }
    virtual const char* error_detail(vpx_codec_ctx_t* ctx) const {
        return vpx_codec_error_detail(ctx);
    }
};

// The shared default that calls libvpx directly.
std::shared_ptr<const VpxApi> real_vpx_api();

}  // namespace vp8
