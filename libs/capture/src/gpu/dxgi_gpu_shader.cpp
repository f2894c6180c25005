#include "gpu/dxgi_gpu_shader.h"

namespace capture {

namespace {

// BGRA desktop pixels to I420 at the output size. Every output sample is the
// exact area-weighted mean of the source pixels under its footprint,
// converted with BT.601 limited range. The planes are R8UI images with our
// own rounding: UNORM stores round ties to even and turn NaN into 1.
constexpr std::string_view kSource = R"glsl(#version 430 core
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(binding = 0) uniform sampler2D Src;
layout(binding = 0, r8ui) uniform writeonly uimage2D OutY;
layout(binding = 1, r8ui) uniform writeonly uimage2D OutU;
layout(binding = 2, r8ui) uniform writeonly uimage2D OutV;

layout(std140, binding = 0) uniform Params {
    uvec2 src_size;
    uvec2 dst_size;
    vec2 ratio;
    uvec2 origin;
};

// Mean red, green and blue over the source area [a, b), in source pixels.
vec3 box_mean(vec2 a, vec2 b) {
    b = min(b, vec2(src_size));
    ivec2 lo = ivec2(floor(a));
    ivec2 hi = ivec2(ceil(b));
    vec3 sum = vec3(0.0);
    float total = 0.0;
    for (int y = lo.y; y < hi.y; ++y) {
        float wy = min(float(y + 1), b.y) - max(float(y), a.y);
        for (int x = lo.x; x < hi.x; ++x) {
            float w = (min(float(x + 1), b.x) - max(float(x), a.x)) * wy;
            sum += texelFetch(Src, ivec2(x, y), 0).rgb * w;
            total += w;
        }
    }
    return sum / total;
}

// Clamp to 0..1 (NaN to 0), scale to 255 and round half up.
uint to_byte(float value) {
    float v = isnan(value) ? 0.0 : clamp(value, 0.0, 1.0);
    return uint(floor(v * 255.0 + 0.5));
}

void luma() {
    uvec2 p = gl_GlobalInvocationID.xy + origin;
    if (p.x >= dst_size.x || p.y >= dst_size.y) return;
    vec3 c = box_mean(vec2(p) * ratio, vec2(p + 1u) * ratio);
    float y = 0.256788 * c.r + 0.504129 * c.g + 0.097906 * c.b + 16.0 / 255.0;
    imageStore(OutY, ivec2(p), uvec4(to_byte(y)));
}

void chroma() {
    uvec2 p = gl_GlobalInvocationID.xy + origin / 2u;
    if (p.x >= dst_size.x / 2u || p.y >= dst_size.y / 2u) return;
    vec3 c = box_mean(vec2(2u * p) * ratio, vec2(2u * (p + 1u)) * ratio);
    float u = -0.148223 * c.r - 0.290993 * c.g + 0.439216 * c.b + 128.0 / 255.0;
    float v = 0.439216 * c.r - 0.367788 * c.g - 0.071427 * c.b + 128.0 / 255.0;
    imageStore(OutU, ivec2(p), uvec4(to_byte(u)));
    imageStore(OutV, ivec2(p), uvec4(to_byte(v)));
}
)glsl";

}  // namespace

std::string_view dxgi_gpu_shader_source() { return kSource; }

}  // namespace capture
