#pragma once

// The light-map entries of a model: the grid of lighting samples laid over a
// surface in texture space, and which surfaces get one.

#include "engine/resources/resource_classes.h"

#include <cstdint>

namespace vc {

// The surface bits that keep a surface out of the lighting build: invisible,
// environment, fake backdrop and unlit.
inline constexpr uint32_t kNoLightMapFlags = 0x400091;

// Fills the entry's sample grid from the texture-space extent of a surface:
// spacing from the detail flags, doubled per axis until at most 256 samples
// fit, 0.125 of margin on each side, at least 2 samples an axis. The offset
// and the light run are left to the caller, except that the offset becomes 0.
void initLightMapEntry(LightMapEntry& entry, uint32_t polyFlags, float uMin, float vMin, float uMax, float vMax);

// The texture-space extent of points: u = (P - base) . axisU, v likewise.
// Starts from the empty extent (1e7 down to -1e7).
struct TextureExtent {
    float uMin = 10000000.0f, vMin = 10000000.0f;
    float uMax = -10000000.0f, vMax = -10000000.0f;
    void add(const Vector& point, const Vector& base, const Vector& axisU, const Vector& axisV);
};

namespace services {

// Gives every surface of a node with a polygon its entry (unless the surface
// has a bit of kNoLightMapFlags or already has one): node, front subtree, back
// subtree, then the next coplanar node. Indices outside their lists count as
// none, a surface naming a missing point or vector gets no entry, and the walk
// ends after visiting more nodes than the model has.
void assignLightMaps(UModel& model, int32_t iNode);

// The node's vertex run lies inside the vertex pool and names existing points.
bool validVertexRun(const UModel& model, const BspNode& node);
// The surface's base point and its three vectors exist.
bool validSurfaceFrame(const UModel& model, const BspSurf& surface);

} // namespace services
} // namespace vc
