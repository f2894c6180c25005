/*
 * Implements the scripted device declared beside it. FakeApi gives every device and context it
 * makes one Shared bundle holding the same script, log and lost flag, so later script edits,
 * clear_log and lose_devices also reach devices made earlier. Each create call, Map and compile
 * first asks Shared::planned, which counts the call and returns a failure when the device is lost
 * or the script plans one for that call and count. Every object made derives from Counted, so the
 * log's live_objects shows how many are still held. The context records uploads, copies and
 * dispatches instead of carrying them out.
 */
#include "platform/d3d11/fake.h"

#include <algorithm>
#include <cstring>

#include "base/invariant.h"

namespace platform::d3d11 {

namespace {

struct Shared {
    std::shared_ptr<FakeScript> script;
    std::shared_ptr<FakeLog> log;
    std::shared_ptr<bool> lost;

    // The planned failure of this call, if any; counts the call.
    std::optional<FakeFailure> planned(const std::string& call) {
        // The count rises before any check, so failed calls count toward nth too; with nth = 2 for
        // "Map", the first Map succeeds, the second fails and the third succeeds again.
        const uint32_t n = ++log->calls[call];
        // After a loss only compiling still works; every other named call fails with the
        // device-removed code, whatever the script plans.
        if (*lost && call != "D3DCompile") return FakeFailure{hresult::kDxgiDeviceRemoved, "device lost"};
        for (const auto& p : script->failures) {
            // The first matching plan wins, and nth 0 matches every count.
            if (p.call == call && (p.nth == 0 || p.nth == n)) return p.failure;
        }
        return std::nullopt;
    }
};

struct Counted {
    // this->log is needed because the parameter, already moved from, shadows the member.
    explicit Counted(std::shared_ptr<FakeLog> log) : log(std::move(log)) { ++this->log->live_objects; }
    ~Counted() { --log->live_objects; }
    std::shared_ptr<FakeLog> log;
};

class FakeTexture final : public Texture2D, Counted {
public:
    FakeTexture(std::shared_ptr<FakeLog> log, const Texture2DDesc& desc)
        : Counted(std::move(log)),
          desc(desc),
          bytes(size_t{desc.width} * desc.height * (desc.format == format::R8_UNORM ? 1 : 4)) {}
    Texture2DDesc get_desc() const override { return desc; }
    uint32_t pitch() const { return desc.width * (desc.format == format::R8_UNORM ? 1 : 4); }
    Texture2DDesc desc;
    std::vector<uint8_t> bytes;
    bool mapped = false;
};

class FakeBuffer final : public Buffer, Counted {
public:
    FakeBuffer(std::shared_ptr<FakeLog> log, uint32_t size) : Counted(std::move(log)), bytes(size) {}
    std::vector<uint8_t> bytes;
};

class FakeSrv final : public ShaderResourceView, Counted {
public:
    using Counted::Counted;
};

class FakeUav final : public UnorderedAccessView, Counted {
public:
    using Counted::Counted;
};

class FakeBlob final : public Blob, Counted {
public:
    FakeBlob(std::shared_ptr<FakeLog> log, std::string entry) : Counted(std::move(log)), entry(std::move(entry)) {}
    std::string entry;
};

class FakeShader final : public ComputeShader, Counted {
public:
    FakeShader(std::shared_ptr<FakeLog> log, std::string entry) : Counted(std::move(log)), entry(std::move(entry)) {}
    std::string entry;
};

template <typename T>
WinResult<std::shared_ptr<T>> planned_result(const std::optional<FakeFailure>& failure) {
    // The caller passes only a set failure. A planned kOk yields success with a null pointer, and
    // any other code yields an error carrying its description.
    if (failure->code == hresult::kOk) return std::shared_ptr<T>{};
    return fail(failure->code, failure->description);
}

class FakeContext final : public DeviceContext {
public:
    explicit FakeContext(Shared shared) : s_(std::move(shared)) {}

    void update_subresource(Buffer& buffer, std::span<const uint8_t> bytes) override {
        auto& b = dynamic_cast<FakeBuffer&>(buffer);
        // At most the buffer's size is copied, so extra bytes are dropped and a shorter upload
        // leaves the buffer's tail as it was.
        std::copy_n(bytes.begin(), std::min(bytes.size(), b.bytes.size()), b.bytes.begin());
    }

    void update_subresource(Texture2D& texture, const Box& box, std::span<const uint8_t>, uint32_t) override {
        // The reference cast throws std::bad_cast for a texture that is not a fake. No bytes are
        // written; only the box is logged.
        dynamic_cast<FakeTexture&>(texture);
        s_.log->uploads.push_back(box);
    }

    void copy_subresource_region(Texture2D& dst, uint32_t dst_x, uint32_t dst_y, Texture2D& src,
                                 const Box& box) override {
        auto& to = dynamic_cast<FakeTexture&>(dst);
        auto& from = dynamic_cast<FakeTexture&>(src);
        // The destination must be unmapped, the box must lie within the source's right and bottom
        // edges, and its width and height must fit from dst_x and dst_y. For example, a box from
        // left 10 to right 30 placed at dst_x 90 needs a destination at least 110 wide. Only then
        // is the copy logged, and no pixels move.
        base::ensure(!to.mapped, "a mapped staging texture is not written");
        base::ensure(box.right <= from.desc.width && box.bottom <= from.desc.height, "copy box inside the source");
        base::ensure(dst_x + (box.right - box.left) <= to.desc.width &&
                         dst_y + (box.bottom - box.top) <= to.desc.height,
                     "copy lands inside the destination");
        s_.log->copies.push_back({to.desc, dst_x, dst_y, box});
    }

