/*
 * Scripted fake of the duplication API for tests. FakeApi leads to a factory, adapters, outputs,
 * devices, contexts and duplications. Each holds the shared System and its scripted Adapter or
 * Output, appends its Windows call name to System::calls, and answers from the fields the test
 * set. Acquiring pops the output's next Frame, paints it into the output's pixels and wraps it in
 * a Desktop texture. Copies move those pixels into padded Staging textures, and the context keeps
 * a frame's map_error until the next Map. Duplicating an output binds the device to it, so texture
 * failures scripted on that output apply.
 */
#include "platform/dxgi/fake.h"

#include <algorithm>
#include <cstring>

namespace platform::dxgi::fake {
namespace {

// Sizes the pixel buffer to width * height * 4 and paints `background` (in the host's byte order)
// into every pixel, but only when the size differs. Painted pixels therefore survive repeated
// calls, while a resized desktop starts over from the background: 64x48 needs 12288 bytes.
void fill(Output& output) {
    const size_t bytes = size_t{output.width()} * output.height() * 4;
    if (output.pixels.size() == bytes) return;
    output.pixels.assign(bytes, 0);
    for (size_t i = 0; i < bytes; i += 4) std::memcpy(&output.pixels[i], &output.background, 4);
}

// Clips the rectangle to the desktop, so parts off the edges are skipped and an empty or inverted
// rectangle paints nothing. For example, {-5, -5, 10, 10} on 64x48 paints rows 0 to 9, columns 0
// to 9.
void paint(Output& output, const WinRect& rect, uint32_t bgra) {
    fill(output);
    const int32_t w = static_cast<int32_t>(output.width()), h = static_cast<int32_t>(output.height());
    for (int32_t y = std::max(rect.top, 0); y < std::min(rect.bottom, h); ++y) {
        for (int32_t x = std::max(rect.left, 0); x < std::min(rect.right, w); ++x) {
            std::memcpy(&output.pixels[(size_t(y) * w + x) * 4], &bgra, 4);
        }
    }
}

class FakeMonitor final : public Monitor {
public:
    FakeMonitor(std::shared_ptr<System> system, std::shared_ptr<Output> output)
        : system_(std::move(system)), output_(std::move(output)) {}
    // The scripted dpi may hold an error, which is returned as it stands.
    WinResult<Dpi> get_dpi_for_monitor() override {
        system_->calls.push_back("GetDpiForMonitor");
        return output_->dpi;
    }

private:
    std::shared_ptr<System> system_;
    std::shared_ptr<Output> output_;
};

// CPU-side copy target of pitch * height bytes. The pitch includes System::staging_padding, so
// code that assumes rows of width * 4 bytes reads the wrong pixels. `mapped` makes a second Map
// fail until Unmap.
class Staging final : public Texture2D {
public:
    Staging(const Texture2DDesc& desc, uint32_t pitch) : desc_(desc), pitch_(pitch), bytes_(size_t{pitch} * desc.height) {}
    Texture2DDesc get_desc() const override { return desc_; }
    Texture2DDesc desc_;
    uint32_t pitch_;
    std::vector<uint8_t> bytes_;
    bool mapped = false;
};

// One object is both the acquired frame's resource and its texture. It keeps its Frame, because
// later calls on the frame read their scripts from it. Its description reads the output's current
// size and format, so a resize after acquisition shows up. shared_from_this needs it owned by a
// shared_ptr, as acquire_next_frame makes it.
class Desktop final : public Texture2D, public Resource, public std::enable_shared_from_this<Desktop> {
public:
    Desktop(std::shared_ptr<Output> output, Frame frame) : output_(std::move(output)), frame_(std::move(frame)) {}
    Texture2DDesc get_desc() const override {
        Texture2DDesc desc;
        desc.width = output_->width();
        desc.height = output_->height();
        desc.format = output_->format;
        return desc;
    }
    WinResult<std::shared_ptr<Texture2D>> query_texture2d() override {
        if (frame_.query_texture_error) return std::unexpected(*frame_.query_texture_error);
        if (frame_.no_texture) return std::shared_ptr<Texture2D>();
        // The same object, seen as a texture.
        return std::static_pointer_cast<Texture2D>(shared_from_this());
    }
    std::shared_ptr<Output> output_;
    Frame frame_;
};

// pending_ holds the first map_error latched by a copy, until a Map reports it.
class FakeContext final : public DeviceContext {
public:
    explicit FakeContext(std::shared_ptr<System> system) : system_(std::move(system)) {}

