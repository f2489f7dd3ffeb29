// Walking along the floor and falling under gravity.
#include "engine/world/physics.h"
#include "engine/world/physics_support.h"
#include "engine/world/physics_vector.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vc {

using namespace physics_support;
using namespace physics_vector;

namespace {

// Shared by walking and falling: Walk hands its running count to fallingPhysics, so a pawn that
// walks off an edge does not start a new budget within the tick.
constexpr int32_t kMaxSubSteps = 8;

// Whether the time left is longer than a sub-step. Float rounding leaves
// 0.3 - 0.1 - 0.1 just above 0.1; that must not split the last sub-step in
// two.
bool longerThan(float remaining, float subStep) {
    return remaining > subStep + 1e-6f;
}

// The facing direction of a rotation (pitch and yaw).
Vector facing(const Rotator& rotation) {
    // A full turn is 65536 units, so with pitch 0 a yaw of 16384 faces along +Y.
    const double scale = 2.0 * std::numbers::pi / 65536.0;
    const double pitch = double(rotation.Pitch) * scale;
    const double yaw = double(rotation.Yaw) * scale;
    return {float(std::cos(pitch) * std::cos(yaw)), float(std::cos(pitch) * std::sin(yaw)),
            float(std::sin(pitch))};
}

// The time of the sub-step not travelled, from the horizontal distance moved
// since its start.
float untravelledTime(const UObject* pawn, const Vector& subStepStart, const Vector& delta, float tick) {
    // Written as a negated test so that NaN ends here as well as zero, before the division.
    const float planned = size(delta);
    if (!(planned > 0.0f)) return 0.0f;
    // With 10 units planned, 4 moved and a tick of 0.05, the ratio is 0.4 and 0.03 seconds come
    // back. A pawn that moved as far as planned or farther gets none.
    const float ratio = size(horizontal(vectorOf(pawn, offsets::Actor::Location) - subStepStart)) / planned;
    return ratio < 1.0f ? (1.0f - ratio) * tick : 0.0f;
}

// A pawn that may not leave the floor goes back to where the tick began and
// gives up its move.
void refuseToFall(World& world, UObject* pawn) {
    // OldLocation is the position Walk::run stored at the start of the tick, so the whole tick is
    // undone and not just the last sub-step.
    writeField(pawn, offsets::Actor::Velocity, Vector{});
    writeField(pawn, offsets::Actor::Acceleration, Vector{});
    world.placeActor(pawn, vectorOf(pawn, offsets::Actor::OldLocation), false, false);
    writeField(pawn, offsets::Pawn::MoveTimer, -1.0f);
}

// A normal with Z of 0.7 or more counts as floor, which is a slope of up to about 45.6 degrees. At
// 0.01 or less the surface is treated as a wall or ceiling, not a slope.
bool isSlopeTooSteep(const TraceHit& hit) {
    return hit.time < 1.0f && hit.normal.Z > 0.01f && hit.normal.Z < 0.7f;
}

// One tick of walking for one pawn, used once and thrown away. run() cuts the tick into sub-steps,
// and each step method does its move and returns what run() must do next. Moves and events can
// destroy the pawn, so the methods check for that before touching it again.
class Walk {
public:
    Walk(World& world, UObject* pawn, float dt, int32_t iterations)
        : world_(world), pawn_(pawn), dt_(dt), iterations_(iterations) {}

    void run();

private:
    // SubStep goes round the loop again, End sets the final velocity through end(), and NoFloor
    // leads to leaveFloor. Return stops at once, because the pawn is gone or another movement mode
    // has taken over its time.
    enum class Next { SubStep, End, NoFloor, Return };

    Next ladderSubStep(const Vector& delta, float tick);
    Next standStill();
    Next moveAlong(const Vector& delta, const Vector& subStepStart, float tick);
    Next stepDown(const Vector& from);
    Next nextSubStep();
    // Leaves the floor; true when the pawn went on falling (or was refused).
    void leaveFloor(const Vector& subStepStart, const Vector& delta, float tick);
    void end();

