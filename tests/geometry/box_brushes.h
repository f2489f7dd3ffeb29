#pragma once
// Random box brushes, and Brush actors holding boxes, applied to a level the way a level rebuild applies its
// brushes; shared by the geometry tests and the CSG benchmark (no test framework needed).

#include "editor/geometry/cleanup_scope.h"
#include "editor/geometry/level_rebuild.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/model_nodes.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/geometry/box_faces.h"
#include "tools/kit/test_map.h"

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

// A static Brush actor appended to the map's level whose model holds the box's faces as they stand (the
// actor at the origin, unturned and unscaled, so its frames leave every coordinate as it is).
inline UObject* addBoxBrushActor(TestMapBuilder& map, const BoxBrush& brush) {
    UObject* actor = map.addActor("Engine.Brush");
    auto* model = dynamic_cast<UModel*>(
        objects::constructObject(objects::findClass("Engine.Model"), map.level()->outer, Name(), 0));
    auto* polys = dynamic_cast<UPolys*>(
        objects::constructObject(objects::findClass("Engine.Polys"), map.level()->outer, Name(), 0));
    model->polys = polys;
    polys->polys = brush.faces;
    writeField(actor, offsets::Actor::Brush, static_cast<UObject*>(model));
    writeField(actor, offsets::Brush::CsgOper, uint8_t(brush.subtract ? 2 : 1));
    return actor;
}

inline std::vector<UObject*> addBoxBrushActors(TestMapBuilder& map, const std::vector<BoxBrush>& brushes) {
    std::vector<UObject*> actors;
    for (const BoxBrush& brush : brushes)
        actors.push_back(addBoxBrushActor(map, brush));
    return actors;
}

// The brush actor applied to the level as a level rebuild applies it; the problem counter keeps the sum.
inline void applyBrush(UModel& level, UObject* actor) {
    const int32_t earlier = geometryProblemCount;
    csgBrush(actor, level, 0, readField<uint8_t>(actor, offsets::Brush::CsgOper), false);
    geometryProblemCount += earlier;
}

// The brushes into three levels: full searches and walks, point grids, point grids and partial clean-ups.
inline void applyThreeWays(const std::vector<UObject*>& brushes, UModel& plain, UModel& gridded,
                           UModel& scoped) {
    for (UObject* brush : brushes)
        applyBrush(plain, brush);
    {
        geometry::PointSearchScope points(gridded);
        for (UObject* brush : brushes)
            applyBrush(gridded, brush);
    }
    geometry::PointSearchScope points(scoped);
    geometry::CleanupScope cleanups(scoped);
    for (UObject* brush : brushes)
        applyBrush(scoped, brush);
}

} // namespace vc::test
