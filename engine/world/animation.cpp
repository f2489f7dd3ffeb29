/*
 * Plays mesh animations whose whole state lives in actor fields. AnimFrame is the position:
 * negative while tweening into a sequence, then a fraction of its length from 0 to 1.
 * playAnimation and nativeTweenAnim set up the rates and the starting position, and
 * advanceAnimation moves the position, calling notifies and AnimEnd on the way. The latent natives
 * only mark the state frame as waiting, and the polls registered at the end belong to those marks.
 */
#include "engine/world/animation.h"

#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/function_lookup.h"
#include "engine/vm/native_args.h"
#include "engine/vm/offsets.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"

#include <algorithm>
#include <cmath>

namespace vc {

namespace {

namespace A = offsets::Actor;

// Notifies and sequence ends split a tick into passes; the limit bounds the
// work of an animation whose script restarts it again and again.
constexpr int kMaxPasses = 4;

float getFloat(const UObject* actor, int64_t offset) {
    return readField<float>(actor, offset);
}
void setFloat(UObject* actor, int64_t offset, float value) {
    writeField(actor, offset, value);
}
// Names are stored in the actor as a 32-bit index, so they are read and written through it.
Name getName(const UObject* actor, int64_t offset) {
    return Name::fromIndex(readField<uint32_t>(actor, offset));
}
void setName(UObject* actor, int64_t offset, Name value) {
    writeField<uint32_t>(actor, offset, value.index());
}

float speedOf(const UObject* actor) {
    const Vector v = readField<Vector>(actor, A::Velocity);
    return std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z);
}

bool isDead(const UObject* actor) {
    return actor->pendingKill || readBoolField(actor, A::bDeleteMe);
}

// The rate that moves the position now: the tween's while tweening.
float applicableRate(const UObject* actor) {
    // A tween ends at exactly 0, so 0 already belongs to the playing part.
    return getFloat(actor, A::AnimFrame) >= 0.0f ? getFloat(actor, A::AnimRate)
                                                 : getFloat(actor, A::TweenRate);
}

const MeshSequence* findMeshSequence(UObject* mesh, Name sequence) {
    if (!mesh) return nullptr;
    objects::ensureLoaded(mesh);
    const auto* typed = dynamic_cast<const UMesh*>(mesh);
    if (!typed) return nullptr;
    const MeshSequence* found = typed->findSequence(sequence);
    // Sequences without frames count as missing, which lets callers divide by frameCount.
    return found && found->frameCount >= 1 ? found : nullptr;
}

const MeshSequence* actorSequence(UObject* actor, Name sequence) {
    return findMeshSequence(readField<UObject*>(actor, A::Mesh), sequence);
}

// The packed copy that replication sends.
void updateSimAnim(UObject* actor) {
    const float last = getFloat(actor, A::AnimLast);
    // The fields are scaled to keep their fractions, and the sign of the last value carries
    // bAnimLoop. Position 0.5 is packed as 5000, and an AnimLast of 0.9 as -9000 when looping and
    // 9000 when not.
    const Plane packed{10000.0f * getFloat(actor, A::AnimFrame), 5000.0f * getFloat(actor, A::AnimRate),
                       1000.0f * getFloat(actor, A::TweenRate),
                       readBoolField(actor, A::bAnimLoop) ? -10000.0f * last : 10000.0f * last};
    writeField(actor, A::SimAnim, packed);
}

void raiseAnimEnd(UObject* actor) {
    static const Name animEnd("AnimEnd");
    actor->processEvent(animEnd);
}

void callNotify(UObject* actor, Name function) {
    UFunction* found = findFunction(actor, function, false);
    // A notify may name a function the actor does not have; it is then skipped without an error.
    if (!found) return;
    ScriptCall::forFunction(actor, found).invoke();
}

// The remaining time after the position went from f0 past `at` to f.
float timeAfter(float dt, float f0, float at, float f) {
    // Going from 0.8 to 1.2 in 0.1 seconds passes 1.0 halfway, which leaves 0.05. Without forward
    // movement the result is 0, which also avoids a division by zero.
    return f > f0 ? dt * (f - at) / (f - f0) : 0.0f;
}

void startLatent(UObject* object, int32_t id) {
    object->stateFrame().latentAction = id;
}

} // namespace

bool meshSequence(UObject* mesh, Name sequence, MeshSequence& out) {
    const MeshSequence* found = findMeshSequence(mesh, sequence);
    if (!found) return false;
    out = *found;
    return true;
}

