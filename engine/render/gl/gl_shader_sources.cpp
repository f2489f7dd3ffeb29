/*
 * Holds the GLSL text for scene drawing and for the full-screen passes that follow it. One vertex
 * and fragment pair shades geometry and writes an occlusion mask beside the colour. The occlusion
 * passes hand a single uint per pixel along: depth in the upper 24 bits, and the mask, later the
 * visibility, in the low byte. That kept depth lets the estimate and the blur compare neighbours
 * without another texture. SceneFragment, OcclusionFragment and OcclusionBlurFragment depend on
 * the prefix for their macros, and OcclusionFragment does not compile unless SAMPLES is defined
 * there.
 */
#include "engine/render/gl/gl_shaders.h"

namespace vc::shaders {

// Positions arrive in world space, so the clip planes and the eye distance use them directly. Flag
// 32 replaces the vertex colour with mid grey and puts the detail strength in alpha: 128/255 at
// the eye, 64/255 at half of uDetailDistance and 0 from that distance on, so the distance must not
// be 0 while the flag is set. Planes past uClipCount get distance 1.0, which never clips. GL ES
// passes the distances on as two varyings for the fragment shader to test. Centroid sampling keeps
// vLightUV inside the covered part of the triangle at multisampled edges.
const char* const SceneVertex = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec2 aUV;
layout(location = 2) in vec2 aLightUV;
layout(location = 3) in vec4 aColor;
layout(location = 4) in vec3 aNormal;
layout(location = 5) in vec3 aFog;

uniform mat4 uViewProj;
uniform vec2 uPan;
uniform vec2 uScale;
uniform int uFlags;
uniform vec3 uEye;
uniform vec3 uForward;
uniform vec4 uClipPlanes[8];
uniform int uClipCount;
uniform float uDetailDistance;

out vec2 vUV;
centroid out vec2 vLightUV;
out vec4 vColor;
out vec3 vWorld;
out vec3 vNormal;
out vec3 vFog;
#ifdef GL_ES
out vec4 vClip0;
out vec4 vClip1;
#else
out float gl_ClipDistance[8];
#endif

void main() {
    vFog = aFog;
    vWorld = aPosition;
    vNormal = aNormal;
    vLightUV = aLightUV;
    vColor = aColor;
    vUV = aUV * uScale + uPan;
    if ((uFlags & 32) != 0) {
        float depth = dot(aPosition - uEye, uForward);
        float fade = roundEven((1.0 - clamp(depth, 0.0, uDetailDistance) / uDetailDistance) * 128.0) / 255.0;
        vColor = vec4(128.0 / 255.0, 128.0 / 255.0, 128.0 / 255.0, fade);
    }
    float clip[8];
    for (int i = 0; i < 8; ++i)
        clip[i] = i < uClipCount ? dot(uClipPlanes[i], vec4(aPosition, 1.0)) : 1.0;
#ifdef GL_ES
    vClip0 = vec4(clip[0], clip[1], clip[2], clip[3]);
    vClip1 = vec4(clip[4], clip[5], clip[6], clip[7]);
#else
    for (int i = 0; i < 8; ++i)
        gl_ClipDistance[i] = clip[i];
#endif
    gl_Position = uViewProj * vec4(aPosition, 1.0);
}
)";

// The mask is written before the early returns, so flags 32 and 64 still fill both outputs, but
// they skip the alpha test, fog and soft fade. Lightmap light is doubled, so 0.5 leaves a colour
// unchanged. Light falloff is stepped: at half the radius the index is 1023, v is 0.5 and the
// falloff 0.5; from index 4096, just past the radius, the light is skipped. A direction w of 1 or
// more means no cone. With uSoft.x 40, a fragment 10 units in front of the scene keeps a quarter
// of its alpha and moves towards the grey uSoft.y.
const char* const SceneFragment = R"(
uniform sampler2D uTexture;
uniform sampler2D uLightmap;
uniform highp sampler2D uSceneDepth;
uniform int uFlags;
uniform vec4 uTint;
uniform int uLightCount;
uniform vec4 uLightPosition[8];
uniform vec4 uLightColor[8];
uniform vec4 uLightDirection[8];
uniform int uSmoothLightmap;
uniform float uOcclusion;
uniform vec3 uLinearize;
uniform vec2 uSoft;

