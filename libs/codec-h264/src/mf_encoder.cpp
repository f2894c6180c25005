/*
 * Builds and drives an H.264 encoder on one Media Foundation transform. configure_mft either
 * activates again the hardware transform a probe found, matched by CLSID and friendly name, or
 * creates the in-process software encoder. It then sets the codec properties, the output type
 * before the input type, a reusable output sample when the transform brings none, and starts
 * streaming. mft_encode packs each I420 picture into an input sample with a strictly increasing
 * time and feeds it directly, or, when the handles carry an event generator, after a
 * METransformNeedInput event. Outputs are queued in `pending`, and the oldest is framed as Annex B
 * with parameter sets read from the output type. apply_settings changes only the bitrate in place,
 * or builds a new transform when the size or frame rate change.
 */
#include "mf_encoder.h"

#include <base/log.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "framing.h"
#include "mf_error.h"

namespace h264 {

namespace mf = platform::mf;
namespace hr = platform::hresult;
using encode::EncoderError;
using encode::EncoderSettings;

namespace {

// Fallback that friendly_name returns when the name can't be read, so messages built from it still
// read as a phrase.
constexpr const char* kNoHardwareName = "a hardware H.264 encoder";
// kInputWait bounds how long feed_async waits for a request for input, kOutputWait how long
// pump_events then waits for output, and kPoll is the sleep between two polls of an empty event
// queue.
constexpr auto kInputWait = std::chrono::milliseconds(200);
constexpr auto kOutputWait = std::chrono::milliseconds(40);
constexpr auto kPoll = std::chrono::microseconds(500);

// A frame rate of 0 counts as 1, so the frame rate attribute, the GOP size and the sample duration
// never come out as zero; at fps 0 a sample lasts 10,000,000 ticks.
uint32_t fps_or_one(const EncoderSettings& s) { return std::max(s.fps, 1u); }
// Also lifts 0 kbps to 1 kbps; 2500 kbps gives 2,500,000 bits per second.
uint32_t bits_per_second(uint32_t kbps) { return std::max(kbps, 1u) * 1000u; }

// A call's object, or the failure "no object" counts as.
template <class T>
platform::WinResult<std::shared_ptr<T>> object(platform::WinResult<std::shared_ptr<T>> result, platform::HResult no_object) {
    // A call that succeeds but yields a null pointer becomes the failure no_object, so callers can
    // dereference the value after checking success alone.
    if (result && !*result) return platform::fail(no_object);
    return result;
}

// Surrogate pairs are joined into one code point first; 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10)
// + 0x200 = 0x1F600, which is then written as four bytes.
std::string to_utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // an unpaired surrogate
        }
        // The byte count follows the code point range: one byte below 0x80, two below 0x800, three
        // below 0x10000, else four; 0xE9 becomes 0xC3 0xA9.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A null op makes the property optional: its failure is dropped and success returned; with an op
// the failure becomes a codec error named by op.
std::expected<void, EncoderError> set_codec_value(MftHandles& h, mf::CodecProperty property, const mf::Variant& value,
                                                  const char* op) {
    auto set = h.codec_api->set_value(property, value);
    if (!set && op) return std::unexpected(codec_error(op, set.error()));
    return {};
}

// Media type attributes shared by the output and the input type.
platform::WinResult<void> set_video_shape(mf::MediaType& type, const EncoderSettings& s, const mf::Guid& subtype,
                                    bool with_bitrate) {
    // Each step stops at the first failure and returns it. The bitrate goes only on the output
    // type. Frame size packs width and height, frame rate is fps over 1, pixels are square and
    // frames progressive.
    if (auto r = type.set_guid(mf::Attribute::MF_MT_MAJOR_TYPE, mf::MFMediaType_Video); !r) return r;
    if (auto r = type.set_guid(mf::Attribute::MF_MT_SUBTYPE, subtype); !r) return r;
    if (with_bitrate) {
        if (auto r = type.set_uint32(mf::Attribute::MF_MT_AVG_BITRATE, bits_per_second(s.bitrate_kbps)); !r) return r;
    }
    if (auto r = type.set_uint64(mf::Attribute::MF_MT_FRAME_SIZE, mf::pack2(s.width, s.height)); !r) return r;
    if (auto r = type.set_uint64(mf::Attribute::MF_MT_FRAME_RATE, mf::pack2(fps_or_one(s), 1)); !r) return r;
    if (auto r = type.set_uint64(mf::Attribute::MF_MT_PIXEL_ASPECT_RATIO, mf::pack2(1, 1)); !r) return r;
    return type.set_uint32(mf::Attribute::MF_MT_INTERLACE_MODE, mf::MFVideoInterlace_Progressive);
}

// Builds a fresh H.264 type with the given profile for stream 0 and returns any failure, so the
// caller can try again with another profile.
platform::WinResult<void> try_output_type(const MfPlat& mfplat, MftHandles& h, const EncoderSettings& s, uint32_t profile) {
    auto type = object(mfplat.module->mf_create_media_type(), hr::kNoObject);
    if (!type) return std::unexpected(type.error());
    if (auto r = set_video_shape(**type, s, mf::MFVideoFormat_H264, true); !r) return r;
    if (auto r = (*type)->set_uint32(mf::Attribute::MF_MT_MPEG2_PROFILE, profile); !r) return r;
    return h.transform->set_output_type(0, *type, 0);
}

// The Direct3D steps of a hardware transform.
std::expected<void, EncoderError> give_direct3d(MfRuntime& runtime, const MfPlat& mfplat, MftHandles& h) {
    const char* op = "Direct3D";
    // Needs the MFCreateDXGIDeviceManager export; without it the hardware path fails here rather
    // than later.
    if (!mfplat.has_create_dxgi_device_manager) {
        return std::unexpected(codec_error(op, "this Windows has no MFCreateDXGIDeviceManager"));
    }
    auto device = runtime.api().d3d11_create_device(mf::D3D11_CREATE_DEVICE_VIDEO_SUPPORT);
    if (!device) return std::unexpected(codec_error(op, fmt::format("D3D11CreateDevice: {}", windows_text(device.error()))));
    if (!*device) return std::unexpected(codec_error(op, "no Direct3D 11 device"));
    // Multithread protection is turned on only when the device offers the interface, and its
    // result is ignored.
    if (auto multithread = (*device)->query_multithread(); multithread && *multithread) {
        (void)(*multithread)->set_multithread_protected(true);
    }
    auto manager = mfplat.module->mf_create_dxgi_device_manager();
    // A manager call that succeeds with a null manager is turned into a failure so the check below
    // covers both.
    if (manager && !manager->manager) manager = platform::fail(hr::kNoObject);
    if (!manager) {
        return std::unexpected(codec_error(op, fmt::format("MFCreateDXGIDeviceManager: {}", windows_text(manager.error()))));
    }
    // Binds the device to the manager with the token the creation call returned.
    if (auto reset = manager->manager->reset_device(*device, manager->reset_token); !reset) {
        return std::unexpected(codec_error(op, fmt::format("ResetDevice: {}", windows_text(reset.error()))));
    }
    device->reset();  // the manager keeps the device
    // Only after the device is bound does the transform get the manager.
    if (auto given = h.transform->process_message(mf::MFT_MESSAGE_SET_D3D_MANAGER, manager->manager); !given) {
        return std::unexpected(codec_error(op, given.error()));
    }
    // Stored in the handles, which hold it until release().
    h.device_manager = manager->manager;
    return {};
}

// The hardware transform the probe found, activated again.
std::expected<void, EncoderError> activate_hardware(MfRuntime& runtime, const MfPlat& mfplat, MftHandles& h,
                                                    const HardwareEncoder& hardware) {
    // Lists the hardware encoders again and keeps the first whose CLSID and friendly name both
    // equal the probe's.
    auto found = enum_hardware_h264(mfplat);
    if (!found) return std::unexpected(codec_error("create", found.error()));
    for (auto& activate : *found) {
        if (transform_clsid(*activate) == hardware.clsid && friendly_name(*activate) == hardware.name) {
            h.activate = activate;
            break;
        }
    }
    // Drops the other activation objects, leaving only the chosen one referenced.
    found->clear();
    // No match, for example when the device has gone since the probe, fails with its name.
    if (!h.activate) return std::unexpected(codec_error("create", fmt::format("{} is gone", hardware.name)));
    auto transform = object(h.activate->activate_object(), hr::kNoObject);
    if (!transform) return std::unexpected(codec_error("create", transform.error()));
    h.transform = *transform;

    bool async = false;
    // Unreadable attributes count as synchronous. An asynchronous transform is unlocked with
    // MF_TRANSFORM_ASYNC_UNLOCK before it is used.
    if (auto attributes = h.transform->get_attributes(); attributes && *attributes) {
        auto flag = (*attributes)->get_uint32(mf::Attribute::MF_TRANSFORM_ASYNC);
        async = flag && *flag != 0;
        if (async) {
            if (auto unlocked = (*attributes)->set_uint32(mf::Attribute::MF_TRANSFORM_ASYNC_UNLOCK, 1); !unlocked) {
                return std::unexpected(codec_error("unlock", unlocked.error()));
            }
        }
    }
    // Only asynchronous transforms get an event generator; mft_encode takes the event path exactly
    // when it is set.
    if (async) {
        auto events = object(h.transform->query_event_generator(), hr::kPointer);
        if (!events) return std::unexpected(codec_error("create", events.error()));
        h.events = *events;
    }
    // Direct3D is set up only when the probe marked the hardware for it.
    if (hardware.direct3d) return give_direct3d(runtime, mfplat, h);
    return {};
}

}  // namespace