bool isAnimating(const UObject* actor) {
    // An actor holding a pose has a sequence but a rate of 0, and so is not animating.
    return !getName(actor, A::AnimSequence).isNone() && applicableRate(actor) != 0.0f;
}

void playAnimation(UObject* actor, Name sequence, bool loop, float rate, float tweenTime, float minRate) {
    if (!actor) return;
    const MeshSequence* found = actorSequence(actor, sequence);
    if (!found) return;
    const float frames = float(found->frameCount);
    // Turns frames into fractions of the sequence per second: 10 frames at a sequence rate of 15,
    // played at 1.0, give 1.5.
    const float animRate = rate * found->rate / frames;
    const Name current = getName(actor, A::AnimSequence);

    // AnimFrame is left alone, so a script may ask for the same loop every tick without throwing
    // it back to its start. A loop that has stopped fails isAnimating and starts afresh.
    if (loop && current == sequence && readBoolField(actor, A::bAnimLoop) && isAnimating(actor)) {
        // The loop already runs: only its speed changes.
        setFloat(actor, A::AnimRate, animRate);
        writeBoolField(actor, A::bAnimFinished, false);
        setFloat(actor, A::AnimMinRate, minRate != 0.0f ? minRate * found->rate / frames : 0.0f);
        setFloat(actor, A::OldAnimRate, animRate);
        updateSimAnim(actor);
        return;
    }

    if (current.isNone()) tweenTime = 0.0f; // nothing to tween from
    setName(actor, A::AnimSequence, sequence);
    setFloat(actor, A::AnimRate, animRate);
    // The position where the last frame begins: 0.9 for 10 frames. A loop uses the stretch from
    // there to 1.0 to pass back to the first frame, while a single play stops there.
    setFloat(actor, A::AnimLast, 1.0f - 1.0f / frames);
    setFloat(actor, A::AnimMinRate, loop && minRate != 0.0f ? minRate * found->rate / frames : 0.0f);
    writeBoolField(actor, A::bAnimNotify, !found->notifies.empty());
    writeBoolField(actor, A::bAnimFinished, false);
    writeBoolField(actor, A::bAnimLoop, loop);

    if (found->frameCount > 1) {
        // The tween starts one frame before 0 and arrives after tweenTime: 10 frames and 0.2
        // seconds start at -0.1 with a rate of 0.5.
        if (tweenTime > 0.0f) {
            setFloat(actor, A::TweenRate, 1.0f / (frames * tweenTime));
            setFloat(actor, A::AnimFrame, -1.0f / frames);
        } else if (tweenTime == -1.0f) {
            // Automatic: tween at the pace of the animation played before.
            const float old = getFloat(actor, A::OldAnimRate);
            // Used when OldAnimRate is 0; it makes the tween last 0.025 seconds.
            float tweenRate = 1.0f / (frames * 0.025f);
            if (old > 0.0f)
                tweenRate = old;
            else if (old < 0.0f)
                tweenRate = std::max(speedOf(actor) * -old, 0.5f * animRate);
            setFloat(actor, A::TweenRate, tweenRate);
            setFloat(actor, A::AnimFrame, -1.0f / frames);
        } else {
            // No tween: the position starts above 0, so the next advance uses AnimRate at once.
            // Negative times other than -1 end here too.
            setFloat(actor, A::TweenRate, 0.0f);
            setFloat(actor, A::AnimFrame, loop ? 0.0001f : 0.001f);
        }
        setFloat(actor, A::OldAnimRate, animRate);
    } else {
        // A single frame is a pose: tween into it and hold it.
        setFloat(actor, A::AnimMinRate, 0.0f);
        writeBoolField(actor, A::bAnimNotify, false);
        // The pose is tweened over the whole range from -1 to 0, so a time of 0.5 gives a rate of
        // 2; without a positive time the tween takes 0.1 seconds. The AnimRate of 0 set below is
        // what tells advanceAnimation to end the animation on arrival.
        setFloat(actor, A::TweenRate, tweenTime > 0.0f ? 1.0f / tweenTime : 10.0f);
        setFloat(actor, A::AnimFrame, -1.0f);
        setFloat(actor, A::AnimRate, 0.0f);
        setFloat(actor, A::OldAnimRate, 0.0f);
    }
    updateSimAnim(actor);
}