in vec2 vUV;
centroid in vec2 vLightUV;
in vec4 vColor;
in vec3 vWorld;
in vec3 vNormal;
in vec3 vFog;
#ifdef GL_ES
in vec4 vClip0;
in vec4 vClip1;
#endif

layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec4 occlusionMask;

vec4 lightmapSample() {
    if (uSmoothLightmap == 0)
        return texture(uLightmap, vLightUV);
    // Bicubic B-spline from four bilinear taps.
    vec2 size = vec2(textureSize(uLightmap, 0));
    vec2 t = vLightUV * size - 0.5;
    vec2 f = fract(t);
    t -= f;
    vec2 f2 = f * f;
    vec2 f3 = f2 * f;
    vec2 w0 = (1.0 - 3.0 * f + 3.0 * f2 - f3) / 6.0;
    vec2 w1 = (4.0 - 6.0 * f2 + 3.0 * f3) / 6.0;
    vec2 w2 = (1.0 + 3.0 * f + 3.0 * f2 - 3.0 * f3) / 6.0;
    vec2 w3 = f3 / 6.0;
    vec2 s0 = w0 + w1;
    vec2 s1 = w2 + w3;
    vec2 c0 = (t - 0.5 + w1 / s0) / size;
    vec2 c1 = (t + 1.5 + w3 / s1) / size;
    return (texture(uLightmap, vec2(c0.x, c0.y)) * s0.x + texture(uLightmap, vec2(c1.x, c0.y)) * s1.x) * s0.y +
           (texture(uLightmap, vec2(c0.x, c1.y)) * s0.x + texture(uLightmap, vec2(c1.x, c1.y)) * s1.x) * s1.y;
}

vec3 lightSum() {
    vec3 n = normalize(vNormal);
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 8; ++i) {
        if (i >= uLightCount)
            break;
        vec3 delta = uLightPosition[i].xyz - vWorld;
        float r = uLightPosition[i].w;
        float index = floor(dot(delta, delta) * 4093.0 / (r * r) + 0.5);
        if (index >= 4096.0)
            continue;
        float v = sqrt((index + 1.0) / 4096.0);
        float falloff = 1.0 + 2.0 * v * v * v - 3.0 * v * v;
        vec3 d = normalize(delta);
        float attenuation = falloff * abs(dot(d, n));
        float w = uLightDirection[i].w;
        if (w < 1.0) {
            float c = dot(d, uLightDirection[i].xyz);
            if (c <= w)
                continue;
            float spot = (c - w) / (1.0 - w);
            attenuation *= spot * spot;
        }
        sum += uLightColor[i].rgb * attenuation;
    }
    return sum;
}

float linearDepth(float d) {
    return uLinearize.x / (uLinearize.y - d * uLinearize.z);
}

