/*
 * Implements an H.264 encoding transform on one libavcodec encoder. The output type must be set
 * first, which fixes frame size, frame rate and profile; setting the input type then picks the
 * pixel format and opens the codec context. process_input copies each sample's bytes into an
 * AVFrame, uploading it into a hardware frame pool when the encoder needs one, and sends it;
 * process_output copies one received packet at a time into the caller's sample. Codec API settings
 * are read at open, and a bitrate, frame rate or profile change on an open encoder is either
 * applied in place or triggers a drain and reopen that keeps pending packets in order.
 */
#include "transform.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

#include "codec_table.h"
#include "platform/mf/memory.h"

namespace platform::mf::libav {
namespace {

// Values from the codec API, read each time the encoder opens; the defaults give constant bitrate
// and no B-frames.
struct Settings {
    uint32_t rate_control = eAVEncCommonRateControlMode_CBR;
    // Unset means the output type's average bitrate, or 1,000,000 when that is missing too.
    std::optional<uint32_t> mean_bitrate;
    // Unset means a GOP of 600 frames.
    std::optional<uint32_t> gop;
    bool low_latency = false;
    uint32_t b_frames = 0;
};

struct VideoShape {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps_num = 0;
    // The default 0/1 rate fails read_shape's check unless the type carries a rate.
    uint32_t fps_den = 1;
};

WinResult<VideoShape> read_shape(MediaType& type) {
    auto major = type.get_guid(Attribute::MF_MT_MAJOR_TYPE);
    if (!major || *major != MFMediaType_Video) return fail(hresult::kMfInvalidMediaType, "not a video type");
    // MF_MT_FRAME_SIZE packs width in the high 32 bits and height in the low 32 bits, so 1280x720
    // is (1280 << 32) | 720.
    auto size = type.get_uint64(Attribute::MF_MT_FRAME_SIZE);
    if (!size) return fail(hresult::kMfInvalidMediaType, "the type has no frame size");
    VideoShape shape{static_cast<uint32_t>(*size >> 32), static_cast<uint32_t>(*size)};
    // Odd sizes and sizes below 2 are refused, since 4:2:0 chroma halves both dimensions.
    if (shape.width < 2 || shape.height < 2 || shape.width % 2 || shape.height % 2) {
        return fail(hresult::kMfInvalidMediaType, "the frame size must be even and at least 2");
    }
    // The rate uses the same packing with the numerator high, for example 30000/1001; a type
    // without it keeps 0/1 and is refused below.
    if (auto rate = type.get_uint64(Attribute::MF_MT_FRAME_RATE)) {
        shape.fps_num = static_cast<uint32_t>(*rate >> 32);
        shape.fps_den = static_cast<uint32_t>(*rate);
    }
    if (shape.fps_num == 0 || shape.fps_den == 0) return fail(hresult::kMfInvalidMediaType, "the frame rate is not valid");
    return shape;
}

// Also serves as its own CodecApi through shared_from_this, so it must be owned by a shared_ptr,
// as make_transform does.
class LibavTransform final : public Transform, public CodecApi, public std::enable_shared_from_this<LibavTransform> {
public:
    LibavTransform(const AVCodec* codec, bool hardware, BufferRef device, TransformOptions options)
        : codec_(codec), hardware_(hardware), device_(std::move(device)), options_(std::move(options)) {
        // Attributes are kept but nothing in this transform reads them.
        attributes_ = std::make_shared<Store>();
    }

    WinResult<std::shared_ptr<Attributes>> get_attributes() override { return std::shared_ptr<Attributes>(attributes_); }
    WinResult<std::shared_ptr<CodecApi>> query_codec_api() override {
        return std::shared_ptr<CodecApi>(shared_from_this());
    }
    WinResult<std::shared_ptr<MediaEventGenerator>> query_event_generator() override {
        return fail(hresult::kNoInterface);
    }

