#include "platform/mf/fake.h"

#include <fmt/format.h>

#include <cstring>
#include <deque>

#include "platform/mf/async_adapter.h"
#include "platform/mf/memory.h"

namespace platform::mf::fake {

// Counts both bare records and records with a value: count("SetSampleTime") matches
// "SetSampleTime" and "SetSampleTime=40", but not "SetSampleTimeX".
size_t System::count(const std::string& name) const {
    size_t n = 0;
    for (const auto& call : calls) {
        if (call == name || call.starts_with(name + "=")) ++n;
    }
    return n;
}

// Searches from the newest record, so the latest value wins; a record without "=" is never
// matched.
std::optional<std::string> System::last_value(const std::string& name) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->starts_with(name + "=")) return it->substr(name.size() + 1);
    }
    return std::nullopt;
}

namespace {

// Every call under the name advances seen, including calls that pass. The entry fires for calls
// after through after+times-1. For example, with after=1 and times=2, call 0 passes, calls 1 and 2
// fail, and call 3 passes again.
std::optional<WinError> take(Failures& failures, const std::string& name) {
    auto it = failures.find(name);
    if (it == failures.end()) return std::nullopt;
    Failure& f = it->second;
    const int index = f.seen++;
    if (index < f.after) return std::nullopt;
    // A negative times makes the failure last for every call from after on.
    if (f.times >= 0 && index >= f.after + f.times) return std::nullopt;
    return f.error;
}

}  // namespace

// The transform's own failures are tried first. When one fires, the system-wide entry is not
// consulted, so its seen count does not advance for that call.
std::optional<WinError> System::check(const std::string& name, Mft* mft) {
    if (mft) {
        if (auto e = take(mft->failures, name)) return e;
    }
    return take(failures, name);
}

namespace {

using SystemPtr = std::shared_ptr<System>;

// A name in either set makes the call report success with a null object.
bool no_object(System& system, Mft* mft, const std::string& name) {
    return system.no_object.contains(name) || (mft && mft->no_object.contains(name));
}

// Records the call before checking for a failure, so a failed call still appears in calls. The
// macro returns from the enclosing function, so it works only where that function returns a
// WinResult and the class has system_ and mft_ members. record_expr may use call_name, which is
// the key that Failures and count look up.
#define FAKE_CALL(name_expr, record_expr)                                            \
    do {                                                                             \
        const std::string call_name = (name_expr);                                   \
        system_->calls.push_back(record_expr);                                       \
        if (auto failure = system_->check(call_name, mft_)) return std::unexpected(*failure); \
    } while (0)

// Attributes that record their sets and can fail any call.
class FakeAttributes : public virtual Attributes, public AttributeStore {
public:
    // mft may be null, as for media types made by the module, in which case only system-wide
    // failures apply.
    FakeAttributes(SystemPtr system, Mft* mft) : system_(std::move(system)), mft_(mft) {}

