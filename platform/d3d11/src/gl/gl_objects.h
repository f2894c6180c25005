#pragma once
// The GL objects behind the Direct3D 11 interface. Every object keeps the
// context it was made in alive and makes it current before touching GL.
#define GL_GLEXT_PROTOTYPES
#include <EGL/egl.h>
#include <GL/glcorearb.h>

#include <memory>
#include <string>

#include "gl/egl_display.h"
#include "platform/d3d11/d3d11.h"

namespace platform::d3d11::gl {

class Context {
public:
    Context(DisplayPtr display, EGLContext context) : display_(std::move(display)), context_(context) {}
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void make_current() const;

private:
    DisplayPtr display_;  // let go after the context is destroyed
    EGLContext context_;
};

using ContextPtr = std::shared_ptr<const Context>;

// A default-usage texture is a GL texture; a staging texture is a pixel-pack
// buffer of the whole picture, so copies into it keep what they don't cover.
class Texture final : public Texture2D, public std::enable_shared_from_this<Texture> {
public:
    Texture(ContextPtr context, const Texture2DDesc& desc);
    ~Texture() override;

    Texture2DDesc get_desc() const override { return desc_; }

    bool is_staging() const { return desc_.usage == usage::STAGING; }
    uint32_t bytes_per_pixel() const { return desc_.format == format::R8_UNORM ? 1 : 4; }
    size_t byte_size() const { return size_t{desc_.width} * desc_.height * bytes_per_pixel(); }
    GLenum internal_format() const { return desc_.format == format::R8_UNORM ? GL_R8UI : GL_RGBA8; }
    GLenum pixel_format() const { return desc_.format == format::R8_UNORM ? GL_RED_INTEGER : GL_BGRA; }

    GLuint name() const { return name_; }
    // A framebuffer with the texture attached, for reading it back.
    GLuint read_framebuffer();

    bool mapped = false;

private:
    ContextPtr context_;
    Texture2DDesc desc_;
    GLuint name_ = 0;  // texture, or buffer for staging
    GLuint framebuffer_ = 0;
};

class ConstantBuffer final : public Buffer, public std::enable_shared_from_this<ConstantBuffer> {
public:
    ConstantBuffer(ContextPtr context, uint32_t size);
    ~ConstantBuffer() override;
    GLuint name() const { return name_; }
    uint32_t size() const { return size_; }

private:
    ContextPtr context_;
    GLuint name_ = 0;
    uint32_t size_;
};

class ResourceView final : public ShaderResourceView {
public:
    explicit ResourceView(std::shared_ptr<Texture> texture) : texture(std::move(texture)) {}
    std::shared_ptr<Texture> texture;
};

class AccessView final : public UnorderedAccessView {
public:
    explicit AccessView(std::shared_ptr<Texture> texture) : texture(std::move(texture)) {}
    std::shared_ptr<Texture> texture;
};

// A linked compute program: the compiled code and the shader made from it.
class Program final : public Blob, public std::enable_shared_from_this<Program> {
public:
    Program(ContextPtr context, GLuint name) : context_(std::move(context)), name_(name) {}
    ~Program() override;
    GLuint name() const { return name_; }
    const Context* context() const { return context_.get(); }

private:
    ContextPtr context_;
    GLuint name_;
};

class Shader final : public ComputeShader {
public:
    explicit Shader(std::shared_ptr<const Program> program) : program(std::move(program)) {}
    std::shared_ptr<const Program> program;
};

// The GL error flags, cleared; GL_NO_ERROR when none was set.
GLenum take_gl_error();
std::string gl_error_text(GLenum error);

}  // namespace platform::d3d11::gl