    World& world_;
    UObject* pawn_;
    float dt_;
    int32_t iterations_;
    // The part of the tick not yet given to a sub-step. Falling, flying and swimming receive it
    // when they take over.
    float rem_ = 0.0f;
    Vector accelDir_;
    // The horizontal velocity for the tick, zone flow included. It is worked out once and not
    // again for later sub-steps.
    Vector walk_;
    Vector gravDir_;
    Vector down_;
    Vector extent_;
    // The zone at the start of the tick, kept even if the pawn crosses into another one.
    UObject* zone_ = nullptr;
    // Set by stepDown just before it can answer NoFloor, so leaveFloor reads the result of the
    // same sub-step.
    TraceHit lastHit_;
};

// Prepares the velocity, the step vector and OldLocation, then runs the sub-steps. Vertical speed
// and acceleration are dropped first, because height is handled by stepping up and down.
void Walk::run() {
    Vector velocity = vectorOf(pawn_, offsets::Actor::Velocity);
    velocity.Z = 0.0f;
    writeField(pawn_, offsets::Actor::Velocity, velocity);
    Vector acceleration = vectorOf(pawn_, offsets::Actor::Acceleration);
    acceleration.Z = 0.0f;
    writeField(pawn_, offsets::Actor::Acceleration, acceleration);
    accelDir_ = normalised(horizontal(acceleration));
    zone_ = zoneOf(pawn_);
    calcVelocity(pawn_, accelDir_, dt_, floatOf(pawn_, offsets::Pawn::GroundSpeed), groundFrictionOf(zone_),
                 false, true, false);
    walk_ = horizontal(vectorOf(pawn_, offsets::Actor::Velocity));
    const Vector zoneVelocity = zoneVelocityOf(zone_);
    // Players are carried by a zone flow of any strength, other pawns only when it is faster than
    // 300 units, the root of 90000.
    if (isPlayerPawn(pawn_) || sizeSquared(zoneVelocity) > 90000.0f) walk_ += horizontal(zoneVelocity);
    gravDir_ = gravityOf(zone_).Z > 0.0f ? Vector{0.0f, 0.0f, 1.0f} : Vector{0.0f, 0.0f, -1.0f};
    // The step follows the sign of gravity, so the pawn is pressed upwards in a zone that pulls
    // up. A MaxStepHeight of 25 gives a reach of 27 units.
    down_ = gravDir_ * (floatOf(pawn_, offsets::Pawn::MaxStepHeight) + 2.0f);
    // Must be stored before the first move: end() and leaveFloor measure the displacement from
    // here, and refuseToFall returns the pawn here.
    writeField(pawn_, offsets::Actor::OldLocation, vectorOf(pawn_, offsets::Actor::Location));
    // Cleared so that, if it is set later in the tick, the velocity is not computed from a jump in
    // position.
    writeBoolField(pawn_, offsets::Actor::bJustTeleported, false);
    extent_ = extentOf(pawn_);

    // A tick without time or without sub-steps left moves nothing, but still goes through end()
    // for its velocity.
    if (!(dt_ > 0.0f) || iterations_ > kMaxSubSteps - 1) return end();
    ++iterations_;
    rem_ = dt_;
    const bool player = isPlayerPawn(pawn_);
    for (;;) {
        float tick = rem_;
        // Players take steps of at most about 0.05 seconds, and fast pawns are cut up as well. A
        // player with 0.12 left takes 0.05, then half of 0.07, which is 0.035, and then the last
        // 0.035 if that covers no more than 20 units.
        if ((longerThan(rem_, 0.05f) && player) || size(walk_) * rem_ > 20.0f)
            tick = std::min(0.5f * rem_, 0.05f);
        const Vector delta = walk_ * tick;
        rem_ -= tick;
        const Vector subStepStart = vectorOf(pawn_, offsets::Actor::Location);

        // A pawn that is not accelerating is tested against the ladder in the direction it faces.
        const Vector ladderDir =
            isZero(accelDir_) ? facing(readField<Rotator>(pawn_, offsets::Actor::Rotation)) : accelDir_;
        Next next;
        if (isOnLadder(pawn_, ladderDir))
            next = ladderSubStep(delta, tick);
        else if (sizeSquared(delta) < 1e-6f)
            next = standStill();
        else
            next = moveAlong(delta, subStepStart, tick);

        if (next == Next::NoFloor) return leaveFloor(subStepStart, delta, tick);
        if (next == Next::Return) return;
        if (next == Next::End) return end();
    }
}

Walk::Next Walk::ladderSubStep(const Vector& delta, float tick) {
    // A pawn that does not push stays where it is on the ladder, without a search for floor that
    // could make it fall.
    if (sizeSquared(delta) < 1e-6f || isZero(accelDir_)) return Next::End;
    // With a GroundSpeed of 400, a walking speed of 100 and a tick of 0.05, the climb is 200 * 0.5
    // * 0.05 = 5 units.
    float climb = std::max(0.5f * floatOf(pawn_, offsets::Pawn::GroundSpeed), size(walk_)) * 0.5f * tick;
    // The mask brings negative pitches into 0 to 65535. Values from 32769 to 60999 look down by
    // about 25 degrees or more and climb down; a pitch of -8000 becomes 57536 and does so too.
    // Looking ahead or only slightly down still climbs up.
    const int32_t pitch = readField<Rotator>(pawn_, offsets::Pawn::ViewRotation).Pitch & 0xFFFF;
    if (pitch >= 32769 && pitch <= 60999) climb = -climb;
    moveBy(pawn_, {0.0f, 0.0f, climb});
    moveBy(pawn_, delta);
    if (isDeletedActor(pawn_)) return Next::Return;
    return nextSubStep();
}

Walk::Next Walk::standStill() {
    writeBoolField(pawn_, offsets::Pawn::bHitSlopedWall, false);
    const Vector feet = vectorOf(pawn_, offsets::Actor::Location) -
                        Vector{0.0f, 0.0f, floatOf(pawn_, offsets::Actor::CollisionHeight)};
    TraceHit hit;
    world_.singleLineCheck(hit, feet, feet - Vector{0.0f, 0.0f, 20.0f}, {}, pawn_,
                           TraceFlags::Geometry | TraceFlags::Blockers | TraceFlags::Level |
                               TraceFlags::Movers);
    const float gap = 20.0f * hit.time;
    // Standing on the present base at a gap of 4.1 to 4.6 units needs no correction, so the tick
    // ends without a move. A hit time of 0.215 gives a gap of 4.3.
    if (hit.time < 1.0f && hit.actor == readField<UObject*>(pawn_, offsets::Actor::Base) && gap >= 4.1f &&
        gap <= 4.6f)
        return Next::End;
    // With no time left, a successful stepDown ends the tick instead of repeating the same
    // standing step.
    rem_ = 0.0f;
    return stepDown(vectorOf(pawn_, offsets::Actor::Location));
}

Walk::Next Walk::moveAlong(const Vector& deltaIn, const Vector& subStepStart, float tick) {
    Vector delta = deltaIn;
    TraceHit hit;
    // A steep slope was met before, so the way ahead is probed first and the move turned along the
    // slope. The probe looks at least 30 units ahead, even for a short move.
    if (flagOf(pawn_, offsets::Pawn::bHitSlopedWall) && !isZero(delta)) {
        const Vector location = vectorOf(pawn_, offsets::Actor::Location);
        const float length = size(delta);
        const float probe = std::max(4.0f + length, 30.0f);
        TraceHit slope;
        world_.singleLineCheck(slope, location, location + delta / length * probe, extent_, pawn_,
                               TraceFlags::Geometry | TraceFlags::Blockers | TraceFlags::Level |
                                   TraceFlags::Movers);
        if (isSlopeTooSteep(slope)) {
            const Vector away = normalised(horizontal(slope.normal));
            // Takes out the part of the move across the slope. A move of (10,0) against an away of
            // (-0.6,0.8) becomes (6.4,4.8), which runs along it.
            delta -= away * dot(delta, away);
        } else {
            writeBoolField(pawn_, offsets::Pawn::bHitSlopedWall, false);
        }
        moveBy(pawn_, delta, hit);
    } else {
        moveBy(pawn_, delta, hit);
        // Remembers a steep slope for the next sub-step, which then takes the branch above.
        writeBoolField(pawn_, offsets::Pawn::bHitSlopedWall, isSlopeTooSteep(hit));
    }
    if (isDeletedActor(pawn_)) return Next::Return;

    if (hit.time < 1.0f) {
        // The part of the move not yet made is handed over: a hit at 0.25 of an 8 unit move leaves
        // 6 units.
        stepUp(pawn_, gravDir_, normalised(delta), hit, delta * (1.0f - hit.time));
        if (isDeletedActor(pawn_)) return Next::Return;
        if (physicsOf(pawn_) == PhysicsMode::Falling) {
            // The unused time is added before the event, while the pawn's position still shows how
            // far it walked.
            rem_ += untravelledTime(pawn_, subStepStart, delta, tick);
            raiseEvent(pawn_, "Falling");
            if (isDeletedActor(pawn_)) return Next::Return;
            // The mode is read again because the event may have changed it. Whatever it is now,
            // the walk is over, and a remainder of 0.01 seconds or less is dropped.
            const uint8_t mode = physicsOf(pawn_);
            if (mode == PhysicsMode::Falling) {
                if (rem_ > 0.01f) fallingPhysics(pawn_, rem_, iterations_);
            } else if (mode == PhysicsMode::Flying) {
                writeField(pawn_, offsets::Actor::Velocity,
                           Vector{0.0f, 0.0f, floatOf(pawn_, offsets::Pawn::AirSpeed)});
                writeField(pawn_, offsets::Actor::Acceleration,
                           Vector{0.0f, 0.0f, floatOf(pawn_, offsets::Pawn::AccelRate)});
                if (rem_ > 0.01f) flyingPhysics(pawn_, rem_);
            }
            return Next::Return;
        }
    }
    // The move may have taken the pawn into water; swimming then gets the remaining time.
    if (physicsOf(pawn_) == PhysicsMode::Swimming) {
        swimmingPhysics(pawn_, rem_);
        return Next::Return;
    }
    return stepDown(vectorOf(pawn_, offsets::Actor::Location));
}

// Looks for floor below and settles the pawn on it. The trace decides whether a real move is
// needed, so a pawn already resting at the right height is not moved.
Walk::Next Walk::stepDown(const Vector& from) {
    const float reach = floatOf(pawn_, offsets::Pawn::MaxStepHeight) + 2.0f;
    TraceHit trace;
    world_.singleLineCheck(trace, from, from + down_, extent_, pawn_,
                           TraceFlags::Geometry | TraceFlags::Blockers | TraceFlags::Others |
                               TraceFlags::Level | TraceFlags::Movers | TraceFlags::Pawns);
    const float dist = reach * trace.time;
    UObject* base = readField<UObject*>(pawn_, offsets::Actor::Base);
    TraceHit floor;
    // With a reach of 27, a trace time of 0.08 is 2.16 units. On the same base that lies between
    // 1.9 and 2.4, so the pawn stays and the trace serves as the floor. A new base or a larger gap
    // moves it down.
    if (trace.time < 1.0f && (trace.actor != base || dist > 2.4f)) {
        moveBy(pawn_, down_, floor);
        if (isDeletedActor(pawn_)) return Next::Return;
        if (floor.actor != readField<UObject*>(pawn_, offsets::Actor::Base)) {
            setBase(pawn_, floor.actor, true);
            if (isDeletedActor(pawn_)) return Next::Return;
        }
        if (physicsOf(pawn_) == PhysicsMode::Swimming) {
            swimmingPhysics(pawn_, rem_);
            return Next::Return;
        }
    } else if (dist < 1.9f) {
        // Too close to the floor: a gap of 1.5 units is opened to 2.1 by a lift of 0.6.
        moveBy(pawn_, {0.0f, 0.0f, 2.1f - dist});
        if (isDeletedActor(pawn_)) return Next::Return;
        floor = trace;
    } else {
        floor = trace;
    }
    lastHit_ = floor;
    // Nothing within reach and a floor that is too steep are both no floor; leaveFloor tells them
    // apart by lastHit_.
    if (floor.time >= 1.0f || floor.normal.Z < 0.7f) return Next::NoFloor;

    const float friction = groundFrictionOf(zone_);
    // Slides only where grip is low: friction 4 on a normal Z of 0.8 gives 3.2 and slides,
    // friction 8 gives 6.4 and holds.
    if (floor.normal.Z < 1.0f && friction * floor.normal.Z < 3.3f) {
        float scale = dt_ * dt_;
        if (friction > 0.5f) scale /= 2.0f * friction;
        const Vector pull = gravityOf(zone_) * scale;
        // Removing the part along the normal leaves the pull along the floor: a pull of (0,0,-1)
        // on a normal of (0.6,0,0.8) becomes (0.48,0,-0.36).
        const Vector slide = pull - floor.normal * dot(pull, floor.normal);
        if (dot(slide, pull) >= 0.0f) {
            moveBy(pawn_, slide);
            if (isDeletedActor(pawn_)) return Next::Return;
            if (physicsOf(pawn_) == PhysicsMode::Swimming) {
                swimmingPhysics(pawn_, rem_);
                return Next::Return;
            }
        }
    }
    return nextSubStep();
}

// Counts the next sub-step, or ends the tick when the time or the budget is used up. Time left
// over at the limit is not walked.
Walk::Next Walk::nextSubStep() {
    if (rem_ > 0.0f && iterations_ <= kMaxSubSteps - 1) {
        ++iterations_;
        return Next::SubStep;
    }
    return Next::End;
}

// Turns a walk into a fall. MayFall runs before the second test of bCanJump, so its handler can
// still hold the pawn on the floor.
void Walk::leaveFloor(const Vector& subStepStart, const Vector& delta, float tick) {
    if (!flagOf(pawn_, offsets::Pawn::bCanJump)) return refuseToFall(world_, pawn_);
    if (hasHandler(pawn_, "MayFall")) {
        raiseEvent(pawn_, "MayFall");
        if (isDeletedActor(pawn_)) return;
        if (!flagOf(pawn_, offsets::Pawn::bCanJump)) return refuseToFall(world_, pawn_);
    }
    // A hit here means there was a floor but it was too steep, so the flag is set for the next
    // walking step.
    if (lastHit_.time < 1.0f) writeBoolField(pawn_, offsets::Pawn::bHitSlopedWall, true);
    rem_ += untravelledTime(pawn_, subStepStart, delta, tick);
    Vector velocity = vectorOf(pawn_, offsets::Actor::Velocity);
    velocity.Z = 0.0f;
    writeField(pawn_, offsets::Actor::Velocity, velocity);
    raiseEvent(pawn_, "Falling");
    if (isDeletedActor(pawn_)) return;
    // The event may have picked another mode itself; falling is set only if the pawn is still
    // walking.
    if (physicsOf(pawn_) == PhysicsMode::Walking) {
        setPhysics(pawn_, PhysicsMode::Falling, nullptr);
        if (isDeletedActor(pawn_)) return;
    }
    if (physicsOf(pawn_) != PhysicsMode::Falling) {
        moveBy(pawn_, walk_ * rem_);
        if (isDeletedActor(pawn_)) return;
        return end();
    }
    // Gives the fall the speed really walked: 8 units in 0.1 - 0.06 = 0.04 seconds is 200. The
    // test on dt_ keeps the divisor above zero.
    if (!flagOf(pawn_, offsets::Actor::bJustTeleported) && dt_ > rem_) {
        const Vector moved =
            vectorOf(pawn_, offsets::Actor::Location) - vectorOf(pawn_, offsets::Actor::OldLocation);
        velocity = vectorOf(pawn_, offsets::Actor::Velocity);
        velocity.X = moved.X / (dt_ - rem_);
        velocity.Y = moved.Y / (dt_ - rem_);
        writeField(pawn_, offsets::Actor::Velocity, velocity);
    }
    if (rem_ > 0.01f) fallingPhysics(pawn_, rem_, iterations_);
}

// Takes the velocity from the distance covered, so a pawn held by a wall loses speed: 5 units in
// 0.05 seconds leave 100, whatever was planned. After a teleport the horizontal velocity is kept.
void Walk::end() {
    Vector velocity = vectorOf(pawn_, offsets::Actor::Velocity);
    if (!(dt_ > 0.0f)) {
        // No time passed: no displacement to divide, and no speed.
        velocity.X = velocity.Y = 0.0f;
    } else if (!flagOf(pawn_, offsets::Actor::bJustTeleported)) {
        const Vector moved =
            vectorOf(pawn_, offsets::Actor::Location) - vectorOf(pawn_, offsets::Actor::OldLocation);
        velocity.X = moved.X / dt_;
        velocity.Y = moved.Y / dt_;
    }
    velocity.Z = 0.0f;
    writeField(pawn_, offsets::Actor::Velocity, velocity);
}

// One falling sub-step's wall: slide along it, landing when the slide finds a
// floor. False when the fall ended (landed, destroyed or no longer falling).
bool slideAlongWall(UObject* actor, const Vector& adjusted, const TraceHit& wall, int32_t iterations) {
    processHitWall(actor, wall.normal, wall.actor);
    if (isDeletedActor(actor) || physicsOf(actor) != PhysicsMode::Falling) return false;
    // Removes the part of the move into the wall and keeps the untravelled share. For (10,0,-10),
    // a normal of (-1,0,0) and a hit at 0.5, the slide is (0,0,-5).
    Vector delta = (adjusted - wall.normal * dot(adjusted, wall.normal)) * (1.0f - wall.time);
    // A slide that would lead back against the move is not made, but the fall goes on.
    if (dot(delta, adjusted) < 0.0f) return true;
    TraceHit hit;
    moveBy(actor, delta, hit);
    if (isDeletedActor(actor)) return false;
    if (hit.time >= 1.0f) return true;
    if (hit.normal.Z > 0.7f) {
        processLanded(actor, hit.normal, hit.actor, iterations, 0.0f);
        return false;
    }
    processHitWall(actor, hit.normal, hit.actor);
    if (isDeletedActor(actor)) return false;
    // Copied because the next move overwrites hit, while both walls' normals are still compared
    // below.
    const Vector secondNormal = hit.normal;
    slideVector(normalised(adjusted), delta, secondNormal, wall.normal, hit.time);
    if (wall.normal.Z > 0.0f && secondNormal.Z > 0.0f && delta.Z == 0.0f) {
        // A V between two slopes: one more move, and landing when they face
        // each other.
        moveBy(actor, delta, hit);
        if (isDeletedActor(actor)) return false;
        if (dot(wall.normal, secondNormal) < 0.0f) {
            processLanded(actor, hit.normal, hit.actor, iterations, 0.0f);
            return false;
        }
    } else {
        moveBy(actor, delta, hit);
        if (isDeletedActor(actor)) return false;
    }
    if (hit.normal.Z > 0.7f) {
        processLanded(actor, hit.normal, hit.actor, iterations, 0.0f);
        return false;
    }
    return true;
}

} // namespace

