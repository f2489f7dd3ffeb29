/*
 * Computes the sample grids of light maps and hands out light map entries to the surfaces of a BSP
 * model. TextureExtent::add collects bounds along two texture axes, and initLightMapEntry turns
 * such bounds into sample counts, origins and steps. assignLightMaps is a separate pass that only
 * appends zeroed entries, in the order of its tree walk, using the two validity checks to pass
 * over damaged nodes and surfaces.
 */
#include "editor/services/light_map_entries.h"

#include "engine/core/vector_ops.h"

#include <cmath>
#include <vector>

namespace vc {

namespace {

using vector_ops::dot;
using vector_ops::operator-;

// Samples of one axis: the spacing doubles until at most 256 samples fit.
// A non-finite extent counts as 0, so the sample count always converts.
void fillAxis(float low, float high, float spacing, float& origin, int32_t& samples, float& step) {
    float width = high - low;
    if (!std::isfinite(width)) width = 0.0f;
    auto count = [&] { return std::floor(float((double(width) - 0.25) / double(spacing))); };
    float n = count();
    // A width of 10000 at spacing 32 gives 312, so the spacing becomes 64 and n 156.
    while (n > 255.0f) {
        spacing *= 2.0f;
        n = count();
    }
    // At least 2 samples, so the division below never has a zero divisor. A width of 100 at
    // spacing 32 gives n = 3 and 4 samples.
    samples = n < 1.0f ? 2 : int32_t(n) + 1;
    origin = low - 0.125f;
    // The grid reaches 0.125 beyond both ends: a width of 100 with 4 samples gives a step of
    // 100.25 / 3, about 33.42.
    step = float((double(width) + 0.25) / double(samples - 1));
}

} // namespace

void initLightMapEntry(LightMapEntry& entry, uint32_t polyFlags, float uMin, float vMin, float uMax, float vMax) {
    constexpr uint32_t coarse = 0x8000, fine = 0x800000;
    float spacing = 32.0f;
    // Both flags together must be tested first, or the test for fine alone would take this case.
    if ((polyFlags & (coarse | fine)) == (coarse | fine))
        spacing = 128.0f;
    else if (polyFlags & fine)
        spacing = 16.0f;
    else if (polyFlags & coarse)
        spacing = 64.0f;
    entry.dataOffset = 0;
    entry.pan.Z = 0.0f;
    fillAxis(uMin, uMax, spacing, entry.pan.X, entry.uSize, entry.uScale);
    fillAxis(vMin, vMax, spacing, entry.pan.Y, entry.vSize, entry.vScale);
}

void TextureExtent::add(const Vector& point, const Vector& base, const Vector& axisU, const Vector& axisV) {
    // A NaN coordinate fails all four comparisons and leaves the bounds unchanged.
    const float u = dot(point - base, axisU), v = dot(point - base, axisV);
    if (u < uMin) uMin = u;
    if (u > uMax) uMax = u;
    if (v < vMin) vMin = v;
    if (v > vMax) vMax = v;
}

namespace services {

bool validVertexRun(const UModel& model, const BspNode& node) {
    const size_t first = size_t(uint32_t(node.firstVertex));
    if (node.firstVertex < 0 || first + node.vertexCount > model.vertexPool.size()) return false;
    for (size_t i = first; i < first + node.vertexCount; ++i) {
        const int32_t point = model.vertexPool[i].point;
        if (point < 0 || size_t(point) >= model.points.size()) return false;
    }
    return true;
}

bool validSurfaceFrame(const UModel& model, const BspSurf& surface) {
    auto vector = [&](int32_t i) { return i >= 0 && size_t(i) < model.vectors.size(); };
    // The base is an index into points, the normal and both texture axes are indices into vectors.
    return surface.base >= 0 && size_t(surface.base) < model.points.size() && vector(surface.normal) &&
           vector(surface.textureU) && vector(surface.textureV);
}

void assignLightMaps(UModel& model, int32_t iNode) {
    const size_t nodeCount = model.nodes.size();
    auto valid = [&](int32_t i) { return i >= 0 && size_t(i) < nodeCount; };
    // An explicit stack in the order of the recursion: node, front subtree,
    // back subtree, then the coplanar chain; a damaged tree may link back up.
    std::vector<int32_t> pending;
    if (valid(iNode)) pending.push_back(iNode);
    size_t visits = 0;
    // A sound tree takes each node once. If links form a cycle, the walk ends after nodeCount + 1
    // nodes.
    while (!pending.empty() && visits++ <= nodeCount) {
        const BspNode& node = model.nodes[size_t(pending.back())];
        pending.pop_back();
        if (node.vertexCount != 0 && node.surface >= 0 && size_t(node.surface) < model.surfaces.size() &&
            validVertexRun(model, node)) {
            BspSurf& surface = model.surfaces[size_t(node.surface)];
            // Several nodes can share a surface. The test for -1 lets only the first one reached
            // add an entry.
            if ((surface.polyFlags & kNoLightMapFlags) == 0 && surface.lightMap == -1 &&
                validSurfaceFrame(model, surface)) {
                // Taken before the push, so with 5 entries present the surface gets index 5, that
                // of the new one.
                surface.lightMap = int32_t(model.lightMaps.size());
                // Every field 0, no light run.
                model.lightMaps.push_back(LightMapEntry{});
            }
        }
        // Pushed in reverse, because the stack hands back the last one first: front, then back,
        // then coplanar.
        for (int32_t next : {node.coplanar, node.back, node.front})
            if (valid(next)) pending.push_back(next);
    }
}

} // namespace services
} // namespace vc
