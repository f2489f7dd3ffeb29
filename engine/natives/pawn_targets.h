#pragma once

#include "engine/core/math_types.h"

#include <cstdint>

// What lies in front of a pawn: the best target along an aiming direction,
// the view pitch before stairs, and a way around a wall between the pawn and
// its Destination.
namespace vc {

class UObject;
class World;
struct Frame;

// Whether the candidate beats bestAim along the aim direction (used as
// passed, not normalised) within 2000 units of the projectile start, and is
// visible to the pawn; on success bestAim and bestDistance take its figures.
bool bestAimTarget(World& world, UObject* pawn, UObject* candidate, float& bestAim, float& bestDistance,
                   const Vector& aim, const Vector& projectileStart);

// Moves Destination to a free side (or up or down for a swimmer or flyer) or
// starts a jump; false when none helps.
bool findWallAdjustment(UObject* pawn);
// Whether the pawn's box moves clear by offset and then by forward from there.
bool testClearPath(UObject* pawn, const Vector& offset, const Vector& forward);
// Jumps the pawn along direction (or away from the wall it faces when
// towardWall and a wall lies within forward); always true.
bool startJump(UObject* pawn, const Vector& forward, bool towardWall, Vector direction);
// How many numbers the wall-avoidance jump has drawn in this process; lets
// tests tell which pawns drew.
uint64_t wallJumpDrawCount();
// The view pitch eased toward the stairs ahead for a step of delta seconds.
int32_t stairViewPitch(UObject* pawn, float delta);

// Natives 531 PickTarget, 534 PickAnyTarget, 524 FindStairRotation and 526
// PickWallAdjust.
void nativePickTarget(UObject* pawn, Frame& frame, void* result);
void nativePickAnyTarget(UObject* pawn, Frame& frame, void* result);
void nativeStairViewPitch(UObject* pawn, Frame& frame, void* result);
void nativeAdjustAroundWall(UObject* pawn, Frame& frame, void* result);

} // namespace vc