    WinResult<void> set_value(CodecProperty property, const Variant& value) override {
        const bool ui4 = value.vt == Variant::Type::VT_UI4;
        switch (property) {
            // Only constant bitrate is accepted, and it is already the default.
            case CodecProperty::AVEncCommonRateControlMode:
                if (!ui4 || value.ulVal != eAVEncCommonRateControlMode_CBR) {
                    return fail(hresult::kInvalidArg, "only constant bitrate is supported");
                }
                settings_.rate_control = value.ulVal;
                return {};
            case CodecProperty::AVEncCommonMeanBitRate:
                // A bitrate of zero or a non-VT_UI4 value is refused before anything is stored.
                if (!ui4 || value.ulVal == 0) return fail(hresult::kInvalidArg, "the bitrate must be positive");
                settings_.mean_bitrate = value.ulVal;
                // Before open the value is only stored; open reads it from settings_.
                if (!context_) return {};
                // traits_ comes from the last open, so whether the change applies in place depends
                // on the encoder that is open now.
                if (traits_.bitrate_while_open) {
                    apply_bitrate(*context_, value.ulVal);
                    watch(fmt::format("bitrate {} while open", value.ulVal));
                    return {};
                }
                // This encoder reads its rate control only when it opens.
                return reopen();
            case CodecProperty::AVEncMPVGOPSize:
                if (!ui4) return fail(hresult::kInvalidArg);
                settings_.gop = value.ulVal;
                return {};
            case CodecProperty::AVLowLatencyMode:
                // The one boolean property: a VT_UI4 value is refused and boolVal is read for any
                // other type; it takes effect at the next open through codec_traits.
                if (ui4) return fail(hresult::kInvalidArg);
                settings_.low_latency = value.boolVal;
                return {};
            case CodecProperty::AVEncMPVDefaultBPictureCount:
                if (!ui4) return fail(hresult::kInvalidArg);
                // Only zero is accepted, matching the default.
                if (value.ulVal != 0) return fail(hresult::kInvalidArg, "B-frames are not supported");
                settings_.b_frames = value.ulVal;
                return {};
            case CodecProperty::AVEncVideoForceKeyFrame:
                if (!ui4) return fail(hresult::kInvalidArg);
                // Applies to the next frame process_input sends and stays set until the encoder
                // accepts that frame.
                force_keyframe_ = value.ulVal != 0;
                return {};
        }
        // Reached for any property the switch does not handle.
        return fail(hresult::kNotImpl);
    }

    WinResult<void> set_output_type(uint32_t stream, std::shared_ptr<MediaType> type, uint32_t) override {
        if (stream != 0) return fail(hresult::kInvalidArg, "no such stream");
        if (!type) return fail(hresult::kPointer);
        auto shape = read_shape(*type);
        if (!shape) return std::unexpected(shape.error());
        auto subtype = type->get_guid(Attribute::MF_MT_SUBTYPE);
        if (!subtype || *subtype != MFVideoFormat_H264) return fail(hresult::kMfInvalidMediaType, "the output must be H.264");
        // The profile defaults to baseline when the type leaves it out.
        const uint32_t profile = type->get_uint32(Attribute::MF_MT_MPEG2_PROFILE).value_or(eAVEncH264VProfile_Base);
        // Only the baseline, constrained baseline, main and high profiles have a name for the
        // encoder.
        if (!profile_name(profile)) return fail(hresult::kMfInvalidMediaType, "unsupported H.264 profile");
        // The same size on an open encoder keeps the current input type, so streaming can go on
        // without set_input_type.
        if (context_ && shape->width == output_shape_.width && shape->height == output_shape_.height) {
            // Streaming: the input type still fits, so the stream goes on.
            const bool same = shape->fps_num == output_shape_.fps_num && shape->fps_den == output_shape_.fps_den &&
                              profile == profile_;
            output_type_ = copy_media_type(*type);
            output_shape_ = *shape;
            profile_ = profile;
            // Unchanged rate and profile need nothing more; otherwise the encoder reopens, and
            // open reads the new output_shape_ and profile_ stored just above.
            return same ? WinResult<void>{} : reopen();
        }
        // Another size needs the input type set again.
        close();
        ready_.clear();
        output_type_ = copy_media_type(*type);
        input_type_.reset();
        output_shape_ = *shape;
        profile_ = profile;
        return {};
    }