    // Each accessor records "Verb NAME", setters add "=value", and the value is then read from or
    // stored in the AttributeStore base.
    WinResult<uint32_t> get_uint32(Attribute key) override {
        FAKE_CALL(fmt::format("GetUINT32 {}", name(key)), call_name);
        return AttributeStore::get_uint32(key);
    }
    WinResult<void> set_uint32(Attribute key, uint32_t value) override {
        FAKE_CALL(fmt::format("SetUINT32 {}", name(key)), fmt::format("{}={}", call_name, value));
        return AttributeStore::set_uint32(key, value);
    }
    WinResult<uint64_t> get_uint64(Attribute key) override {
        FAKE_CALL(fmt::format("GetUINT64 {}", name(key)), call_name);
        return AttributeStore::get_uint64(key);
    }
    WinResult<void> set_uint64(Attribute key, uint64_t value) override {
        FAKE_CALL(fmt::format("SetUINT64 {}", name(key)),
                  fmt::format("{}={}:{}", call_name, value >> 32, value & 0xFFFFFFFFu));
        return AttributeStore::set_uint64(key, value);
    }
    WinResult<Guid> get_guid(Attribute key) override {
        FAKE_CALL(fmt::format("GetGUID {}", name(key)), call_name);
        return AttributeStore::get_guid(key);
    }
    WinResult<void> set_guid(Attribute key, const Guid& value) override {
        FAKE_CALL(fmt::format("SetGUID {}", name(key)), fmt::format("{}={}", call_name, to_string(value)));
        return AttributeStore::set_guid(key, value);
    }
    WinResult<uint32_t> get_string_length(Attribute key) override {
        FAKE_CALL(fmt::format("GetStringLength {}", name(key)), call_name);
        return AttributeStore::get_string_length(key);
    }
    WinResult<std::u16string> get_string(Attribute key, uint32_t units) override {
        FAKE_CALL(fmt::format("GetString {}", name(key)), call_name);
        return AttributeStore::get_string(key, units);
    }
    WinResult<uint32_t> get_blob_size(Attribute key) override {
        FAKE_CALL(fmt::format("GetBlobSize {}", name(key)), call_name);
        return AttributeStore::get_blob_size(key);
    }
    WinResult<uint32_t> get_blob(Attribute key, std::span<uint8_t> buffer) override {
        FAKE_CALL(fmt::format("GetBlob {}", name(key)), call_name);
        return AttributeStore::get_blob(key, buffer);
    }

protected:
    SystemPtr system_;
    Mft* mft_;
};

class FakeMediaType final : public MediaType, public FakeAttributes {
public:
    using FakeAttributes::FakeAttributes;
};

class FakeBuffer final : public MediaBuffer {
public:
    // Lock, Unlock and SetCurrentLength are recorded and can be made to fail. The length getters
    // go straight to the memory buffer.
    FakeBuffer(SystemPtr system, uint32_t size) : system_(std::move(system)), inner_(size) {}
    WinResult<LockedBuffer> lock() override {
        FAKE_CALL("Lock", call_name);
        return inner_.lock();
    }
    WinResult<void> unlock() override {
        FAKE_CALL("Unlock", call_name);
        return inner_.unlock();
    }
    WinResult<uint32_t> get_current_length() override { return inner_.get_current_length(); }
    WinResult<void> set_current_length(uint32_t length) override {
        FAKE_CALL("SetCurrentLength", fmt::format("{}={}", call_name, length));
        return inner_.set_current_length(length);
    }
    WinResult<uint32_t> get_max_length() override { return inner_.get_max_length(); }

private:
    SystemPtr system_;
    // Held only so FAKE_CALL compiles; buffers see system-wide failures alone.
    Mft* mft_ = nullptr;
    MemoryBuffer inner_;
};

class FakeSample final : public Sample {
public:
    // As with FakeBuffer, the getters are not recorded and only the setters and buffer calls go
    // through FAKE_CALL.
    explicit FakeSample(SystemPtr system) : system_(std::move(system)) {}
    WinResult<void> add_buffer(std::shared_ptr<MediaBuffer> buffer) override {
        FAKE_CALL("AddBuffer", call_name);
        return inner_.add_buffer(std::move(buffer));
    }
    WinResult<uint32_t> get_buffer_count() override { return inner_.get_buffer_count(); }
    WinResult<std::shared_ptr<MediaBuffer>> get_buffer_by_index(uint32_t index) override {
        FAKE_CALL("GetBufferByIndex", call_name);
        return inner_.get_buffer_by_index(index);
    }
    WinResult<std::shared_ptr<MediaBuffer>> convert_to_contiguous_buffer() override {
        FAKE_CALL("ConvertToContiguousBuffer", call_name);
        return inner_.convert_to_contiguous_buffer();
    }
    WinResult<void> set_sample_time(int64_t time) override {
        FAKE_CALL("SetSampleTime", fmt::format("{}={}", call_name, time));
        return inner_.set_sample_time(time);
    }
    WinResult<int64_t> get_sample_time() override { return inner_.get_sample_time(); }
    WinResult<void> set_sample_duration(int64_t duration) override {
        FAKE_CALL("SetSampleDuration", fmt::format("{}={}", call_name, duration));
        return inner_.set_sample_duration(duration);
    }
    WinResult<int64_t> get_sample_duration() override { return inner_.get_sample_duration(); }

private:
    SystemPtr system_;
    Mft* mft_ = nullptr;
    MemorySample inner_;
};

class FakeEvent final : public MediaEvent {
public:
    FakeEvent(SystemPtr system, Mft* mft, uint32_t type) : system_(std::move(system)), mft_(mft), type_(type) {}
    WinResult<uint32_t> get_type() override {
        // The failure key is "GetType" while the record carries the type, as in "GetType=3";
        // count("GetType") matches either.
        FAKE_CALL("GetType", fmt::format("GetType={}", type_));
        return type_;
    }

private:
    SystemPtr system_;
    Mft* mft_;
    uint32_t type_;
};

// A transform of the script, encoding through a real synchronous one.
class FakeTransform final : public Transform,
                            public CodecApi,
                            public MediaEventGenerator,
                            public std::enable_shared_from_this<FakeTransform> {
public:
    // script_ keeps the script alive, and mft_ is the raw pointer that FAKE_CALL and no_object
    // take for the same script.
    FakeTransform(SystemPtr system, std::shared_ptr<Mft> mft, std::shared_ptr<Transform> inner)
        : system_(std::move(system)), script_(std::move(mft)), mft_(script_.get()), inner_(std::move(inner)) {
        attributes_ = std::make_shared<FakeAttributes>(system_, mft_);
        // Written directly to the store so that this setup is neither recorded nor subject to
        // scripted failures.
        if (script_->async) (void)attributes_->AttributeStore::set_uint32(Attribute::MF_TRANSFORM_ASYNC, 1);
    }

    // Each call hands out the same attributes object, so a value the caller sets there, such as
    // the async unlock, is later seen by process_input.
    WinResult<std::shared_ptr<Attributes>> get_attributes() override {
        FAKE_CALL("GetAttributes", call_name);
        if (script_->attributes_unreadable) return fail(hresult::kNotImpl);
        if (no_object(*system_, mft_, "GetAttributes")) return std::shared_ptr<Attributes>();
        return std::shared_ptr<Attributes>(attributes_);
    }
    WinResult<std::shared_ptr<CodecApi>> query_codec_api() override {
        FAKE_CALL("QueryInterface ICodecAPI", call_name);
        if (no_object(*system_, mft_, "QueryInterface ICodecAPI")) return std::shared_ptr<CodecApi>();
        // The transform serves as its own CodecApi; set_value forwards to the inner transform's.
        return std::shared_ptr<CodecApi>(shared_from_this());
    }
    WinResult<std::shared_ptr<MediaEventGenerator>> query_event_generator() override {
        FAKE_CALL("QueryInterface IMFMediaEventGenerator", call_name);
        // Only an asynchronous script offers an event generator; a synchronous one answers
        // kNoInterface after the call is recorded.
        if (!script_->async) return fail(hresult::kNoInterface);
        if (no_object(*system_, mft_, "QueryInterface IMFMediaEventGenerator")) {
            return std::shared_ptr<MediaEventGenerator>();
        }
        return std::shared_ptr<MediaEventGenerator>(shared_from_this());
    }

    WinResult<void> set_value(CodecProperty property, const Variant& value) override {
        // A boolean is shown as 1 or 0 and anything else as its ulVal, so the record reads like
        // "SetValue NAME=1".
        const uint32_t shown = value.vt == Variant::Type::VT_BOOL ? (value.boolVal ? 1 : 0) : value.ulVal;
        FAKE_CALL(fmt::format("SetValue {}", name(property)), fmt::format("{}={}", call_name, shown));
        auto codec = inner_->query_codec_api();
        // A failed query, or one that gives a null object, both report kNoInterface.
        if (!codec || !*codec) return fail(hresult::kNoInterface);
        return (*codec)->set_value(property, value);
    }

    WinResult<void> set_output_type(uint32_t stream, std::shared_ptr<MediaType> type, uint32_t flags) override {
        // Reading the profile goes through the type's own get_uint32, so with a fake media type
        // that read is itself recorded and can fail; a missing profile counts as 0.
        const uint32_t profile = type ? type->get_uint32(Attribute::MF_MT_MPEG2_PROFILE).value_or(0) : 0;
        FAKE_CALL("SetOutputType", fmt::format("SetOutputType=profile {}", profile));
        if (script_->refuses_profile_256 && profile == eAVEncH264VProfile_ConstrainedBase) {
            return fail(hresult::kMfInvalidMediaType);
        }
        // The device manager arrives through process_message, so this check depends on that
        // message coming before the output type is set.
        if (script_->needs_direct3d && !script_->got_device_manager) return fail(hresult::kMfUnsupportedD3dType);
        // Streaming, it goes to the encoder like any other: the layer keeps
        // the stream going on the input type it has.
        return inner_->set_output_type(stream, std::move(type), flags);
    }
    WinResult<void> set_input_type(uint32_t stream, std::shared_ptr<MediaType> type, uint32_t flags) override {
        // The record shows NV12, IYUV or "other", and a null type or missing subtype counts as
        // "other".
        Guid subtype = type ? type->get_guid(Attribute::MF_MT_SUBTYPE).value_or(Guid{}) : Guid{};
        FAKE_CALL("SetInputType", fmt::format("SetInputType={}", subtype == MFVideoFormat_NV12   ? "NV12"
                                                                 : subtype == MFVideoFormat_IYUV ? "IYUV"
                                                                                                 : "other"));
        return inner_->set_input_type(stream, std::move(type), flags);
    }
    WinResult<std::shared_ptr<MediaType>> get_output_available_type(uint32_t stream, uint32_t index) override {
        FAKE_CALL("GetOutputAvailableType", call_name);
        return inner_->get_output_available_type(stream, index);
    }
    WinResult<std::shared_ptr<MediaType>> get_output_current_type(uint32_t stream) override {
        FAKE_CALL("GetOutputCurrentType", call_name);
        auto type = inner_->get_output_current_type(stream);
        if (!type || !script_->no_sequence_header) return type;
        // The copy leaves the inner transform's type intact, so only what this caller receives
        // lacks the sequence header.
        auto bare = copy_media_type(**type);
        bare->erase(Attribute::MF_MT_MPEG_SEQUENCE_HEADER);
        return std::shared_ptr<MediaType>(bare);
    }
    WinResult<OutputStreamInfo> get_output_stream_info(uint32_t stream) override {
        FAKE_CALL("GetOutputStreamInfo", call_name);
        auto info = inner_->get_output_stream_info(stream);
        if (!info) return info;
        // The inner transform's buffer size is remembered for the samples drain_inner makes; until
        // this is called those samples use 1 MiB.
        inner_size_ = info->cbSize;
        // The inner flags are replaced, so the caller sees PROVIDES_SAMPLES only when the script
        // asks for it.
        info->dwFlags = script_->provides_samples ? MFT_OUTPUT_STREAM_PROVIDES_SAMPLES : 0;
        return info;
    }
    WinResult<void> process_message(uint32_t message, std::shared_ptr<DxgiDeviceManager> manager) override {
        FAKE_CALL(fmt::format("ProcessMessage {}", message_name(message)), call_name);
        // The manager message is handled here and never reaches the inner transform. It sets the
        // flag that set_output_type checks.
        if (message == MFT_MESSAGE_SET_D3D_MANAGER) {
            if (!manager) return fail(hresult::kPointer);
            script_->got_device_manager = true;
            return {};
        }
        // An asynchronous script asks for its first input when streaming starts.
        if (message == MFT_MESSAGE_NOTIFY_START_OF_STREAM && script_->async) post_need_input();
        // Every other message is forwarded without a manager.
        return inner_->process_message(message, nullptr);
    }

    WinResult<void> process_input(uint32_t stream, std::shared_ptr<Sample> sample, uint32_t flags) override {
        FAKE_CALL("ProcessInput", call_name);
        if (script_->async) {
            // Read directly from the store, so this check is neither recorded nor failable.
            auto unlock = attributes_->AttributeStore::get_uint32(Attribute::MF_TRANSFORM_ASYNC_UNLOCK);
            if (!unlock || *unlock == 0) return fail(hresult::kMfTransformAsyncLocked);
            // Each need-input request admits exactly one input, which clears it.
            if (!input_requested_) return fail(hresult::kMfNotAccepting);
            input_requested_ = false;
        }
        // Counted before the silent check, so swallowed inputs still count toward buffered_frames.
        ++inputs_;
        if (script_->silent) return {};
        if (auto taken = inner_->process_input(stream, std::move(sample), flags); !taken) return taken;
        // All output the inner transform has ready is moved into the queue after every input, so
        // the inner transform is never left holding output.
        if (auto drained = drain_inner(); !drained) return drained;
        // The next input is requested only after this one has been fully taken and drained.
        if (script_->async) post_need_input();
        return {};
    }

    WinResult<void> process_output(uint32_t, OutputDataBuffer& buffer, uint32_t& status) override {
        // Cleared before FAKE_CALL, so a scripted failure also leaves status at 0.
        status = 0;
        FAKE_CALL("ProcessOutput", call_name);
        if (script_->stream_change_forever) return fail(hresult::kMfTransformStreamChange);
        // With buffered_frames=2, a synchronous transform releases nothing until its third input;
        // an asynchronous one ignores this count.
        const bool released = script_->async || inputs_ > script_->buffered_frames;
        if (outputs_.empty() || !released) return fail(hresult::kMfTransformNeedMoreInput);
        if (!script_->async) {
            // With held_frames=1, a synchronous transform keeps one output back and gives the
            // front only when two are queued.
            if (outputs_.size() <= static_cast<size_t>(script_->held_frames)) {
                return fail(hresult::kMfTransformNeedMoreInput);
            }
            // The oldest output must also have reached its finish time, which drain_inner set to
            // the drain time plus finish_delay.
            if (ready_at_.front() > system_->clock->now()) return fail(hresult::kMfTransformNeedMoreInput);
        }
        std::vector<uint8_t> bytes = std::move(outputs_.front());
        outputs_.pop_front();
        ready_at_.pop_front();
        if (script_->provides_samples) {
            // When the transform provides samples the caller must pass none; the new sample's
            // buffer is sized to exactly the output's bytes.
            if (buffer.pSample) return fail(hresult::kInvalidArg, "this transform provides its samples");
            auto sample = std::make_shared<MemorySample>();
            auto out = std::make_shared<MemoryBuffer>(static_cast<uint32_t>(bytes.size()));
            auto locked = out->lock();
            if (!bytes.empty()) std::memcpy(locked->data, bytes.data(), bytes.size());
            (void)out->unlock();
            (void)out->set_current_length(static_cast<uint32_t>(bytes.size()));
            (void)sample->add_buffer(out);
            buffer.pSample = sample;
            return {};
        }
        if (!buffer.pSample) return fail(hresult::kInvalidArg, "the caller must bring the output sample");
        auto target = buffer.pSample->get_buffer_by_index(0);
        if (!target) return std::unexpected(target.error());
        auto locked = (*target)->lock();
        if (!locked) return std::unexpected(locked.error());
        // The output is already dequeued at this point, so a buffer that is too small loses that
        // output.
        if (locked->max_length < bytes.size()) return fail(hresult::kMfBufferTooSmall);
        if (!bytes.empty()) std::memcpy(locked->data, bytes.data(), bytes.size());
        (void)(*target)->unlock();
        return (*target)->set_current_length(static_cast<uint32_t>(bytes.size()));
    }

    WinResult<std::shared_ptr<MediaEvent>> get_event(uint32_t flags) override {
        FAKE_CALL("GetEvent", call_name);
        // Only non-blocking reads are served, because the fake has no way to wait.
        if (!(flags & kMfEventFlagNoWait)) return fail(hresult::kInvalidArg, "the fake never blocks");
        const base::Instant now = system_->clock->now();
        // Scans in queue order and takes the first event whose time has come, which can be behind
        // an earlier entry that is not yet due when the delays differ.
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (it->first > now) continue;
            const uint32_t type = it->second;
            events_.erase(it);
            // The event is removed even when the answer is a null object.
            if (no_object(*system_, mft_, "GetEvent")) return std::shared_ptr<MediaEvent>();
            return std::shared_ptr<MediaEvent>(std::make_shared<FakeEvent>(system_, mft_, type));
        }
        return fail(hresult::kMfNoEventsAvailable);
    }

private:
    void post_need_input() {
        // The request counts at once, although the event that announces it becomes due only after
        // need_input_delay.
        input_requested_ = true;
        events_.emplace_back(system_->clock->now() + script_->need_input_delay, METransformNeedInput);
    }

