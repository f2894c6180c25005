// The Direct3D 11 layer over EGL and OpenGL (the software renderer allowed).
#include <gtest/gtest.h>

#include <vector>

#include "platform/d3d11/gl.h"

namespace platform::d3d11 {
namespace {

// Each test gets a fresh device and immediate context with the software renderer allowed, so the
// tests also run where no GPU is present; a failed creation stops the test and prints the layer's
// description.
class GlDevice : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = gl_api({.allow_software_renderer = true})->create_device();
        ASSERT_TRUE(made) << made.error().description;
        device = made->device;
        context = made->context;
    }

    // A default-usage texture with the given bind flags; a failed or null result is reported and
    // null is returned.
    std::shared_ptr<Texture2D> texture(uint32_t w, uint32_t h, uint32_t fmt, uint32_t bind_flags) {
        Texture2DDesc desc;
        desc.width = w;
        desc.height = h;
        desc.format = fmt;
        desc.bind_flags = bind_flags;
        auto t = device->create_texture2d(desc);
        EXPECT_TRUE(t && *t);
        return t ? *t : nullptr;
    }
    // A staging texture the CPU may map for reading; copying into it is how the tests read GPU
    // results back.
    std::shared_ptr<Texture2D> staging(uint32_t w, uint32_t h, uint32_t fmt) {
        Texture2DDesc desc;
        desc.width = w;
        desc.height = h;
        desc.format = fmt;
        desc.usage = usage::STAGING;
        desc.cpu_access_flags = CPU_ACCESS_READ;
        auto t = device->create_texture2d(desc);
        EXPECT_TRUE(t && *t);
        return t ? *t : nullptr;
    }

    std::shared_ptr<Device> device;
    std::shared_ptr<DeviceContext> context;
};

// Each sample gets its own position as a value; the rest of the source is
// only there to compile.
constexpr std::string_view kWriter = R"(#version 430 core
layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = 0, r8ui) uniform writeonly uimage2D Out;
layout(std140, binding = 0) uniform Params { uint base; };
void fill() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    imageStore(Out, p, uvec4(base + uint(p.x + 4 * p.y)));
}
)";

// The writer stores base + x + 4·y at each pixel, so on the 4×4 texture with base 100 pixel (0,0)
// holds 100 and pixel (3,3) holds 100 + 3 + 12 = 115.
TEST_F(GlDevice, DispatchWritesWhatTheStagingCopyReadsBackAndKeepsTheRest) {
    auto out = texture(4, 4, format::R8_UNORM, bind::UNORDERED_ACCESS);
    auto back = staging(4, 4, format::R8_UNORM);
    auto uav = device->create_unordered_access_view(*out);
    ASSERT_TRUE(uav && *uav);
    BufferDesc params;
    // Sixteen bytes hold the std140 block with its one uint; a 20-byte constant buffer is refused
    // in a later test.
    params.byte_width = 16;
    params.bind_flags = bind::CONSTANT_BUFFER;
    auto buffer = device->create_buffer(params);
    ASSERT_TRUE(buffer && *buffer);
    auto code = device->compile(kWriter, "writer.glsl", "fill", "cs_5_0", D3DCOMPILE_OPTIMIZATION_LEVEL3);
    ASSERT_EQ(code.result, hresult::kOk) << code.messages;
    auto shader = device->create_compute_shader(*code.code);
    ASSERT_TRUE(shader && *shader);

    // The first byte of the constant buffer carries base and the other fifteen are zero. One 16×16
    // group covers the whole 4×4 texture. Unbinding the view afterwards leaves no view bound when
    // the texture is next copied.
    auto run = [&](uint32_t base) {
        const uint8_t bytes[16] = {static_cast<uint8_t>(base)};
        context->update_subresource(**buffer, bytes);
        UnorderedAccessView* views[] = {uav->get()};
        context->cs_set_unordered_access_views(0, views);
        Buffer* buffers[] = {buffer->get()};
        context->cs_set_constant_buffers(0, buffers);
        context->cs_set_shader(shader->get());
        context->dispatch(1, 1, 1);
        UnorderedAccessView* none[] = {nullptr};
        context->cs_set_unordered_access_views(0, none);
    };
    run(100);
    context->copy_subresource_region(*back, 0, 0, *out, Box{0, 0, 0, 4, 4, 1});
    auto mapped = context->map(*back);
    ASSERT_TRUE(mapped);
    // A row pitch of 4 is the width times one byte, so the staging rows are tightly packed.
    EXPECT_EQ(mapped->row_pitch, 4u);
    EXPECT_EQ(mapped->data[0], 100);
    EXPECT_EQ(mapped->data[15], 115);
    EXPECT_EQ(context->map(*back).error().code, hresult::kInvalidArg);  // mapped already
    context->unmap(*back);

    run(200);
    // Only pixel (2,1) is copied, now 200 + 2 + 4 = 206, to the same place. Every other pixel must
    // keep what the first copy wrote, such as (1,1) = 100 + 1 + 4 = 105.
    context->copy_subresource_region(*back, 2, 1, *out, Box{2, 1, 0, 3, 2, 1});
    mapped = context->map(*back);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->data[1 * 4 + 2], 206);  // copied
    EXPECT_EQ(mapped->data[1 * 4 + 1], 105);  // kept from the first copy
    EXPECT_EQ(mapped->data[3 * 4 + 3], 115);
    context->unmap(*back);
}