// Releases this object's transform first, ending its stream and shutting its activation down,
// before taking the other's. The moved-from pointers are empty, so the source's destructor shuts
// nothing down again. Moving onto itself does nothing.
MftHandles& MftHandles::operator=(MftHandles&& other) {
    if (this != &other) {
        release();
        transform = std::move(other.transform);
        codec_api = std::move(other.codec_api);
        output_sample = std::move(other.output_sample);
        events = std::move(other.events);
        activate = std::move(other.activate);
        device_manager = std::move(other.device_manager);
        need_input = other.need_input;
        nv12 = other.nv12;
    }
    return *this;
}

MftHandles::~MftHandles() { release(); }

// Ending the stream and shutting down happen only for transforms that came from an activation
// object; the software transform is just let go. The end-streaming message goes before the
// shutdown.
void MftHandles::release() {
    if (activate) {
        if (transform) (void)transform->process_message(mf::MFT_MESSAGE_NOTIFY_END_STREAMING);
        (void)activate->shutdown_object();
    }
    transform.reset();
    codec_api.reset();
    output_sample.reset();
    events.reset();
    activate.reset();
    device_manager.reset();
}

std::string friendly_name(mf::Attributes& activate) {
    // The length excludes the terminator, hence the +1 below; a failure in either step gives the
    // fallback.
    auto length = activate.get_string_length(mf::Attribute::MFT_FRIENDLY_NAME_Attribute);
    if (!length) return kNoHardwareName;
    auto text = activate.get_string(mf::Attribute::MFT_FRIENDLY_NAME_Attribute, *length + 1);
    if (!text) return kNoHardwareName;
    return to_utf8(*text);
}

