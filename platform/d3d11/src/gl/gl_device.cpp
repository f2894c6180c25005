// The Direct3D 11 device and immediate context over one EGL context.
#define EGL_EGLEXT_PROTOTYPES
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "base/invariant.h"
#include "gl/gl_objects.h"
#include "platform/d3d11/gl.h"

namespace platform::d3d11 {

// Lower-cases the name and searches for any of four words anywhere in it. So "LLVMPIPE" becomes
// "llvmpipe" and matches, and any name containing "Software" in any case matches as well.
bool is_software_renderer(std::string_view renderer) {
    std::string lower(renderer);
    // The lambda takes unsigned char so that bytes above 127 reach std::tolower as non-negative
    // values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::string_view word : {"llvmpipe", "softpipe", "swrast", "software"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

namespace gl {
namespace {

// The number of slots for each kind of binding (shader resources, unordered-access views, constant
// buffers). dispatch rebinds every one of them each time.
constexpr size_t kSlots = 8;

// Casts an interface object down to this GL layer's own type. An object from another Device
// implementation is reported through base::broken_invariant rather than returned as an error.
template <typename T>
T& own(auto& object, std::string_view what) {
    auto* typed = dynamic_cast<T*>(&object);
    if (!typed) base::broken_invariant(fmt::format("{} comes from this GL device", what));
    return *typed;
}

// Accepts a non-empty name made of letters, digits and underscores that does not start with a
// digit, because compile pastes it into the generated main() as a call. For example, "main_cs"
// passes, while "2x" and "a-b" fail.
bool valid_entry_name(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// Reads a shader's or a program's info log. A reported length of 0 or 1 means there is no text
// beyond the terminator. Otherwise the string is cut to what GL wrote, and trailing newlines,
// spaces and nulls are dropped.
std::string shader_log(GLuint shader, bool program) {
    GLint length = 0;
    if (program) {
        glGetProgramiv(shader, GL_INFO_LOG_LENGTH, &length);
    } else {
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    }
    if (length <= 1) return {};
    std::string log(static_cast<size_t>(length), '\0');
    GLsizei written = 0;
    if (program) {
        glGetProgramInfoLog(shader, length, &written, log.data());
    } else {
        glGetShaderInfoLog(shader, length, &written, log.data());
    }
    log.resize(static_cast<size_t>(written));
    while (!log.empty() && (log.back() == '\n' || log.back() == ' ' || log.back() == '\0')) log.pop_back();
    return log;
}

// GL names the source "0"; put the source's own name in the messages.
std::string name_messages(std::string log, std::string_view source_name) {
    // Swaps the leading 0 of each line that starts with "0:" for the source name. With name
    // "blur.hlsl", "0:12(3): error" becomes "blur.hlsl:12(3): error". Other lines pass unchanged,
    // and newlines are kept between lines but not added after the last.
    std::string out;
    size_t line_start = 0;
    while (line_start < log.size()) {
        size_t end = log.find('\n', line_start);
        if (end == std::string::npos) end = log.size();
        std::string_view line(log.data() + line_start, end - line_start);
        if (line.starts_with("0:")) {
            out += source_name;
            out += line.substr(1);
        } else {
            out += line;
        }
        if (end < log.size()) out += '\n';
        line_start = end + 1;
    }
    return out;
}

// The immediate context. The cs_set_* calls only record objects in the slot arrays, which keeps
// them alive; dispatch applies every slot to GL in one pass. It shares its Context with the
// GlDevice made alongside it, and makes that context current before any GL call.
class GlDeviceContext final : public DeviceContext {
public:
    explicit GlDeviceContext(ContextPtr context) : context_(std::move(context)) {}

    void update_subresource(Buffer& buffer, std::span<const uint8_t> bytes) override {
        auto& b = own<ConstantBuffer>(buffer, "constant buffer");
        context_->make_current();
        glBindBuffer(GL_UNIFORM_BUFFER, b.name());
        // Writes at most the buffer's size: longer input is cut, and shorter input leaves the rest
        // of the buffer as it was.
        glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(std::min<size_t>(bytes.size(), b.size())),
                        bytes.data());
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
    }

    void update_subresource(Texture2D& texture, const Box& box, std::span<const uint8_t> bytes,
                            uint32_t row_pitch) override {
        auto& t = own<Texture>(texture, "texture");
        const auto desc = t.get_desc();
        base::ensure(!t.is_staging(), "uploads go to default-usage textures");
        // Boxes are half-open: right and bottom are one past the last pixel. An empty box fails
        // the check rather than being ignored.
        base::ensure(box.left < box.right && box.top < box.bottom && box.right <= desc.width &&
                         box.bottom <= desc.height,
                     "upload box lies inside the texture");
        const uint32_t bpp = t.bytes_per_pixel();
        // Sizes are worked out in 64 bits so that a wide box times bytes per pixel cannot wrap.
        const uint64_t row_bytes = uint64_t{box.right - box.left} * bpp;
        base::ensure(row_pitch % bpp == 0 && row_pitch >= row_bytes, "upload rows are whole pixels apart");
        // The last row needs only row_bytes, not a full pitch. A 4x3 box at 4 bytes per pixel with
        // a pitch of 20 needs 20*2+16 = 56 bytes.
        base::ensure(uint64_t{row_pitch} * (box.bottom - box.top - 1) + row_bytes <= bytes.size(),
                     "upload source holds the whole box");
        context_->make_current();
        glBindTexture(GL_TEXTURE_2D, t.name());
        // Alignment 1 plus a row length counted in pixels makes GL step rows by exactly row_pitch
        // bytes; a pitch of 20 at 4 bytes per pixel gives a row length of 5.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(row_pitch / bpp));
        glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(box.left), static_cast<GLint>(box.top),
                        static_cast<GLsizei>(box.right - box.left), static_cast<GLsizei>(box.bottom - box.top),
                        t.pixel_format(), GL_UNSIGNED_BYTE, bytes.data());
        // Row length goes back to 0, GL's default of tightly packed rows, so later unpacks are not
        // affected.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    void copy_subresource_region(Texture2D& dst, uint32_t dst_x, uint32_t dst_y, Texture2D& src,
                                 const Box& box) override {
        auto& to = own<Texture>(dst, "texture");
        auto& from = own<Texture>(src, "texture");
        const auto src_desc = from.get_desc();
        const auto dst_desc = to.get_desc();
        // An empty box copies nothing and returns before any of the bounds checks run.
        if (box.left >= box.right || box.top >= box.bottom) return;
        const uint32_t w = box.right - box.left;
        const uint32_t h = box.bottom - box.top;
        base::ensure(box.right <= src_desc.width && box.bottom <= src_desc.height,
                     "copy box lies inside the source");
        base::ensure(uint64_t{dst_x} + w <= dst_desc.width && uint64_t{dst_y} + h <= dst_desc.height,
                     "copy lands inside the destination");
        base::ensure(src_desc.format == dst_desc.format, "copies keep the format");
        base::ensure(!from.is_staging(), "copies read default-usage textures");
        context_->make_current();
        // Makes pending compute writes visible before the copy reads the source.
        barrier_before_read();
        // Staging textures here are pixel-pack buffers, the same ones map reads with
        // glMapBufferRange. So a copy into one reads the source through from.read_framebuffer()
        // into the buffer, while other destinations use glCopyImageSubData.
        if (to.is_staging()) {
            base::ensure(!to.mapped, "a mapped staging texture is not written");
            from.read_framebuffer();
            glBindBuffer(GL_PIXEL_PACK_BUFFER, to.name());
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            // The pack row length is the destination's width, so rows land width*bpp bytes apart,
            // which is the same pitch map reports.
            glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(dst_desc.width));
            // With a pack buffer bound, glReadPixels takes a byte offset into it. Destination
            // (3,2) in a 100-wide texture at 4 bytes per pixel starts at (2*100+3)*4 = 812.
            const size_t offset = (size_t{dst_y} * dst_desc.width + dst_x) * to.bytes_per_pixel();
            glReadPixels(static_cast<GLint>(box.left), static_cast<GLint>(box.top), static_cast<GLsizei>(w),
                         static_cast<GLsizei>(h), from.pixel_format(), GL_UNSIGNED_BYTE,
                         reinterpret_cast<void*>(offset));
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        } else {
            glCopyImageSubData(from.name(), GL_TEXTURE_2D, 0, static_cast<GLint>(box.left),
                               static_cast<GLint>(box.top), 0, to.name(), GL_TEXTURE_2D, 0,
                               static_cast<GLint>(dst_x), static_cast<GLint>(dst_y), 0, static_cast<GLsizei>(w),
                               static_cast<GLsizei>(h), 1);
        }
    }

    void cs_set_shader_resources(uint32_t start_slot, std::span<ShaderResourceView* const> views) override {
        for (size_t i = 0; i < views.size(); ++i) {
            // Slots are checked one at a time, so entries before an out-of-range slot have already
            // been stored when the check trips.
            base::ensure(start_slot + i < kSlots, "shader-resource slot exists");
            // The slot keeps the view's texture rather than the view, so the texture stays alive
            // while bound even after the view is dropped. A null entry clears the slot.
            resources_[start_slot + i] = views[i] ? own<ResourceView>(*views[i], "view").texture : nullptr;
        }
    }

    void cs_set_unordered_access_views(uint32_t start_slot, std::span<UnorderedAccessView* const> views) override {
        for (size_t i = 0; i < views.size(); ++i) {
            base::ensure(start_slot + i < kSlots, "unordered-access slot exists");
            accesses_[start_slot + i] = views[i] ? own<AccessView>(*views[i], "view").texture : nullptr;
        }
    }

    void cs_set_constant_buffers(uint32_t start_slot, std::span<Buffer* const> buffers) override {
        for (size_t i = 0; i < buffers.size(); ++i) {
            base::ensure(start_slot + i < kSlots, "constant-buffer slot exists");
            constants_[start_slot + i] =
                buffers[i] ? own<ConstantBuffer>(*buffers[i], "buffer").shared_from_this() : nullptr;
        }
    }

    void cs_set_shader(ComputeShader* shader) override {
        // Holds the compiled program rather than the Shader wrapper, so the program stays bound
        // even if the wrapper is released.
        shader_ = shader ? own<Shader>(*shader, "shader").program : nullptr;
    }

    void dispatch(uint32_t groups_x, uint32_t groups_y, uint32_t groups_z) override {
        // With no shader or with any zero group count, nothing is dispatched and writes_pending_
        // keeps its value.
        if (!shader_ || groups_x == 0 || groups_y == 0 || groups_z == 0) return;
        context_->make_current();
        glUseProgram(shader_->name());
        // Every slot is rebound on each dispatch, so a slot cleared since the last dispatch is
        // unbound in GL too. Slot i feeds texture unit i, image unit i and uniform binding i.
        for (size_t i = 0; i < kSlots; ++i) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
            glBindTexture(GL_TEXTURE_2D, resources_[i] ? resources_[i]->name() : 0);
            if (accesses_[i]) {
                glBindImageTexture(static_cast<GLuint>(i), accesses_[i]->name(), 0, GL_FALSE, 0, GL_WRITE_ONLY,
                                   accesses_[i]->internal_format());
            } else {
                // An empty image unit gets texture 0; GL_R8UI only fills the format argument.
                glBindImageTexture(static_cast<GLuint>(i), 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R8UI);
            }
            glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(i), constants_[i] ? constants_[i]->name() : 0);
        }
        glDispatchCompute(groups_x, groups_y, groups_z);
        // Restores unit 0 and unbinds the program. Bindings made here stay in GL until the next
        // dispatch replaces them.
        glActiveTexture(GL_TEXTURE0);
        glUseProgram(0);
        // Image stores are now unsynchronised, so the next copy or map issues the memory barrier
        // first.
        writes_pending_ = true;
    }

