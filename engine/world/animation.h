#pragma once

#include "engine/core/frame.h"
#include "engine/core/name.h"
#include "engine/resources/resource_classes.h"

#include <cstdint>
#include <unordered_map>

// Mesh animation of actors and the latent actions of state code: the actor
// tick advances each actor's animation and polls its running latent action;
// the animation natives start, tween and wait on sequences.
namespace vc {

class UObject;

// Latent action ids of the animation group: what a waiting state frame holds.
namespace LatentId {
inline constexpr int32_t Sleep = 384;
inline constexpr int32_t FinishAnim = 385;
inline constexpr int32_t FinishInterpolation = 302;
} // namespace LatentId

// Decides whether the actor's wait is over; ends it by setting the frame's
// latentAction to 0.
using LatentPoll = void (*)(UObject* actor, StateFrame& frame, float delta);

// The process-wide map from latent id to poll, created on first use.
struct LatentPollTable {
    std::unordered_map<int32_t, LatentPoll> polls;
};
LatentPollTable& latentPollTable();

// Inserts or replaces the poll of a latent id.
void registerLatentPoll(int32_t id, LatentPoll poll);
// The poll of a latent id, or null.
LatentPoll findLatentPoll(int32_t id);
// Runs the poll of the actor's running latent action; an id without poll ends at once.
void runLatentAction(UObject* actor, float delta);

void latentSleepPoll(UObject* actor, StateFrame& frame, float delta);
void latentFinishAnimPoll(UObject* actor, StateFrame& frame, float delta);
void latentFinishInterpolationPoll(UObject* actor, StateFrame& frame, float delta);

// Copies the sequence of that name when `mesh` is a mesh holding it with at
// least one frame.
bool meshSequence(UObject* mesh, Name sequence, MeshSequence& out);

// Advances the actor's animation by `delta` seconds, raising AnimEnd and the
// sequence's notify functions as the position passes them.
void advanceAnimation(UObject* actor, float delta);
// Starts the sequence (or, for the loop already running, changes its rate).
void playAnimation(UObject* actor, Name sequence, bool loop, float rate, float tweenTime, float minRate);
// Whether the actor's animation moves: a sequence and a non-zero rate.
bool isAnimating(const UObject* actor);

// Natives 259, 260, 294, 261, 282, 293, 263, 256 and 301, then the polls of
// latent ids 384, 385 and 302.
void registerAnimationNatives();

void nativePlayAnim(UObject* object, Frame& frame, void* result);
void nativeLoopAnim(UObject* object, Frame& frame, void* result);
void nativeTweenAnim(UObject* object, Frame& frame, void* result);
void nativeFinishAnim(UObject* object, Frame& frame, void* result);
void nativeGetAnimState(UObject* object, Frame& frame, void* result);
void nativeAnimSequenceGroup(UObject* object, Frame& frame, void* result);
void nativeHasAnimSequence(UObject* object, Frame& frame, void* result);
void nativeSleep(UObject* object, Frame& frame, void* result);
void nativeFinishInterpolation(UObject* object, Frame& frame, void* result);

} // namespace vc