    WinResult<void> set_input_type(uint32_t stream, std::shared_ptr<MediaType> type, uint32_t) override {
        if (stream != 0) return fail(hresult::kInvalidArg, "no such stream");
        if (!type) return fail(hresult::kPointer);
        // The output type fixes the size, so it must be set before the input type.
        if (!output_type_) return fail(hresult::kMfTransformTypeNotSet);
        auto shape = read_shape(*type);
        if (!shape) return std::unexpected(shape.error());
        if (shape->width != output_shape_.width || shape->height != output_shape_.height) {
            return fail(hresult::kMfInvalidMediaType, "the input size differs from the output size");
        }
        auto subtype = type->get_guid(Attribute::MF_MT_SUBTYPE);
        if (!subtype) return fail(hresult::kMfInvalidMediaType, "the type has no subtype");
        AVPixelFormat format = AV_PIX_FMT_NONE;
        // NV12 is taken by both kinds of encoder; IYUV, which is planar 4:2:0, only by the
        // software one, as YUV420P.
        if (*subtype == MFVideoFormat_NV12) format = AV_PIX_FMT_NV12;
        if (*subtype == MFVideoFormat_IYUV && !hardware_) format = AV_PIX_FMT_YUV420P;
        if (format == AV_PIX_FMT_NONE) return fail(hresult::kMfInvalidMediaType, "unsupported input format");
        // Any open encoder and its pending packets are dropped before opening again.
        close();
        ready_.clear();
        if (auto opened = open(format); !opened) return opened;
        // The input type is recorded only after a successful open.
        input_type_ = copy_media_type(*type);
        return {};
    }

    WinResult<std::shared_ptr<MediaType>> get_output_available_type(uint32_t stream, uint32_t index) override {
        if (stream != 0) return fail(hresult::kInvalidArg, "no such stream");
        // Offers exactly one type, the output type as set, at index 0.
        if (!output_type_ || index != 0) return fail(hresult::kInvalidArg, "no more types");
        return std::shared_ptr<MediaType>(copy_media_type(*output_type_));
    }

    WinResult<std::shared_ptr<MediaType>> get_output_current_type(uint32_t stream) override {
        if (stream != 0) return fail(hresult::kInvalidArg, "no such stream");
        if (!output_type_) return fail(hresult::kMfTransformTypeNotSet);
        auto current = copy_media_type(*output_type_);
        // Once open with a global header, the encoder's extradata, which holds SPS and PPS, is
        // attached as the sequence header.
        if (context_ && context_->extradata_size > 0) {
            (void)current->set_blob(Attribute::MF_MT_MPEG_SEQUENCE_HEADER,
                                    {context_->extradata, static_cast<size_t>(context_->extradata_size)});
        }
        return std::shared_ptr<MediaType>(current);
    }

    WinResult<OutputStreamInfo> get_output_stream_info(uint32_t stream) override {
        if (stream != 0) return fail(hresult::kInvalidArg, "no such stream");
        if (!output_type_) return fail(hresult::kMfTransformTypeNotSet);
        // Reports one raw 4:2:0 frame as the size, width times height times 3/2, so 1280x720 gives
        // 1,382,400 bytes; flags are 0, so the caller provides samples.
        return OutputStreamInfo{0, output_shape_.width * output_shape_.height * 3 / 2, 1};
    }

