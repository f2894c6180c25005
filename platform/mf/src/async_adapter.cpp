/*
 * Wraps a synchronous transform so that it behaves like an event-driven asynchronous one. The
 * adapter advertises MF_TRANSFORM_ASYNC and refuses input and output until
 * MF_TRANSFORM_ASYNC_UNLOCK is set nonzero in its own attribute store. It queues
 * METransformNeedInput and METransformHaveOutput event types, which get_event hands out one at a
 * time. Each accepted input goes straight to the inner transform, and drain_inner then pulls every
 * ready output into a queue that process_output serves oldest first. Whether to ask for the next
 * input depends on how many given frames still lack output and on how long ago the last input
 * came, measured on the injected clock against `hold`.
 */
#include "platform/mf/async_adapter.h"

#include <cstring>
#include <deque>

#include "platform/mf/memory.h"

namespace platform::mf {
namespace {

// An event that carries only its type, made fresh each time get_event dequeues one.
class QueuedEvent final : public MediaEvent {
public:
    explicit QueuedEvent(uint32_t type) : type_(type) {}
    WinResult<uint32_t> get_type() override { return type_; }

private:
    uint32_t type_;
};

// Acts as its own event generator through shared_from_this, so it must be owned by a shared_ptr,
// as make_async_adapter does.
class AsyncAdapter final : public Transform, public MediaEventGenerator, public std::enable_shared_from_this<AsyncAdapter> {
public:
    AsyncAdapter(std::shared_ptr<Transform> inner, base::Clock& clock, base::Duration hold)
        : inner_(std::move(inner)), clock_(clock), hold_(hold) {
        // The store belongs to the adapter, not to the inner transform, so an unlock written
        // through get_attributes is what unlocked() reads back.
        attributes_ = std::make_shared<AdapterAttributes>();
        (void)attributes_->set_uint32(Attribute::MF_TRANSFORM_ASYNC, 1);
    }

