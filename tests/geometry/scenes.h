#pragma once
// Reference scenes of the level build: rooms as inward box faces, built the way a level rebuild builds them.

#include "tests/geometry/box_faces.h"
#include "tests/geometry/geometry_fixture.h"

#include "editor/geometry/bsp_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/zone_build.h"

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

} // namespace vc::test
