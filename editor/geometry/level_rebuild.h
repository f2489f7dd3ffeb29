#pragma once

#include "engine/resources/resource_classes.h"

#include <cstdint>
#include <vector>

namespace vc {

class UObject;

// What a level rebuild did; all zero when it did not run.
struct BuildStats {
    uint64_t brushes = 0;
    uint64_t nodes = 0;
    uint64_t surfaces = 0;
    uint64_t leaves = 0;
    // Highest leaf zone plus 1; 0 without leaves.
    uint64_t zones = 0;
    uint64_t problems = 0;
};

// The choices of the editor's rebuild.
struct RebuildOptions {
    bool rebuildGeometry = false;
    bool rebuildBsp = false;
    int32_t optimisation = 0;
    int32_t balance = 0;
    bool buildZones = false;
    bool optimiseGeometry = false;
};

// The CSG operation codes of a brush (its CsgOper).
namespace CsgOperation {
inline constexpr uint8_t Add = 1;
inline constexpr uint8_t Subtract = 2;
inline constexpr uint8_t Intersect = 3;
inline constexpr uint8_t Deintersect = 4;
} // namespace CsgOperation

// Applies the brush actor's model, moved into world space, to the target by
// the operation. Add and subtract cut the target; intersect and deintersect
// read it and replace the brush's own polygons by the result. Returns the
// problem count plus 1, or 0 when the brush has no model (or, to intersect,
// no polygon object) or its frames are degenerate (then one problem is
// counted and nothing changes).
int32_t csgBrush(UObject* brush, UModel& target, int32_t flags, uint8_t operation, bool buildBounds);

// Rebuilds the level's model from its static brushes in actor-list order,
// then its tree, zones and optimised geometry.
BuildStats rebuildGeometry(ULevel* level);

// Rebuilds the tree (and optionally zones and optimised geometry) from the
// model's current node polygons; the polygon list ends empty.
BuildStats rebuildBsp(ULevel* level, int32_t optimisation, int32_t balance, bool buildZones,
                      bool optimiseGeometry);

namespace geometry {

// The nodes below and including the start without a front child, and those
// without a back child, front subtrees first; coplanar chains are not followed.
void collectOpenLeaves(const UModel& model, std::vector<int32_t>& noFront, std::vector<int32_t>& noBack,
                       int32_t node);

} // namespace geometry
} // namespace vc