    WinResult<MappedSubresource> map(Texture2D& texture) override {
        auto& t = own<Texture>(texture, "texture");
        // Only staging textures with CPU read access can be mapped; anything else fails with
        // kInvalidArg instead of tripping an invariant.
        if (!t.is_staging() || !(t.get_desc().cpu_access_flags & CPU_ACCESS_READ)) {
            return fail(hresult::kInvalidArg, "only staging textures with CPU read access map");
        }
        if (t.mapped) return fail(hresult::kInvalidArg, "the texture is mapped already");
        context_->make_current();
        // Clears any earlier error, so the error read after a failed map belongs to this map.
        take_gl_error();
        barrier_before_read();
        glBindBuffer(GL_PIXEL_PACK_BUFFER, t.name());
        const void* data =
            glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(t.byte_size()), GL_MAP_READ_BIT);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        if (!data) {
            // A reset context is reported as device removal before any other error is read. Reset
            // status is only reported when the robust context attributes in create_device were
            // accepted.
            if (glGetGraphicsResetStatus() != GL_NO_ERROR) {
                return fail(hresult::kDxgiDeviceRemoved, "the GL context was lost");
            }
            const GLenum error = take_gl_error();
            return fail(error == GL_OUT_OF_MEMORY ? hresult::kOutOfMemory : hresult::kFail,
                        fmt::format("glMapBufferRange: {}", gl_error_text(error)));
        }
        t.mapped = true;
        // Rows are tightly packed at width*bpp, the pitch copy_subresource_region packed them
        // with. depth_pitch is the whole size, capped at UINT32_MAX.
        const uint32_t pitch = t.get_desc().width * t.bytes_per_pixel();
        return MappedSubresource{static_cast<const uint8_t*>(data), pitch,
                                 static_cast<uint32_t>(std::min<size_t>(t.byte_size(), UINT32_MAX)), t.byte_size()};
    }

    void unmap(Texture2D& texture) override {
        auto& t = own<Texture>(texture, "texture");
        // Unmapping a texture that is not mapped does nothing.
        if (!t.mapped) return;
        context_->make_current();
        glBindBuffer(GL_PIXEL_PACK_BUFFER, t.name());
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        t.mapped = false;
    }