    void copy_subresource_region(Texture2D& dst, uint32_t dst_x, uint32_t dst_y, Texture2D& src,
                                 const Box& box) override {
        // Logged even when the copy is then rejected.
        system_->calls.push_back("CopySubresourceRegion");
        auto* to = dynamic_cast<Staging*>(&dst);
        auto* from = dynamic_cast<Desktop*>(&src);
        if (to == nullptr || from == nullptr) return;
        // The frame's map_error is latched before the box is checked, so a rejected copy still
        // arms it. An error already pending is kept.
        if (from->frame_.map_error && !pending_) pending_ = from->frame_.map_error;
        const uint32_t sw = from->output_->width(), sh = from->output_->height();
        const Texture2DDesc d = to->get_desc();
        // A box outside the source copies nothing. front and back are not looked at.
        if (box.left >= box.right || box.top >= box.bottom || box.right > sw || box.bottom > sh) return;
        // dst_x and dst_y are checked first so the subtractions can't wrap. Width 64 with dst_x 60
        // leaves room for 4 columns, so a box 5 wide is dropped.
        if (dst_x > d.width || dst_y > d.height || box.right - box.left > d.width - dst_x ||
            box.bottom - box.top > d.height - dst_y) {
            return;
        }
        // Sizes the pixels if the desktop changed since the duplication, so the rows read below
        // exist.
        fill(*from->output_);
        // Source row top + row starts at ((top + row) * sw + left) * 4. Destination rows step by
        // the padded pitch, which is 288 bytes at width 64 with padding 32.
        for (uint32_t row = 0; row < box.bottom - box.top; ++row) {
            std::memcpy(to->bytes_.data() + size_t{to->pitch_} * (dst_y + row) + size_t{dst_x} * 4,
                        from->output_->pixels.data() + (size_t{box.top + row} * sw + box.left) * 4,
                        size_t{box.right - box.left} * 4);
        }
    }

    WinResult<MappedSubresource> map(Texture2D& texture) override {
        system_->calls.push_back("Map");
        auto* staging = dynamic_cast<Staging*>(&texture);
        // Non-staging textures and a second Map without Unmap both fail with invalid argument.
        if (staging == nullptr || staging->mapped) return fail(hresult::kInvalidArg);
        // A pending error is reported once and cleared. The texture stays unmapped, so no Unmap is
        // due.
        if (pending_) {
            WinError error = *pending_;
            pending_.reset();
            return std::unexpected(error);
        }
        staging->mapped = true;
        // The depth pitch is the whole buffer: pitch times height.
        return MappedSubresource{staging->bytes_.data(), staging->pitch_, staging->pitch_ * staging->desc_.height};
    }

    void unmap(Texture2D& texture) override {
        system_->calls.push_back("Unmap");
        // Unmap of any other texture is only logged.
        if (auto* staging = dynamic_cast<Staging*>(&texture)) staging->mapped = false;
    }

private:
    std::shared_ptr<System> system_;
    std::optional<WinError> pending_;
};

// output_ starts as the adapter's first output, or null, and FakeOutput::make repoints it to the
// duplicated output.
class FakeDevice final : public Device {
public:
    FakeDevice(std::shared_ptr<System> system, std::shared_ptr<Output> output)
        : system_(std::move(system)), output_(std::move(output)) {}
    WinResult<std::shared_ptr<Texture2D>> create_texture2d(const Texture2DDesc& desc) override {
        system_->calls.push_back("CreateTexture2D");
        // The test scripts texture failures on the output it duplicates; a
        // device made before that choice answers from the first output.
        if (output_ && output_->create_texture_error) return std::unexpected(*output_->create_texture_error);
        // A null texture with success, for callers that must check the object.
        if (output_ && output_->no_staging_texture) return std::shared_ptr<Texture2D>();
        if (desc.width == 0 || desc.height == 0) return fail(hresult::kInvalidArg);
        // Width 64 with the default padding of 32 gives a pitch of 288.
        return std::make_shared<Staging>(desc, desc.width * 4 + system_->staging_padding);
    }
    std::shared_ptr<System> system_;
    std::shared_ptr<Output> output_;
};

// Holds at most one frame at a time (held_). newer_ marks DuplicateOutput1, whose description
// always reports BGRA, while DuplicateOutput reports the output's own format.
class FakeDuplication final : public OutputDuplication {
public:
    FakeDuplication(std::shared_ptr<System> system, std::shared_ptr<Output> output, bool newer)
        : system_(std::move(system)), output_(std::move(output)), newer_(newer) {}