    void cs_set_shader_resources(uint32_t, std::span<ShaderResourceView* const>) override {}

    void cs_set_unordered_access_views(uint32_t start, std::span<UnorderedAccessView* const> views) override {
        // Each slot remembers only whether a view is bound; a null unbinds it, and dispatch counts
        // the bound slots.
        for (size_t i = 0; i < views.size(); ++i) uavs_[start + i] = views[i] != nullptr;
    }

    void cs_set_constant_buffers(uint32_t start, std::span<Buffer* const> buffers) override {
        // Only slot 0 is tracked, as an unowned pointer, so dispatch copies whatever bytes that
        // buffer holds at that moment. Later updates therefore leave logged dispatches unchanged.
        if (start == 0 && !buffers.empty()) constants_ = dynamic_cast<FakeBuffer*>(buffers[0]);
    }

    void cs_set_shader(ComputeShader* shader) override {
        shader_ = shader ? dynamic_cast<FakeShader*>(shader)->entry : std::string{};
    }

    void dispatch(uint32_t x, uint32_t y, uint32_t z) override {
        FakeDispatch d{shader_, x, y, z, constants_ ? constants_->bytes : std::vector<uint8_t>{},
                       static_cast<size_t>(std::count(std::begin(uavs_), std::end(uavs_), true))};
        s_.log->dispatches.push_back(std::move(d));
    }

    WinResult<MappedSubresource> map(Texture2D& texture) override {
        auto& t = dynamic_cast<FakeTexture&>(texture);
        // maps rises even when the planned failure returns, so after a failed Map, maps exceeds
        // unmaps.
        ++s_.log->maps;
        if (auto failure = s_.planned("Map")) return fail(failure->code, failure->description);
        // The mapped flag makes copy_subresource_region refuse to write this texture until unmap.
        t.mapped = true;
        return MappedSubresource{t.bytes.data(), t.pitch(), static_cast<uint32_t>(t.bytes.size()), t.bytes.size()};
    }

    void unmap(Texture2D& texture) override {
        auto& t = dynamic_cast<FakeTexture&>(texture);
        ++s_.log->unmaps;
        t.mapped = false;
    }

private:
    Shared s_;
    std::string shader_;
    FakeBuffer* constants_ = nullptr;
    bool uavs_[8] = {};
};

class FakeDevice final : public Device {
public:
    explicit FakeDevice(Shared shared) : s_(std::move(shared)) {}

    WinResult<std::shared_ptr<Texture2D>> create_texture2d(const Texture2DDesc& desc) override {
        if (auto failure = s_.planned("CreateTexture2D")) return planned_result<Texture2D>(failure);
        return std::make_shared<FakeTexture>(s_.log, desc);
    }
    WinResult<std::shared_ptr<ShaderResourceView>> create_shader_resource_view(Texture2D&) override {
        if (auto failure = s_.planned("CreateShaderResourceView")) return planned_result<ShaderResourceView>(failure);
        return std::make_shared<FakeSrv>(s_.log);
    }
    WinResult<std::shared_ptr<UnorderedAccessView>> create_unordered_access_view(Texture2D&) override {
        if (auto failure = s_.planned("CreateUnorderedAccessView")) {
            return planned_result<UnorderedAccessView>(failure);
        }
        return std::make_shared<FakeUav>(s_.log);
    }
    WinResult<std::shared_ptr<Buffer>> create_buffer(const BufferDesc& desc) override {
        if (auto failure = s_.planned("CreateBuffer")) return planned_result<Buffer>(failure);
        return std::make_shared<FakeBuffer>(s_.log, desc.byte_width);
    }
    WinResult<std::shared_ptr<ComputeShader>> create_compute_shader(const Blob& code) override {
        if (auto failure = s_.planned("CreateComputeShader")) return planned_result<ComputeShader>(failure);
        return std::make_shared<FakeShader>(s_.log, dynamic_cast<const FakeBlob&>(code).entry);
    }
    CompileOutput compile(std::string_view, std::string_view, std::string_view entry_point, std::string_view,
                          uint32_t) override {
        s_.log->compiled_entries.emplace_back(entry_point);
        CompileOutput out;
        if (auto failure = s_.planned("D3DCompile")) {
            out.result = failure->code;
            out.description = failure->description;
            out.messages = s_.script->compile_messages;
            return out;
        }
        out.code = std::make_shared<FakeBlob>(s_.log, std::string(entry_point));
        return out;
    }

private:
    Shared s_;
};

}  // namespace

FakeApi::FakeApi(FakeScript script)
    : script_(std::make_shared<FakeScript>(std::move(script))),
      log_(std::make_shared<FakeLog>()),
      lost_(std::make_shared<bool>(false)) {}

WinResult<DeviceAndContext> FakeApi::create_device() {
    // A scripted creation failure makes no device. Otherwise the shared lost flag is cleared,
    // which also revives devices made earlier, since they read the same flag.
    if (script_->create_device_failure) return std::unexpected(*script_->create_device_failure);
    *lost_ = false;
    Shared shared{script_, log_, lost_};
    return DeviceAndContext{std::make_shared<FakeDevice>(shared), std::make_shared<FakeContext>(shared)};
}

void FakeApi::clear_log() {
    // live_objects is kept because objects still alive decrement it when destroyed; zeroing it
    // would make the unsigned count wrap as they die.
    const uint32_t live = log_->live_objects;
    *log_ = FakeLog{};
    log_->live_objects = live;
}

void FakeApi::lose_devices() { *lost_ = true; }

}  // namespace platform::d3d11
