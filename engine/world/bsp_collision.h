#pragma once

#include "engine/core/math_types.h"

#include <cstdint>
#include <vector>

namespace vc {

class UModel;
class UObject;

// Where a brush actor's model sits in the world.
struct ActorFrame {
    Vector location;
    Vector origin;
    Vector xAxis{1.0f, 0.0f, 0.0f};
    Vector yAxis{0.0f, 1.0f, 0.0f};
    Vector zAxis{0.0f, 0.0f, 1.0f};
    Vector scale{1.0f, 1.0f, 1.0f};
    Vector prePivot;
};

// A plane in doubles: a point p is in front when n·p − w > 0.
struct PlaneD {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 0.0;
};

// Axes from the low 16 bits of each rotation component; a scale with a zero
// component counts as (1, 1, 1).
ActorFrame makeActorFrame(const Vector& location, const Rotator& rotation, const Vector& scale,
                          const Vector& prePivot);
// The frame of a brush actor (Location, Rotation, Brush MainScale, PrePivot).
ActorFrame actorCoordinateFrame(const UObject* actor);
Vector frameToWorld(const ActorFrame& frame, const Vector& modelPoint);
Vector frameToModel(const ActorFrame& frame, const Vector& worldPoint);

// The node's plane in the world; as stored when frame is null. A node index
// outside the model gives the zero plane.
PlaneD planeForNode(const UModel& model, const ActorFrame* frame, int32_t node);

// Whether the segment stays in empty space (floats, node flag 0x01 only).
bool lineClearNode(const UModel& model, int32_t node, bool outside, const Vector& start, const Vector& end);

// Line trace (zero extent) or swept-box trace. Outputs are written only on a
// hit, and for a sweep whose pulled-back time reaches 1 (time 1, false).
bool lineCheckModel(const UModel* model, const ActorFrame* frame, const Vector& start, const Vector& end,
                    const Vector& extent, float& time, Vector& normal, int32_t& node, uint8_t options);

// Whether the box (model space) overlaps a collision hull.
bool boxCheck(const UModel* model, const Vector& center, const Vector& extent);
// boxCheck of the actor's Brush model, the point moved into model space.
bool actorBrushBoxCheck(const UObject* actor, const Vector& point, const Vector& extent);

// Whether the hull at `hull` lies wholly inside leafHulls and names only
// existing nodes; its box when it does.
bool leafHullBounds(const UModel& model, int32_t hull, Vector& min, Vector& max);

// Fills the shared hull scratch with the hull's planes (model space, reversed
// where marked) and node indices, up to its end mark.
void collectHullPlanes(const UModel& model, int32_t hull);
const std::vector<PlaneD>& hullPlaneScratch();
const std::vector<int32_t>& hullNodeScratch();

// Walks longer than this on one path end as at a leaf, so damaged trees
// cannot loop.
inline constexpr int32_t MaxBspDepth = 4096;

} // namespace vc
