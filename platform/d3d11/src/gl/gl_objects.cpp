/*
 * Wraps an EGL context and the GL textures, buffers and programs behind the Direct3D 11 objects.
 * Each constructor and destructor first makes its owning context current, because GL resolves
 * names in whichever context is current and another device's may be. A staging texture is a
 * pixel-pack buffer for the whole picture; any other texture is one level of immutable storage,
 * read through a framebuffer made on first use.
 */
#include "gl/gl_objects.h"

#include <fmt/format.h>

#include <vector>

namespace platform::d3d11::gl {

Context::~Context() {
    // EGL destroys a context that is still current only once it is released, so it is released
    // first to let it go now.
    if (eglGetCurrentContext() == context_) {
        eglMakeCurrent(display_->handle(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display_->handle(), context_);
}

void Context::make_current() const {
    // Skips the EGL call when this context is already current; no surface is bound, since all
    // output goes to textures.
    if (eglGetCurrentContext() != context_) {
        eglMakeCurrent(display_->handle(), EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
    }
}

Texture::Texture(ContextPtr context, const Texture2DDesc& desc) : context_(std::move(context)), desc_(desc) {
    context_->make_current();
    if (is_staging()) {
        glGenBuffers(1, &name_);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, name_);
        // Null data leaves the contents undefined until a copy fills them.
        glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(byte_size()), nullptr, GL_STREAM_READ);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    } else {
        glGenTextures(1, &name_);
        glBindTexture(GL_TEXTURE_2D, name_);
        glTexStorage2D(GL_TEXTURE_2D, 1, internal_format(), static_cast<GLsizei>(desc.width),
                       static_cast<GLsizei>(desc.height));
        // The default minifying filter uses mipmaps, which one level of storage lacks, and the
        // integer GL_R8UI format samples only with nearest filtering.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

Texture::~Texture() {
    context_->make_current();
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    if (is_staging()) {
        if (mapped) {
            glBindBuffer(GL_PIXEL_PACK_BUFFER, name_);
            glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        }
        glDeleteBuffers(1, &name_);
    } else {
        glDeleteTextures(1, &name_);
    }
}

// Made and set up on the first call; both paths return with it bound to GL_READ_FRAMEBUFFER.
GLuint Texture::read_framebuffer() {
    if (!framebuffer_) {
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name_, 0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        return framebuffer_;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    return framebuffer_;
}

ConstantBuffer::ConstantBuffer(ContextPtr context, uint32_t size) : context_(std::move(context)), size_(size) {
    context_->make_current();
    // Zeros give defined values to a shader run before the first update.
    const std::vector<uint8_t> zeros(size);
    glGenBuffers(1, &name_);
    glBindBuffer(GL_UNIFORM_BUFFER, name_);
    glBufferData(GL_UNIFORM_BUFFER, size, zeros.data(), GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

ConstantBuffer::~ConstantBuffer() {
    context_->make_current();
    glDeleteBuffers(1, &name_);
}

Program::~Program() {
    context_->make_current();
    glDeleteProgram(name_);
}

// Drains every set flag so that the next check starts clear. With GL_INVALID_ENUM and then
// GL_OUT_OF_MEMORY set, it returns GL_INVALID_ENUM and clears both.
GLenum take_gl_error() {
    GLenum first = GL_NO_ERROR;
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        if (first == GL_NO_ERROR) first = e;
    }
    return first;
}

std::string gl_error_text(GLenum error) {
    switch (error) {
        case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
        case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
        case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
        case GL_CONTEXT_LOST: return "GL_CONTEXT_LOST";
        default: return fmt::format("GL error 0x{:04X}", error);
    }
}

}  // namespace platform::d3d11::gl
