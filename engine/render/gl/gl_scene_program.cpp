/*
 * Draws scene geometry with two builds of one shader pair, the second with ALPHA_TEST defined, and
 * keeps a CPU copy of their shared uniforms. A setter updates the copy, sends it to the current
 * variant and marks the other one dirty; setSurfaceFlags picks the variant and resends everything
 * if it is dirty. Uniforms go to the program in use, so the current variant must be bound before a
 * setter is called. Vertices are streamed through one buffer that is filled front to back and then
 * started again.
 */
#include "engine/render/gl/gl_scene_program.h"

#include "engine/render/gl/gl_shaders.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>

namespace vc {

namespace {

// Indexed by the Uniform enumerators: the name at position u supplies the location that send uses
// for Uniform(u), so a reordering or addition has to be made in both places.
constexpr const char* UniformNames[GLSceneProgram::UniformCount] = {
    "uViewProj",   "uFlags",     "uPan",        "uScale",    "uTint",      "uLightCount",
    "uLightPosition", "uLightColor", "uLightDirection", "uEye", "uForward", "uClipPlanes",
    "uClipCount",  "uOcclusion", "uLinearize",  "uSoft",
};

// The index is the variant number, with 1 for alpha-tested surfaces. The define follows the
// version line because GLSL requires #version to come first.
constexpr const char* VariantPrefixes[2] = {"#version 330 core\n", "#version 330 core\n#define ALPHA_TEST\n"};

// The streaming buffer never holds less than this.
constexpr uint64_t MinimumStreamCapacity = 4u * 1024u * 1024u;
constexpr int32_t MaxLights = 8;
constexpr int32_t MaxClipPlanes = 8;

} // namespace

// Describes one SceneVertex to the bound vertex array, reading from the bound GL_ARRAY_BUFFER;
// both must be bound before the call. Position in the table is the attribute location, so the
// order must agree with the vertex shader's inputs.
void GLSceneProgram::declareVertexLayout() {
    struct Attribute {
        GLint components;
        size_t offset;
    };
    static constexpr Attribute Attributes[] = {
        {3, offsetof(SceneVertex, position)}, {2, offsetof(SceneVertex, uv)},     {2, offsetof(SceneVertex, lightUV)},
        {4, offsetof(SceneVertex, color)},    {3, offsetof(SceneVertex, normal)}, {3, offsetof(SceneVertex, fog)},
    };
    for (GLuint i = 0; i < 6; ++i) {
        glEnableVertexAttribArray(i);
        glVertexAttribPointer(i, Attributes[i].components, GL_FLOAT, GL_FALSE, sizeof(SceneVertex),
                              reinterpret_cast<const void*>(Attributes[i].offset));
    }
}

GLSceneProgram::GLSceneProgram() {
    // GL silently ignores uniform writes to location -1, so a name the linked program does not use
    // needs no special handling in send.
    for (auto& locations : uniformLocations) locations.fill(-1);
    try {
        for (int32_t variant = 0; variant < 2; ++variant) {
            GLuint vertex = compileShader(GL_VERTEX_SHADER, "", shaders::SceneVertex);
            GLuint fragment = 0;
            try {
                fragment = compileShader(GL_FRAGMENT_SHADER, VariantPrefixes[variant], shaders::SceneFragment);
            } catch (...) {
                glDeleteShader(vertex);
                throw;
            }
            GLuint program = linkShaders(vertex, fragment);
            programs[size_t(variant)] = program;
            for (int32_t u = 0; u < UniformCount; ++u)
                uniformLocations[size_t(variant)][size_t(u)] = glGetUniformLocation(program, UniformNames[u]);
            glUseProgram(program);
            glUniform1i(glGetUniformLocation(program, "uTexture"), 0);
            glUniform1i(glGetUniformLocation(program, "uLightmap"), 1);
            glUniform1i(glGetUniformLocation(program, "uSceneDepth"), 3);
            // A starting value that lasts until setLightmapOptions replaces it; this uniform is
            // not part of the CPU copy that sendAll sends.
            glUniform1f(glGetUniformLocation(program, "uDetailDistance"), 380.0f);
            currentVariant = variant;
            sendAll(variant);
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so programs finished
        // before the failure are deleted here. If variant 1 fails to compile, this frees variant
        // 0.
        for (uint32_t program : programs)
            if (program != 0) glDeleteProgram(program);
        throw;
    }
    // The loop ends with currentVariant at 1, so variant 1 is the program that has to be in use.
    glUseProgram(programs[1]);
    glGenVertexArrays(1, &streamVertexArray);
    glGenBuffers(1, &streamBuffer);
    glBindVertexArray(streamVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, streamBuffer);
    declareVertexLayout();
}

GLSceneProgram::~GLSceneProgram() {
    glDeleteBuffers(1, &streamBuffer);
    glDeleteVertexArrays(1, &streamVertexArray);
    for (uint32_t program : programs) glDeleteProgram(program);
}

void GLSceneProgram::use() {
    glUseProgram(programs[size_t(currentVariant)]);
}

// Writes one value from the CPU copy. The variant only selects the location; GL writes to the
// program in use, so that must be the same variant's program.
void GLSceneProgram::send(int32_t variant, Uniform uniform) {
    GLint location = uniformLocations[size_t(variant)][size_t(uniform)];
    switch (uniform) {
    case ViewProj: glUniformMatrix4fv(location, 1, GL_FALSE, viewProj.data()); break;
    case Flags: glUniform1i(location, flags); break;
    case Pan: glUniform2fv(location, 1, pan.data()); break;
    case Scale: glUniform2fv(location, 1, scale.data()); break;
    case Tint: glUniform4fv(location, 1, tint.data()); break;
    case LightCount: glUniform1i(location, lightCount); break;
    case LightPosition: glUniform4fv(location, MaxLights, lightPositions.data()); break;
    case LightColor: glUniform4fv(location, MaxLights, lightColors.data()); break;
    case LightDirection: glUniform4fv(location, MaxLights, lightDirections.data()); break;
    case Eye: glUniform3fv(location, 1, eye.data()); break;
    case Forward: glUniform3fv(location, 1, forward.data()); break;
    case ClipPlanes:
        if (clipCount > 0) glUniform4fv(location, clipCount, clipPlanes.data());
        break;
    case ClipCount: glUniform1i(location, clipCount); break;
    case Occlusion: glUniform1f(location, occlusion); break;
    case Linearize: glUniform3fv(location, 1, linearize.data()); break;
    case Soft: glUniform2fv(location, 1, soft.data()); break;
    case UniformCount: break;
    }
}

void GLSceneProgram::sendAll(int32_t variant) {
    for (int32_t u = 0; u < UniformCount; ++u) send(variant, Uniform(u));
}

// One flag covers the whole other variant, since a switch resends every uniform. Setters that
// change several values therefore call this once and use send for the rest.
void GLSceneProgram::changed(Uniform uniform) {
    dirty[size_t(1 - currentVariant)] = true;
    send(currentVariant, uniform);
}

void GLSceneProgram::setViewProjection(const float* matrix) {
    std::copy(matrix, matrix + 16, viewProj.begin());
    changed(ViewProj);
}

void GLSceneProgram::setSurfaceFlags(int32_t value) {
    flags = value;
    int32_t wanted = (value & ShaderFlags::AlphaTest) != 0 ? 1 : 0;
    if (wanted != currentVariant) {
        currentVariant = wanted;
        use();
        // Example: a tint set while variant 0 is current marks variant 1 dirty. Switching to 1
        // resends everything, including that tint, and clears its flag; the final changed call
        // then marks variant 0 dirty, because its flags are now out of date.
        if (dirty[size_t(wanted)]) {
            sendAll(wanted);
            dirty[size_t(wanted)] = false;
        }
    }
    changed(Flags);
}

// These two uniforms have no CPU copy, so both programs are written directly and the current
// variant is bound again afterwards.
void GLSceneProgram::setLightmapOptions(bool smooth, float detailDistance) {
    for (uint32_t program : programs) {
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "uSmoothLightmap"), smooth ? 1 : 0);
        glUniform1f(glGetUniformLocation(program, "uDetailDistance"), detailDistance);
    }
    use();
}