private:
    // Image stores are incoherent: make them visible to the read-back.
    void barrier_before_read() {
        // Issues one barrier per batch of dispatches: once the barrier is issued the flag is
        // cleared, so later reads skip it until the next dispatch.
        if (!writes_pending_) return;
        glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT | GL_PIXEL_BUFFER_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT |
                        GL_BUFFER_UPDATE_BARRIER_BIT);
        writes_pending_ = false;
    }

    // The same Context the GlDevice holds; through it, the EGL display stays initialised while
    // this object lives.
    ContextPtr context_;
    std::array<std::shared_ptr<Texture>, kSlots> resources_;
    std::array<std::shared_ptr<Texture>, kSlots> accesses_;
    std::array<std::shared_ptr<ConstantBuffer>, kSlots> constants_;
    std::shared_ptr<const Program> shader_;
    bool writes_pending_ = false;
};

class GlDevice final : public Device {
public:
    explicit GlDevice(ContextPtr context) : context_(std::move(context)) {}

    WinResult<std::shared_ptr<Texture2D>> create_texture2d(const Texture2DDesc& desc) override {
        // Supports only one mip level, one array slice, one sample and no misc flags, and fails
        // any other description with kInvalidArg.
        if (desc.mip_levels != 1 || desc.array_size != 1 || desc.sample_count != 1 || desc.sample_quality != 0 ||
            desc.misc_flags != 0) {
            return fail(hresult::kInvalidArg, "only single-level, single-sample 2D textures");
        }
        if (desc.format != format::R8_UNORM && desc.format != format::B8G8R8A8_UNORM) {
            return fail(hresult::kInvalidArg, fmt::format("format {} is not supported", desc.format));
        }
        // A staging texture must have exactly CPU read access and no bind flags. A default texture
        // must have no CPU access. Any other usage value fails.
        if (desc.usage == usage::STAGING) {
            if (desc.bind_flags != 0 || desc.cpu_access_flags != CPU_ACCESS_READ) {
                return fail(hresult::kInvalidArg, "staging textures are read back and bound nowhere");
            }
        } else if (desc.usage != usage::DEFAULT || desc.cpu_access_flags != 0) {
            return fail(hresult::kInvalidArg, "only default and staging usage");
        }
        context_->make_current();
        // GL_MAX_TEXTURE_SIZE is a limit of the current context, so the context is made current
        // first; zero width or height also fails.
        GLint max_size = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
        if (desc.width == 0 || desc.height == 0 || desc.width > static_cast<uint32_t>(max_size) ||
            desc.height > static_cast<uint32_t>(max_size)) {
            return fail(hresult::kInvalidArg, fmt::format("texture size {}x{}", desc.width, desc.height));
        }
        // Clears earlier errors, so only errors raised while making the texture decide the result.
        // GL_OUT_OF_MEMORY maps to kOutOfMemory, and any other error to kFail.
        take_gl_error();
        auto texture = std::make_shared<Texture>(context_, desc);
        if (const GLenum error = take_gl_error(); error != GL_NO_ERROR) {
            return fail(error == GL_OUT_OF_MEMORY ? hresult::kOutOfMemory : hresult::kFail, gl_error_text(error));
        }
        return texture;
    }