    OutduplDesc get_desc() override {
        system_->calls.push_back("GetDesc(duplication)");
        return OutduplDesc{ModeDesc{output_->width(), output_->height(),
                                    newer_ ? format::B8G8R8A8_UNORM : output_->format},
                           output_->rotation};
    }

    WinResult<AcquiredFrame> acquire_next_frame(uint32_t timeout_ms) override {
        system_->calls.push_back("AcquireNextFrame");
        system_->last_acquire_timeout_ms = timeout_ms;
        // A second acquisition before ReleaseFrame fails and consumes no frame.
        if (held_) return fail(hresult::kDxgiInvalidCall);
        // An empty queue reports a timeout and leaves held_ as it was.
        if (output_->frames.empty()) return fail(hresult::kDxgiWaitTimeout);
        Frame frame = std::move(output_->frames.front());
        output_->frames.pop_front();
        // A frame scripted to fail is consumed: nothing is painted and no frame is held.
        if (frame.acquire_error) return std::unexpected(*frame.acquire_error);
        // Painted before being handed out, so copies made while the frame is held see it.
        if (frame.paint) paint(*output_, *frame.paint, frame.paint_bgra);
        FrameInfo info;
        info.last_present_time = frame.last_present_time;
        info.accumulated_frames = frame.accumulated_frames;
        info.protected_content_masked_out = frame.protected_content;
        // Unless overridden, this is the size of the frame's records, moves.size() *
        // sizeof(MoveRect) + dirty.size() * sizeof(WinRect).
        info.total_metadata_buffer_size = frame.total_metadata_buffer_size.value_or(
            static_cast<uint32_t>(frame.moves.size() * sizeof(MoveRect) + frame.dirty.size() * sizeof(WinRect)));
        held_ = true;
        // current_ outlives release, but held_ gates every call on it.
        current_ = std::make_shared<Desktop>(output_, std::move(frame));
        std::shared_ptr<Resource> resource;
        // no_resource hands out a null resource, though the frame still counts as held.
        if (!current_->frame_.no_resource) resource = current_;
        return AcquiredFrame{info, resource};
    }

    HResult get_frame_move_rects(std::span<MoveRect> buffer, uint32_t& required_bytes) override {
        system_->calls.push_back("GetFrameMoveRects");
        if (!held_) return hresult::kDxgiInvalidCall;
        const Frame& frame = current_->frame_;
        if (failed(frame.move_rects_error)) return frame.move_rects_error;
        if (frame.endless_more_data) {
            // Always asks for one record more than the buffer holds, so a caller that grows its
            // buffer to required_bytes never catches up.
            required_bytes = static_cast<uint32_t>(buffer.size_bytes() + sizeof(MoveRect));
            return hresult::kDxgiMoreData;
        }
        return answer(frame.moves, buffer, required_bytes);
    }

    HResult get_frame_dirty_rects(std::span<WinRect> buffer, uint32_t& required_bytes) override {
        system_->calls.push_back("GetFrameDirtyRects");
        if (!held_) return hresult::kDxgiInvalidCall;
        const Frame& frame = current_->frame_;
        if (failed(frame.dirty_rects_error)) return frame.dirty_rects_error;
        return answer(frame.dirty, buffer, required_bytes);
    }