mf::Guid transform_clsid(mf::Attributes& activate) {
    return activate.get_guid(mf::Attribute::MFT_TRANSFORM_CLSID_Attribute).value_or(mf::Guid{});
}

// Hardware video encoders that take NV12 and produce H.264, filtered and sorted by the platform.
// Null entries are erased so callers can dereference each one.
std::expected<std::vector<std::shared_ptr<mf::Activate>>, std::string> enum_hardware_h264(const MfPlat& mfplat) {
    if (!mfplat.has_mft_enum_ex) return std::unexpected(std::string("this Windows has no MFTEnumEx"));
    auto found = mfplat.module->mft_enum_ex(mf::MFT_CATEGORY_VIDEO_ENCODER,
                                            mf::MFT_ENUM_FLAG_HARDWARE | mf::MFT_ENUM_FLAG_SORTANDFILTER,
                                            {mf::MFMediaType_Video, mf::MFVideoFormat_NV12},
                                            {mf::MFMediaType_Video, mf::MFVideoFormat_H264});
    if (!found) return std::unexpected(fmt::format("MFTEnumEx: {}", windows_text(found.error())));
    std::erase(*found, nullptr);
    return std::move(*found);
}

std::expected<MftHandles, EncoderError> configure_mft(MfRuntime& runtime, const MfPlat& mfplat,
                                                      const EncoderSettings& s,
                                                      const std::optional<HardwareEncoder>& hardware) {
    (void)runtime.api().co_initialize_ex(mf::COINIT_MULTITHREADED);
    // Destroyed on every early return, which releases whatever was set up so far.
    MftHandles h;
    if (hardware) {
        if (auto activated = activate_hardware(runtime, mfplat, h, *hardware); !activated) {
            return std::unexpected(activated.error());
        }
    } else {
        // The software path creates the platform's H.264 encoder in process.
        auto transform = object(runtime.api().co_create_instance(mf::CLSID_MSH264EncoderMFT, mf::CLSCTX_INPROC_SERVER),
                                hr::kNoObject);
        if (!transform) return std::unexpected(codec_error("create", transform.error()));
        h.transform = *transform;
    }

    // The codec API is required on both paths; every property below goes through it.
    auto codec_api = object(h.transform->query_codec_api(), hr::kPointer);
    if (!codec_api) return std::unexpected(codec_error("create", codec_api.error()));
    h.codec_api = *codec_api;

    const uint32_t fps = fps_or_one(s);
    using P = mf::CodecProperty;
    // CBR rate control is required of the software encoder but only attempted on hardware, whose
    // null op makes it optional.
    if (auto r = set_codec_value(h, P::AVEncCommonRateControlMode,
                                 mf::Variant::ui4(mf::eAVEncCommonRateControlMode_CBR), hardware ? nullptr : "rate control");
        !r) {
        return std::unexpected(r.error());
    }
    // The bitrate is required on both paths. The GOP size, low latency and B-picture count after
    // it are best effort; a GOP of fps * 600 at 30 fps is 18000 frames, one IDR per ten minutes
    // unless mft_encode forces one.
    if (auto r = set_codec_value(h, P::AVEncCommonMeanBitRate, mf::Variant::ui4(bits_per_second(s.bitrate_kbps)),
                                 "bitrate");
        !r) {
        return std::unexpected(r.error());
    }
    (void)set_codec_value(h, P::AVEncMPVGOPSize, mf::Variant::ui4(fps * 600), nullptr);
    (void)set_codec_value(h, P::AVLowLatencyMode, mf::Variant::boolean(true), nullptr);
    (void)set_codec_value(h, P::AVEncMPVDefaultBPictureCount, mf::Variant::ui4(0), nullptr);

    // Hardware tries Constrained Baseline first and falls back to Baseline; software asks for
    // Baseline only.
    auto output = try_output_type(mfplat, h, s, hardware ? mf::eAVEncH264VProfile_ConstrainedBase : mf::eAVEncH264VProfile_Base);
    if (!output && hardware) output = try_output_type(mfplat, h, s, mf::eAVEncH264VProfile_Base);
    if (!output) return std::unexpected(codec_error("output type", output.error()));

    auto input = object(mfplat.module->mf_create_media_type(), hr::kNoObject);
    if (!input) return std::unexpected(codec_error("create", input.error()));
    // Hardware takes NV12, software the planar IYUV layout. The flag also tells pack_picture which
    // layout to write.
    h.nv12 = hardware.has_value();
    if (auto r = set_video_shape(**input, s, h.nv12 ? mf::MFVideoFormat_NV12 : mf::MFVideoFormat_IYUV, false); !r) {
        return std::unexpected(codec_error("input type", r.error()));
    }
    if (auto r = h.transform->set_input_type(0, *input, 0); !r) return std::unexpected(codec_error("input type", r.error()));

    // When the transform provides no samples of its own, one sample is made here and reused for
    // every output call. Its size is at least cbSize and one raw 4:2:0 frame plus 4096; 1280x720
    // gives 1,382,400 + 4096 = 1,386,496 bytes.
    auto info = h.transform->get_output_stream_info(0);
    if (!info) return std::unexpected(codec_error("create", info.error()));
    if (!(info->dwFlags & mf::MFT_OUTPUT_STREAM_PROVIDES_SAMPLES)) {
        auto sample = object(mfplat.module->mf_create_sample(), hr::kNoObject);
        if (!sample) return std::unexpected(codec_error("create", sample.error()));
        const uint32_t size = std::max(info->cbSize, s.width * s.height * 3 / 2 + 4096);
        auto buffer = object(mfplat.module->mf_create_memory_buffer(size), hr::kNoObject);
        if (!buffer) return std::unexpected(codec_error("create", buffer.error()));
        if (auto r = (*sample)->add_buffer(*buffer); !r) return std::unexpected(codec_error("create", r.error()));
        h.output_sample = *sample;
    }

    // Begin streaming is sent before start of stream; any failure ends the setup.
    for (uint32_t message : {mf::MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, mf::MFT_MESSAGE_NOTIFY_START_OF_STREAM}) {
        if (auto r = h.transform->process_message(message); !r) return std::unexpected(codec_error("create", r.error()));
    }
    // Zero means no input has been asked for yet, so the asynchronous path waits for the first
    // METransformNeedInput.
    h.need_input = 0;
    return h;
}