    WinResult<void> process_message(uint32_t message, std::shared_ptr<DxgiDeviceManager> manager) override {
        switch (message) {
            case MFT_MESSAGE_SET_D3D_MANAGER: {
                if (!hardware_) return fail(hresult::kNotImpl, "the software encoder takes no device");
                AVBufferRef* given = manager ? device_of(*manager) : nullptr;
                // The manager must hold a libav device of a kind this codec lists among its
                // hardware configs.
                if (!given || !same_kind(given)) return fail(hresult::kMfUnsupportedD3dType);
                // Takes its own reference and replaces any earlier device; the change is used at
                // the next open.
                device_.reset(av().av_buffer_ref(given));
                return {};
            }
            case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
            case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
                // Streaming can only begin on an open encoder.
                if (!context_) return fail(hresult::kMfTransformTypeNotSet);
                return {};
            case MFT_MESSAGE_NOTIFY_END_STREAMING:
            // Accepted with no effect on the encoder or on pending packets.
            case MFT_MESSAGE_COMMAND_FLUSH:
                return {};
        }
        return fail(hresult::kNotImpl);
    }

    WinResult<void> process_input(uint32_t stream, std::shared_ptr<Sample> sample, uint32_t) override {
        if (stream != 0) return fail(hresult::kInvalidArg, "no such stream");
        if (!sample) return fail(hresult::kPointer);
        if (!context_) return fail(hresult::kMfTransformTypeNotSet);
        auto bytes = sample_bytes(*sample);
        if (!bytes) return std::unexpected(bytes.error());
        auto time = sample->get_sample_time();
        // A sample without a time gets one past the previous frame's pts, counted in 100 ns units.
        auto frame = make_frame(*bytes, time ? *time : next_pts_);
        if (!frame) return std::unexpected(frame.error());
        // For example, a sample time of 333333 makes the next untimed frame 333334.
        next_pts_ = (*frame)->pts + 1;
        if (force_keyframe_) (*frame)->pict_type = AV_PICTURE_TYPE_I;
        watch(fmt::format("frame {}{}", (*frame)->pts, force_keyframe_ ? " keyframe" : ""));
        const int sent = av().avcodec_send_frame(context_.get(), frame->get());
        // EAGAIN means output must be taken first; the frame is not kept and the keyframe request
        // stays set.
        if (sent == AVERROR(EAGAIN)) return fail(hresult::kMfNotAccepting);
        if (sent < 0) return std::unexpected(av_failure(sent, "avcodec_send_frame"));
        // Cleared only once the encoder has accepted the frame.
        force_keyframe_ = false;
        return {};
    }

    WinResult<void> process_output(uint32_t, OutputDataBuffer& buffer, uint32_t& status) override {
        status = 0;
        // Pending packets can still be handed out after the encoder closes, for example those a
        // reopen drained before its open failed.
        if (!context_ && ready_.empty()) return fail(hresult::kMfTransformTypeNotSet);
        // This transform never allocates output samples; the caller, or the async adapter's drain,
        // must bring one.
        if (!buffer.pSample) return fail(hresult::kInvalidArg, "the caller must bring the output sample");
        // The encoder is asked only when nothing is pending, so each call hands out exactly one
        // packet.
        if (ready_.empty()) {
            Packet received_packet(av().av_packet_alloc());
            if (!received_packet) return fail(hresult::kOutOfMemory);
            const int received = av().avcodec_receive_packet(context_.get(), received_packet.get());
            if (received == AVERROR(EAGAIN)) return fail(hresult::kMfTransformNeedMoreInput);
            if (received < 0) return std::unexpected(av_failure(received, "avcodec_receive_packet"));
            ready_.push_back(std::move(received_packet));
        }
        AVPacket* packet = ready_.front().get();
        auto target = buffer.pSample->get_buffer_by_index(0);
        if (!target) return std::unexpected(target.error());
        auto locked = (*target)->lock();
        if (!locked) return std::unexpected(locked.error());
        const auto size = static_cast<uint32_t>(packet->size);
        if (locked->max_length < size) {
            (void)(*target)->unlock();
            // The packet stays at the front of ready_ until a buffer large enough takes it.
            return fail(hresult::kMfBufferTooSmall);  // the packet stays for a bigger buffer
        }
        std::memcpy(locked->data, packet->data, size);
        (void)(*target)->unlock();
        if (auto set = (*target)->set_current_length(size); !set) return set;
        (void)buffer.pSample->set_sample_time(packet->pts);
        (void)buffer.pSample->set_sample_duration(packet->duration);
        // A packet leaves the queue only after it has been copied in full.
        ready_.pop_front();
        return {};
    }

private:
    class Store final : public AttributeStore {};

