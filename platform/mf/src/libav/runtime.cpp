/*
 * Presents libav through the platform's media API so that code written against the Windows entry
 * points runs on it. LibavApi stands in for the library loader, instance creation and D3D11 device
 * creation, and LibavModule for mfplat, whose encoder enumeration lists libavcodec's hardware and
 * hybrid H.264 encoders as LibavActivate objects. Each activation opens the device its encoder
 * needs and wraps a transform in the async adapter. Devices and device managers here only carry an
 * AVBufferRef, which device_of reads back. libav's log lines at error level or worse go to the
 * program log unless a QuietLibav is alive on the same thread.
 */
#include <base/log.h>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

#include <fmt/format.h>

#include <cstdarg>
#include <mutex>

#include "platform/mf/async_adapter.h"
#include "platform/mf/libav.h"
#include "platform/mf/memory.h"
#include "transform.h"

namespace platform::mf::libav {
namespace {

// A per-thread nesting count, so several QuietLibav scopes can overlap and logging resumes only
// when the last one ends.
thread_local int quiet_depth = 0;

void forward_log(void* object, int level, const char* format, va_list args) {
    // libav levels grow less severe as they rise, so this keeps AV_LOG_ERROR, fatal and panic
    // lines and drops warnings and below.
    if (level > AV_LOG_ERROR || quiet_depth > 0) return;
    char line[1024];
    int print_prefix = 1;
    // The line is formatted into 1024 bytes at most; print_prefix asks libav for its usual context
    // prefix.
    av().av_log_format_line2(object, level, format, args, line, sizeof line, &print_prefix);
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    if (!text.empty()) base::log_line(fmt::format("libav: {}", text));
}

// Each byte becomes one UTF-16 code unit unchanged.
std::u16string widen(std::string_view text) { return {text.begin(), text.end()}; }

// A stable identifier per encoder name, standing for the transform's CLSID.
Guid clsid_for(std::string_view name) {
    // Two 64-bit hashes run over the name with the same multiplier, the second from another start
    // value and with 1 added per byte, so the two differ.
    uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
    for (unsigned char c : name) {
        a = (a ^ c) * 0x100000001b3ull;
        b = (b ^ c) * 0x100000001b3ull + 1;
    }
    // data1, data2 and data3 take bits 63–32, 31–16 and 15–0 of the first hash; data4 takes the
    // second hash from its low byte up. The same name always yields the same GUID.
    Guid guid{static_cast<uint32_t>(a >> 32), static_cast<uint16_t>(a >> 16), static_cast<uint16_t>(a), {}};
    for (int i = 0; i < 8; ++i) guid.data4[i] = static_cast<uint8_t>(b >> (8 * i));
    return guid;
}

// The device kind an encoder opens on, if it takes one.
std::optional<AVHWDeviceType> device_kind(const AVCodec* codec) {
    // Walks the codec's hardware configs in order and returns the device type of the first that
    // takes a device or frames context; nullopt when the list ends, and the encoder then opens
    // without a device.
    for (int i = 0;; ++i) {
        const AVCodecHWConfig* config = av().avcodec_get_hw_config(codec, i);
        if (!config) return std::nullopt;
        if (config->methods & (AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX | AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX)) {
            return config->device_type;
        }
    }
}

WinResult<BufferRef> open_device(AVHWDeviceType kind) {
    AVBufferRef* device = nullptr;
    // A machine without this kind of device is no news; the failure says so.
    QuietLibav quiet;
    // The default device of that kind, with no options; on success the reference is owned by the
    // returned BufferRef.
    const int made = av().av_hwdevice_ctx_create(&device, kind, nullptr, nullptr, 0);
    if (made < 0) {
        // The description reads like "no cuda device: " followed by libav's error text.
        return std::unexpected(av_failure(made, fmt::format("no {} device", av().av_hwdevice_get_type_name(kind))));
    }
    return BufferRef(device);
}

// A libav device standing in for a D3D11 device; asked for multithread protection, it returns
// itself.
class LibavDevice final : public D3D11Device, public Multithread, public std::enable_shared_from_this<LibavDevice> {
public:
    explicit LibavDevice(BufferRef device) : device_(std::move(device)) {}
    WinResult<std::shared_ptr<Multithread>> query_multithread() override {
        return std::shared_ptr<Multithread>(shared_from_this());
    }
    // libav devices guard themselves.
    WinResult<void> set_multithread_protected(bool) override { return {}; }
    AVBufferRef* device() const { return device_.get(); }

private:
    BufferRef device_;
};

class LibavDeviceManager final : public DxgiDeviceManager {
public:
    explicit LibavDeviceManager(uint32_t token) : token_(token) {}
    WinResult<void> reset_device(std::shared_ptr<D3D11Device> device, uint32_t reset_token) override {
        // Only the token issued with this manager is accepted.
        if (reset_token != token_) return fail(hresult::kInvalidArg, "wrong reset token");
        // Only a LibavDevice is stored, which is what lets device() below use static_cast.
        if (!device || !dynamic_cast<LibavDevice*>(device.get())) return fail(hresult::kInvalidArg, "not a video device");
        device_ = std::move(device);
        return {};
    }
    // Null until reset_device has succeeded.
    AVBufferRef* device() const { return device_ ? static_cast<LibavDevice&>(*device_).device() : nullptr; }

private:
    uint32_t token_;
    std::shared_ptr<D3D11Device> device_;
};

class LibavActivate final : public Activate, public AttributeStore {
public:
    // The friendly name prefers the codec's long name and falls back to its short name; the CLSID
    // is derived from the short name.
    explicit LibavActivate(const AVCodec* codec) : codec_(codec) {
        (void)set_string(Attribute::MFT_FRIENDLY_NAME_Attribute,
                         widen(codec->long_name ? codec->long_name : codec->name));
        (void)set_guid(Attribute::MFT_TRANSFORM_CLSID_Attribute, clsid_for(codec->name));
    }
    WinResult<std::shared_ptr<Transform>> activate_object() override {
        BufferRef device;
        // A device is opened per activation, so each transform owns its own reference; if the
        // encoder names a device kind and none can be opened, activation fails.
        if (auto kind = device_kind(codec_)) {
            auto opened = open_device(*kind);
            if (!opened) return std::unexpected(opened.error());
            device = std::move(*opened);
        }
        // Made as a hardware transform and wrapped so that callers drive it through events.
        return make_async_adapter(make_transform(codec_, true, std::move(device)));
    }
    WinResult<void> shutdown_object() override { return {}; }

private:
    const AVCodec* codec_;
};

class LibavModule final : public MfPlatModule {
public:
    // Reports every entry point as present.
    bool get_proc_address(std::string_view) override { return true; }
    WinResult<void> mf_startup(uint32_t, uint32_t) override { return {}; }
    WinResult<std::shared_ptr<MediaType>> mf_create_media_type() override {
        return std::shared_ptr<MediaType>(std::make_shared<MemoryMediaType>());
    }
    WinResult<std::shared_ptr<Sample>> mf_create_sample() override {
        return std::shared_ptr<Sample>(std::make_shared<MemorySample>());
    }
    WinResult<std::shared_ptr<MediaBuffer>> mf_create_memory_buffer(uint32_t max_length) override {
        return std::shared_ptr<MediaBuffer>(std::make_shared<MemoryBuffer>(max_length));
    }
    WinResult<std::vector<std::shared_ptr<Activate>>> mft_enum_ex(const Guid& category, uint32_t flags,
                                                                  const RegisterTypeInfo& input,
                                                                  const RegisterTypeInfo& output) override {
        std::vector<std::shared_ptr<Activate>> found;
        // Only hardware video-encoder queries from NV12 to H.264 get results; any other query gets
        // an empty list, not an error.
        const bool wanted = category == MFT_CATEGORY_VIDEO_ENCODER && (flags & MFT_ENUM_FLAG_HARDWARE) &&
                            input.guidSubtype == MFVideoFormat_NV12 && output.guidSubtype == MFVideoFormat_H264;
        if (!wanted) return found;
        void* iterator = nullptr;
        // av_codec_iterate walks every registered codec through the opaque iterator until it
        // returns null.
        while (const AVCodec* codec = av().av_codec_iterate(&iterator)) {
            if (!av().av_codec_is_encoder(codec) || codec->id != AV_CODEC_ID_H264) continue;
            // Encoders without the hardware or hybrid capability flag are left out.
            if (!(codec->capabilities & (AV_CODEC_CAP_HARDWARE | AV_CODEC_CAP_HYBRID))) continue;
            found.push_back(std::make_shared<LibavActivate>(codec));
        }
        return found;
    }
    WinResult<DeviceManagerAndToken> mf_create_dxgi_device_manager() override {
        // Tokens start at 1 and rise with each manager, and each manager accepts only the token it
        // was made with.
        const uint32_t token = ++tokens_;
        return DeviceManagerAndToken{token, std::make_shared<LibavDeviceManager>(token)};
    }

private:
    uint32_t tokens_ = 0;
};

class LibavApi final : public Api {
public:
    WinResult<std::shared_ptr<MfPlatModule>> load_library_ex_w(std::u16string_view name, uint32_t) override {
        // Only mfplat.dll is known; loading libav here lets its failure reason reach the caller as
        // the description.
        if (name != u"mfplat.dll") return fail(hresult::kModNotFound);
        if (auto ready = libav_ready(); !ready) return fail(hresult::kModNotFound, ready.error());
        return std::shared_ptr<MfPlatModule>(std::make_shared<LibavModule>());
    }
    WinResult<void> co_initialize_ex(uint32_t) override { return {}; }
    WinResult<std::shared_ptr<Transform>> co_create_instance(const Guid& clsid, uint32_t) override {
        // The software H.264 encoder's CLSID is served by libx264, made with hardware false and no
        // device.
        if (clsid != CLSID_MSH264EncoderMFT) return fail(hresult::kClassNotReg);
        if (auto ready = libav_ready(); !ready) return fail(hresult::kClassNotReg, ready.error());
        const AVCodec* codec = av().avcodec_find_encoder_by_name("libx264");
        if (!codec) return fail(hresult::kClassNotReg, "libavcodec has no libx264");
        return make_transform(codec, false, nullptr);
    }
    WinResult<std::shared_ptr<D3D11Device>> d3d11_create_device(uint32_t) override {
        if (auto ready = libav_ready(); !ready)
            return fail(hresult::kDxgiUnsupported, fmt::format("no video device ({})", ready.error()));
        std::string reasons;
        // Tries VAAPI, then CUDA, then QSV and returns the first that opens; the failures are
        // joined with commas into one description.
        for (AVHWDeviceType kind : {AV_HWDEVICE_TYPE_VAAPI, AV_HWDEVICE_TYPE_CUDA, AV_HWDEVICE_TYPE_QSV}) {
            auto device = open_device(kind);
            if (device) return std::shared_ptr<D3D11Device>(std::make_shared<LibavDevice>(std::move(*device)));
            reasons += (reasons.empty() ? "" : ", ") + device.error().description;
        }
        return fail(hresult::kDxgiUnsupported, fmt::format("no video device ({})", reasons));
    }
};

}  // namespace

QuietLibav::QuietLibav(bool on) : on_(on) {
    // With `on` false the count is left alone, so a scope can be quiet or not without a branch.
    if (on_) ++quiet_depth;
}

QuietLibav::~QuietLibav() {
    if (on_) --quiet_depth;
}

void route_libav_log() {
    static std::once_flag once;
    // call_once installs the callback at most once per process, even when several threads call at
    // the same time; a failed load still uses up the flag.
    std::call_once(once, [] {
        if (const auto& calls = load_libav()) (*calls)->av_log_set_callback(forward_log);
    });
}

std::expected<void, std::string> libav_ready() {
    // The loader's reason is wrapped in a fixed sentence.
    if (const auto& calls = load_libav(); !calls)
        return std::unexpected(fmt::format("libavcodec can't be loaded ({})", calls.error()));
    route_libav_log();
    return {};
}

AVBufferRef* device_of(D3D11Device& device) {
    // dynamic_cast gives null for a device not made here, and then so does this function.
    auto* ours = dynamic_cast<LibavDevice*>(&device);
    return ours ? ours->device() : nullptr;
}

AVBufferRef* device_of(DxgiDeviceManager& manager) {
    // Null both for a manager not made here and for one whose device has not been set.
    auto* ours = dynamic_cast<LibavDeviceManager*>(&manager);
    return ours ? ours->device() : nullptr;
}

}  // namespace platform::mf::libav

namespace platform::mf {

// A new API object each call; the loading it triggers is shared process-wide.
std::shared_ptr<Api> libav_api() {
    return std::make_shared<libav::LibavApi>();
}

}  // namespace platform::mf