    WinResult<void> drain_inner() {
        for (;;) {
            OutputDataBuffer out;
            auto sample = std::make_shared<MemorySample>();
            (void)sample->add_buffer(std::make_shared<MemoryBuffer>(inner_size_ ? inner_size_ : 1u << 20));
            out.pSample = sample;
            uint32_t status = 0;
            auto result = inner_->process_output(0, out, status);
            if (!result) {
                // NeedMoreInput ends the drain normally; any other failure of the inner transform
                // is passed back to process_input.
                if (result.error().code == hresult::kMfTransformNeedMoreInput) return {};
                return result;
            }
            auto bytes = sample_bytes(*out.pSample);
            if (!bytes) return std::unexpected(bytes.error());
            outputs_.push_back(std::move(*bytes));
            // outputs_ and ready_at_ are pushed and popped together, so their fronts always belong
            // to the same output.
            ready_at_.push_back(system_->clock->now() + script_->finish_delay);
            if (script_->async) events_.emplace_back(system_->clock->now() + script_->output_delay, METransformHaveOutput);
        }
    }

    SystemPtr system_;
    std::shared_ptr<Mft> script_;
    Mft* mft_;
    std::shared_ptr<Transform> inner_;
    std::shared_ptr<FakeAttributes> attributes_;
    // Pending events with the time each becomes due.
    std::deque<std::pair<base::Instant, uint32_t>> events_;
    std::deque<std::vector<uint8_t>> outputs_;
    std::deque<base::Instant> ready_at_;
    // Set by post_need_input and cleared by each accepted asynchronous input.
    bool input_requested_ = false;
    // Counts every input the transform has accepted, including ones swallowed when the script is
    // silent.
    int inputs_ = 0;
    uint32_t inner_size_ = 0;
};