    HResult release_frame() override {
        system_->calls.push_back("ReleaseFrame");
        if (!held_) return hresult::kDxgiInvalidCall;
        held_ = false;
        // held_ is cleared even when release is scripted to fail, so the next acquisition is
        // allowed.
        return current_->frame_.release_error;
    }

private:
    template <typename T>
    static HResult answer(const std::vector<T>& records, std::span<T> buffer, uint32_t& required_bytes) {
        required_bytes = static_cast<uint32_t>(records.size() * sizeof(T));
        if (buffer.size() < records.size()) return hresult::kDxgiMoreData;
        std::copy(records.begin(), records.end(), buffer.begin());
        return hresult::kOk;
    }

    std::shared_ptr<System> system_;
    std::shared_ptr<Output> output_;
    bool newer_;
    bool held_ = false;
    std::shared_ptr<Desktop> current_;
};

// One object answers as Output, Output5 and Output1, handing itself out through shared_from_this.
// enum_outputs makes it with make_shared, which that needs.
class FakeOutput final : public dxgi::Output,
                         public Output5,
                         public Output1,
                         public std::enable_shared_from_this<FakeOutput> {
public:
    FakeOutput(std::shared_ptr<System> system, std::shared_ptr<fake::Output> output)
        : system_(std::move(system)), output_(std::move(output)) {}

    WinResult<OutputDesc> get_desc() override {
        system_->calls.push_back("GetDesc");
        if (output_->get_desc_error) return std::unexpected(*output_->get_desc_error);
        OutputDesc desc;
        desc.device_name = output_->device_name;
        desc.desktop_coordinates = output_->desktop;
        desc.attached_to_desktop = output_->attached;
        desc.rotation = output_->rotation;
        // A new monitor on every GetDesc, sharing the same scripted output.
        desc.monitor = std::make_shared<FakeMonitor>(system_, output_);
        return desc;
    }

    WinResult<std::shared_ptr<Output5>> query_output5() override {
        system_->calls.push_back("QueryInterface(IDXGIOutput5)");
        if (output_->query_output5_error) return std::unexpected(*output_->query_output5_error);
        if (output_->output5_no_object) return std::shared_ptr<Output5>();
        return std::static_pointer_cast<Output5>(shared_from_this());
    }

    WinResult<std::shared_ptr<Output1>> query_output1() override {
        system_->calls.push_back("QueryInterface(IDXGIOutput1)");
        if (output_->query_output1_error) return std::unexpected(*output_->query_output1_error);
        if (output_->output1_no_object) return std::shared_ptr<Output1>();
        return std::static_pointer_cast<Output1>(shared_from_this());
    }

    WinResult<std::shared_ptr<OutputDuplication>> duplicate_output1(Device& device,
                                                                    std::span<const uint32_t> formats) override {
        system_->calls.push_back("DuplicateOutput1");
        if (output_->duplicate_output1_error) return std::unexpected(*output_->duplicate_output1_error);
        if (output_->duplicate_output1_no_object) return std::shared_ptr<OutputDuplication>();
        // DuplicateOutput1 refuses with unsupported when the output's format is not among those
        // offered.
        if (std::find(formats.begin(), formats.end(), output_->format) == formats.end()) {
            return fail(hresult::kDxgiUnsupported);
        }
        return make(device, true);
    }

    WinResult<std::shared_ptr<OutputDuplication>> duplicate_output(Device& device) override {
        system_->calls.push_back("DuplicateOutput");
        if (output_->duplicate_output_error) return std::unexpected(*output_->duplicate_output_error);
        if (output_->duplicate_output_no_object) return std::shared_ptr<OutputDuplication>();
        return make(device, false);
    }

private:
    // Binds a fake device to this output, so its texture failures follow the duplicated output. It
    // also sizes the pixels before the first frame.
    WinResult<std::shared_ptr<OutputDuplication>> make(Device& device, bool newer) {
        if (auto* fake_device = dynamic_cast<FakeDevice*>(&device)) fake_device->output_ = output_;
        fill(*output_);
        return std::make_shared<FakeDuplication>(system_, output_, newer);
    }

    std::shared_ptr<System> system_;
    std::shared_ptr<fake::Output> output_;
};

class FakeAdapter final : public dxgi::Adapter {
public:
    FakeAdapter(std::shared_ptr<System> system, std::shared_ptr<fake::Adapter> adapter)
        : system_(std::move(system)), adapter_(std::move(adapter)) {}