    // libx264 profile names for the supported profiles; nullopt for any other, which
    // set_output_type refuses.
    static std::optional<const char*> profile_name(uint32_t profile) {
        switch (profile) {
            case eAVEncH264VProfile_Base:
            case eAVEncH264VProfile_ConstrainedBase: return "baseline";
            case eAVEncH264VProfile_Main: return "main";
            case eAVEncH264VProfile_High: return "high";
        }
        return std::nullopt;
    }

    // Both baseline and constrained baseline map to constrained baseline.
    static int av_profile(uint32_t profile) {
        switch (profile) {
            case eAVEncH264VProfile_Main: return FF_PROFILE_H264_MAIN;
            case eAVEncH264VProfile_High: return FF_PROFILE_H264_HIGH;
        }
        return FF_PROFILE_H264_CONSTRAINED_BASELINE;
    }

    static void apply_bitrate(AVCodecContext& ctx, uint32_t bits_per_second) {
        // Constant bitrate: the peak is the mean, over a one-second buffer.
        ctx.bit_rate = bits_per_second;
        ctx.rc_max_rate = bits_per_second;
        // For example, 2,000,000 bps gives a 2,000,000-bit buffer, one second at that rate.
        ctx.rc_buffer_size = static_cast<int>(bits_per_second);
    }

    bool same_kind(AVBufferRef* device) const {
        const auto* given = reinterpret_cast<const AVHWDeviceContext*>(device->data);
        for (int i = 0;; ++i) {
            const AVCodecHWConfig* config = av().avcodec_get_hw_config(codec_, i);
            if (!config) return false;
            // True when any of the codec's hardware configs names the device's type, whatever the
            // config's methods.
            if (config->device_type == given->type) return true;
        }
    }

    bool takes_hardware_frames() const {
        // True only when the codec lists pixel formats and none is NV12 or YUV420P, so frames must
        // be uploaded into a hardware pool; a codec listing no formats counts as taking software
        // frames.
        for (const AVPixelFormat* f = codec_->pix_fmts; f && *f != AV_PIX_FMT_NONE; ++f) {
            if (*f == AV_PIX_FMT_NV12 || *f == AV_PIX_FMT_YUV420P) return false;
        }
        return codec_->pix_fmts != nullptr;
    }

