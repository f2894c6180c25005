/*
 * Records each libvpx call a test makes through VpxApi and either forwards it to the real library
 * or returns a scripted failure. Each override first copies its arguments into a mutable record,
 * which is mutable because the overrides are const, then checks its failure switch. A test sets
 * the switches before driving the encoder and reads the records afterwards. live() and the
 * no-argument last_quantizer() dereference last_context, so enc_init must have run first.
 */
#pragma once
// The real libvpx calls, recorded, with failures scripted per call.
#include "vpx_api.h"

#include <optional>
#include <utility>
#include <vector>

namespace vp8::testing_support {

class RecordingApi : public VpxApi {
public:
    struct EncodeCall {
        int64_t pts;
        unsigned long duration;
        bool force_keyframe;
    };

    // Copies of each cfg, in call order; configs that were failed on purpose are kept too.
    mutable std::vector<vpx_codec_enc_cfg_t> init_configs;
    mutable std::vector<vpx_codec_enc_cfg_t> config_sets;
    mutable std::vector<EncodeCall> encodes;
    mutable int destroys = 0;
    mutable vpx_codec_ctx_t* last_context = nullptr;
    mutable std::vector<std::pair<int, int>> int_controls;  // id, value

    // Fail the config_set call with this index (0-based), every encode, or
    // the control with this id.
    std::optional<size_t> fail_config_set_at;
    bool fail_encode = false;
    std::optional<int> fail_control_id;
    // Report this quantizer for every frame in place of libvpx's own.
    std::optional<int> scripted_quantizer;

    vpx_codec_err_t enc_init(vpx_codec_ctx_t* ctx, vpx_codec_iface_t* iface,
                             const vpx_codec_enc_cfg_t* cfg, vpx_codec_flags_t flags) const override {
        init_configs.push_back(*cfg);
        last_context = ctx;
        return VpxApi::enc_init(ctx, iface, cfg, flags);
    }
    vpx_codec_err_t control_int(vpx_codec_ctx_t* ctx, int id, int value) const override {
        int_controls.emplace_back(id, value);
        // An empty optional never equals id, so no control fails unless one is scripted; the call
        // is recorded either way.
        if (fail_control_id == id) return VPX_CODEC_ERROR;
        return VpxApi::control_int(ctx, id, value);
    }
    // Unlike control_int, this override records nothing.
    vpx_codec_err_t control_uint(vpx_codec_ctx_t* ctx, int id, unsigned int value) const override {
        if (fail_control_id == id) return VPX_CODEC_INVALID_PARAM;
        return VpxApi::control_uint(ctx, id, value);
    }
    vpx_codec_err_t last_quantizer(vpx_codec_ctx_t* ctx, int* quantizer) const override {
        // A scripted value answers without asking the encoder.
        if (!scripted_quantizer) return VpxApi::last_quantizer(ctx, quantizer);
        *quantizer = *scripted_quantizer;
        return VPX_CODEC_OK;
    }
    vpx_codec_err_t enc_config_set(vpx_codec_ctx_t* ctx,
                                   const vpx_codec_enc_cfg_t* cfg) const override {
        // The index is taken before the push, so fail_config_set_at = 0 fails the very first call.
        const size_t index = config_sets.size();
        config_sets.push_back(*cfg);
        if (fail_config_set_at == index) return VPX_CODEC_ERROR;
        return VpxApi::enc_config_set(ctx, cfg);
    }
    vpx_codec_err_t encode(vpx_codec_ctx_t* ctx, const vpx_image_t* img, vpx_codec_pts_t pts,
                           unsigned long duration, vpx_enc_frame_flags_t flags,
                           unsigned long deadline) const override {
        // Recorded before the failure check, so encodes that fail still appear here.
        encodes.push_back({pts, duration, (flags & VPX_EFLAG_FORCE_KF) != 0});
        if (fail_encode) return VPX_CODEC_MEM_ERROR;
        return VpxApi::encode(ctx, img, pts, duration, flags, deadline);
    }
    vpx_codec_err_t destroy(vpx_codec_ctx_t* ctx) const override {
        ++destroys;
        return VpxApi::destroy(ctx);
    }

    // The configuration libvpx holds now for the most recent context.
    const vpx_codec_enc_cfg_t& live() const { return *last_context->config.enc; }

    // Queries libvpx directly and so ignores scripted_quantizer; q stays -1 when the control does
    // not write it.
    int last_quantizer() const {
        int q = -1;
        vpx_codec_control_(last_context, VP8E_GET_LAST_QUANTIZER_64, &q);
        return q;
    }
};

}  // namespace vp8::testing_support