    WinResult<AdapterDesc1> get_desc1() override {
        system_->calls.push_back("GetDesc1");
        if (adapter_->get_desc1_error) return std::unexpected(*adapter_->get_desc1_error);
        return AdapterDesc1{adapter_->description};
    }

    WinResult<std::shared_ptr<dxgi::Output>> enum_outputs(uint32_t index) override {
        system_->calls.push_back("EnumOutputs");
        if (adapter_->enum_outputs_error) return std::unexpected(*adapter_->enum_outputs_error);
        // An index past the outputs answers NotFound, which ends an enumeration.
        if (index >= adapter_->outputs.size()) return fail(hresult::kDxgiNotFound);
        return std::make_shared<FakeOutput>(system_, adapter_->outputs[index]);
    }

    WinResult<DeviceAndContext> d3d11_create_device() override {
        system_->calls.push_back("D3D11CreateDevice");
        if (adapter_->create_device_error) return std::unexpected(*adapter_->create_device_error);
        DeviceAndContext made;
        if (!adapter_->no_device) {
            // With no outputs the device has none bound, and CreateTexture2D then skips the
            // scripted texture failures.
            made.device = std::make_shared<FakeDevice>(
                system_, adapter_->outputs.empty() ? nullptr : adapter_->outputs.front());
        }
        // no_device and no_context leave those members null while the call succeeds.
        if (!adapter_->no_context) made.context = std::make_shared<FakeContext>(system_);
        return made;
    }

private:
    std::shared_ptr<System> system_;
    std::shared_ptr<fake::Adapter> adapter_;
};

class FakeFactory final : public Factory {
public:
    explicit FakeFactory(std::shared_ptr<System> system) : system_(std::move(system)) {}
    WinResult<std::shared_ptr<dxgi::Adapter>> enum_adapters1(uint32_t index) override {
        system_->calls.push_back("EnumAdapters1");
        if (system_->enum_adapters_error) return std::unexpected(*system_->enum_adapters_error);
        // As with outputs, NotFound past the last adapter.
        if (index >= system_->adapters.size()) return fail(hresult::kDxgiNotFound);
        return std::make_shared<FakeAdapter>(system_, system_->adapters[index]);
    }

private:
    std::shared_ptr<System> system_;
};

class FakeApi final : public Api {
public:
    explicit FakeApi(std::shared_ptr<System> system) : system_(std::move(system)) {}
    WinResult<std::shared_ptr<Factory>> create_dxgi_factory1() override {
        system_->calls.push_back("CreateDXGIFactory1");
        if (system_->create_factory_error) return std::unexpected(*system_->create_factory_error);
        return std::make_shared<FakeFactory>(system_);
    }
    bool set_process_dpi_awareness_per_monitor_v2() override {
        // True only on the first call. Every call is counted.
        return ++system_->dpi_awareness_calls == 1;
    }

private:
    std::shared_ptr<System> system_;
};

}  // namespace

// Counts exact matches of the call name.
size_t System::count(const std::string& call) const { return static_cast<size_t>(std::count(calls.begin(), calls.end(), call)); }

// Everything else keeps the struct defaults.
std::shared_ptr<System> System::single(uint32_t width, uint32_t height) {
    auto system = std::make_shared<System>();
    auto adapter = std::make_shared<Adapter>();
    auto output = std::make_shared<Output>();
    output->desktop = WinRect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    adapter->outputs.push_back(output);
    system->adapters.push_back(adapter);
    return system;
}

// The System is shared, so changes the test makes between calls reach every object.
std::shared_ptr<Api> make_api(std::shared_ptr<System> system) { return std::make_shared<FakeApi>(std::move(system)); }

}  // namespace platform::dxgi::fake
