#pragma once
// The Direct3D 11 calls the GPU conversion makes, as one small interface:
// a device makes textures, views, constant buffers and compute shaders and
// compiles shader source; its immediate context uploads, copies, binds,
// dispatches and maps for reading. Implemented over headless EGL and desktop
// OpenGL 4.3 compute shaders (gl.h) and by a scripted fake (fake.h). A device
// and everything made from it belong to the thread that made the device.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/hresult.h"

namespace platform::d3d11 {

namespace format {
inline constexpr uint32_t R8_UNORM = 61;
inline constexpr uint32_t B8G8R8A8_UNORM = 87;
}  // namespace format

namespace usage {
inline constexpr uint32_t DEFAULT = 0;
inline constexpr uint32_t STAGING = 3;
}  // namespace usage

namespace bind {
inline constexpr uint32_t CONSTANT_BUFFER = 0x4;
inline constexpr uint32_t SHADER_RESOURCE = 0x8;
inline constexpr uint32_t UNORDERED_ACCESS = 0x80;
}  // namespace bind

inline constexpr uint32_t CPU_ACCESS_READ = 0x20000;

struct Texture2DDesc {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mip_levels = 1;
    uint32_t array_size = 1;
    uint32_t format = 0;
    uint32_t sample_count = 1;
    uint32_t sample_quality = 0;
    uint32_t usage = usage::DEFAULT;
    uint32_t bind_flags = 0;
    uint32_t cpu_access_flags = 0;
    uint32_t misc_flags = 0;
};

struct BufferDesc {
    uint32_t byte_width = 0;
    uint32_t usage = usage::DEFAULT;
    uint32_t bind_flags = 0;
    uint32_t cpu_access_flags = 0;
    uint32_t misc_flags = 0;
};

struct Box {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t front = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t back = 1;

    friend bool operator==(const Box&, const Box&) = default;
};

// A mapped staging texture: row_pitch bytes per row, `size` bytes in all.
struct MappedSubresource {
    const uint8_t* data = nullptr;
    uint32_t row_pitch = 0;
    uint32_t depth_pitch = 0;
    size_t size = 0;
};

class Texture2D {
public:
    virtual ~Texture2D() = default;
    virtual Texture2DDesc get_desc() const = 0;
};

class Buffer {
public:
    virtual ~Buffer() = default;
};

class ShaderResourceView {
public:
    virtual ~ShaderResourceView() = default;
};

class UnorderedAccessView {
public:
    virtual ~UnorderedAccessView() = default;
};

class ComputeShader {
public:
    virtual ~ComputeShader() = default;
};

// Compiled shader code.
class Blob {
public:
    virtual ~Blob() = default;
};

// What a compile gives: a code (failed or not), the code when there is one,
// and the compiler's messages as text (empty when it had none).
struct CompileOutput {
    HResult result = hresult::kOk;
    std::string description;  // what the failure left, if anything
    std::shared_ptr<Blob> code;
    std::string messages;
};

inline constexpr uint32_t D3DCOMPILE_OPTIMIZATION_LEVEL3 = 1u << 15;

class DeviceContext {
public:
    virtual ~DeviceContext() = default;
    // Writes the whole constant buffer.
    virtual void update_subresource(Buffer& buffer, std::span<const uint8_t> bytes) = 0;
    // Writes the box of a texture from memory: rows `row_pitch` bytes apart,
    // starting at the box's first pixel. The desktop image lives in system
    // memory here, so this is how it reaches the device.
    virtual void update_subresource(Texture2D& texture, const Box& box, std::span<const uint8_t> bytes,
                                    uint32_t row_pitch) = 0;
    // Copies the box of `src` into `dst` at (dst_x, dst_y), subresource 0.
    // Like the real call it reports nothing; a failure shows at the next map.
    virtual void copy_subresource_region(Texture2D& dst, uint32_t dst_x, uint32_t dst_y, Texture2D& src,
                                         const Box& box) = 0;
    // Null entries unbind their slot.
    virtual void cs_set_shader_resources(uint32_t start_slot, std::span<ShaderResourceView* const> views) = 0;
    virtual void cs_set_unordered_access_views(uint32_t start_slot, std::span<UnorderedAccessView* const> views) = 0;
    virtual void cs_set_constant_buffers(uint32_t start_slot, std::span<Buffer* const> buffers) = 0;
    virtual void cs_set_shader(ComputeShader* shader) = 0;
    virtual void dispatch(uint32_t groups_x, uint32_t groups_y, uint32_t groups_z) = 0;
    // Subresource 0 of a staging texture, read access, no flags; waits for
    // the work that writes it.
    virtual WinResult<MappedSubresource> map(Texture2D& texture) = 0;
    virtual void unmap(Texture2D& texture) = 0;
};

class Device {
public:
    virtual ~Device() = default;
    // Each returns a null object with success for "no object".
    virtual WinResult<std::shared_ptr<Texture2D>> create_texture2d(const Texture2DDesc& desc) = 0;
    virtual WinResult<std::shared_ptr<ShaderResourceView>> create_shader_resource_view(Texture2D& texture) = 0;
    virtual WinResult<std::shared_ptr<UnorderedAccessView>> create_unordered_access_view(Texture2D& texture) = 0;
    virtual WinResult<std::shared_ptr<Buffer>> create_buffer(const BufferDesc& desc) = 0;
    virtual WinResult<std::shared_ptr<ComputeShader>> create_compute_shader(const Blob& code) = 0;
    // The shader compiler: the source text, its name for messages, the
    // entry point, the target ("cs_5_0") and compile flags.
    virtual CompileOutput compile(std::string_view source, std::string_view source_name, std::string_view entry_point,
                                  std::string_view target, uint32_t flags) = 0;
};

struct DeviceAndContext {
    std::shared_ptr<Device> device;
    std::shared_ptr<DeviceContext> context;
};

// Where devices come from.
class Api {
public:
    virtual ~Api() = default;
    virtual WinResult<DeviceAndContext> create_device() = 0;
};

}  // namespace platform::d3d11