std::expected<MftEncoder, EncoderError> create_mft(std::shared_ptr<MfRuntime> runtime, const EncoderSettings& s,
                                                   std::optional<HardwareEncoder> hardware) {
    // The loaded platform module is shared with the encoder, which later uses it for sample and
    // buffer creation and for rebuilding.
    auto mfplat = runtime->load_mfplat();
    if (!mfplat) return std::unexpected(codec_error("create", mfplat.error()));
    auto handles = configure_mft(*runtime, **mfplat, s, hardware);
    if (!handles) return std::unexpected(handles.error());
    MftEncoder encoder;
    // Reserves 3/8 of a byte per pixel for framed output; 1280x720 reserves 345,600 bytes.
    encoder.framer.output.reserve(s.width * s.height * 3 / 8);
    encoder.hardware = std::move(hardware);
    encoder.settings = s;
    encoder.mft = std::move(*handles);
    encoder.mfplat = *mfplat;
    encoder.runtime = std::move(runtime);
    return encoder;
}

std::expected<bool, EncoderError> process_output(mf::Transform& transform, mf::Sample* output_sample,
                                                 std::vector<uint8_t>& out) {
    // The reused sample's buffer is emptied so leftover bytes from the last call aren't read as
    // new output.
    if (output_sample) {
        auto buffer = object(output_sample->get_buffer_by_index(0), hr::kNoObject);
        if (!buffer) return std::unexpected(codec_error("encode", buffer.error()));
        if (auto r = (*buffer)->set_current_length(0); !r) return std::unexpected(codec_error("encode", r.error()));
    }
    mf::OutputDataBuffer data;
    data.dwStreamID = 0;
    if (output_sample) {
        // The transform writes into our one sample; it is not handed over.
        data.pSample = std::shared_ptr<mf::Sample>(std::shared_ptr<mf::Sample>{}, output_sample);
    }
    // The three answers of the transform map onto the result. A stream change and a success both
    // mean call again, and a request for more input means stop.
    uint32_t status = 0;
    auto result = transform.process_output(0, data, status);
    // Events attached to the output are not used and are released at once.
    data.pEvents.reset();
    if (!result) {
        const auto code = result.error().code;
        // On a stream change the first available output type is set, and the caller is told to
        // call again; no bytes come out of this call.
        if (code == hr::kMfTransformStreamChange) {
            auto type = object(transform.get_output_available_type(0, 0), hr::kNoObject);
            if (!type) return std::unexpected(codec_error("encode", type.error()));
            if (auto set = transform.set_output_type(0, *type, 0); !set) return std::unexpected(codec_error("encode", set.error()));
            return true;
        }
        if (code == hr::kMfTransformNeedMoreInput) return false;
        return std::unexpected(codec_error("encode", result.error()));
    }
    // A success without a sample asks to be called again with nothing appended.
    if (!data.pSample) return true;
    auto contiguous = object(data.pSample->convert_to_contiguous_buffer(), hr::kNoObject);
    if (!contiguous) return std::unexpected(codec_error("encode", contiguous.error()));
    auto locked = (*contiguous)->lock();
    if (!locked) return std::unexpected(codec_error("encode", locked.error()));
    // Appends current_length bytes of the contiguous buffer to out, after anything already there.
    out.insert(out.end(), locked->data, locked->data + locked->current_length);
    (void)(*contiguous)->unlock();
    return true;
}