// Each fake transform wraps an encoder made by System::encoder, and a failure there is returned as
// the failure of this call.
WinResult<std::shared_ptr<Transform>> make_transform(const SystemPtr& system, std::shared_ptr<Mft> mft) {
    auto inner = system->encoder->co_create_instance(CLSID_MSH264EncoderMFT, CLSCTX_INPROC_SERVER);
    if (!inner) return std::unexpected(inner.error());
    return std::shared_ptr<Transform>(std::make_shared<FakeTransform>(system, std::move(mft), std::move(*inner)));
}

class FakeActivate final : public Activate, public FakeAttributes {
public:
    FakeActivate(SystemPtr system, std::shared_ptr<Mft> mft) : FakeAttributes(system, mft.get()), script_(std::move(mft)) {
        // Set in the store directly, without being recorded. An unreadable script leaves the
        // attribute missing, so reads of it fail in the store.
        if (!script_->name_unreadable) (void)AttributeStore::set_string(Attribute::MFT_FRIENDLY_NAME_Attribute, script_->name);
        if (!script_->clsid_unreadable) (void)AttributeStore::set_guid(Attribute::MFT_TRANSFORM_CLSID_Attribute, script_->clsid);
    }
    WinResult<std::shared_ptr<Transform>> activate_object() override {
        // Counted before FAKE_CALL, so attempts that fail by script are counted too.
        ++script_->activations;
        FAKE_CALL("ActivateObject", call_name);
        if (no_object(*system_, mft_, "ActivateObject")) return std::shared_ptr<Transform>();
        auto transform = make_transform(system_, script_);
        if (!transform || !script_->behind_adapter) return transform;
        // When the script says so, the transform is wrapped in the async adapter, which is driven
        // by the system's clock.
        return make_async_adapter(*transform, *system_->clock);
    }
    WinResult<void> shutdown_object() override {
        FAKE_CALL("ShutdownObject", call_name);
        return {};
    }

private:
    std::shared_ptr<Mft> script_;
};