void GLSceneProgram::setTexturePan(float u, float v) {
    pan = {u, v};
    changed(Pan);
}

void GLSceneProgram::setTextureScale(float u, float v) {
    scale = {u, v};
    changed(Scale);
}

void GLSceneProgram::setTint(float r, float g, float b, float a) {
    tint = {r, g, b, a};
    changed(Tint);
}

void GLSceneProgram::setEye(const Vector& eyePosition, const Vector& forwardDirection) {
    eye = {eyePosition.X, eyePosition.Y, eyePosition.Z};
    forward = {forwardDirection.X, forwardDirection.Y, forwardDirection.Z};
    changed(Eye);
    send(currentVariant, Forward);
}

// Packs each light into three four-float slots: position with radius, colour with an unused zero,
// direction with cone. Lights past the eighth are dropped, so a list of ten keeps its first eight.
// The arrays are zeroed first because send uploads all eight slots whatever the count.
void GLSceneProgram::setDynamicLights(const std::vector<DeviceLight>& lights) {
    lightPositions.fill(0.0f);
    lightColors.fill(0.0f);
    lightDirections.fill(0.0f);
    lightCount = int32_t(std::min<size_t>(lights.size(), MaxLights));
    for (int32_t i = 0; i < lightCount; ++i) {
        const DeviceLight& light = lights[size_t(i)];
        float* position = &lightPositions[size_t(i) * 4];
        float* color = &lightColors[size_t(i) * 4];
        float* direction = &lightDirections[size_t(i) * 4];
        position[0] = light.position.X, position[1] = light.position.Y, position[2] = light.position.Z;
        position[3] = light.radius;
        color[0] = light.color.X, color[1] = light.color.Y, color[2] = light.color.Z;
        direction[0] = light.direction.X, direction[1] = light.direction.Y, direction[2] = light.direction.Z;
        direction[3] = light.cone;
    }
    changed(LightCount);
    for (Uniform u : {LightPosition, LightColor, LightDirection}) send(currentVariant, u);
}