namespace {

// Synchronous transforms: take every output there is.
std::expected<void, EncoderError> drain_outputs(MftEncoder& e) {
    // A transform that keeps answering without output (stream change or
    // success without a sample) must not hold the share up for ever.
    int empty_answers = 0;
    for (;;) {
        std::vector<uint8_t> out;
        auto again = process_output(*e.mft.transform, e.mft.output_sample.get(), out);
        if (!again) return std::unexpected(again.error());
        // Any output resets the count, so only empty answers in a row, such as 32 stream changes,
        // end the drain with an error.
        if (!out.empty()) {
            e.pending.push_back(std::move(out));
            empty_answers = 0;
        } else if (*again && ++empty_answers >= kMaxEmptyAnswers) {
            return std::unexpected(codec_error("encode", "the encoder kept answering without output"));
        }
        // A request for more input ends the drain successfully, whether or not output came first.
        if (!*again) return {};
    }
}

// Handles one event of an asynchronous transform.
std::expected<void, EncoderError> handle_event(MftEncoder& e, mf::MediaEvent& event) {
    auto type = event.get_type();
    if (!type) return std::unexpected(codec_error("encode", type.error()));
    // A have-output event gets one process_output call; its call-again answer is not needed, since
    // further outputs arrive as further events.
    if (*type == mf::METransformHaveOutput) {
        std::vector<uint8_t> out;
        auto answered = process_output(*e.mft.transform, e.mft.output_sample.get(), out);
        if (!answered) return std::unexpected(answered.error());
        if (!out.empty()) e.pending.push_back(std::move(out));
    } else if (*type == mf::METransformNeedInput) {
        e.mft.need_input = 1;
    }
    return {};
}

// Asynchronous transforms: handle events until more output than `bound` is
// queued, input is asked for, or the deadline passes.
std::expected<void, EncoderError> pump_events(MftEncoder& e, base::Instant deadline, size_t bound) {
    base::Clock& clock = e.runtime->clock();
    for (;;) {
        // Stops as soon as the queue is longer than bound, i.e. one new output when bound is the
        // size before the input, or once input is asked for.
        if (e.pending.size() > bound || e.mft.need_input) return {};
        auto event = e.mft.events->get_event(mf::kMfEventFlagNoWait);
        if (!event) {
            if (event.error().code != hr::kMfNoEventsAvailable) return std::unexpected(codec_error("encode", event.error()));
            // An empty queue is polled every kPoll until the deadline, which ends the call
            // successfully.
            if (clock.now() >= deadline) return {};
            clock.sleep_until(clock.now() + kPoll);
            continue;
        }
        if (!*event) return std::unexpected(codec_error("encode", hr::kNoObject));
        if (auto handled = handle_event(e, **event); !handled) return handled;
        // Events that keep coming must not hold the call past its deadline.
        if (clock.now() >= deadline) return {};
    }
}

std::expected<void, EncoderError> feed_async(MftEncoder& e, const std::shared_ptr<mf::Sample>& sample) {
    base::Clock& clock = e.runtime->clock();
    // When a request for input is already pending from an earlier pump, the loop below is skipped
    // and the sample goes in at once.
    const base::Instant deadline = clock.now() + kInputWait;
    while (!e.mft.need_input) {
        auto event = e.mft.events->get_event(mf::kMfEventFlagNoWait);
        if (!event) {
            if (event.error().code != hr::kMfNoEventsAvailable) return std::unexpected(codec_error("encode", event.error()));
            if (clock.now() >= deadline) break;
            clock.sleep_until(clock.now() + kPoll);
            continue;
        }
        if (!*event) return std::unexpected(codec_error("encode", hr::kNoObject));
        if (auto handled = handle_event(e, **event); !handled) return handled;
        // Output events that keep arriving can't stretch the wait past its deadline.
        if (!e.mft.need_input && clock.now() >= deadline) break;
    }
    // With no request for input after kInputWait, the frame is refused with an error rather than
    // fed unasked.
    if (!e.mft.need_input) return std::unexpected(codec_error("encode", "the hardware encoder stopped asking for frames"));
    if (auto r = e.mft.transform->process_input(0, sample, 0); !r) return std::unexpected(codec_error("encode", r.error()));
    // One request admits one input; the next frame waits for a new METransformNeedInput.
    e.mft.need_input = 0;
    // Measured after feeding, so pump_events returns on the first output this frame adds.
    const size_t bound = e.pending.size();
    return pump_events(e, clock.now() + kOutputWait, bound);
}

int64_t sample_time(encode::Timestamp t) {
    // (seconds * 1e9 + nanoseconds) / 100 without overflow, capped.
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // Seconds above kMax / 10,000,000 would overflow the multiplication and saturate instead. For
    // example, 2 s and 500,000,000 ns give 25,000,000 ticks of 100 ns.
    if (t.seconds > kMax / 10'000'000) return std::numeric_limits<int64_t>::max();
    const uint64_t ticks = t.seconds * 10'000'000 + t.nanoseconds / 100;
    return static_cast<int64_t>(std::min(ticks, kMax));
}

std::expected<std::shared_ptr<mf::Sample>, EncoderError> make_input_sample(MftEncoder& e, const media::I420View& picture,
                                                                           int64_t time) {
    mf::MfPlatModule& module = *e.mfplat->module;
    const uint32_t size = input_buffer_size(picture.width, picture.height);
    auto buffer = object(module.mf_create_memory_buffer(size), hr::kNoObject);
    if (!buffer) return std::unexpected(codec_error("encode", buffer.error()));
    auto locked = (*buffer)->lock();
    if (!locked) return std::unexpected(codec_error("encode", locked.error()));
    // The locked buffer may hold less than asked; it is unlocked before the error so it isn't left
    // locked.
    if (locked->max_length < size) {
        (void)(*buffer)->unlock();
        return std::unexpected(codec_error("encode", hr::kMfBufferTooSmall));
    }
    // Writes NV12 or planar data depending on the transform's input type.
    pack_picture(picture, e.mft.nv12, {locked->data, size});
    if (auto r = (*buffer)->unlock(); !r) return std::unexpected(codec_error("encode", r.error()));
    if (auto r = (*buffer)->set_current_length(size); !r) return std::unexpected(codec_error("encode", r.error()));
    auto sample = object(module.mf_create_sample(), hr::kNoObject);
    if (!sample) return std::unexpected(codec_error("encode", sample.error()));
    if (auto r = (*sample)->add_buffer(*buffer); !r) return std::unexpected(codec_error("encode", r.error()));
    if (auto r = (*sample)->set_sample_time(time); !r) return std::unexpected(codec_error("encode", r.error()));
    // One frame in 100 ns ticks; 30 fps gives 333,333.
    const int64_t duration = 10'000'000u / fps_or_one(e.settings);
    if (auto r = (*sample)->set_sample_duration(duration); !r) return std::unexpected(codec_error("encode", r.error()));
    return *sample;
}

}  // namespace