// Each pass goes as far as the next event and hands the time left over to the next pass. The
// fields are read afresh every pass, because a notify or AnimEnd script may have started another
// sequence.
void advanceAnimation(UObject* actor, float dt) {
    if (!actor) return;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        // The script called in the pass before may have destroyed the actor.
        if (pass > 0 && isDead(actor)) return;
        const Name sequence = getName(actor, A::AnimSequence);
        if (sequence.isNone() || !(dt > 0.0f) || applicableRate(actor) == 0.0f) return;
        const float f0 = getFloat(actor, A::AnimFrame);

        if (f0 < 0.0f) {
            const float f = f0 + getFloat(actor, A::TweenRate) * dt;
            if (f < 0.0f) {
                setFloat(actor, A::AnimFrame, f);
                return;
            }
            setFloat(actor, A::AnimFrame, 0.0f);
            // The tween stops exactly at 0, and the time it did not need goes on into the sequence
            // in the next pass.
            dt = timeAfter(dt, f0, 0.0f, f);
            if (getFloat(actor, A::AnimRate) == 0.0f) {
                // A tween into a held pose ends the animation.
                writeBoolField(actor, A::bAnimFinished, true);
                raiseAnimEnd(actor);
            }
            continue;
        }

        float rate = getFloat(actor, A::AnimRate);
        // A negative rate is scaled by the actor's speed, with AnimMinRate as the floor: -0.002 at
        // speed 400 gives 0.8.
        if (rate < 0.0f) rate = std::max(-rate * speedOf(actor), getFloat(actor, A::AnimMinRate));
        const float f = f0 + rate * dt;
        setFloat(actor, A::AnimFrame, f);

        if (readBoolField(actor, A::bAnimNotify)) {
            if (const MeshSequence* found = actorSequence(actor, sequence)) {
                // Picks the earliest notify after f0 and up to f. Leaving f0 itself out matters,
                // because the position is set to the notify's time below and the next pass would
                // otherwise call the same notify again.
                const MeshNotify* next = nullptr;
                for (const MeshNotify& notify : found->notifies)
                    if (notify.time > f0 && notify.time <= f && (!next || notify.time - f0 < next->time - f0))
                        next = &notify;
                if (next) {
                    const float at = next->time;
                    // Time and name are copied before the call, so the sequence is not read again
                    // after the script has run.
                    const Name function = next->function;
                    setFloat(actor, A::AnimFrame, at);
                    callNotify(actor, function);
                    dt = timeAfter(dt, f0, at, f);
                    continue;
                }
            }
        }

        const float last = getFloat(actor, A::AnimLast);
        if (f < last) return;
        if (readBoolField(actor, A::bAnimLoop)) {
            if (f < 1.0f) {
                // Between the last frame and the wrap until the next tick.
                dt = 0.0f;
            } else {
                // Wraps to the start and keeps the time past 1.0, so a loop does not lose time at
                // the seam.
                setFloat(actor, A::AnimFrame, 0.0f);
                dt = timeAfter(dt, f0, 1.0f, f);
            }
            // Only the pass that crosses AnimLast raises AnimEnd. With AnimLast 0.9, a move from
            // 0.85 to 0.95 raises it, and the later move from 0.95 past 1.0 wraps without a second
            // one.
            if (f0 < last) {
                const StateFrame* state = actor->stateFrameData.get();
                if (state && state->latentAction == LatentId::FinishAnim)
                    writeBoolField(actor, A::bAnimFinished, true);
                raiseAnimEnd(actor);
            }
        } else {
            // The end state is written before AnimEnd, so an animation that the script starts
            // there is not overwritten and gets the remaining time in the next pass.
            setFloat(actor, A::AnimFrame, last);
            writeBoolField(actor, A::bAnimFinished, true);
            setFloat(actor, A::AnimRate, 0.0f);
            dt = timeAfter(dt, f0, last, f);
            raiseAnimEnd(actor);
        }
    }
}

void nativePlayAnim(UObject* object, Frame& frame, void*) {
    const Name sequence = vm::readNameArg(frame);
    const float rate = vm::readOptionalArg<float>(frame, 1.0f);
    // The default of -1 asks playAnimation for the automatic tween.
    const float tween = vm::readOptionalArg<float>(frame, -1.0f);
    frame.endParms();
    playAnimation(object, sequence, false, rate, tween, 0.0f);
}