void main() {
#ifdef GL_ES
    if (any(lessThan(vClip0, vec4(0.0))) || any(lessThan(vClip1, vec4(0.0))))
        discard;
#endif
    occlusionMask = vec4(uOcclusion);
    if ((uFlags & 32) != 0) {
        fragColor = vec4(mix(vColor.rgb, texture(uTexture, vUV).rgb, vColor.a), 1.0);
        return;
    }
    if ((uFlags & 64) != 0) {
        fragColor = lightmapSample();
        return;
    }
    vec4 color = (uFlags & 128) != 0 ? vec4(uTint.rgb, vColor.a * uTint.a) : vColor * uTint;
    vec4 texel = vec4(1.0);
    if ((uFlags & 1) != 0) {
        texel = texture(uTexture, vUV);
        color *= texel;
    }
#ifdef ALPHA_TEST
    if ((uFlags & 4) != 0 && color.a < 0.5)
        discard;
#endif
    vec3 dynamic = vec3(0.0);
    if ((uFlags & 16) != 0)
        dynamic = lightSum();
    if ((uFlags & 2) != 0)
        color.rgb *= min(lightmapSample().rgb + dynamic, vec3(254.0 / 255.0)) * 2.0;
    else if ((uFlags & 16) != 0)
        color.rgb += texel.rgb * uTint.rgb * dynamic * 2.0;
    fragColor = vec4(clamp(color.rgb + vFog, 0.0, 1.0), color.a);
    if (uSoft.x > 0.0) {
        float scene = linearDepth(texelFetch(uSceneDepth, ivec2(gl_FragCoord.xy), 0).r);
        float self = linearDepth(gl_FragCoord.z);
        float fade = clamp((scene - self) / uSoft.x, 0.0, 1.0);
        fragColor = vec4(mix(vec3(uSoft.y), fragColor.rgb, fade), fragColor.a * fade);
    }
}
)";

// Makes the corners from gl_VertexID alone, so no vertex buffer is read, though a core profile
// still needs a vertex array bound. Vertices 0, 1 and 2 land at (-1,-1), (3,-1) and (-1,3); the
// part inside the viewport covers it exactly, without the diagonal edge that two triangles would
// share.
const char* const FullScreenVertex = R"(#version 330 core
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Reads the texel with the same integer coordinates as the output pixel, so uFrame has to match
// the target pixel for pixel. An exponent of 0.5 turns 0.25 into 0.5, and 1 leaves the frame as it
// is. The exponent must be above 0, because GLSL leaves pow of a black channel undefined
// otherwise.
const char* const GammaFragment = R"(#version 330 core
uniform sampler2D uFrame;
uniform float uExponent;
out vec4 fragColor;
void main() {
    vec3 rgb = texelFetch(uFrame, ivec2(gl_FragCoord.xy), 0).rgb;
    fragColor = vec4(pow(rgb, vec3(uExponent)), 1.0);
}
)";

// Smooths edges by averaging along them. The four diagonal luma taps give a direction across the
// brightness gradient: with both upper-row taps (nw, ne) at 1 and the others at 0 it is (-2, 0),
// reduce is 0.0625, and the quotient -32 is clamped to -8 texels. Result a uses two taps a sixth
// of that length either side of the centre, and b adds two at half the length. When b leaves the
// luma range of the neighbourhood it has reached past the edge, so a is used. In a flat area the
// direction is zero and the pixel stays unchanged. The taps fall between texels, so uFrame needs
// linear filtering to blend them.
const char* const FxaaFragment = R"(#version 330 core
uniform sampler2D uFrame;
uniform vec2 uInverseSize;
out vec4 fragColor;

float luma(vec3 c) {
    return dot(c, vec3(0.299, 0.587, 0.114));
}

vec3 tap(vec2 uv) {
    return texture(uFrame, uv).rgb;
}

void main() {
    vec2 uv = gl_FragCoord.xy * uInverseSize;
    float nw = luma(tap(uv + vec2(-1.0, -1.0) * uInverseSize));
    float ne = luma(tap(uv + vec2(1.0, -1.0) * uInverseSize));
    float sw = luma(tap(uv + vec2(-1.0, 1.0) * uInverseSize));
    float se = luma(tap(uv + vec2(1.0, 1.0) * uInverseSize));
    float m = luma(tap(uv));
    float lumaMin = min(m, min(min(nw, ne), min(sw, se)));
    float lumaMax = max(m, max(max(nw, ne), max(sw, se)));
    vec2 direction = vec2(-((nw + ne) - (sw + se)), (nw + sw) - (ne + se));
    float reduce = max((nw + ne + sw + se) * (0.25 / 8.0), 1.0 / 128.0);
    direction = clamp(direction / (min(abs(direction.x), abs(direction.y)) + reduce), vec2(-8.0), vec2(8.0)) *
                uInverseSize;
    vec3 a = 0.5 * (tap(uv + direction * (1.0 / 3.0 - 0.5)) + tap(uv + direction * (2.0 / 3.0 - 0.5)));
    vec3 b = a * 0.5 + 0.25 * (tap(uv - 0.5 * direction) + tap(uv + 0.5 * direction));
    float lumaB = luma(b);
    fragColor = vec4((lumaB < lumaMin || lumaB > lumaMax) ? a : b, 1.0);
}
)";