MftOutcome mft_encode(MftEncoder& e, const media::I420View& picture, encode::Timestamp time, bool keyframe) {
    // The error carries both the picture's size and the configured one.
    if (picture.width != e.settings.width || picture.height != e.settings.height) {
        return std::unexpected(EncoderError{EncoderError::SizeMismatch{{picture.width, picture.height},
                                                                       {e.settings.width, e.settings.height}}});
    }
    // Never read past the end of a short plane.
    if (!planes_fit(picture)) {
        return std::unexpected(EncoderError{EncoderError::InvalidSettings{"I420 planes too small for their size and stride"}});
    }
    // Times are forced to increase strictly. If the last one was 1000 and this one maps to 1000 or
    // less, it becomes 1001; at the int64 maximum it stays there.
    int64_t t = sample_time(time);
    if (e.last_time && t <= *e.last_time) {
        t = *e.last_time == std::numeric_limits<int64_t>::max() ? *e.last_time : *e.last_time + 1;
    }
    e.last_time = t;

    // The key frame request is set before this picture's sample is made and fed.
    if (keyframe) {
        if (auto r = e.mft.codec_api->set_value(mf::CodecProperty::AVEncVideoForceKeyFrame, mf::Variant::ui4(1));
            !r) {
            return std::unexpected(codec_error("keyframe", r.error()));
        }
    }
    auto sample = make_input_sample(e, picture, t);
    if (!sample) return std::unexpected(sample.error());

    if (!e.mft.events) {
        auto given = e.mft.transform->process_input(0, *sample, 0);
        // A transform that refuses input is drained once and offered the same sample again; a
        // second refusal is an error.
        if (!given && given.error().code == hr::kMfNotAccepting) {
            if (auto drained = drain_outputs(e); !drained) return std::unexpected(drained.error());
            given = e.mft.transform->process_input(0, *sample, 0);
        }
        if (!given) return std::unexpected(codec_error("encode", given.error()));
        // Outputs are taken right after each accepted input, so pending holds everything ready.
        if (auto drained = drain_outputs(e); !drained) return std::unexpected(drained.error());
    } else {
        if (auto fed = feed_async(e, *sample); !fed) return std::unexpected(fed.error());
    }

    // At most one access unit leaves per call; the rest stay queued for later calls, and an empty
    // queue yields an empty optional.
    if (e.pending.empty()) return std::optional<bool>();
    std::vector<uint8_t> buffer = std::move(e.pending.front());
    e.pending.pop_front();

    // Parameter sets are read from MF_MT_MPEG_SEQUENCE_HEADER only while none are held, so a
    // missing blob is tried again on later calls.
    if (e.framer.parameter_sets.empty()) {
        if (auto type = e.mft.transform->get_output_current_type(0); type && *type) {
            auto size = (*type)->get_blob_size(mf::Attribute::MF_MT_MPEG_SEQUENCE_HEADER);
            if (size && *size > 0) {
                std::vector<uint8_t> header(*size);
                auto written = (*type)->get_blob(mf::Attribute::MF_MT_MPEG_SEQUENCE_HEADER, header);
                if (written && *written > 0) {
                    // Keeps no more than the bytes reported written, and never more than were
                    // allocated.
                    header.resize(std::min<size_t>(*written, header.size()));
                    e.framer.parameter_sets = std::move(header);
                }
            }
        }
    }
    const bool is_keyframe = annexb_frame(e.framer, buffer);
    // Logged once per encoder, however many key frames go out without parameter sets.
    if (is_keyframe && e.framer.parameter_sets.empty() && !e.reported_missing_parameter_sets) {
        e.reported_missing_parameter_sets = true;
        base::log_line("h264: a keyframe left without SPS and PPS; the room can't decode it");
    }
    return std::optional<bool>(is_keyframe);
}