TEST_F(GlDevice, UploadedBgraPixelsReadBackUnchanged) {
    auto source = texture(8, 2, format::B8G8R8A8_UNORM, bind::SHADER_RESOURCE);
    auto back = staging(8, 2, format::B8G8R8A8_UNORM);
    std::vector<uint8_t> pixels(40 * 2);  // rows of 40 bytes: 8 padding
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
    // The box covers pixels 1 to 4 of both rows. Starting the data 4 bytes into the vector puts
    // each source row's first byte at offset 4, where pixel 1 sits. The 40-byte pitch steps over
    // the 8 padding bytes.
    context->update_subresource(*source, Box{1, 0, 0, 5, 2, 1}, std::span(pixels).subspan(4), 40);
    context->copy_subresource_region(*back, 1, 0, *source, Box{1, 0, 0, 5, 2, 1});
    auto mapped = context->map(*back);
    ASSERT_TRUE(mapped);
    // Staging rows are 8 × 4 = 32 bytes, without the upload's padding. Each row's 16 copied bytes
    // start at byte 4 and must equal the upload byte for byte, so no channel reordering happens
    // between a BGRA upload and its readback.
    EXPECT_EQ(mapped->row_pitch, 32u);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t b = 0; b < 16; ++b) EXPECT_EQ(mapped->data[y * 32 + 4 + b], pixels[y * 40 + 4 + b]) << y << " " << b;
    context->unmap(*back);
}

TEST_F(GlDevice, RefusesWhatItCannotMake) {
    Texture2DDesc desc;
    desc.width = 4;
    desc.height = 4;
    desc.format = 10;  // a float format
    EXPECT_EQ(device->create_texture2d(desc).error().code, hresult::kInvalidArg);
    desc.format = format::R8_UNORM;
    // Only a single mip level is accepted, and after that a zero width is refused.
    desc.mip_levels = 2;
    EXPECT_EQ(device->create_texture2d(desc).error().code, hresult::kInvalidArg);
    desc.mip_levels = 1;
    desc.width = 0;
    EXPECT_EQ(device->create_texture2d(desc).error().code, hresult::kInvalidArg);

    // A texture bound only for unordered access can't get a shader-resource view, and a
    // default-usage texture can't be mapped.
    auto plain = texture(4, 4, format::R8_UNORM, bind::UNORDERED_ACCESS);
    EXPECT_EQ(device->create_shader_resource_view(*plain).error().code, hresult::kInvalidArg);
    EXPECT_EQ(context->map(*plain).error().code, hresult::kInvalidArg);

    BufferDesc odd;
    // A constant buffer of 20 bytes is refused, where the 16 bytes in the first test were
    // accepted.
    odd.byte_width = 20;
    odd.bind_flags = bind::CONSTANT_BUFFER;
    EXPECT_EQ(device->create_buffer(odd).error().code, hresult::kInvalidArg);

    // A non-compute profile, or an entry that isn't a bare name, is refused as an argument. A
    // well-formed entry that the source lacks fails compiling with kFail, no code and the
    // compiler's messages.
    EXPECT_EQ(device->compile(kWriter, "writer.glsl", "fill", "ps_5_0", 0).result, hresult::kInvalidArg);
    EXPECT_EQ(device->compile(kWriter, "writer.glsl", "fill(); }", "cs_5_0", 0).result, hresult::kInvalidArg);
    const auto missing = device->compile(kWriter, "writer.glsl", "absent", "cs_5_0", 0);
    EXPECT_EQ(missing.result, hresult::kFail);
    EXPECT_FALSE(missing.code);
    EXPECT_FALSE(missing.messages.empty());
}

// Mapping on the second device's context makes that GL context current. The copy and map on the
// first context must still work afterwards, which holds only if each call makes its own context
// current again.
TEST_F(GlDevice, TwoDevicesLiveSideBySide) {
    auto other = gl_api({.allow_software_renderer = true})->create_device();
    ASSERT_TRUE(other);
    auto a = texture(4, 4, format::R8_UNORM, bind::UNORDERED_ACCESS);
    Texture2DDesc desc;
    desc.width = 4;
    desc.height = 4;
    desc.format = format::R8_UNORM;
    desc.usage = usage::STAGING;
    desc.cpu_access_flags = CPU_ACCESS_READ;
    auto b = other->device->create_texture2d(desc);
    ASSERT_TRUE(b && *b);
    auto mapped = other->context->map(**b);
    ASSERT_TRUE(mapped);
    other->context->unmap(**b);
    auto back = staging(4, 4, format::R8_UNORM);
    context->copy_subresource_region(*back, 0, 0, *a, Box{0, 0, 0, 4, 4, 1});
    EXPECT_TRUE(context->map(*back));
    context->unmap(*back);
}

}  // namespace
}  // namespace platform::d3d11