    WinResult<std::shared_ptr<ShaderResourceView>> create_shader_resource_view(Texture2D& texture) override {
        auto& t = own<Texture>(texture, "texture");
        if (!(t.get_desc().bind_flags & bind::SHADER_RESOURCE)) {
            return fail(hresult::kInvalidArg, "the texture has no shader-resource binding");
        }
        // The view holds the texture through shared_from_this, so a view keeps its texture alive.
        return std::make_shared<ResourceView>(t.shared_from_this());
    }

    WinResult<std::shared_ptr<UnorderedAccessView>> create_unordered_access_view(Texture2D& texture) override {
        auto& t = own<Texture>(texture, "texture");
        if (!(t.get_desc().bind_flags & bind::UNORDERED_ACCESS)) {
            return fail(hresult::kInvalidArg, "the texture has no unordered-access binding");
        }
        return std::make_shared<AccessView>(t.shared_from_this());
    }

    WinResult<std::shared_ptr<Buffer>> create_buffer(const BufferDesc& desc) override {
        // Only default-usage constant buffers with no CPU access and a size that is a non-zero
        // multiple of 16 are made; for example, 48 passes, while 40 and 0 fail.
        if (desc.bind_flags != bind::CONSTANT_BUFFER || desc.usage != usage::DEFAULT || desc.cpu_access_flags != 0 ||
            desc.byte_width == 0 || desc.byte_width % 16 != 0) {
            return fail(hresult::kInvalidArg, "only default-usage constant buffers in whole 16-byte units");
        }
        take_gl_error();
        auto buffer = std::make_shared<ConstantBuffer>(context_, desc.byte_width);
        if (const GLenum error = take_gl_error(); error != GL_NO_ERROR) {
            return fail(error == GL_OUT_OF_MEMORY ? hresult::kOutOfMemory : hresult::kFail, gl_error_text(error));
        }
        return buffer;
    }