std::expected<void, EncoderError> apply_settings(MftEncoder& e, const EncoderSettings& s) {
    const EncoderSettings& old = e.settings;
    // With the same size and frame rate, only the bitrate is changed on the running transform; the
    // settings are stored even when nothing differs.
    if (s.width == old.width && s.height == old.height && s.fps == old.fps) {
        if (s.bitrate_kbps != old.bitrate_kbps) {
            auto set = e.mft.codec_api->set_value(mf::CodecProperty::AVEncCommonMeanBitRate,
                                                  mf::Variant::ui4(bits_per_second(s.bitrate_kbps)));
            if (!set) return std::unexpected(codec_error("bitrate", set.error()));
        }
        e.settings = s;
        return {};
    }
    // Otherwise a new transform with the same hardware choice is built while the old one still
    // runs, so on failure the encoder is left as it was. The move below releases the old
    // transform, and the parameter sets, queued output and last time are cleared for the new
    // stream.
    auto rebuilt = configure_mft(*e.runtime, *e.mfplat, s, e.hardware);
    if (!rebuilt) return std::unexpected(rebuilt.error());
    e.mft = std::move(*rebuilt);
    e.framer.parameter_sets.clear();
    e.pending.clear();
    e.last_time.reset();
    e.settings = s;
    return {};
}

}  // namespace h264
