#pragma once
// The Media Foundation calls the H.264 encoder makes, one small interface per
// object: the runtime library and its entry points, COM creation, the
// enumeration and activation of encoder transforms, their attributes, codec
// settings, media types, samples and buffers, the synchronous and the
// asynchronous (event) protocol, and the Direct3D device manager. Implemented
// over libavcodec (linux.h) and by a scripted fake (fake.h, tests only).
// Every object belongs to the thread that made it.
//
// A call that succeeds but hands back a null object is answered as such: the
// caller decides what "no object" means.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hresult.h"

namespace platform::mf {

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    bool is_zero() const { return *this == Guid{}; }
    friend bool operator==(const Guid&, const Guid&) = default;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
std::string to_string(const Guid& guid);

// A video format GUID: the FOURCC in data1 on the common base.
constexpr Guid fourcc_guid(uint32_t fourcc) {
    return {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

inline constexpr Guid MFMediaType_Video = fourcc_guid(fourcc('v', 'i', 'd', 's'));
inline constexpr Guid MFVideoFormat_H264 = fourcc_guid(fourcc('H', '2', '6', '4'));
inline constexpr Guid MFVideoFormat_NV12 = fourcc_guid(fourcc('N', 'V', '1', '2'));
inline constexpr Guid MFVideoFormat_IYUV = fourcc_guid(fourcc('I', 'Y', 'U', 'V'));
inline constexpr Guid MFT_CATEGORY_VIDEO_ENCODER{0xF79EAC7D, 0xE545, 0x4387, {0xBD, 0xEE, 0xD6, 0x47, 0xD7, 0xBD, 0xE4, 0x2A}};
inline constexpr Guid CLSID_MSH264EncoderMFT{0x6CA50344, 0x051A, 0x4DED, {0x97, 0x79, 0xA4, 0x33, 0x05, 0x16, 0x5E, 0x35}};

// The attribute keys the encoder reads and writes.
enum class Attribute {
    MF_TRANSFORM_ASYNC,
    MF_TRANSFORM_ASYNC_UNLOCK,
    MFT_FRIENDLY_NAME_Attribute,
    MFT_TRANSFORM_CLSID_Attribute,
    MF_MT_MAJOR_TYPE,
    MF_MT_SUBTYPE,
    MF_MT_AVG_BITRATE,
    MF_MT_FRAME_SIZE,
    MF_MT_FRAME_RATE,
    MF_MT_PIXEL_ASPECT_RATIO,
    MF_MT_INTERLACE_MODE,
    MF_MT_MPEG2_PROFILE,
    MF_MT_MPEG_SEQUENCE_HEADER,
};
std::string_view name(Attribute key);

// The codec settings of ICodecAPI the encoder sets.
enum class CodecProperty {
    AVEncCommonRateControlMode,
    AVEncCommonMeanBitRate,
    AVEncMPVGOPSize,
    AVLowLatencyMode,
    AVEncMPVDefaultBPictureCount,
    AVEncVideoForceKeyFrame,
};
std::string_view name(CodecProperty property);

// A VARIANT of the two kinds the codec settings use.
struct Variant {
    enum class Type { VT_UI4, VT_BOOL };
    Type vt = Type::VT_UI4;
    uint32_t ulVal = 0;
    bool boolVal = false;  // VARIANT_TRUE / VARIANT_FALSE

    static Variant ui4(uint32_t value) { return {Type::VT_UI4, value, false}; }
    static Variant boolean(bool value) { return {Type::VT_BOOL, 0, value}; }
    friend bool operator==(const Variant&, const Variant&) = default;
};

inline constexpr uint32_t eAVEncCommonRateControlMode_CBR = 0;
inline constexpr uint32_t eAVEncH264VProfile_Base = 66;
inline constexpr uint32_t eAVEncH264VProfile_Main = 77;
inline constexpr uint32_t eAVEncH264VProfile_High = 100;
inline constexpr uint32_t eAVEncH264VProfile_ConstrainedBase = 256;
inline constexpr uint32_t MFVideoInterlace_Progressive = 2;

inline constexpr uint32_t kMfVersion = 0x20070;
inline constexpr uint32_t kMfStartupLite = 1;
inline constexpr uint32_t kLoadLibrarySearchSystem32 = 0x800;
inline constexpr uint32_t COINIT_MULTITHREADED = 0;
inline constexpr uint32_t CLSCTX_INPROC_SERVER = 1;
inline constexpr uint32_t MFT_ENUM_FLAG_HARDWARE = 0x04;
inline constexpr uint32_t MFT_ENUM_FLAG_SORTANDFILTER = 0x40;
inline constexpr uint32_t D3D11_CREATE_DEVICE_VIDEO_SUPPORT = 0x800;
inline constexpr uint32_t kMfEventFlagNoWait = 1;
inline constexpr uint32_t MFT_OUTPUT_STREAM_PROVIDES_SAMPLES = 0x100;

inline constexpr uint32_t MFT_MESSAGE_COMMAND_FLUSH = 0x00000000;
inline constexpr uint32_t MFT_MESSAGE_SET_D3D_MANAGER = 0x00000002;
inline constexpr uint32_t MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000;
inline constexpr uint32_t MFT_MESSAGE_NOTIFY_END_STREAMING = 0x10000001;
inline constexpr uint32_t MFT_MESSAGE_NOTIFY_START_OF_STREAM = 0x10000003;
std::string_view message_name(uint32_t message);

inline constexpr uint32_t METransformNeedInput = 601;
inline constexpr uint32_t METransformHaveOutput = 602;

// 64-bit attribute values packed as two 32-bit halves, high first.
constexpr uint64_t pack2(uint32_t high, uint32_t low) { return uint64_t{high} << 32 | low; }

class Attributes {
public:
    virtual ~Attributes() = default;
    virtual WinResult<uint32_t> get_uint32(Attribute key) = 0;
    virtual WinResult<void> set_uint32(Attribute key, uint32_t value) = 0;
    virtual WinResult<uint64_t> get_uint64(Attribute key) = 0;
    virtual WinResult<void> set_uint64(Attribute key, uint64_t value) = 0;
    virtual WinResult<Guid> get_guid(Attribute key) = 0;
    virtual WinResult<void> set_guid(Attribute key, const Guid& value) = 0;
    // Length in UTF-16 units, without the terminating zero.
    virtual WinResult<uint32_t> get_string_length(Attribute key) = 0;
    // Into a buffer of `buffer_units` units (room for the terminating zero
    // included); the text up to its terminating zero.
    virtual WinResult<std::u16string> get_string(Attribute key, uint32_t buffer_units) = 0;
    virtual WinResult<void> set_string(Attribute key, std::u16string_view value) = 0;
    virtual WinResult<uint32_t> get_blob_size(Attribute key) = 0;
    // Fills the start of `buffer`; the number of bytes written.
    virtual WinResult<uint32_t> get_blob(Attribute key, std::span<uint8_t> buffer) = 0;
    virtual WinResult<void> set_blob(Attribute key, std::span<const uint8_t> value) = 0;
};

class MediaType : public virtual Attributes {};

struct LockedBuffer {
    uint8_t* data = nullptr;
    uint32_t max_length = 0;
    uint32_t current_length = 0;
};

class MediaBuffer {
public:
    virtual ~MediaBuffer() = default;
    virtual WinResult<LockedBuffer> lock() = 0;
    virtual WinResult<void> unlock() = 0;
    virtual WinResult<uint32_t> get_current_length() = 0;
    virtual WinResult<void> set_current_length(uint32_t length) = 0;
    virtual WinResult<uint32_t> get_max_length() = 0;
};

class Sample {
public:
    virtual ~Sample() = default;
    virtual WinResult<void> add_buffer(std::shared_ptr<MediaBuffer> buffer) = 0;
    virtual WinResult<uint32_t> get_buffer_count() = 0;
    virtual WinResult<std::shared_ptr<MediaBuffer>> get_buffer_by_index(uint32_t index) = 0;
    virtual WinResult<std::shared_ptr<MediaBuffer>> convert_to_contiguous_buffer() = 0;
    virtual WinResult<void> set_sample_time(int64_t time) = 0;
    virtual WinResult<int64_t> get_sample_time() = 0;
    virtual WinResult<void> set_sample_duration(int64_t duration) = 0;
    virtual WinResult<int64_t> get_sample_duration() = 0;
};

class MediaEvent {
public:
    virtual ~MediaEvent() = default;
    virtual WinResult<uint32_t> get_type() = 0;
};

// Events of an asynchronous transform.
class MediaEventGenerator {
public:
    virtual ~MediaEventGenerator() = default;
    // With kMfEventFlagNoWait: kMfNoEventsAvailable when none is queued.
    virtual WinResult<std::shared_ptr<MediaEvent>> get_event(uint32_t flags) = 0;
};

class CodecApi {
public:
    virtual ~CodecApi() = default;
    virtual WinResult<void> set_value(CodecProperty property, const Variant& value) = 0;
};

class Multithread {
public:
    virtual ~Multithread() = default;
    virtual WinResult<void> set_multithread_protected(bool on) = 0;
};

// A Direct3D 11 device made for video.
class D3D11Device {
public:
    virtual ~D3D11Device() = default;
    virtual WinResult<std::shared_ptr<Multithread>> query_multithread() = 0;
};

class DxgiDeviceManager {
public:
    virtual ~DxgiDeviceManager() = default;
    virtual WinResult<void> reset_device(std::shared_ptr<D3D11Device> device, uint32_t reset_token) = 0;
};

struct DeviceManagerAndToken {
    uint32_t reset_token = 0;
    std::shared_ptr<DxgiDeviceManager> manager;
};

struct OutputStreamInfo {
    uint32_t dwFlags = 0;
    uint32_t cbSize = 0;
    uint32_t cbAlignment = 0;
};

// A collection of events a transform may hand back with its output.
class EventCollection {
public:
    virtual ~EventCollection() = default;
};

struct OutputDataBuffer {
    uint32_t dwStreamID = 0;
    std::shared_ptr<Sample> pSample;
    uint32_t dwStatus = 0;
    std::shared_ptr<EventCollection> pEvents;
};

class Transform {
public:
    virtual ~Transform() = default;
    virtual WinResult<std::shared_ptr<Attributes>> get_attributes() = 0;
    virtual WinResult<std::shared_ptr<CodecApi>> query_codec_api() = 0;
    virtual WinResult<std::shared_ptr<MediaEventGenerator>> query_event_generator() = 0;
    virtual WinResult<void> set_output_type(uint32_t stream, std::shared_ptr<MediaType> type, uint32_t flags) = 0;
    virtual WinResult<void> set_input_type(uint32_t stream, std::shared_ptr<MediaType> type, uint32_t flags) = 0;
    virtual WinResult<std::shared_ptr<MediaType>> get_output_available_type(uint32_t stream, uint32_t index) = 0;
    virtual WinResult<std::shared_ptr<MediaType>> get_output_current_type(uint32_t stream) = 0;
    virtual WinResult<OutputStreamInfo> get_output_stream_info(uint32_t stream) = 0;
    // `manager` is the parameter of MFT_MESSAGE_SET_D3D_MANAGER; other
    // messages take none.
    virtual WinResult<void> process_message(uint32_t message, std::shared_ptr<DxgiDeviceManager> manager = {}) = 0;
    // kMfNotAccepting while the transform holds output to be taken first.
    virtual WinResult<void> process_input(uint32_t stream, std::shared_ptr<Sample> sample, uint32_t flags) = 0;
    // One buffer for stream 0. kMfTransformNeedMoreInput when nothing is
    // ready, kMfTransformStreamChange when the output type must be set again.
    virtual WinResult<void> process_output(uint32_t flags, OutputDataBuffer& buffer, uint32_t& status) = 0;
};

class Activate : public virtual Attributes {
public:
    virtual WinResult<std::shared_ptr<Transform>> activate_object() = 0;
    virtual WinResult<void> shutdown_object() = 0;
};

struct RegisterTypeInfo {
    Guid guidMajorType;
    Guid guidSubtype;
};

// The entry points of mfplat.dll. Only those get_proc_address found may be
// called.
class MfPlatModule {
public:
    virtual ~MfPlatModule() = default;
    virtual bool get_proc_address(std::string_view name) = 0;
    virtual WinResult<void> mf_startup(uint32_t version, uint32_t flags) = 0;
    virtual WinResult<std::shared_ptr<MediaType>> mf_create_media_type() = 0;
    virtual WinResult<std::shared_ptr<Sample>> mf_create_sample() = 0;
    virtual WinResult<std::shared_ptr<MediaBuffer>> mf_create_memory_buffer(uint32_t max_length) = 0;
    // The activation objects in the order the system ranks them (entries may
    // be null).
    virtual WinResult<std::vector<std::shared_ptr<Activate>>> mft_enum_ex(const Guid& category, uint32_t flags,
                                                                          const RegisterTypeInfo& input,
                                                                          const RegisterTypeInfo& output) = 0;
    virtual WinResult<DeviceManagerAndToken> mf_create_dxgi_device_manager() = 0;
};

// The process-level calls: loading the runtime, COM, Direct3D.
class Api {
public:
    virtual ~Api() = default;
    // A failure carries the last error as a result code.
    virtual WinResult<std::shared_ptr<MfPlatModule>> load_library_ex_w(std::u16string_view name, uint32_t flags) = 0;
    virtual WinResult<void> co_initialize_ex(uint32_t coinit) = 0;
    virtual WinResult<std::shared_ptr<Transform>> co_create_instance(const Guid& clsid, uint32_t clsctx) = 0;
    // The default adapter, a hardware driver, the runtime's default feature levels.
    virtual WinResult<std::shared_ptr<D3D11Device>> d3d11_create_device(uint32_t flags) = 0;
};

}  // namespace platform::mf
