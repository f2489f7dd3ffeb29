#pragma once

#include "engine/resources/resource_classes.h"

#include <cstdint>

namespace vc {

// Where a fragment filtered through a model's tree lies.
enum class FragmentClass : int {
    Outside = 0,
    Inside = 1,
    CoplanarEmpty = 2,
    CoplanarSolid = 3,
    FacingSolid = 4,
    FacingEmpty = 5,
};

// Model filtered through, node, fragment, class, placement (addNode type).
using FilterCallback = void (*)(UModel& model, int32_t node, Poly& fragment, FragmentClass kind,
                                int placement);

// Carried down the filter by value while a polygon lies in a node's plane.
struct CoplanarState {
    int32_t iCoplanarNode = -1;
    int32_t iFarChild = -1;
    uint8_t FarOutside = 0;
    uint8_t NearOutside = 0;
    uint8_t OnFarSide = 0;
};

// What the callbacks of the running CSG step read and write (one step at a time).
struct CsgTargetRecord {
    UModel* Model = nullptr;
    int32_t iNode = -1;
    int32_t iChainEnd = -1;
    int32_t NodeCount = 0;
    int32_t Discards = 0;
};
extern CsgTargetRecord CsgTarget;

void csgAddFragment(UModel& model, int32_t node, Poly& fragment, FragmentClass kind, int placement);
void csgSubtractFragment(UModel& model, int32_t node, Poly& fragment, FragmentClass kind, int placement);
void csgIntersectFragment(UModel& model, int32_t node, Poly& fragment, FragmentClass kind, int placement);
void csgDeintersectFragment(UModel& model, int32_t node, Poly& fragment, FragmentClass kind, int placement);
void csgWorldFragmentAdd(UModel& model, int32_t node, Poly& fragment, FragmentClass kind, int placement);
void csgWorldFragmentSubtract(UModel& model, int32_t node, Poly& fragment, FragmentClass kind, int placement);
void csgKeepFragment(UModel& model, int32_t node, Poly& fragment, FragmentClass kind, int placement);
void csgFlippedFragment(UModel& model, int32_t node, Poly& fragment, FragmentClass kind, int placement);

namespace geometry {

// Filters the polygon from the root (a node-less model classifies it whole, placement root).
void filterPolyFromRoot(FilterCallback callback, UModel& model, const Poly& poly);
void filterPoly(FilterCallback callback, UModel& model, int32_t node, const Poly& poly, CoplanarState state,
                bool outside);
void filterPolyLeaf(FilterCallback callback, UModel& model, int32_t node, Poly& poly, CoplanarState state,
                    bool outside, int placement);
// Whether filterWorldThroughBrush leaves alone the polygons whose box surely
// passes the brush to an outside leaf (their filter would change nothing). On;
// tests turn it off to compare the results.
extern bool worldBoxRejection;
// Whether the world pass of an add or subtract under a rebuild leaves out the pieces of a polygon nothing
// of which is discarded (they would be taken away again at once). On; tests turn it off to compare the
// rebuilt trees.
extern bool keptPolygonsAddNothing;
// Filters the level's node polygons the brush's sphere reaches through the brush
// for operation 1 add, 2 subtract, 3 intersect, 4 deintersect.
void filterWorldThroughBrush(UModel& level, UModel& brush, int operation, int32_t node, const Vector& centre,
                             float radius);

} // namespace geometry
} // namespace vc