    WinResult<void> open(AVPixelFormat format) {
        CodecContext ctx(av().avcodec_alloc_context3(codec_));
        if (!ctx) return fail(hresult::kOutOfMemory);
        const auto bitrate = settings_.mean_bitrate.value_or(
            output_type_->get_uint32(Attribute::MF_MT_AVG_BITRATE).value_or(1'000'000));
        ctx->width = static_cast<int>(output_shape_.width);
        ctx->height = static_cast<int>(output_shape_.height);
        ctx->time_base = {1, 10'000'000};  // sample times count 100 ns
        ctx->framerate = {static_cast<int>(output_shape_.fps_num), static_cast<int>(output_shape_.fps_den)};
        ctx->pix_fmt = format;
        ctx->max_b_frames = static_cast<int>(settings_.b_frames);
        // An explicit GOP is capped at 1 << 30 so that it fits in the int field; without one the
        // GOP is 600 frames.
        ctx->gop_size = settings_.gop ? static_cast<int>(std::min<uint32_t>(*settings_.gop, 1u << 30)) : 600;
        ctx->thread_count = 1;
        ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // SPS and PPS go to the sequence header
        ctx->profile = av_profile(profile_);
        apply_bitrate(*ctx, bitrate);

        // Options are worked out anew at each open, so a low-latency change takes effect on the
        // next reopen.
        traits_ = codec_traits(codec_->name, *profile_name(profile_), settings_.low_latency);
        // TransformOptions may override whether bitrate changes apply in place.
        if (options_.bitrate_while_open) traits_.bitrate_while_open = *options_.bitrate_while_open;
        AVDictionary* options = nullptr;
        for (const auto& [key, value] : traits_.options) av().av_dict_set(&options, key.c_str(), value.c_str(), 0);
        // The context takes its own reference to the device, and device_ keeps its own.
        if (device_) ctx->hw_device_ctx = av().av_buffer_ref(device_.get());
        if (hardware_ && takes_hardware_frames()) {
            // An encoder that only takes hardware frames cannot open without a device.
            if (!device_) return fail(hresult::kFail, "the encoder needs a device");
            BufferRef frames(av().av_hwframe_ctx_alloc(device_.get()));
            if (!frames) return fail(hresult::kOutOfMemory);
            auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
            // The pool holds frames in the codec's first listed format, filled from NV12 data,
            // four of them at first.
            fc->format = codec_->pix_fmts[0];
            fc->sw_format = AV_PIX_FMT_NV12;
            fc->width = ctx->width;
            fc->height = ctx->height;
            fc->initial_pool_size = 4;
            if (int e = av().av_hwframe_ctx_init(frames.get()); e < 0) return std::unexpected(av_failure(e, "av_hwframe_ctx_init"));
            // The context then encodes that hardware format instead of the input format.
            ctx->pix_fmt = fc->format;
            ctx->hw_frames_ctx = av().av_buffer_ref(frames.get());
            frames_ = std::move(frames);
        }
        int opened = 0;
        {
            // A hardware encoder that can't open says why in its failure; its
            // own lines would only repeat that in the log.
            QuietLibav quiet(hardware_);
            // Any option the codec does not use stays in the dictionary.
            opened = av().avcodec_open2(ctx.get(), codec_, &options);
        }
        // The dictionary is freed whether or not the open succeeded.
        av().av_dict_free(&options);
        if (opened < 0) return std::unexpected(av_failure(opened, fmt::format("opening {}", codec_->name)));
        // The context is kept only after a successful open; on failure the encoder stays closed.
        software_format_ = format;
        context_ = std::move(ctx);
        watch(fmt::format("open at bitrate {}", context_->bit_rate));
        return {};
    }

    void close() {
        context_.reset();
        frames_.reset();
    }

    // Opens the encoder again with the settings now in effect, on the same
    // input type. What the old one holds is taken out first and comes before
    // the new one's output; sample times go on.
    WinResult<void> reopen() {
        // A null frame puts the encoder into draining; receiving until EOF then collects every
        // packet it still held, appended after any already pending.
        if (int e = av().avcodec_send_frame(context_.get(), nullptr); e < 0) {
            return std::unexpected(av_failure(e, "avcodec_send_frame"));
        }
        for (;;) {
            Packet packet(av().av_packet_alloc());
            if (!packet) return fail(hresult::kOutOfMemory);
            const int received = av().avcodec_receive_packet(context_.get(), packet.get());
            if (received == AVERROR_EOF) break;
            if (received < 0) return std::unexpected(av_failure(received, "avcodec_receive_packet"));
            ready_.push_back(std::move(packet));
        }
        // The input pixel format of the old encoder, so the new one takes the same input type.
        const AVPixelFormat format = software_format_;
        close();
        return open(format);
    }

    void watch(const std::string& what) const {
        if (options_.watch) options_.watch(what);
    }

