#pragma once

#include "engine/core/math_types.h"

#include <cstdint>

// Whether a pawn can get somewhere: the link test against the level's reach
// specs, and simulations of the pawn's own walking, jumping, falling, flying
// and swimming through test moves of the current world. Every function but
// the three steps (and simulateFall with keep) puts the pawn's Location and
// Velocity back before it returns; none raises a script event.
namespace vc {

class UObject;
struct Frame;
struct TraceHit;

// Reach flags: what a link needs and what a pawn can do.
namespace ReachFlags {
inline constexpr uint32_t Walk = 0x01;
inline constexpr uint32_t Fly = 0x02;
inline constexpr uint32_t Swim = 0x04;
inline constexpr uint32_t Jump = 0x08;
inline constexpr uint32_t Door = 0x10;
inline constexpr uint32_t Special = 0x20;
inline constexpr uint32_t PlayerOnly = 0x40;
} // namespace ReachFlags

uint32_t pawnReachFlags(const UObject* pawn);
// Whether no mover the pawn may not pass lies on the line between the nodes.
bool canOpenMover(UObject* pawn, const UObject* from, const UObject* to);
// Whether a link of the node's Paths or PrunedPaths to `other` suits the pawn.
bool reachSpecAllows(UObject* pawn, const UObject* node, const UObject* other);
// Whether the actor is a WarpZoneMarker whose marked zone is the pawn's.
bool inMarkedWarpZone(UObject* pawn, const UObject* actor);

// Turns a jump velocity (its Z kept) into one that lands on the destination.
void suggestJumpVelocity(UObject* pawn, Vector& velocity, const Vector& destination);
// Simulates a fall from the pawn's place; `landing` is where it ends (the
// start when it fails). keep leaves the pawn at the landing point.
void simulateFall(UObject* pawn, Vector& landing, bool keep, const Vector& startVelocity);

// One step; 5 goal touched, 1 moved onto floor, 0 blocked or short, -1 a
// ledge or steep floor. The pawn stays where the step left it.
int32_t walkStep(UObject* pawn, TraceHit& hit, UObject* goal, bool restore, const Vector& delta,
                 float minDistance);
int32_t flyStep(UObject* pawn, UObject* goal, const Vector& delta, float minDistance);
int32_t swimStep(UObject* pawn, UObject* goal, const Vector& delta, float minDistance);

// Reach flags of the movement that gets there, 0 when it fails.
uint32_t walkReachable(UObject* pawn, const Vector& destination, uint32_t flags, UObject* goal, float reach);
uint32_t flyReachable(UObject* pawn, const Vector& destination, uint32_t flags, UObject* goal, float reach);
uint32_t swimReachable(UObject* pawn, const Vector& destination, uint32_t flags, UObject* goal, float reach);
uint32_t physicsReachable(UObject* pawn, const Vector& destination, UObject* goal, float reach);
uint32_t pointReachable(UObject* pawn, bool skipSight, const Vector& point);
uint32_t actorReachable(UObject* pawn, UObject* actor, bool skipSight);

// The editor's path builder enters here.
int32_t pointReachableForBuilder(UObject* pawn, int32_t skipSight, const Vector& point);
int32_t walkReachableForBuilder(UObject* pawn, const Vector& point, int32_t flags, UObject* goal,
                                float reach);
int32_t walkStepForBuilder(UObject* pawn, TraceHit& hit, UObject* goal, int32_t restore, const Vector& delta,
                           float minDistance);

// Natives 520 ActorReachable, 521 PointReachable, 523 EAdjustJump.
void nativeActorReachable(UObject* pawn, Frame& frame, void* result);
void nativePointReachable(UObject* pawn, Frame& frame, void* result);
void nativeAdjustJump(UObject* pawn, Frame& frame, void* result);
void registerReachabilityNatives();

// How many test moves the simulations have made in this process; lets tests
// tell an answer that needed no simulation.
uint64_t reachTestMoveCount();

} // namespace vc
