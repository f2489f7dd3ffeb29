#pragma once
// Reference scenes of the level build: rooms as inward box faces, built the way a level rebuild builds them.

#include "tests/geometry/box_faces.h"
#include "tests/geometry/geometry_fixture.h"
#include "tests/geometry/model_check.h"

#include "editor/geometry/bsp_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/zone_build.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace vc::test {

using namespace vc::geometry;

struct Built {
    UModel model;
    UPolys polys;
    explicit Built(std::vector<Poly> list) {
        polys.polys = std::move(list);
        model.polys = &polys;
    }
};

// The level's polygons built as a level rebuild does: tree, polygons back from
// the tree, merged, tree again, compacted, zones, optimised, bounds.
inline void buildScene(UModel& model) {
    rebuildingGeometry = true;
    model.outside = 0;
    buildBsp(model, 1, 12, 1);
    bspToPolys(model, true, 0);
    mergeCoplanars(model, false, false);
    buildBsp(model, 1, 12, 0);
    compact(model, true);
    buildZones(nullptr, model);
    optimizeGeometry(model);
    buildBounds(model);
    rebuildingGeometry = false;
}

// The brush scenes of the level rebuild: box brushes applied in the truth's order (each subtracted or added),
// and the zone count the rebuilt level must have. The portal variant adds a 512 x 128 sheet turned upright
// (pitch 16384) at (256, 0, 0), flags 0x4000109, across the corridor.
struct BrushScene {
    const char* name;
    SceneTruth truth;
    uint64_t zones;
    bool portal = false;
};

inline SceneTruth::CsgBox cubeAt(const Vector& centre, float side, bool subtract = true) {
    const Vector half{side / 2, side / 2, side / 2};
    return {centre - half, centre + half, subtract};
}

inline std::vector<BrushScene> brushScenes() {
    auto truth = [](std::vector<SceneTruth::CsgBox> boxes, int closedRooms) {
        SceneTruth made;
        made.boxes = std::move(boxes);
        made.closedRooms = closedRooms;
        return made;
    };
    const SceneTruth::CsgBox corridor{{128, -32, -128}, {384, 32, 128}, true};
    std::vector<SceneTruth::CsgBox> row;
    for (int i = 0; i < 64; ++i)
        row.push_back(cubeAt({256.0f * float(i), 0, 0}, 128));
    return {
        {"B1 one room", truth({cubeAt({0, 0, 0}, 256)}, 1), 2},
        {"B2 rooms and corridor", truth({cubeAt({0, 0, 0}, 256), cubeAt({512, 0, 0}, 256), corridor}, -1), 2},
        {"B2 with a zone portal", truth({cubeAt({0, 0, 0}, 256), cubeAt({512, 0, 0}, 256), corridor}, -1), 3,
         true},
        {"B4 pillar", truth({cubeAt({0, 0, 0}, 256), {{-32, -32, -128}, {32, 32, 128}, false}}, -1), 2},
        {"B5 overlapping rooms", truth({cubeAt({0, 0, 0}, 256), cubeAt({128, 128, 0}, 256)}, -1), 2},
        {"B8 sixty-four rooms", truth(row, 64), 64},
    };
}

} // namespace vc::test