    WinResult<Frame> make_frame(const std::vector<uint8_t>& bytes, int64_t pts) {
        const size_t w = output_shape_.width, h = output_shape_.height;
        // The bytes are tightly packed planes, luma first and then chroma, so 640x480 needs at
        // least 460,800 bytes.
        if (bytes.size() < w * h * 3 / 2) return fail(hresult::kInvalidArg, "the input sample is too short");
        Frame frame(av().av_frame_alloc());
        if (!frame) return fail(hresult::kOutOfMemory);
        frame->format = software_format_;
        frame->width = static_cast<int>(w);
        frame->height = static_cast<int>(h);
        if (int e = av().av_frame_get_buffer(frame.get(), 0); e < 0) return std::unexpected(av_failure(e, "av_frame_get_buffer"));
        const uint8_t* src = bytes.data();
        // Copies rows of `row` bytes into destination rows `stride` apart and moves `from` past
        // what it read, so each plane starts where the last one ended.
        auto copy_plane = [](uint8_t* dst, int stride, const uint8_t*& from, size_t row, size_t rows) {
            for (size_t r = 0; r < rows; ++r, from += row) std::memcpy(dst + r * stride, from, row);
        };
        copy_plane(frame->data[0], frame->linesize[0], src, w, h);
        // NV12 has one interleaved UV plane w bytes wide and h/2 rows high; YUV420P has separate U
        // and V planes of w/2 by h/2.
        if (software_format_ == AV_PIX_FMT_NV12) {
            copy_plane(frame->data[1], frame->linesize[1], src, w, h / 2);
        } else {
            copy_plane(frame->data[1], frame->linesize[1], src, w / 2, h / 2);
            copy_plane(frame->data[2], frame->linesize[2], src, w / 2, h / 2);
        }
        frame->pts = pts;
        // A software frame is sent as it is; with a pool, it is copied into a hardware frame
        // first.
        if (!frames_) return frame;
        Frame uploaded(av().av_frame_alloc());
        if (!uploaded) return fail(hresult::kOutOfMemory);
        if (int e = av().av_hwframe_get_buffer(frames_.get(), uploaded.get(), 0); e < 0) {
            return std::unexpected(av_failure(e, "av_hwframe_get_buffer"));
        }
        if (int e = av().av_hwframe_transfer_data(uploaded.get(), frame.get(), 0); e < 0) {
            return std::unexpected(av_failure(e, "av_hwframe_transfer_data"));
        }
        // The timestamp is set again on the uploaded frame, since only the pixels were
        // transferred.
        uploaded->pts = pts;
        return uploaded;
    }

    const AVCodec* codec_;
    bool hardware_;
    // The hardware device reference; null for the software encoder until a manager gives one.
    BufferRef device_;
    // Present only while open on an encoder that takes hardware frames.
    BufferRef frames_;
    std::shared_ptr<Store> attributes_;
    Settings settings_;
    bool force_keyframe_ = false;
    std::shared_ptr<MemoryMediaType> output_type_;
    std::shared_ptr<MemoryMediaType> input_type_;
    VideoShape output_shape_;
    uint32_t profile_ = eAVEncH264VProfile_Base;
    // The input pixel format of the last successful open; reopen and make_frame reuse it.
    AVPixelFormat software_format_ = AV_PIX_FMT_NONE;
    TransformOptions options_;
    // Traits from the last open; set_value reads bitrate_while_open from it.
    CodecTraits traits_;
    CodecContext context_;
    // Packets taken from the encoder and not yet handed out, oldest first.
    std::deque<Packet> ready_;
    // The pts for the next sample that carries no time.
    int64_t next_pts_ = 0;
};

}  // namespace

std::shared_ptr<Transform> make_transform(const AVCodec* codec, bool hardware, BufferRef device,
                                          TransformOptions options) {
    // libav logging is routed before the transform exists; `codec` is kept as a raw pointer for
    // the transform's whole life.
    route_libav_log();
    return std::make_shared<LibavTransform>(codec, hardware, std::move(device), std::move(options));
}

}  // namespace platform::mf::libav