// Packs linear depth (bits 8..31, 1/256 units) and the occlusion mask (bits
// 0..7) of the source pixel under each reduced pixel.
const char* const OcclusionPackFragment = R"(#version 330 core
uniform sampler2D uDepth;
uniform sampler2D uMask;
uniform vec3 uLinearize;
uniform int uDivisor;
layout(location = 0) out uint packedValue;
void main() {
    ivec2 source = ivec2(gl_FragCoord.xy) * uDivisor;
    float d = texelFetch(uDepth, source, 0).r;
    float depth = uLinearize.x / (uLinearize.y - d * uLinearize.z);
    uint mask = uint(texelFetch(uMask, source, 0).r * 255.0 + 0.5);
    packedValue = (uint(min(depth * 256.0, 16777215.0)) << 8) | mask;
}
)";

// Reach is the 40-unit radius in pixels: at depth 100 with uUnproject.y 0.002 it is 200, then
// capped at 15 percent of the height. Mask bytes under 3 and reaches under one pixel return 255
// with depth 0, which the blur gives no weight. On each axis the normal uses the neighbour with
// the smaller depth step, so it does not bend across silhouettes, and it is flipped to face the
// eye. Taps spiral outwards by about 137.5 degrees each from a per-pixel angle; those outside the
// texture count neither in the sum nor in the average. Receivers above 128 are darkened half as
// much.
const char* const OcclusionFragment = R"(
uniform usampler2D uPacked;
uniform vec4 uUnproject;
layout(location = 0) out uint result;

const float Radius = 40.0;
const mat2 Turn = mat2(-0.7373689, 0.6754903, -0.6754903, -0.7373689);

vec3 viewPosition(ivec2 p, uint packedValue) {
    float z = float(packedValue >> 8) / 256.0;
    return vec3((vec2(p) * uUnproject.xy + uUnproject.zw) * z, z);
}