    WinResult<std::shared_ptr<Attributes>> get_attributes() override { return std::shared_ptr<Attributes>(attributes_); }
    WinResult<std::shared_ptr<CodecApi>> query_codec_api() override { return inner_->query_codec_api(); }
    WinResult<std::shared_ptr<MediaEventGenerator>> query_event_generator() override {
        return std::shared_ptr<MediaEventGenerator>(shared_from_this());
    }
    WinResult<void> set_output_type(uint32_t stream, std::shared_ptr<MediaType> type, uint32_t flags) override {
        return inner_->set_output_type(stream, std::move(type), flags);
    }
    WinResult<void> set_input_type(uint32_t stream, std::shared_ptr<MediaType> type, uint32_t flags) override {
        return inner_->set_input_type(stream, std::move(type), flags);
    }
    WinResult<std::shared_ptr<MediaType>> get_output_available_type(uint32_t stream, uint32_t index) override {
        return inner_->get_output_available_type(stream, index);
    }
    WinResult<std::shared_ptr<MediaType>> get_output_current_type(uint32_t stream) override {
        return inner_->get_output_current_type(stream);
    }
    WinResult<OutputStreamInfo> get_output_stream_info(uint32_t stream) override {
        auto info = inner_->get_output_stream_info(stream);
        if (!info) return info;
        // Recorded for drain_inner, which sizes its own output samples from it; before this is
        // first called it assumes 0 and falls back to 1 MiB.
        inner_sample_size_ = info->cbSize;
        inner_provides_ = (info->dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0;
        // Always reported as providing samples, because outputs are already allocated by the time
        // they are queued and process_output can hand them over whole.
        info->dwFlags |= MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
        return info;
    }
    WinResult<void> process_message(uint32_t message, std::shared_ptr<DxgiDeviceManager> manager) override {
        // The inner transform sees the message first; if it fails, the adapter's own state is left
        // untouched.
        if (auto done = inner_->process_message(message, std::move(manager)); !done) return done;
        // Start of stream is what queues the first METransformNeedInput; without it, process_input
        // refuses every sample.
        if (message == MFT_MESSAGE_NOTIFY_START_OF_STREAM) ask_for_input();
        // A flush drops queued outputs and zeroes the in-flight count, so frames counted before
        // the flush no longer hold back requests for input.
        if (message == MFT_MESSAGE_COMMAND_FLUSH) {
            outputs_.clear();
            in_flight_ = 0;
        }
        return {};
    }
    WinResult<void> process_input(uint32_t stream, std::shared_ptr<Sample> sample, uint32_t flags) override {
        if (!unlocked()) return fail(hresult::kMfTransformAsyncLocked);
        // Input is taken only while a NeedInput is outstanding; each accepted sample uses up that
        // one request.
        if (!input_requested_) return fail(hresult::kMfNotAccepting);
        if (auto taken = inner_->process_input(stream, std::move(sample), flags); !taken) return taken;
        // Cleared only after the inner transform takes the sample, so a rejected sample leaves the
        // request open for another try.
        input_requested_ = false;
        ++in_flight_;
        last_input_ = clock_.now();
        // Output produced by the new frame is queued before deciding whether to ask for more
        // input, so in_flight_ is already reduced by whatever came out.
        if (auto drained = drain_inner(); !drained) return drained;
        ask_when_due();
        return {};
    }
    WinResult<void> process_output(uint32_t, OutputDataBuffer& buffer, uint32_t& status) override {
        status = 0;
        if (!unlocked()) return fail(hresult::kMfTransformAsyncLocked);
        if (outputs_.empty()) return fail(hresult::kMfTransformNeedMoreInput);
        auto sample = std::move(outputs_.front());
        outputs_.pop_front();
        // With no caller sample, the queued sample itself is handed over without a copy.
        if (!buffer.pSample) {
            buffer.pSample = std::move(sample);
            return {};
        }
        // The caller brought a sample of its own: copy into its first buffer.
        auto bytes = sample_bytes(*sample);
        if (!bytes) return std::unexpected(bytes.error());
        auto target = buffer.pSample->get_buffer_by_index(0);
        if (!target) return std::unexpected(target.error());
        auto locked = (*target)->lock();
        if (!locked) return std::unexpected(locked.error());
        // The target buffer is unlocked before failing, and its current length is left as it was.
        if (locked->max_length < bytes->size()) {
            (void)(*target)->unlock();
            return fail(hresult::kMfBufferTooSmall);
        }
        // The copy is skipped for an empty sample, whose data() may be null.
        if (!bytes->empty()) std::memcpy(locked->data, bytes->data(), bytes->size());
        (void)(*target)->unlock();
        // The length becomes the copied size, for example 3000 bytes copied into a 65536-byte
        // buffer reports 3000.
        return (*target)->set_current_length(static_cast<uint32_t>(bytes->size()));
    }

    WinResult<std::shared_ptr<MediaEvent>> get_event(uint32_t) override {
        // Polling for events drains the inner transform while frames are outstanding, so output
        // that only appears later is announced without any new input.
        if (events_.empty() && in_flight_ > 0) {
            // Output the encoder has finished since it was last asked.
            if (auto drained = drain_inner(); !drained) return std::unexpected(drained.error());
            ask_when_due();
        }
        // Each call removes one event type from the front of the queue.
        if (events_.empty()) return fail(hresult::kMfNoEventsAvailable);
        const uint32_t type = events_.front();
        events_.pop_front();
        return std::shared_ptr<MediaEvent>(std::make_shared<QueuedEvent>(type));
    }

private:
    class AdapterAttributes final : public AttributeStore {};

    // A missing or zero unlock attribute counts as locked.
    bool unlocked() {
        auto value = attributes_->get_uint32(Attribute::MF_TRANSFORM_ASYNC_UNLOCK);
        return value && *value != 0;
    }

    void ask_for_input() {
        // At most one NeedInput is ever outstanding; repeated calls before process_input answers
        // it queue nothing.
        if (input_requested_) return;
        input_requested_ = true;
        events_.push_back(METransformNeedInput);
    }

    // The next frame once every frame given has its output out, or once the
    // encoder has kept frames for `hold`: it may need more to give any.
    void ask_when_due() {
        // Example: with hold 50 ms, one frame in flight and the last input 30 ms ago, nothing is
        // asked; a get_event at 60 ms asks.
        if (in_flight_ == 0 || clock_.now() - last_input_ >= hold_) ask_for_input();
    }

    // Takes every output the inner transform has for the input just given.
    WinResult<void> drain_inner() {
        // A synchronous transform answers "need more input" once drained; the
        // bound only guards against one that never does.
        for (int turn = 0; turn < 64; ++turn) {
            // A fresh buffer each turn, so one output never overwrites another that is already
            // queued.
            OutputDataBuffer out;
            // When the inner transform does not allocate its own samples, each turn brings a
            // memory sample of the size it reported, or 1u << 20 bytes when it reported 0.
            if (!inner_provides_) {
                auto sample = std::make_shared<MemorySample>();
                const uint32_t size = inner_sample_size_ ? inner_sample_size_ : 1u << 20;
                (void)sample->add_buffer(std::make_shared<MemoryBuffer>(size));
                out.pSample = sample;
            }
            uint32_t status = 0;
            auto result = inner_->process_output(0, out, status);
            if (!result) {
                // Need-more-input is the normal end of a drain and is not passed on as an error.
                if (result.error().code == hresult::kMfTransformNeedMoreInput) return {};
                // On a stream change the inner transform's first available type becomes its output
                // type and the drain goes on; this uses up one of the 64 turns.
                if (result.error().code == hresult::kMfTransformStreamChange) {
                    auto type = inner_->get_output_available_type(0, 0);
                    if (!type) return std::unexpected(type.error());
                    if (auto set = inner_->set_output_type(0, *type, 0); !set) return set;
                    continue;
                }
                return std::unexpected(result.error());
            }
            // A turn that yields no sample, or an empty one, queues nothing and raises no event.
            if (!out.pSample) continue;
            auto length = sample_bytes(*out.pSample);
            if (!length) return std::unexpected(length.error());
            if (length->empty()) continue;
            // Each non-empty output queues one sample and one HaveOutput event and counts one
            // frame as done; the count stops at zero.
            outputs_.push_back(std::move(out.pSample));
            events_.push_back(METransformHaveOutput);
            if (in_flight_ > 0) --in_flight_;
        }
        // Reached only after 64 turns without need-more-input.
        return fail(hresult::kUnexpected, "the encoder gives output without end");
    }

    std::shared_ptr<Transform> inner_;
    // Held by reference, so the clock must outlive the adapter.
    base::Clock& clock_;
    // How long frames may stay in flight before another input is asked for anyway.
    base::Duration hold_;
    std::shared_ptr<AdapterAttributes> attributes_;
    std::deque<uint32_t> events_;
    std::deque<std::shared_ptr<Sample>> outputs_;
    // True while a NeedInput event has been queued and process_input has not yet taken a sample
    // for it.
    bool input_requested_ = false;
    // Frames given to the encoder whose output has not come out yet.
    int in_flight_ = 0;
    // Time of the last accepted input; ask_when_due compares its age against hold_.
    base::Instant last_input_{};
    // Both set by get_output_stream_info and read by drain_inner.
    bool inner_provides_ = false;
    uint32_t inner_sample_size_ = 0;
};

}  // namespace

// The adapter shares ownership of the synchronous transform for as long as it lives.
std::shared_ptr<Transform> make_async_adapter(std::shared_ptr<Transform> synchronous, base::Clock& clock,
                                              base::Duration hold) {
    return std::make_shared<AsyncAdapter>(std::move(synchronous), clock, hold);
}

}  // namespace platform::mf
