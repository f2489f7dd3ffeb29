#pragma once

#include "engine/render/render_device.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vc {

// The one program that draws all scene and 2D geometry, in two variants (0
// plain, 1 with the alpha test compiled in), with the cached uniform values
// and the streaming vertex buffer. Uniforms go only to the current variant;
// the other one is marked dirty and brought up to date in one batch when it
// next becomes current. Needs a current GL context for its whole life.
class GLSceneProgram {
public:
    // The cached uniforms, in the order of uniformLocations.
    enum Uniform : int {
        ViewProj,
        Flags,
        Pan,
        Scale,
        Tint,
        LightCount,
        LightPosition,
        LightColor,
        LightDirection,
        Eye,
        Forward,
        ClipPlanes,
        ClipCount,
        Occlusion,
        Linearize,
        Soft,
        UniformCount,
    };

    // Builds both variants, leaves variant 1 in use and the streaming vertex
    // array bound. Throws on a shader that does not compile or link.
    GLSceneProgram();
    ~GLSceneProgram();
    GLSceneProgram(const GLSceneProgram&) = delete;
    GLSceneProgram& operator=(const GLSceneProgram&) = delete;

    void use();
    void setViewProjection(const float* matrix);
    // Switches to the variant the AlphaTest bit asks for first.
    void setSurfaceFlags(int32_t value);
    void setLightmapOptions(bool smooth, float detailDistance);
    void setTexturePan(float u, float v);
    void setTextureScale(float u, float v);
    void setTint(float r, float g, float b, float a);
    void setEye(const Vector& eyePosition, const Vector& forwardDirection);
    // The first eight lights; the rest of the arrays is zeroed.
    void setDynamicLights(const std::vector<DeviceLight>& lights);
    // At most eight planes; also switches the clip distances.
    void setClipPlanes(const float* planes, int32_t count);
    void setOcclusion(float value);
    void setLinearize(float nearPlane, float farPlane);
    // Sends nothing when both values are already cached.
    void setSoft(float fadeDistance, float fadeGrey);

    // Uploads the list into the streaming buffer (growing or orphaning it as
    // needed) and returns the index of its first vertex; the streaming
    // vertex array is left bound.
    int32_t stream(const std::vector<SceneVertex>& vertices);
    // Gives the draw paths' count of draw calls.
    void countDraw() { ++drawCount; }

    // Declares the vertex layout on the bound vertex array and array buffer.
    static void declareVertexLayout();

    std::array<uint32_t, 2> programs{};
    std::array<std::array<int32_t, UniformCount>, 2> uniformLocations{};
    std::array<bool, 2> dirty{};
    int32_t currentVariant = 0;

    std::array<float, 16> viewProj{};
    int32_t flags = 0;
    std::array<float, 2> pan{0.0f, 0.0f};
    std::array<float, 2> scale{1.0f, 1.0f};
    std::array<float, 4> tint{1.0f, 1.0f, 1.0f, 1.0f};
    int32_t lightCount = 0;
    std::array<float, 32> lightPositions{};
    std::array<float, 32> lightColors{};
    std::array<float, 32> lightDirections{};
    std::array<float, 3> eye{};
    std::array<float, 3> forward{};
    std::array<float, 32> clipPlanes{};
    int32_t clipCount = 0;
    float occlusion = 0.0f;
    std::array<float, 3> linearize{0.0f, 1.0f, 1.0f};
    std::array<float, 2> soft{0.0f, 0.0f};

    uint32_t streamVertexArray = 0;
    uint32_t streamBuffer = 0;
    uint64_t streamCapacity = 0;
    uint64_t streamOffset = 0;
    int32_t streamBase = 0;

    // Draw calls issued by the device's draw paths (and the canvas's).
    uint64_t drawCount = 0;

private:
    void send(int32_t variant, Uniform uniform);
    void sendAll(int32_t variant);
    // Marks the other variant dirty and sends the value to the current one.
    void changed(Uniform uniform);
};

} // namespace vc