void GLSceneProgram::setClipPlanes(const float* planes, int32_t count) {
    // Set before changed(ClipPlanes), because send uses the count as the number of planes to
    // upload and skips the upload when it is 0.
    clipCount = std::clamp(count, 0, MaxClipPlanes);
    clipPlanes.fill(0.0f);
    if (clipCount > 0) std::copy(planes, planes + clipCount * 4, clipPlanes.begin());
    changed(ClipPlanes);
    send(currentVariant, ClipCount);
}

void GLSceneProgram::setOcclusion(float value) {
    occlusion = value;
    changed(Occlusion);
}

void GLSceneProgram::setLinearize(float nearPlane, float farPlane) {
    // The terms of the usual perspective inverse n*f / (f - d*(f - n)). With planes 1 and 100 they
    // are 100, 100 and 99, which gives distance 1 at depth 0 and 100 at depth 1.
    linearize = {nearPlane * farPlane, farPlane, farPlane - nearPlane};
    changed(Linearize);
}

void GLSceneProgram::setSoft(float fadeDistance, float fadeGrey) {
    // Repeating the current values costs nothing: no uniform is sent and the other variant is not
    // marked dirty.
    if (soft[0] == fadeDistance && soft[1] == fadeGrey) return;
    soft = {fadeDistance, fadeGrey};
    changed(Soft);
}

// Appends the vertices to the streaming buffer and returns the index of the first one, leaving the
// streaming vertex array bound for the draw. An empty list uploads nothing and returns the current
// position.
int32_t GLSceneProgram::stream(const std::vector<SceneVertex>& vertices) {
    glBindVertexArray(streamVertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, streamBuffer);
    uint64_t size = uint64_t(vertices.size()) * sizeof(SceneVertex);
    // Unsynchronized mapping skips waiting for the GPU. That works because each append writes
    // beyond everything uploaded since the last restart, so it does not touch data that pending
    // draws still read.
    GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
    // Larger than the whole buffer: new storage is allocated at the size needed, but at least 4
    // MiB, so a 5 MiB upload raises the capacity to 5 MiB. Earlier draws keep the old storage.
    if (size > streamCapacity) {
        streamCapacity = std::max(size, MinimumStreamCapacity);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(streamCapacity), nullptr, GL_STREAM_DRAW);
        streamOffset = 0;
    } else if (streamOffset + size > streamCapacity) {
        // Orphaned by invalidating the whole buffer: draws still reading the
        // old storage keep it, and a driver whose storage is idle reuses it
        // instead of allocating (and faulting in) fresh memory for every
        // full buffer. The capacity stays, being at least max(size, 4 MiB).
        access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
        streamOffset = 0;
    }
    // Mapping a range of length 0 is a GL error, so an empty upload skips it.
    if (size > 0) {
        void* target = glMapBufferRange(GL_ARRAY_BUFFER, GLintptr(streamOffset), GLsizeiptr(size), access);
        if (target) {
            std::memcpy(target, vertices.data(), size_t(size));
            glUnmapBuffer(GL_ARRAY_BUFFER);
        }
    }
    // The division is exact because the offset restarts at 0 and grows by whole vertices: after
    // 300 vertices the next upload starts at index 300.
    int32_t first = int32_t(streamOffset / sizeof(SceneVertex));
    streamOffset += size;
    return first;
}

} // namespace vc
