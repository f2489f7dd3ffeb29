#pragma once

#include "engine/core/math_types.h"

#include <cstdint>
#include <functional>

// The pawn native group: latent moves, strafes and turns that steer a pawn
// under AI control (they set Acceleration, DesiredRotation, DesiredSpeed and
// MoveTimer; the pawn physics turns these into motion), waiting for a
// landing, the level's pawn list, the two sight tests and the sound a local
// player hears. registerPawnNatives also installs the reachability, route,
// target, stair-view and wall-avoidance natives of the group.
namespace vc {

class UObject;
class World;
struct Frame;
struct StateFrame;

// Latent action ids of the pawn group: what a moving or waiting state frame holds.
namespace PawnLatentId {
inline constexpr int32_t MoveToPoint = 501;
inline constexpr int32_t MoveToActor = 503;
inline constexpr int32_t StrafeToPoint = 505;
inline constexpr int32_t StrafeFacing = 507;
inline constexpr int32_t TurnToPoint = 509;
inline constexpr int32_t TurnToActor = 511;
inline constexpr int32_t WaitForLanding = 528;
} // namespace PawnLatentId

// Sets DesiredRotation toward the point; true when the pawn's yaw already
// lies within 2000 units of it (a spider-physics pawn always faces).
bool rotateToFocus(UObject* pawn, const Vector& point);
// MoveTimer for a move of that length at the pawn's speed for its physics.
void setMoveTimer(UObject* pawn, float distance);
// One steering step toward the point; true when the move is over (arrived,
// timed out or given up).
bool moveToward(UObject* pawn, const Vector& point);
// Plays a heard sound for the local player; the voice id, or 0 when the pawn
// is not the local player or the sound is none.
uint32_t playSoundForLocalPlayer(UObject* pawn, UObject* source, int32_t id, UObject* sound,
                                 const Vector& location, const Vector& parameters);

// Walks LevelInfo.PawnList through nextPawn, calling visit(previous, pawn)
// for each link (previous is null for the head) until it returns true.
// Scripts write both links, so the walk also ends at a link that is no pawn,
// at a pawn already visited, and after the world's actor count plus one links.
void walkPawnList(World& world, const std::function<bool(UObject* previous, UObject* pawn)>& visit);

void latentMoveToPointPoll(UObject* pawn, StateFrame& frame, float delta);
void latentMoveToActorPoll(UObject* pawn, StateFrame& frame, float delta);
void latentStrafeToPointPoll(UObject* pawn, StateFrame& frame, float delta);
void latentStrafeFacingPoll(UObject* pawn, StateFrame& frame, float delta);
void latentTurnToPointPoll(UObject* pawn, StateFrame& frame, float delta);
void latentTurnToActorPoll(UObject* pawn, StateFrame& frame, float delta);
void latentWaitForLandingPoll(UObject* pawn, StateFrame& frame, float delta);

// Natives 500 MoveTo, 502 MoveToward, 504 StrafeTo, 506 StrafeFacing, 508
// TurnTo, 510 TurnToward, 527 WaitForLanding, 514 LineOfSightTo, 533 CanSee,
// 529 AddPawn, 530 RemovePawn, and Pawn.StopWaiting and Pawn.ClientHearSound.
void nativeMoveToPoint(UObject* pawn, Frame& frame, void* result);
void nativeMoveToActor(UObject* pawn, Frame& frame, void* result);
void nativeStrafeToPoint(UObject* pawn, Frame& frame, void* result);
void nativeStrafeFacingActor(UObject* pawn, Frame& frame, void* result);
void nativeTurnToPoint(UObject* pawn, Frame& frame, void* result);
void nativeTurnToActor(UObject* pawn, Frame& frame, void* result);
void nativeWaitForLanding(UObject* pawn, Frame& frame, void* result);
void nativeLineOfSightTo(UObject* pawn, Frame& frame, void* result);
void nativeCanSee(UObject* pawn, Frame& frame, void* result);
void nativeAddPawn(UObject* pawn, Frame& frame, void* result);
void nativeRemovePawn(UObject* pawn, Frame& frame, void* result);
void nativeStopWaiting(UObject* pawn, Frame& frame, void* result);
void nativeClientHearSound(UObject* pawn, Frame& frame, void* result);

} // namespace vc