void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    ivec2 size = textureSize(uPacked, 0);
    uint center = texelFetch(uPacked, pixel, 0).r;
    uint receiver = center & 255u;
    float reach = Radius * 256.0 / (float(center >> 8) * uUnproject.y);
    if (receiver < 3u || reach < 1.0) {
        result = 255u;
        return;
    }
    vec3 position = viewPosition(pixel, center);
    vec3 dx = vec3(0.0);
    vec3 dy = vec3(0.0);
    if (pixel.x + 1 < size.x) {
        ivec2 q = pixel + ivec2(1, 0);
        dx = viewPosition(q, texelFetch(uPacked, q, 0).r) - position;
    }
    if (pixel.y + 1 < size.y) {
        ivec2 q = pixel + ivec2(0, 1);
        dy = viewPosition(q, texelFetch(uPacked, q, 0).r) - position;
    }
    if (pixel.x > 0) {
        ivec2 q = pixel - ivec2(1, 0);
        vec3 left = position - viewPosition(q, texelFetch(uPacked, q, 0).r);
        if (dx == vec3(0.0) || abs(left.z) < abs(dx.z))
            dx = left;
    }
    if (pixel.y > 0) {
        ivec2 q = pixel - ivec2(0, 1);
        vec3 below = position - viewPosition(q, texelFetch(uPacked, q, 0).r);
        if (dy == vec3(0.0) || abs(below.z) < abs(dy.z))
            dy = below;
    }
    vec3 normal = normalize(cross(dx, dy));
    if (dot(normal, position) > 0.0)
        normal = -normal;
    reach = min(reach, 0.15 * float(size.y)) / float(SAMPLES);
    float angle = 6.28318530718 * fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715))));
    vec2 direction = vec2(cos(angle), sin(angle));
    float occlusion = 0.0;
    float count = 0.0;
    for (int i = 0; i < SAMPLES; ++i) {
        ivec2 tap = pixel + ivec2(floor(direction * reach * (float(i) + 0.5) + 0.5));
        direction = Turn * direction;
        ivec2 inside = clamp(tap, ivec2(0), size - 1);
        float valid = tap == inside ? 1.0 : 0.0;
        uint value = texelFetch(uPacked, inside, 0).r;
        vec3 offset = viewPosition(inside, value) - position;
        float d2 = dot(offset, offset);
        float cosine = (dot(offset, normal) - 2.0) / sqrt(d2 + 0.0001);
        occlusion += valid * max(cosine, 0.0) * max(1.0 - d2 / (Radius * Radius), 0.0) * float(value & 255u);
        count += valid;
    }
    float strength = receiver > 128u ? 0.5 : 1.0;
    float visibility = 1.0 - occlusion * strength * 3.0 / (255.0 * max(count, 1.0));
    result = (center & 0xFFFFFF00u) | uint(clamp(visibility, 0.0, 1.0) * 255.0 + 0.5);
}
)";

// Depth-aware separable blur of the visibility byte; with RESOLVE it writes
// the plain visibility to the output texture.
const char* const OcclusionBlurFragment = R"(
uniform usampler2D uOcclusion;
uniform ivec2 uDirection;
#ifdef RESOLVE
layout(location = 0) out vec4 result;
#else
layout(location = 0) out uint result;
#endif

const float Kernel[5] = float[5](1.0, 0.8824969, 0.6065307, 0.3246525, 0.1353353);

void main() {
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    ivec2 size = textureSize(uOcclusion, 0);
    uint center = texelFetch(uOcclusion, pixel, 0).r;
    float depth = float(center >> 8);
    float value = 255.0;
    if (depth > 0.0) {
        float tolerance = 1.0 / (depth * 0.05);
        float total = 0.0;
        float weights = 0.0;
        for (int i = -4; i <= 4; ++i) {
            uint tap = texelFetch(uOcclusion, clamp(pixel + uDirection * i, ivec2(0), size - 1), 0).r;
            float weight = Kernel[abs(i)] * max(0.0, 1.0 - abs(float(tap >> 8) - depth) * tolerance);
            total += float(tap & 255u) * weight;
            weights += weight;
        }
        value = total / weights;
    }
#ifdef RESOLVE
    result = vec4(value / 255.0);
#else
    result = (center & 0xFFFFFF00u) | uint(value + 0.5);
#endif
}
)";

// The occlusion texture may be smaller than the frame, so uMapping scales and offsets the pixel
// position into its coordinates and the sampler filters it, while the mask is fetched at the exact
// pixel. The limit 0.01 is 2.55 on a byte scale, so mask bytes 0 to 2 output 1.0, full visibility.
// That is the same cut as the receiver test in OcclusionFragment; change both together, or pixels
// that were never estimated would take on the filtered values of their neighbours.
const char* const OcclusionApplyFragment = R"(#version 330 core
uniform sampler2D uOcclusion;
uniform sampler2D uMask;
uniform vec4 uMapping;
out vec4 fragColor;
void main() {
    float occlusion = texture(uOcclusion, gl_FragCoord.xy * uMapping.xy + uMapping.zw).r;
    float receiver = texelFetch(uMask, ivec2(gl_FragCoord.xy), 0).r;
    fragColor = vec4(vec3(receiver < 0.01 ? 1.0 : occlusion), 1.0);
}
)";

} // namespace vc::shaders