class FakeDevice final : public D3D11Device, public Multithread, public std::enable_shared_from_this<FakeDevice> {
public:
    explicit FakeDevice(SystemPtr system) : system_(std::move(system)) {}
    WinResult<std::shared_ptr<Multithread>> query_multithread() override {
        FAKE_CALL("QueryInterface ID3D10Multithread", call_name);
        // The device serves as its own Multithread.
        return std::shared_ptr<Multithread>(shared_from_this());
    }
    WinResult<void> set_multithread_protected(bool on) override {
        FAKE_CALL("SetMultithreadProtected", fmt::format("{}={}", call_name, on ? 1 : 0));
        return {};
    }

private:
    SystemPtr system_;
    Mft* mft_ = nullptr;
};

class FakeManager final : public DxgiDeviceManager {
public:
    FakeManager(SystemPtr system, uint32_t token) : system_(std::move(system)), token_(token) {}
    WinResult<void> reset_device(std::shared_ptr<D3D11Device> device, uint32_t token) override {
        FAKE_CALL("ResetDevice", call_name);
        // Accepts only a non-null device with the token this manager was made with.
        if (!device || token != token_) return fail(hresult::kInvalidArg);
        return {};
    }

private:
    SystemPtr system_;
    Mft* mft_ = nullptr;
    uint32_t token_;
};