void nativeLoopAnim(UObject* object, Frame& frame, void*) {
    const Name sequence = vm::readNameArg(frame);
    const float rate = vm::readOptionalArg<float>(frame, 1.0f);
    const float tween = vm::readOptionalArg<float>(frame, -1.0f);
    const float minRate = vm::readOptionalArg<float>(frame, 0.0f);
    frame.endParms();
    playAnimation(object, sequence, true, rate, tween, minRate);
}

void nativeTweenAnim(UObject* object, Frame& frame, void*) {
    const Name sequence = vm::readNameArg(frame);
    const float time = vm::readArg<float>(frame);
    frame.endParms();
    // Tested only after the arguments are read, since they must be taken from the script code in
    // any case.
    if (!object) return;
    const MeshSequence* found = actorSequence(object, sequence);
    if (!found) return;
    const float frames = float(found->frameCount);
    setName(object, A::AnimSequence, sequence);
    // With AnimRate 0, advanceAnimation ends the animation when the tween reaches 0 and the actor
    // holds the first frame. The cleared OldAnimRate gives the next automatic tween its default
    // length.
    for (int64_t offset : {A::AnimLast, A::AnimMinRate, A::AnimRate, A::OldAnimRate})
        setFloat(object, offset, 0.0f);
    for (int64_t offset : {A::bAnimNotify, A::bAnimFinished, A::bAnimLoop})
        writeBoolField(object, offset, false);
    // Without a positive time the actor stands at position 0 with both rates 0, so
    // advanceAnimation returns early and raises no AnimEnd.
    setFloat(object, A::TweenRate, time > 0.0f ? 1.0f / (time * frames) : 0.0f);
    setFloat(object, A::AnimFrame, time > 0.0f ? -1.0f / frames : 0.0f);
    updateSimAnim(object);
}

void nativeFinishAnim(UObject* object, Frame& frame, void*) {
    frame.endParms();
    if (!object) return;
    // With the flag cleared, a running loop plays on to its last frame and stops there, instead of
    // wrapping for ever while state code waits.
    if (readBoolField(object, A::bAnimLoop)) {
        writeBoolField(object, A::bAnimLoop, false);
        writeBoolField(object, A::bAnimFinished, false);
    }
    // Wait while tweening or before the last frame.
    if (isAnimating(object) && getFloat(object, A::AnimFrame) < getFloat(object, A::AnimLast))
        startLatent(object, LatentId::FinishAnim);
}

void nativeGetAnimState(UObject* object, Frame& frame, void* result) {
    frame.endParms();
    vm::writeResult(result, object && isAnimating(object));
}

void nativeAnimSequenceGroup(UObject* object, Frame& frame, void* result) {
    const Name sequence = vm::readNameArg(frame);
    frame.endParms();
    const MeshSequence* found = object ? actorSequence(object, sequence) : nullptr;
    vm::writeResult(result, found ? found->group : Name());
}

void nativeHasAnimSequence(UObject* object, Frame& frame, void* result) {
    const Name sequence = vm::readNameArg(frame);
    frame.endParms();
    vm::writeResult(result, object && actorSequence(object, sequence) != nullptr);
}

void nativeSleep(UObject* object, Frame& frame, void*) {
    const float seconds = vm::readArg<float>(frame);
    frame.endParms();
    if (!object) return;
    // Stored in the actor because the wait outlasts this call; runStateCode does not go on until
    // latentAction is 0 again.
    setFloat(object, A::LatentFloat, seconds);
    startLatent(object, LatentId::Sleep);
}

void nativeFinishInterpolation(UObject* object, Frame& frame, void*) {
    frame.endParms();
    // Always waits: the poll ends it at once when no interpolation runs.
    if (object) startLatent(object, LatentId::FinishInterpolation);
}

void registerAnimationNatives() {
    vm::registerNative(259, nativePlayAnim);
    vm::registerNative(260, nativeLoopAnim);
    vm::registerNative(294, nativeTweenAnim);
    vm::registerNative(261, nativeFinishAnim);
    vm::registerNative(282, nativeGetAnimState);
    vm::registerNative(293, nativeAnimSequenceGroup);
    vm::registerNative(263, nativeHasAnimSequence);
    vm::registerNative(256, nativeSleep);
    vm::registerNative(301, nativeFinishInterpolation);
    // The latent natives above only set an id, so each of the three ids needs its poll here.
    registerLatentPoll(LatentId::Sleep, latentSleepPoll);
    registerLatentPoll(LatentId::FinishAnim, latentFinishAnimPoll);
    registerLatentPoll(LatentId::FinishInterpolation, latentFinishInterpolationPoll);
}

} // namespace vc
