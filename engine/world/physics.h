#pragma once

#include "engine/core/math_types.h"

#include <cstdint>
#include <functional>

namespace vc {

class UObject;
struct TraceHit;

// Physics modes: the values of an actor's Physics byte.
namespace PhysicsMode {
inline constexpr uint8_t None = 0;
inline constexpr uint8_t Walking = 1;
inline constexpr uint8_t Falling = 2;
inline constexpr uint8_t Swimming = 3;
inline constexpr uint8_t Flying = 4;
inline constexpr uint8_t Rotating = 5;
inline constexpr uint8_t Projectile = 6;
inline constexpr uint8_t Rolling = 7;
inline constexpr uint8_t Interpolating = 8;
inline constexpr uint8_t MovingBrush = 9;
inline constexpr uint8_t Spider = 10;
inline constexpr uint8_t Trailer = 11;
} // namespace PhysicsMode

// One physics step of dt seconds: the routine of the actor's mode, then its
// turn toward DesiredRotation and one PostTouch. Ends at once when the actor
// is destroyed on the way. Needs a current world.
void performPhysics(UObject* actor, float dt);
// Test seam: when set, told of each performPhysics call (actor, time) as it begins.
extern std::function<void(UObject*, float)> performPhysicsObserver;
// The next value (0 to 65535) of one rotator component turning from current
// toward desired by at most `delta`, under the actor's bRotateToDesired and
// bFixedRotationDir.
int32_t rotateTowards(const UObject* actor, int32_t current, int32_t desired, int32_t delta);
// Delivers one PostTouch from the head of the actor's PendingTouch list.
void notifyPendingTouch(UObject* actor);

// Shared movement routines.

// Integrates Velocity toward `accelDir` with friction, capping Acceleration
// and the speed.
void calcVelocity(UObject* actor, const Vector& accelDir, float dt, float maxSpeed, float friction,
                  bool fluid, bool brake, bool buoyant);
// The velocity in the middle of a step of t seconds that starts at v, under
// the zone's gravity, buoyancy and fluid friction.
Vector buoyancyAndGravity(const UObject* actor, const Vector& v, float t);
// Adjusts the rest of a move after a second blocking surface.
void slideVector(const Vector& desiredDir, Vector& delta, const Vector& newNormal, const Vector& oldNormal,
                 float hitTime);
// Whether a player pushing along `dir` is against a surface whose texture
// lies in a group named "Ladder".
bool isOnLadder(UObject* actor, const Vector& dir);
// Tells the actor it ran into a wall (HitWall), or ends a pawn's move when
// it has no handler.
void processHitWall(UObject* actor, const Vector& normal, UObject* hitActor);
// Climbs a step of up to MaxStepHeight after a blocked move; `hit` is the
// blocking hit and `delta` the rest of the move.
void stepUp(UObject* actor, const Vector& gravDir, const Vector& desiredDir, TraceHit& hit,
            const Vector& delta);
// A falling actor hit a floor: Landed, then walking (pawns) or rest.
void processLanded(UObject* actor, const Vector& normal, UObject* hitActor, int32_t iterations,
                   float remaining);
// The physics random source: mt19937 seeded 12345, in [0, 1).
float physicsRandom();
// One 32-bit output as physicsRandom returns it: bits x 2^-32, never 1.0.
float physicsRandomFromBits(uint32_t bits);

// Walking and falling; `iterations` counts the sub-steps of one tick across
// hand-overs (at most 8).
void walkingPhysics(UObject* pawn, float dt, int32_t iterations);
void fallingPhysics(UObject* actor, float dt, int32_t iterations);

// The other modes.
void swimmingPhysics(UObject* pawn, float dt);
void flyingPhysics(UObject* pawn, float dt);
void spiderPhysics(UObject* pawn, float dt);
bool findSpiderFloor(UObject* pawn, const Vector& startLocation, int32_t iterations, float dt,
                     float remaining);
void interpolatingPhysics(UObject* actor, float dt);
void rollingPhysics(UObject* actor, float dt);
// The steps of the modes projectile, interpolating, mover keyframes and
// trailer as the physics step runs them.
void projectileStep(UObject* actor, float dt);
void interpolationStep(UObject* actor, float dt);
void moverKeyframeStep(UObject* actor, float dt);
void trailerStep(UObject* actor, float dt);

} // namespace vc
