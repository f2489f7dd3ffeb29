/*
 * Turns a few dimensions into the polygon list of a sheet, a box or an upright prism. Each builder
 * lays out a table of corner points, then faces that name their corners by index into it, and
 * hands both to setBrushPolysFromQuads. That function empties the target list, has
 * appendBuilderPolys fill it, and numbers the result. Nothing is kept between calls.
 */
#include "editor/geometry/primitive_brushes.h"

#include "editor/geometry/poly.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vc {
namespace {

// The builders' face limit: far above any real cylinder, and it keeps the
// point indices inside int32 and the lists a size memory can hold.
constexpr int32_t kMaxCylinderSides = 100000;

BuilderPoly face(std::vector<int32_t> indices, int32_t direction, Name itemName, int32_t polyFlags = 0) {
    return {std::move(indices), direction, itemName, polyFlags};
}

} // namespace

void setBrushPolysFromQuads(UPolys& polys, std::span<const Vector> points, std::vector<BuilderPoly> faces,
                            UObject* texture) {
    std::vector<Poly>& list = polys.polys;
    list.clear();
    geometry::appendBuilderPolys(list, points, std::move(faces), texture);
    // Numbered after the append because a face may be cut into several polygons, so a polygon's
    // own index is known only from the finished list.
    for (size_t i = 0; i < list.size(); ++i)
        list[i].link = int32_t(i);
}

void buildSheetBrush(UPolys& polys, UObject* texture, float width, float height) {
    const float w = width / 2, h = height / 2;
    const Vector points[] = {{w, h, 0}, {w, -h, 0}, {-w, -h, 0}, {-w, h, 0}};
    std::vector<BuilderPoly> faces;
    faces.push_back(face({0, 1, 2, 3}, 1, Name("Sheet"), int32_t(PolyFlag::TwoSided | PolyFlag::NotSolid)));
    setBrushPolysFromQuads(polys, points, std::move(faces), texture);
}

void buildCubeBrush(UPolys& polys, UObject* texture, float sizeX, float sizeY, float sizeZ) {
    // Point 4·(x > 0) + 2·(y > 0) + (z > 0).
    std::vector<Vector> points;
    // The nesting gives that numbering, z changing fastest: index 5 = 4 + 0 + 1 is +x, −y, +z.
    // Another loop order would break the face table below.
    for (float sx : {-1.0f, 1.0f})
        for (float sy : {-1.0f, 1.0f})
            for (float sz : {-1.0f, 1.0f})
                points.push_back({sx * sizeX / 2, sy * sizeY / 2, sz * sizeZ / 2});
    std::vector<BuilderPoly> faces;
    // In order −x, +y, +x, −y, +z, −z. Each face is wound so that the cross product of its first
    // two edges points out of the box.
    for (std::vector<int32_t> indices : {std::vector<int32_t>{0, 1, 3, 2},
                                         {2, 3, 7, 6},
                                         {6, 7, 5, 4},
                                         {4, 5, 1, 0},
                                         {3, 1, 5, 7},
                                         {0, 2, 6, 4}})
        faces.push_back(face(std::move(indices), 1, Name()));
    setBrushPolysFromQuads(polys, points, std::move(faces), texture);
}

void buildCylinderBrush(UPolys& polys, int32_t sides, UObject* texture, float radius, float height) {
    const int32_t n = std::clamp(sides, 3, kMaxCylinderSides);
    std::vector<Vector> points;
    for (int32_t k = 0; k < n; ++k) {
        const float angle = float(2 * k) * 3.1415927f / float(n);
        const float x = radius * std::sin(angle), y = radius * std::cos(angle);
        // Corner k owns points 2k (bottom) and 2k + 1 (top); the wall and cap indices rest on this
        // pairing.
        points.push_back({x, y, -height / 2});
        points.push_back({x, y, height / 2});
    }
    const Name wall("Wall"), cap("Cap");
    std::vector<BuilderPoly> faces;
    // The remainder closes the ring: with n = 3 the last wall, k = 2, is {4, 5, 1, 0}, back at
    // corner 0.
    for (int32_t k = 0; k < n; ++k)
        faces.push_back(face({2 * k, 2 * k + 1, (2 * k + 3) % (2 * n), (2 * k + 2) % (2 * n)}, 1, wall));
    // Both caps list their ring in the same turning order, so they need opposite directions to
    // face opposite ways.
    BuilderPoly top = face({}, -1, cap), bottom = face({}, 1, cap);
    for (int32_t k = 0; k < n; ++k) {
        top.indices.push_back(2 * k + 1);
        bottom.indices.push_back(2 * k);
    }
    faces.push_back(std::move(top));
    faces.push_back(std::move(bottom));
    setBrushPolysFromQuads(polys, points, std::move(faces), texture);
}

} // namespace vc
