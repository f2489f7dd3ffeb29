/*
 * Forwards the path builder's questions about its scout to the world or to the reachability and
 * route functions, and hands their answers back unchanged. The object keeps nothing but a
 * reference to the world, which must outlive it. Placing, moving and tracing use that world; the
 * walking, reach and route calls are given the pawn instead.
 */
#include "editor/services/scout_motions.h"

#include "engine/natives/reachability.h"
#include "engine/natives/route_search.h"
#include "engine/world/world.h"

namespace vc {

bool WorldScoutMotions::place(UObject* actor, const Vector& location, bool test, bool noCheck) {
    return world_.placeActor(actor, location, test, noCheck);
}

bool WorldScoutMotions::move(UObject* actor, const Vector& delta, const Rotator& rotation, TraceHit& hit, bool test,
                             bool ignorePawns) {
    return world_.moveActor(actor, delta, rotation, hit, test, ignorePawns, false, false);
}

int32_t WorldScoutMotions::walkStep(UObject* pawn, TraceHit& hit, const Vector& delta, float minProgress) {
    return walkStepForBuilder(pawn, hit, nullptr, 0, delta, minProgress);
}

bool WorldScoutMotions::trace(TraceHit& hit, const Vector& start, const Vector& end, const Vector& extent,
                              const UObject* source, uint32_t flags) {
    return world_.singleLineCheck(hit, start, end, extent, source, flags);
}

int32_t WorldScoutMotions::pointReachable(UObject* pawn, int32_t option, const Vector& point) {
    return pointReachableForBuilder(pawn, option, point);
}

int32_t WorldScoutMotions::walkReachable(UObject* pawn, const Vector& point, float arrivalRadius) {
    return walkReachableForBuilder(pawn, point, 0, nullptr, arrivalRadius);
}

bool WorldScoutMotions::findPathToward(UObject* pawn, UObject* goal, UObject*& firstNode) {
    // Cleared before the search, so that a pointer left over from an earlier call is not passed
    // into it.
    firstNode = nullptr;
    return findPathTowardForBuilder(pawn, goal, 0, firstNode, 1);
}

} // namespace vc