// iterations is the number of sub-steps already used in this tick, and a count of 8 or more moves
// nothing.
void walkingPhysics(UObject* pawn, float dt, int32_t iterations) {
    World* world = currentWorld();
    if (!world || isDeletedActor(pawn)) return;
    Walk(*world, pawn, dt, iterations).run();
}

void fallingPhysics(UObject* actor, float dt, int32_t iterations) {
    World* world = currentWorld();
    if (!world || isDeletedActor(actor)) return;
    const bool pawn = isPawn(actor);
    // In zone 0 a player's pawn is left where it is, while other actors are stopped and destroyed.
    if (readField<PointRegion>(actor, offsets::Actor::Region).zoneNumber == 0) {
        if (pawn && flagOf(actor, offsets::Pawn::bIsPlayer)) return;
        setPhysics(actor, PhysicsMode::None, nullptr);
        world->destroyActor(actor);
        return;
    }
    if (pawn) {
        // Limits steering in the air to a twentieth of AccelRate. Below a speed of 10 it is
        // raised: at speed 4 with a dt of 0.05 by 120. Above GroundSpeed it is cut to 1, so
        // steering adds almost nothing.
        float maxAccel = 0.05f * floatOf(actor, offsets::Pawn::AccelRate);
        const float speed = size(horizontal(vectorOf(actor, offsets::Actor::Velocity)));
        if (speed < 10.0f) maxAccel += (10.0f - speed) / dt;
        if (speed > floatOf(actor, offsets::Pawn::GroundSpeed)) maxAccel = 1.0f;
        Vector acceleration = vectorOf(actor, offsets::Actor::Acceleration);
        acceleration.Z = 0.0f;
        if (size(acceleration) > maxAccel) acceleration = normalised(acceleration) * maxAccel;
        writeField(actor, offsets::Actor::Acceleration, acceleration);
        // Reaching a ladder ends the fall at once, and walkingPhysics does the climbing from then
        // on.
        if (isOnLadder(actor, normalised(acceleration))) {
            writeField(actor, offsets::Actor::Velocity, Vector{});
            setPhysics(actor, PhysicsMode::Walking, nullptr);
            return;
        }
    }

    const bool player = isPlayerPawn(actor);
    float rem = dt;
    int32_t bounces = 0;
    bool apexFound = false;
    while (rem > 0.0f && iterations < kMaxSubSteps) {
        ++iterations;
        // A dt of 0.3 runs as three steps of 0.1; longerThan keeps rounding from splitting the
        // last one.
        float tick = longerThan(rem, 0.1f) ? std::min(0.5f * rem, 0.1f) : rem;
        rem -= tick;
        // Stored for each sub-step, unlike in walking, because the velocity below is worked out
        // from the displacement of one sub-step.
        writeField(actor, offsets::Actor::OldLocation, vectorOf(actor, offsets::Actor::Location));
        writeBoolField(actor, offsets::Actor::bJustTeleported, false);
        Vector oldVelocity = vectorOf(actor, offsets::Actor::Velocity);
        Vector velocity = buoyancyAndGravity(actor, oldVelocity, tick);

        // The step after a split skips the test, so the same apex is not split again.
        const bool testApex = !apexFound;
        apexFound = false;
        if (testApex && (oldVelocity.Z > 0.0f) != (velocity.Z > 0.0f) && std::fabs(oldVelocity.Z) > 5.0f &&
            std::fabs(velocity.Z) > 5.0f) {
            // Splits the step where the vertical speed passes zero, so the pawn reaches the top of
            // its arc. From 30 to -20 in 0.05 seconds, part is 0.6: this step takes 0.03, and 0.02
            // goes back to rem. Pieces of 0.015 or less are not worth a step.
            const float part = std::fabs(oldVelocity.Z) / (std::fabs(oldVelocity.Z) + std::fabs(velocity.Z));
            if (tick * part > 0.015f && (1.0f - part) * tick > 0.015f) {
                rem += (1.0f - part) * tick;
                tick *= part;
                velocity = buoyancyAndGravity(actor, oldVelocity, tick);
                apexFound = true;
            }
        }
        writeField(actor, offsets::Actor::Velocity, velocity);

        const UObject* zone = zoneOf(actor);
        Vector zoneVelocity = zoneVelocityOf(zone);
        // Pawns that are not players ignore a zone flow of up to 200 units, the root of 40000.
        if (pawn && !player && sizeSquared(zoneVelocity) <= 40000.0f) zoneVelocity = Vector{};
        const Vector adjusted = (velocity + zoneVelocity) * tick;
        TraceHit hit;
        moveBy(actor, adjusted, hit);
        if (isDeletedActor(actor)) return;
        if (pawn && physicsOf(actor) == PhysicsMode::Swimming) {
            swimmingPhysics(actor, rem + tick * (1.0f - hit.time));
            return;
        }

        if (hit.time < 1.0f) {
            if (flagOf(actor, offsets::Actor::bBounce)) {
                raiseHitWall(actor, hit.normal, hit.actor);
                if (isDeletedActor(actor) || physicsOf(actor) == PhysicsMode::None) return;
                // The event handler sets the new course. The lost time is given back for two
                // bounces at most; later ones forfeit it.
                if (bounces < 2) {
                    ++bounces;
                    rem += (1.0f - hit.time) * tick;
                }
            } else if (hit.normal.Z > 0.7f) {
                // The landing speed comes from the distance covered, but only if enough time
                // passed before the hit; dividing by a tiny time would give a huge speed.
                if (!flagOf(actor, offsets::Actor::bJustTeleported) && hit.time > 0.1f &&
                    hit.time * tick > 0.003f) {
                    writeField(actor, offsets::Actor::Velocity,
                               (vectorOf(actor, offsets::Actor::Location) -
                                vectorOf(actor, offsets::Actor::OldLocation)) /
                                   (hit.time * tick));
                }
                processLanded(actor, hit.normal, hit.actor, iterations, rem + (1.0f - hit.time) * tick);
                return;
            } else {
                if (!slideAlongWall(actor, adjusted, hit, iterations)) return;
                const Vector moved =
                    vectorOf(actor, offsets::Actor::Location) - vectorOf(actor, offsets::Actor::OldLocation);
                // The horizontal speed becomes the one really achieved. The extrapolation below
                // then yields the same value again, 2n - n = n, and does not bring back speed into
                // the wall.
                oldVelocity.X = moved.X / tick;
                oldVelocity.Y = moved.Y / tick;
            }
        }

        // A bouncing actor keeps the velocity its handler left, and a teleport is not read as
        // speed.
        if (!flagOf(actor, offsets::Actor::bBounce) && !flagOf(actor, offsets::Actor::bJustTeleported)) {
            Vector next =
                (vectorOf(actor, offsets::Actor::Location) - vectorOf(actor, offsets::Actor::OldLocation)) /
                tick;
            // Displacement over time is the average speed of the step, so the speed at its end is
            // twice that minus the start: from -100 with an average of -125 it is -150. A fall
            // that was slowed, say from -100 to an average of -20, keeps the average.
            if (oldVelocity.Z > next.Z || oldVelocity.Z >= 0.0f) next = next * 2.0f - oldVelocity;
            // Without a zone the speed limit is 2500. The direction is kept when the limit
            // applies.
            const float limit = zone ? floatOf(zone, offsets::ZoneInfo::ZoneTerminalVelocity) : 2500.0f;
            if (size(next) > limit) next = normalised(next) * limit;
            writeField(actor, offsets::Actor::Velocity, next);
        }
    }
}

} // namespace vc
