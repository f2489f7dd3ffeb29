#pragma once

// The Mesh Viewer's preview as plain arithmetic: the view controls, the fit
// of a pose into a canvas and the screen triangles it draws, back to front.
// No GUI state: the window feeds these and draws what they give.

#include "engine/core/math_types.h"
#include "engine/resources/resource_classes.h"

#include <cstdint>
#include <vector>

namespace vc {
class UObject;
}

namespace vc::editor {

// The position after `seconds` of playing at `rate` frames a second through
// `frameCount` frames (at least 1): the fractional part, so playback loops.
float advanceMeshPosition(float position, float seconds, float rate, std::int32_t frameCount);
// The pitch after a vertical drag of `pixels`, kept within -1.5 .. 1.5.
float dragMeshPitch(float pitch, float pixels);
// The zoom after one frame's wheel movement: a step up or down by a tenth,
// kept within 0.1 .. 20.
float wheelMeshZoom(float zoom, float wheel);

struct MeshPreviewView {
    float yaw = 0.0f;
    float pitch = 0.0f;
    float zoom = 1.0f;
    // The canvas's top-left corner and size in screen pixels.
    float originX = 0.0f;
    float originY = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

struct PreviewTriangle {
    // Screen points of the three corners.
    float x[3] = {};
    float y[3] = {};
    // Texel coordinates of the corners as the mesh gives them.
    float u[3] = {};
    float v[3] = {};
    // The mesh's texture index and the triangle's index among the display triangles.
    std::int32_t textureIndex = 0;
    std::int32_t index = 0;
    // Flat shade 0 .. 255: brighter the more the face looks at the viewer.
    std::uint8_t level = 0;
};

// The drawable triangles of a pose, in drawing order: those with an index
// outside the pose or with the invisible flag (0x1) left out, sorted by the
// sum of their corners' depths, ascending, equal sums in index order: later
// ones cover earlier ones.
std::vector<PreviewTriangle> meshPreviewTriangles(const std::vector<Vector>& points,
                                                  const std::vector<DrawTriangle>& triangles,
                                                  const MeshPreviewView& view);

// The texture a triangle of that texture index draws with: the mesh's own
// entry when it is a texture, else the skin's entry when that is one (loaded
// on first use), else none; negative indices have none.
UObject* previewTexture(const std::vector<UObject*>& meshTextures, const std::vector<UObject*>& skins,
                        std::int32_t textureIndex);

// Vertex colours (opaque, 0xAABBGGRR as the GUI packs them): a textured
// triangle's grey of the level, an untextured one's warm clay of it, and the
// wireframe's outline.
std::uint32_t previewTexturedColour(std::uint8_t level);
std::uint32_t previewUntexturedColour(std::uint8_t level);
constexpr std::uint32_t kPreviewWireColour = 0xFFFFC878u;

} // namespace vc::editor