class FakeModule final : public MfPlatModule {
public:
    explicit FakeModule(SystemPtr system) : system_(std::move(system)) {}
    // Recorded without FAKE_CALL, so this call cannot be scripted to fail; an entry is reported as
    // missing only when it is listed in missing_entries.
    bool get_proc_address(std::string_view entry) override {
        system_->calls.push_back(fmt::format("GetProcAddress={}", entry));
        return !system_->missing_entries.contains(std::string(entry));
    }
    WinResult<void> mf_startup(uint32_t version, uint32_t flags) override {
        FAKE_CALL("MFStartup", fmt::format("MFStartup={:#x} {}", version, flags));
        return {};
    }
    WinResult<std::shared_ptr<MediaType>> mf_create_media_type() override {
        FAKE_CALL("MFCreateMediaType", call_name);
        if (no_object(*system_, nullptr, "MFCreateMediaType")) return std::shared_ptr<MediaType>();
        return std::shared_ptr<MediaType>(std::make_shared<FakeMediaType>(system_, nullptr));
    }
    WinResult<std::shared_ptr<Sample>> mf_create_sample() override {
        FAKE_CALL("MFCreateSample", call_name);
        if (no_object(*system_, nullptr, "MFCreateSample")) return std::shared_ptr<Sample>();
        return std::shared_ptr<Sample>(std::make_shared<FakeSample>(system_));
    }
    WinResult<std::shared_ptr<MediaBuffer>> mf_create_memory_buffer(uint32_t max_length) override {
        FAKE_CALL("MFCreateMemoryBuffer", fmt::format("MFCreateMemoryBuffer={}", max_length));
        if (no_object(*system_, nullptr, "MFCreateMemoryBuffer")) return std::shared_ptr<MediaBuffer>();
        return std::shared_ptr<MediaBuffer>(std::make_shared<FakeBuffer>(system_, max_length));
    }
    WinResult<std::vector<std::shared_ptr<Activate>>> mft_enum_ex(const Guid&, uint32_t flags, const RegisterTypeInfo&,
                                                                  const RegisterTypeInfo&) override {
        FAKE_CALL("MFTEnumEx", fmt::format("MFTEnumEx={:#x}", flags));
        std::vector<std::shared_ptr<Activate>> found;
        // One activate per hardware script, in order. A null script entry stays null, so tests can
        // put null entries in the result.
        for (const auto& mft : system_->hardware) {
            found.push_back(mft ? std::make_shared<FakeActivate>(system_, mft) : nullptr);
        }
        return found;
    }
    WinResult<DeviceManagerAndToken> mf_create_dxgi_device_manager() override {
        FAKE_CALL("MFCreateDXGIDeviceManager", call_name);
        // The token is always 7, matching the FakeManager made here, so reset_device checks it
        // against the same value.
        return DeviceManagerAndToken{7, std::make_shared<FakeManager>(system_, 7)};
    }

private:
    SystemPtr system_;
    Mft* mft_ = nullptr;
};