    WinResult<std::shared_ptr<ComputeShader>> create_compute_shader(const Blob& code) override {
        // Accepts only Program blobs made on this device's own context; code compiled on another
        // GL device fails with kInvalidArg.
        const auto* program = dynamic_cast<const Program*>(&code);
        if (!program || program->context() != context_.get()) {
            return fail(hresult::kInvalidArg, "the code was not compiled for this device");
        }
        return std::make_shared<Shader>(program->shared_from_this());
    }

    CompileOutput compile(std::string_view source, std::string_view source_name, std::string_view entry_point,
                          std::string_view target, uint32_t /*flags: the GL compiler always optimises*/) override {
        CompileOutput out;
        // Supports only the cs_5_0 target. Both early failures return their reason in messages,
        // prefixed with the source name, and leave description empty.
        if (target != "cs_5_0") {
            out.result = hresult::kInvalidArg;
            out.messages = fmt::format("{}: unsupported target {}", source_name, target);
            return out;
        }
        if (!valid_entry_name(entry_point)) {
            out.result = hresult::kInvalidArg;
            out.messages = fmt::format("{}: invalid entry point name '{}'", source_name, entry_point);
            return out;
        }
        context_->make_current();
        // The entry point becomes main; the rest of the source is shared.
        const std::string text = fmt::format("{}\nvoid main() {{ {}(); }}\n", source, entry_point);
        const char* parts[] = {text.c_str()};
        const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
        glShaderSource(shader, 1, parts, nullptr);
        // For entry point "CSMain", the text compiled is the source followed by "void main() {
        // CSMain(); }".
        glCompileShader(shader);
        GLint compiled = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        // The compile log is kept even on success, so warnings still reach CompileOutput.messages.
        std::string messages = name_messages(shader_log(shader, false), source_name);
        if (!compiled) {
            glDeleteShader(shader);
            out.result = hresult::kFail;
            out.description = "the GLSL compiler rejected the source";
            out.messages = std::move(messages);
            return out;
        }
        const GLuint program = glCreateProgram();
        glAttachShader(program, shader);
        glLinkProgram(program);
        // GL only marks an attached shader for deletion, so deleting it after linking leaves the
        // program intact.
        glDeleteShader(shader);
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked) {
            out.result = hresult::kFail;
            out.description = "the GLSL linker rejected the shader";
            out.messages = name_messages(shader_log(program, true), source_name);
            glDeleteProgram(program);
            return out;
        }
        // On success the program goes into a Program tied to this context, and the compile log is
        // returned alongside the kOk result.
        out.code = std::make_shared<Program>(context_, program);
        out.messages = std::move(messages);
        return out;
    }

