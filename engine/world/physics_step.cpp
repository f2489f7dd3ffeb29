// One physics step: the mode's routine, the turn toward DesiredRotation and
// one PostTouch delivery.
#include "engine/core/saturating.h"
#include "engine/world/physics.h"
#include "engine/world/physics_support.h"
#include "engine/world/physics_vector.h"

#include <algorithm>

namespace vc {

using namespace physics_support;
using namespace physics_vector;

namespace {

Rotator rotatorOf(const UObject* actor, int64_t offset) {
    return readField<Rotator>(actor, offset);
}

// Turns the actor by a move of zero length, which may refuse the rotation.
void applyRotation(UObject* actor, const Rotator& rotation) {
    World* world = currentWorld();
    if (!world) return;
    TraceHit hit;
    world->moveActor(actor, Vector{}, rotation, hit, false, false, false, false);
}

// Each mode is tied to a kind of actor: only Falling and Interpolating run for both pawns and
// others. A mismatched or unlisted mode moves nothing, yet performPhysics still goes on to the
// tail.
void runModeRoutine(UObject* actor, float dt, uint8_t mode, bool pawn) {
    using namespace PhysicsMode;
    switch (mode) {
    case Walking:
        if (pawn) walkingPhysics(actor, dt, 0);
        break;
    case Falling:
        fallingPhysics(actor, dt, 0);
        break;
    case Swimming:
        if (pawn) swimmingPhysics(actor, dt);
        break;
    case Flying:
        if (pawn) flyingPhysics(actor, dt);
        break;
    case Projectile:
        if (!pawn) projectileStep(actor, dt);
        break;
    case Rolling:
        if (!pawn) rollingPhysics(actor, dt);
        break;
    case Interpolating:
        interpolationStep(actor, dt);
        break;
    case MovingBrush:
        if (!pawn) moverKeyframeStep(actor, dt);
        break;
    case Spider:
        if (pawn) spiderPhysics(actor, dt);
        break;
    case Trailer:
        if (!pawn) trailerStep(actor, dt);
        break;
    default:
        break;
    }
}

// A pawn turns toward DesiredRotation by its own rules: players only lose
// their roll, the others level their pitch while walking or falling.
void turnPawn(UObject* pawn, float dt) {
    const Rotator rotation = rotatorOf(pawn, offsets::Actor::Rotation);
    const Rotator desired = rotatorOf(pawn, offsets::Actor::DesiredRotation);
    const Rotator rate = rotatorOf(pawn, offsets::Actor::RotationRate);
    const bool player = isPlayerPawn(pawn);
    if (!player && rotation == desired && rate.Roll <= 0) return;
    Rotator turned = rotation;
    if (!player) {
        // rotateTowards reads these two flags from the actor, so they are set first: this pair
        // makes it take the shorter way round and stop at the wanted angle.
        writeBoolField(pawn, offsets::Actor::bRotateToDesired, true);
        writeBoolField(pawn, offsets::Actor::bFixedRotationDir, false);
        if (desired.Yaw != turned.Yaw)
            turned.Yaw = rotateTowards(pawn, turned.Yaw, desired.Yaw, saturatingInt(double(rate.Yaw) * dt));
        // Pitch turns at a fixed 32768 units a second, 4096 for a dt of 0.125; rate.Pitch is no
        // speed here but the limit applied below.
        if (desired.Pitch != turned.Pitch) {
            const uint8_t mode = physicsOf(pawn);
            const bool levels = mode == PhysicsMode::Walking || mode == PhysicsMode::Falling;
            turned.Pitch = rotateTowards(pawn, turned.Pitch, levels ? 0 : desired.Pitch,
                                         saturatingInt(double(dt) * 32768.0));
        }
        // Pitches above 32767 stand for negative angles, so the limit cuts both halves: with 4000,
        // a pitch of 10000 becomes 4000 and one of 50000 becomes 61536. In 32 bits, 65536 minus a
        // large negative rate would overflow.
        const int64_t limit = rate.Pitch;
        const int64_t lowest = 65536 - limit;
        if (turned.Pitch > 32767 && turned.Pitch < lowest)
            turned.Pitch = saturatingNarrow(lowest);
        else if (turned.Pitch <= 32767 && turned.Pitch > limit)
            turned.Pitch = rate.Pitch;
    }
    // Roll drops to zero at once, at no rate, and the move is made only if something changes.
    turned.Roll = 0;
    if (turned.Pitch != rotation.Pitch || turned.Yaw != rotation.Yaw || rotation.Roll != 0)
        applyRotation(pawn, turned);
}

void pawnTail(UObject* pawn, float dt) {
    // The mode is read again, since the routine may have changed it. A Spider pawn is not turned,
    // but its timers and touch still run.
    if (physicsOf(pawn) != PhysicsMode::Spider) {
        turnPawn(pawn, dt);
        if (isDeletedActor(pawn)) return;
    }
    writeField(pawn, offsets::Pawn::MoveTimer, floatOf(pawn, offsets::Pawn::MoveTimer) - dt);
    // A running average that takes a fifth of each new step: 0.05 with a dt of 0.1 becomes 0.06.
    writeField(pawn, offsets::Pawn::AvgPhysicsTime,
               0.8f * floatOf(pawn, offsets::Pawn::AvgPhysicsTime) + 0.2f * dt);
    notifyPendingTouch(pawn);
}

void otherTail(UObject* actor, float dt) {
    const Rotator rate = rotatorOf(actor, offsets::Actor::RotationRate);
    const bool toDesired = flagOf(actor, offsets::Actor::bRotateToDesired);
    const bool fixedDir = flagOf(actor, offsets::Actor::bFixedRotationDir);
    // Only the low 16 bits count, so a rate of 65536 on its own turns nothing.
    const bool turns = ((rate.Pitch | rate.Yaw | rate.Roll) & 0xFFFF) != 0 && (toDesired || fixedDir);
    const Rotator rotation = rotatorOf(actor, offsets::Actor::Rotation);
    const Rotator desired = rotatorOf(actor, offsets::Actor::DesiredRotation);
    if (turns && !(toDesired && rotation == desired)) {
        Rotator turned = rotation;
        auto turn = [&](int32_t& component, int32_t wanted, int32_t componentRate) {
            const int32_t step = saturatingInt(double(componentRate) * dt);
            if (step != 0 && !(toDesired && component == wanted))
                component = rotateTowards(actor, component, wanted, step);
        };
        turn(turned.Yaw, desired.Yaw, rate.Yaw);
        turn(turned.Pitch, desired.Pitch, rate.Pitch);
        turn(turned.Roll, desired.Roll, rate.Roll);
        if (turned != rotation) {
            applyRotation(actor, turned);
            if (isDeletedActor(actor)) return;
        }
        // Rotation is read again because the move may have been refused. The outer test leaves out
        // an actor that already matched, so the event marks the arrival and does not repeat while
        // the actor rests there.
        if (toDesired &&
            rotatorOf(actor, offsets::Actor::Rotation) == rotatorOf(actor, offsets::Actor::DesiredRotation)) {
            raiseEvent(actor, "EndedRotation");
            if (isDeletedActor(actor)) return;
        }
    }
    notifyPendingTouch(actor);
}

} // namespace

// Called before the world and deletion checks, so it also hears of actors whose physics is then
// skipped.
std::function<void(UObject*, float)> performPhysicsObserver;

void performPhysics(UObject* actor, float dt) {
    if (performPhysicsObserver) performPhysicsObserver(actor, dt);
    if (!currentWorld() || isDeletedActor(actor)) return;
    // Mode and kind are taken once: a mode change inside the routine starts no second routine in
    // this call.
    const uint8_t mode = physicsOf(actor);
    const bool pawn = isPawn(actor);
    runModeRoutine(actor, dt, mode, pawn);
    if (isDeletedActor(actor)) return;
    if (pawn)
        pawnTail(actor, dt);
    else
        otherTail(actor, dt);
}

// Works on angles masked to 0..65535, in 64 bits so that negating the lowest delta cannot
// overflow. From 65000 to 200 the way is 736 units up through the wrap: a delta of 500 gives
// 65500, one of 1000 stops at 200.
int32_t rotateTowards(const UObject* actor, int32_t current, int32_t desired, int32_t delta) {
    const int64_t from = current & 0xFFFF;
    const int64_t to = desired & 0xFFFF;
    const int64_t step = delta;
    if (step == 0) return wrapAngle(from);
    const bool toDesired = flagOf(actor, offsets::Actor::bRotateToDesired);
    // A fixed direction follows the sign of delta even the long way round: from 100 to 50 with
    // +1000 gives 1100. Without bRotateToDesired it has no stopping point.
    if (flagOf(actor, offsets::Actor::bFixedRotationDir)) {
        if (!toDesired) return wrapAngle(from + step);
        if (step > 0) return wrapAngle(from + std::min(step, (to - from) & 0xFFFF));
        return wrapAngle(from - std::min(-step, (from - to) & 0xFFFF));
    }
    if (!toDesired) return wrapAngle(from);
    // The sign of delta no longer matters, only its size. An exact half turn goes down from 0 to
    // 32768 and up from 32768 to 0.
    const int64_t most = step < 0 ? -step : step;
    if (to >= from) {
        if (to - from <= 32767) return wrapAngle(from + std::min(most, to - from));
        return wrapAngle(from - std::min(most, from + 65536 - to));
    }
    if (from - to <= 32767) return wrapAngle(from - std::min(most, from - to));
    return wrapAngle(from + std::min(most, to + 65536 - from));
}

void notifyPendingTouch(UObject* actor) {
    UObject* head = readField<UObject*>(actor, offsets::Actor::PendingTouch);
    if (!head) return;
    raiseActorEvent(head, "PostTouch", actor);
    // The event may have changed the list, so its front is read afresh. The link behind it is
    // saved to the actor before being cleared, or the remaining entries would be lost.
    head = readField<UObject*>(actor, offsets::Actor::PendingTouch);
    if (!head) return;
    writeField(actor, offsets::Actor::PendingTouch, readField<UObject*>(head, offsets::Actor::PendingTouch));
    writeField<UObject*>(head, offsets::Actor::PendingTouch, nullptr);
}

} // namespace vc