class FakeApi final : public Api {
public:
    explicit FakeApi(SystemPtr system) : system_(std::move(system)) {}
    WinResult<std::shared_ptr<MfPlatModule>> load_library_ex_w(std::u16string_view, uint32_t) override {
        // Counted before FAKE_CALL, so failed loads also count.
        ++system_->loads;
        FAKE_CALL("LoadLibraryExW", call_name);
        return std::shared_ptr<MfPlatModule>(std::make_shared<FakeModule>(system_));
    }
    WinResult<void> co_initialize_ex(uint32_t) override {
        FAKE_CALL("CoInitializeEx", call_name);
        return {};
    }
    WinResult<std::shared_ptr<Transform>> co_create_instance(const Guid& clsid, uint32_t) override {
        FAKE_CALL("CoCreateInstance", call_name);
        // Only the H.264 encoder class is known; any other class, or a system scripted without a
        // software encoder, gets kClassNotReg.
        if (clsid != CLSID_MSH264EncoderMFT || system_->no_software_encoder) return fail(hresult::kClassNotReg);
        if (no_object(*system_, nullptr, "CoCreateInstance")) return std::shared_ptr<Transform>();
        // The software transform follows System::software, while its inner encoder comes from
        // System::encoder.
        return make_transform(system_, system_->software);
    }
    WinResult<std::shared_ptr<D3D11Device>> d3d11_create_device(uint32_t flags) override {
        FAKE_CALL("D3D11CreateDevice", fmt::format("D3D11CreateDevice={:#x}", flags));
        if (no_object(*system_, nullptr, "D3D11CreateDevice")) return std::shared_ptr<D3D11Device>();
        return std::shared_ptr<D3D11Device>(std::make_shared<FakeDevice>(system_));
    }

private:
    SystemPtr system_;
    Mft* mft_ = nullptr;
};

}  // namespace

// The encoder Api supplies the inner transforms that each fake transform encodes through.
std::shared_ptr<System> make_system(std::shared_ptr<Api> encoder) {
    auto system = std::make_shared<System>();
    system->encoder = std::move(encoder);
    return system;
}

// The Api and everything it hands out share this one System, so all calls go to a single record.
std::shared_ptr<Api> make_api(std::shared_ptr<System> system) { return std::make_shared<FakeApi>(std::move(system)); }

}  // namespace platform::mf::fake