private:
    ContextPtr context_;
};

class GlApi final : public Api {
public:
    explicit GlApi(GlOptions options) : options_(options) {}

    WinResult<DeviceAndContext> create_device() override {
        // Each call opens its own display holder. Every early return below drops that holder,
        // which terminates the display if nothing else holds it.
        auto opened = open_display(options_.allow_software_renderer);
        if (!opened) return std::unexpected(opened.error());
        const DisplayPtr display = std::move(*opened);
        // eglBindAPI sets the API for the calling thread, so it has to run before eglCreateContext
        // on the same thread.
        if (!eglBindAPI(EGL_OPENGL_API)) return fail(hresult::kDxgiUnsupported, "EGL has no desktop OpenGL");
        const EGLint robust[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 4,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY,
                                 EGL_LOSE_CONTEXT_ON_RESET,
                                 EGL_NONE};
        const EGLint plain[] = {EGL_CONTEXT_MAJOR_VERSION,       4, EGL_CONTEXT_MINOR_VERSION, 3,
                                EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        // Tries a context with reset notification first, so map can detect a lost context. If that
        // fails, a plain 4.3 core context is tried. Both are made with no config, since nothing is
        // drawn to a surface.
        EGLContext context = eglCreateContext(display->handle(), EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, robust);
        if (context == EGL_NO_CONTEXT) {
            context = eglCreateContext(display->handle(), EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, plain);
        }
        if (context == EGL_NO_CONTEXT) {
            return fail(hresult::kDxgiUnsupported,
                        fmt::format("no OpenGL 4.3 core context (EGL error 0x{:04X})", eglGetError()));
        }
        // Context keeps the display pointer, so the display stays initialised for as long as any
        // object holding this Context lives.
        auto shared = std::make_shared<const Context>(display, context);
        shared->make_current();
        // The renderer string is only available while a context is current, which is why
        // make_current comes first.
        const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        const std::string name = renderer ? renderer : "unknown renderer";
        // A GPU device can still end up on a software rasterizer; refused,
        // the context and the display go with `shared`.
        if (!options_.allow_software_renderer && is_software_renderer(name)) {
            return fail(hresult::kDxgiUnsupported, fmt::format("{} is a software renderer, not a GPU", name));
        }
        // The device and the context share one Context, so calls on either of them make the same
        // EGL context current.
        return DeviceAndContext{std::make_shared<GlDevice>(shared), std::make_shared<GlDeviceContext>(shared)};
    }

private:
    GlOptions options_;
};

}  // namespace
}  // namespace gl

// Only creates a GlApi; no display or context is opened until create_device is called.
std::shared_ptr<Api> gl_api(GlOptions options) { return std::make_shared<gl::GlApi>(options); }

}  // namespace platform::d3d11
