#pragma once
// Random box brushes applied to a level one at a time, as a level rebuild applies its brushes (world-space
// boxes, no frames); shared by the geometry tests and the CSG benchmark (no test framework needed).

#include "editor/geometry/bsp_build.h"
#include "editor/geometry/csg_filter.h"
#include "editor/geometry/model_build.h"
#include "tests/geometry/box_faces.h"

#include <cmath>
#include <random>
#include <vector>

namespace vc::test {

struct BoxBrush {
    Vector lo, hi;
    std::vector<Poly> faces;
    bool subtract;
};

// Boxes with sides of 64 to 256 on a 16-unit grid, 3 in 4 subtractive, spread uniformly over a cube of
// side 400 times the cube root of the count.
inline std::vector<BoxBrush> randomBoxBrushes(int count, unsigned seed) {
    using namespace vc::geometry;
    std::mt19937 random(seed);
    const float side = 400.0f * std::cbrt(float(count));
    std::uniform_real_distribution<float> where(-side / 2, side / 2);
    std::uniform_int_distribution<int> size(4, 16), kind(0, 3);
    std::vector<BoxBrush> brushes;
    for (int i = 0; i < count; ++i) {
        Vector centre{std::round(where(random) / 16) * 16, std::round(where(random) / 16) * 16,
                      std::round(where(random) / 16) * 16};
        Vector half{size(random) * 8.0f, size(random) * 8.0f, size(random) * 8.0f};
        brushes.push_back(
            {centre - half, centre + half, boxFaces(centre - half, centre + half, false), kind(random) != 0});
    }
    return brushes;
}

// The brush's faces through the level: each face its own new surface.
inline void filterBrushFaces(UModel& level, const BoxBrush& brush) {
    for (const Poly& face : brush.faces) {
        Poly copy = face;
        copy.link = int32_t(level.surfaces.size());
        geometry::filterPolyFromRoot(brush.subtract ? csgSubtractFragment : csgAddFragment, level, copy);
    }
}

// The level's polygons the brush's sphere reaches through the brush's own tree.
inline void filterLevelThroughBrush(UModel& level, const BoxBrush& brush) {
    if (level.nodes.empty()) return;
    UModel scratch;
    UPolys polys;
    polys.polys = brush.faces;
    scratch.polys = &polys;
    scratch.outside = 1;
    geometry::buildBsp(scratch, 0, 0, 1);
    geometry::buildBound(scratch);
    const Sphere& s = scratch.boundingSphere;
    geometry::filterWorldThroughBrush(level, scratch, brush.subtract ? 2 : 1, 0, {s.X, s.Y, s.Z}, s.W);
}

// Both passes and the clean-up.
inline void applyBrush(UModel& level, const BoxBrush& brush) {
    filterBrushFaces(level, brush);
    if (level.nodes.empty()) return;
    filterLevelThroughBrush(level, brush);
    geometry::cleanupFromRoot(level);
}

} // namespace vc::test
