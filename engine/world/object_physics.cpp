// Projectile, rolling, interpolating, mover keyframe and trailer physics:
// the modes that move actors other than walking creatures.

#include "engine/core/class.h"
#include "engine/core/property.h"
#include "engine/world/mode_support.h"
#include "engine/world/physics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vc {

using namespace modes;

namespace {

// Limits how many path segments one tick may cross, so a loop of points with high rates cannot
// hold up the step.
constexpr int kMaxInterpolationPasses = 16;
constexpr int kMaxSubSteps = 8;
// Upper bound for KeyNum before it indexes KeyPos and KeyRot.
constexpr int32_t kLastMoverKey = 7;

// The Next or Prev of an interpolation point, looked up by name on every
// use (the properties are not bound); anything but a live actor is no
// neighbour. A damaged map may link to an actor that is no point, whose
// field of that name may be of any type: only an object reference counts.
UObject* pointLink(const UObject* point, const char* property) {
    const UProperty* link = point->objectClass ? point->objectClass->findProperty(Name(property)) : nullptr;
    // The type is checked before the bytes are read, since the copy below takes them as a pointer.
    if (!link || link->propertyType != PropertyType::ObjectProperty) return nullptr;
    const uint8_t* value = point->propertyValue(Name(property), 0);
    if (!value) return nullptr;
    UObject* linked = nullptr;
    std::memcpy(&linked, value, sizeof linked);
    if (isDead(linked) || !linked->isA(actorClasses().actor)) return nullptr;
    return linked;
}

// A missing or non-float property counts as 0, which adds nothing to the blended rate at that end
// of the segment.
float rateModifierOf(const UObject* point) {
    const UProperty* field =
        point->objectClass ? point->objectClass->findProperty(Name("RateModifier")) : nullptr;
    if (!field || field->propertyType != PropertyType::FloatProperty) return 0.0f;
    const uint8_t* value = point->propertyValue(Name("RateModifier"), 0);
    float rate = 0.0f;
    if (value) std::memcpy(&rate, value, sizeof rate);
    return rate;
}

// Falls smoothly from 1 at x = 0 through 0.5625 at 1 or -1 to 0 at 2 or -2. Arguments are expected
// in that range, since the value rises again beyond it.
float pathWeight(float x) {
    const float s = 1.0f - x * x / 4.0f;
    return s * s;
}

// Moves the actor to its place at t along the segment from cur to next: a
// weighted blend through prev and the point after next when both exist,
// else a straight one. Rotations blend per component as floats, truncated.
void moveAlongPath(World& world, UObject* actor, UObject* prev, UObject* cur, UObject* next, float t) {
    // The point after next matters only in the four-point blend, so it is not looked up without a
    // prev. The caller must pass a non-null next.
    UObject* afterNext = prev ? pointLink(next, "Next") : nullptr;
    const UObject* points[4] = {cur, next, nullptr, nullptr};
    float weights[4] = {1.0f - t, t, 0.0f, 0.0f};
    int count = 2;
    if (prev && afterNext) {
        points[0] = prev;
        points[1] = cur;
        points[2] = next;
        points[3] = afterNext;
        // At t = 1 the weights are 0, 0.5625, 1 and 0.5625. At t = 0 of the following segment the
        // same three points carry the same weights, so the path has no jump where segments meet.
        weights[0] = pathWeight(t + 1.0f);
        weights[1] = pathWeight(t);
        weights[2] = pathWeight(t - 1.0f);
        weights[3] = pathWeight(t - 2.0f);
        count = 4;
    }
    Vector location;
    double pitch = 0.0, yaw = 0.0, roll = 0.0, total = 0.0;
    for (int i = 0; i < count; ++i) {
        location += locationOf(points[i]) * weights[i];
        const Rotator r = rotationOf(points[i]);
        pitch += double(r.Pitch) * weights[i];
        yaw += double(r.Yaw) * weights[i];
        roll += double(r.Roll) * weights[i];
        total += weights[i];
    }
    // The four weights do not add up to 1; at t = 0 they total 2.125. The straight blend needs no
    // division because 1 - t and t already do.
    if (count == 4) {
        location = location / float(total);
        pitch /= total;
        yaw /= total;
        roll /= total;
    }
    const Rotator rotation{saturatingInt(pitch), saturatingInt(yaw), saturatingInt(roll)};
    TraceHit hit;
    moveWith(world, actor, location - locationOf(actor), rotation, hit);
    // The view of a pawn follows the rotation it really has after the move. The move can raise
    // events, so the actor is checked first.
    if (!isDead(actor) && isPawn(actor)) writeField(actor, offsets::Pawn::ViewRotation, rotationOf(actor));
}

// InterpolateEnd on the point with the actor, then on the actor with the point.
void raiseSegmentEnd(UObject* actor, UObject* point) {
    raiseActorEvent(point, "InterpolateEnd", actor);
    // The point's handler runs first and may destroy the actor, in which case the second event is
    // dropped.
    if (!isDead(actor)) raiseActorEvent(actor, "InterpolateEnd", point);
}

} // namespace

// Each pass advances PhysAlpha along one segment and moves the actor there. When an end is
// crossed, it raises the events, changes Target and carries the unused time into the next pass.
void interpolatingPhysics(UObject* actor, float dt) {
    World* world = currentWorld();
    if (!world || isDead(actor) || floatOf(actor, offsets::Actor::PhysRate) == 0.0f) return;
    float rem = dt;
    for (int pass = 0; pass < kMaxInterpolationPasses; ++pass) {
        const float physRate = floatOf(actor, offsets::Actor::PhysRate);
        // Read again on each pass, because handlers of the previous one may have stopped the
        // interpolation or changed its rate. The negated comparison also rejects a NaN time.
        if (!flagOf(actor, offsets::Actor::bInterpolating) || !(rem > 0.0f) || physRate == 0.0f) return;
        UObject* cur = readField<UObject*>(actor, offsets::Actor::Target);
        const bool onPath = cur && cur->isA(actorClasses().interpolationPoint);
        UObject* next = onPath ? pointLink(cur, "Next") : nullptr;
        UObject* prev = onPath ? pointLink(cur, "Prev") : nullptr;
        const float a0 = floatOf(actor, offsets::Actor::PhysAlpha);
        float rate = physRate;
        // Blends the rate modifiers of both points by the progress so far: modifiers 1 and 3 at
        // alpha 0.25 give 1.5 times PhysRate. Without a next point, PhysRate applies alone and the
        // actor is not moved, though alpha still advances.
        if (next) rate = ((1.0f - a0) * rateModifierOf(cur) + a0 * rateModifierOf(next)) * physRate;
        const float a = a0 + rate * rem;
        const float t = std::clamp(a, 0.0f, 1.0f);
        writeField(actor, offsets::Actor::PhysAlpha, t);
        if (next) {
            moveAlongPath(*world, actor, prev, cur, next, t);
            if (isDead(actor)) return;
        }

        // The events of the move may have changed the rate. A segment that
        // did not advance (a point with RateModifier 0) hands on no time.
        const float rateNow = floatOf(actor, offsets::Actor::PhysRate);
        const float travelled = a - a0;
        // The test is strict: reaching exactly 1 leaves alpha there without an event, and a later
        // step that goes past it ends the segment.
        if (rateNow > 0.0f && a > 1.0f) {
            writeField(actor, offsets::Actor::PhysAlpha, 0.0f);
            // Returns the share of time beyond the end. From 0.8 to 1.2 in 0.1 seconds, half the
            // travel lies past 1, so 0.05 remains.
            rem = travelled != 0.0f ? rem * (a - 1.0f) / travelled : 0.0f;
            if (cur) {
                raiseSegmentEnd(actor, cur);
                if (isDead(actor)) return;
                // At the last point next is null, so Target is cleared and later passes no longer
                // move the actor along a path.
                if (onPath) writeField(actor, offsets::Actor::Target, next);
            }
        } else if (rateNow < 0.0f && a < 0.0f) {
            writeField(actor, offsets::Actor::PhysAlpha, 1.0f);
            // The same split in reverse: from 0.1 to -0.3 in 0.2 seconds, three quarters lie below
            // 0, leaving 0.15.
            rem = travelled != 0.0f ? rem * a / travelled : 0.0f;
            if (cur) {
                raiseSegmentEnd(actor, cur);
                if (isDead(actor)) return;
                if (onPath) writeField(actor, offsets::Actor::Target, prev);
            }
            // Running backwards raises one more InterpolateEnd on the actor, with no point, and
            // does so even when there is no Target.
            raiseActorEvent(actor, "InterpolateEnd", nullptr);
            if (isDead(actor)) return;
        } else {
            return;
        }
    }
}

void interpolationStep(UObject* actor, float dt) {
    // The start must be taken before the move, since the velocity is worked out afterwards from
    // the distance covered.
    const Vector start = locationOf(actor);
    writeField(actor, offsets::Actor::OldLocation, start);
    interpolatingPhysics(actor, dt);
    if (!isDead(actor)) velocityFromDisplacement(actor, start, dt);
}

// Integrates and moves until the time is used up or a hit ends the step. A bouncing actor gets at
// most three moves, and one that is falling after a hit hands the rest to fallingPhysics.
void projectileStep(UObject* actor, float dt) {
    World* world = currentWorld();
    if (!world || isDead(actor)) return;
    if (zoneNumberOf(actor) == 0) {
        world->destroyActor(actor);
        return;
    }
    const Vector start = locationOf(actor);
    writeField(actor, offsets::Actor::OldLocation, start);
    // Cleared first, so that finding it set later means the actor was teleported during this step.
    writeBoolField(actor, offsets::Actor::bJustTeleported, false);
    if (!(dt > 0.0f)) return;
    const bool capped = actor->isA(actorClasses().projectile);
    float rem = dt;
    int32_t hits = 0;
    for (;;) {
        Vector velocity = velocityOf(actor);
        // Looked up again for each move, as the previous one may have crossed into another zone.
        const UObject* zone = zoneOf(actor);
        if (isWaterZone(zone))
            velocity *= 1.0f - 0.2f * floatOf(zone, offsets::ZoneInfo::ZoneFluidFriction) * rem;
        velocity += vectorOf(actor, offsets::Actor::Acceleration) * rem;
        if (capped) {
            const float maxSpeed = floatOf(actor, offsets::Projectile::MaxSpeed);
            if (size(velocity) > maxSpeed) velocity = normalised(velocity) * maxSpeed;
        }
        // Stored before the move so that event handlers see the current velocity and can replace
        // it; the next round starts from whatever they leave.
        setVelocity(actor, velocity);

        TraceHit hit;
        moveWith(*world, actor, velocity * rem, rotationOf(actor), hit);
        if (isDead(actor)) return;
        if (hit.time >= 1.0f) break;
        // A teleport during the move makes the hit meaningless for the new place, so HitWall is
        // not raised.
        if (!flagOf(actor, offsets::Actor::bJustTeleported)) raiseHitWall(actor, hit.normal, hit.actor);
        if (isDead(actor)) return;
        if (!flagOf(actor, offsets::Actor::bBounce)) break;
        // This is the third hit. A falling actor gets one last call with no time left and a count
        // of 3; otherwise the remaining time is dropped.
        if (hits == 2) {
            if (physicsOf(actor) == PhysicsMode::Falling) fallingPhysics(actor, 0.0f, 3);
            break;
        }
        // Keeps the time after the impact: 0.1 seconds blocked at 0.6 leaves 0.04.
        rem *= 1.0f - hit.time;
        hits += 1;
        if (physicsOf(actor) == PhysicsMode::Falling) {
            fallingPhysics(actor, rem, hits);
            break;
        }
        if (!(rem > 0.0f)) break;
    }
    if (isDead(actor)) return;
    // A bouncing actor keeps what its integration and HitWall gave it.
    if (!flagOf(actor, offsets::Actor::bBounce) && !flagOf(actor, offsets::Actor::bJustTeleported))
        velocityFromDisplacement(actor, start, dt);
}

// Updates the velocity once, then moves in sub-steps, each followed by a probe for the floor.
// Losing the floor hands the rest of the tick to falling.
void rollingPhysics(UObject* actor, float dt) {
    World* world = currentWorld();
    if (!world || isDead(actor)) return;
    UObject* zone = zoneOf(actor);
    const Vector accel = vectorOf(actor, offsets::Actor::Acceleration);
    Vector velocity = velocityOf(actor);
    // Turn toward the acceleration, losing speed by friction.
    velocity -= (normalised(velocity) - normalised(accel)) * (size(velocity) * dt * groundFrictionOf(zone));
    Vector moveVel;
    // The probe reaches 16 units and is turned upward in zones whose gravity points up.
    Vector down{0, 0, -16};
    if (zone) {
        velocity = velocity * (1.0f - dt * floatOf(zone, offsets::ZoneInfo::ZoneFluidFriction)) + accel * dt;
        // The zone's own velocity carries the actor along but is left out of the stored Velocity.
        moveVel = velocity + zoneVelocityOf(zone);
        if (gravityOf(zone).Z > 0.0f) down = {0, 0, 16};
    } else {
        velocity = velocity * (1.0f - 1.2f * dt) + accel * dt;
        moveVel = velocity;
    }
    setVelocity(actor, velocity);

    const Vector start = locationOf(actor);
    writeField(actor, offsets::Actor::OldLocation, start);
    writeBoolField(actor, offsets::Actor::bJustTeleported, false);
    if (!(dt > 0.0f)) return;

    const bool bounce = flagOf(actor, offsets::Actor::bBounce);
    float rem = dt;
    int32_t steps = 0;
    int32_t refunds = 0;
    while (rem > 0.0f && steps < kMaxSubSteps) {
        ++steps;
        // Long times are cut into ticks of at most 0.1, and a short rest is halved: 0.15 becomes
        // 0.075 twice. After 8 sub-steps any remaining time is dropped.
        const float tick = rem > 0.1f ? std::min(0.5f * rem, 0.1f) : rem;
        rem -= tick;
        const Vector delta = moveVel * tick;
        const Vector stepStart = locationOf(actor);
        if (notTiny(delta)) {
            TraceHit hit;
            moveWith(*world, actor, delta, rotationOf(actor), hit);
            if (isDead(actor)) return;
            if (hit.time < 1.0f) {
                raiseHitWall(actor, hit.normal, hit.actor);
                if (isDead(actor)) return;
                if (bounce) {
                    // A bouncing actor gets the time after a hit back at most twice, which limits
                    // how often wall contact can extend the loop.
                    if (refunds < 2) {
                        rem += (1.0f - hit.time) * tick;
                        ++refunds;
                    }
                } else {
                    Vector slide = (delta - hit.normal * dot(delta, hit.normal)) * (1.0f - hit.time);
                    // A slide that would lead backwards is skipped. After a second hit,
                    // slideVector fits the rest of the move to both surfaces.
                    if (dot(slide, delta) >= 0.0f) {
                        const Vector firstNormal = hit.normal;
                        moveWith(*world, actor, slide, rotationOf(actor), hit);
                        if (isDead(actor)) return;
                        if (hit.time < 1.0f) {
                            raiseHitWall(actor, hit.normal, hit.actor);
                            if (isDead(actor)) return;
                            slideVector(normalised(moveVel), slide, hit.normal, firstNormal, hit.time);
                            moveWith(*world, actor, slide, rotationOf(actor), hit);
                            if (isDead(actor)) return;
                        }
                    }
                }
            }
        }

        // Probe for the floor; a slippery slope pulls the actor down it.
        TraceHit probe;
        // The probe is a real move, not a trace: it also sets the actor down on the floor, which
        // keeps it in contact on descending ground.
        moveWith(*world, actor, down, rotationOf(actor), probe);
        if (isDead(actor)) return;
        float floorZ = 0.0f;
        if (probe.time < 1.0f) {
            const Vector n = probe.normal;
            floorZ = n.Z;
            const float friction = groundFrictionOf(zone);
            // Level ground does not slip. With friction 4, a normal Z of 0.8 gives 3.2 and slides,
            // while 0.9 gives 3.6 and holds.
            if (n.Z < 1.0f && n.Z * friction < 3.3f) {
                Vector g;
                // The pull is a distance over the whole dt, not the tick. Above friction 0.5 it is
                // divided by twice the friction; at 0.5 that divisor is 1, so both forms meet
                // without a jump.
                if (zone)
                    g = gravityOf(zone) * (friction > 0.5f ? dt * dt / (2.0f * friction) : dt * dt);
                else
                    g = Vector{0, 0, -950.0f} * (0.0625f * dt * dt);
                const Vector slide = g - n * dot(g, n);
                if (dot(slide, g) >= 0.0f) {
                    TraceHit slid;
                    moveWith(*world, actor, slide, rotationOf(actor), slid);
                    if (isDead(actor)) return;
                    // A slide that ends on flatter ground counts as having found a floor.
                    floorZ = std::max(n.Z, slid.normal.Z);
                }
            }
        }
        // A missed probe leaves 0 here, so no floor and a slope steeper than about 45 degrees are
        // treated alike.
        if (floorZ < 0.7f) {
            // No floor: back up, give back the time not travelled and fall.
            TraceHit back;
            // Undoes only the part of the probe that was travelled: a hit at 0.25 moved the actor
            // 4 units, so it goes back 4.
            moveWith(*world, actor, down * -probe.time, rotationOf(actor), back);
            if (isDead(actor)) return;
            const float deltaSize = size(delta);
            if (deltaSize > 0.0f) {
                const float ratio = horizontalSize(locationOf(actor) - stepStart) / deltaSize;
                // If only 5 of 20 planned units were covered horizontally in a tick of 0.1, then
                // 0.075 seconds go back to the remaining time.
                if (ratio < 1.0f) rem += tick * (1.0f - ratio);
            }
            raiseEvent(actor, "Falling");
            if (isDead(actor)) return;
            // The Falling event may have picked a mode itself; the switch happens only if the
            // actor is still rolling.
            if (physicsOf(actor) == PhysicsMode::Rolling) setPhysics(actor, PhysicsMode::Falling, nullptr);
            if (isDead(actor)) return;
            if (physicsOf(actor) == PhysicsMode::Falling) {
                Vector v = velocityOf(actor);
                // The fall starts with the horizontal speed really achieved. dt must exceed rem
                // because their difference is the divisor, and after a teleport the distance would
                // be meaningless.
                if (!flagOf(actor, offsets::Actor::bJustTeleported) && dt > rem) {
                    const Vector moved = (locationOf(actor) - start) / (dt - rem);
                    v.X = moved.X;
                    v.Y = moved.Y;
                }
                v.Z = 0.0f;
                setVelocity(actor, v);
                if (rem > 0.005f) fallingPhysics(actor, rem, steps);
                return;
            }
            // The handler chose a mode other than falling, so the remaining time is spent in one
            // straight move and the loop ends.
            TraceHit rest;
            moveWith(*world, actor, moveVel * rem, rotationOf(actor), rest);
            if (isDead(actor)) return;
            break;
        }
        // The base is set only when the floor actor differs from the current one, so rolling on
        // along one floor causes no repeated change.
        if (probe.actor != readField<UObject*>(actor, offsets::Actor::Base)) {
            setBase(actor, probe.actor, true);
            if (isDead(actor)) return;
        }
    }
    if (!flagOf(actor, offsets::Actor::bJustTeleported)) velocityFromDisplacement(actor, start, dt);
}

void moverKeyframeStep(UObject* actor, float dt) {
    World* world = currentWorld();
    if (!world || isDead(actor)) return;
    const Vector start = locationOf(actor);
    writeField(actor, offsets::Actor::OldLocation, start);
    if (actor->isA(actorClasses().mover) && flagOf(actor, offsets::Actor::bInterpolating)) {
        // Sums of script ints in 64 bits, products converted with saturation.
        auto blend = [](int32_t from, int32_t base, int32_t keyAngle, float t) {
            // The key angle is relative to the base, so the goal is base + key. From 0 with base
            // 16384 and key 16384, t = 0.5 gives 16384. The 64-bit sum cannot overflow.
            const int64_t span = int64_t(base) + keyAngle - from;
            return saturatingNarrow(int64_t(from) + saturatingInt(double(span) * t));
        };
        float rem = dt;
        for (int pass = 0; pass < kMaxSubSteps && rem > 0.0f; ++pass) {
            // Read on every pass: an InterpolateEnd handler may have started
            // the next key (new KeyNum, OldPos, rate) for the rest of the tick.
            const int32_t key =
                std::min<int32_t>(readField<uint8_t>(actor, offsets::Mover::KeyNum), kLastMoverKey);
            const Vector oldPos = vectorOf(actor, offsets::Mover::OldPos);
            const Vector target = vectorOf(actor, offsets::Mover::BasePos) +
                                  readField<Vector>(actor, offsets::Mover::KeyPos, key);
            const Rotator oldRot = readField<Rotator>(actor, offsets::Mover::OldRot);
            const Rotator baseRot = readField<Rotator>(actor, offsets::Mover::BaseRot);
            const Rotator keyRot = readField<Rotator>(actor, offsets::Mover::KeyRot, key);
            const bool eased = readField<uint8_t>(actor, offsets::Mover::MoverGlideType) == 1;
            const float a0 = floatOf(actor, offsets::Actor::PhysAlpha);
            // May pass 1, in which case the excess is turned back into time for a following key:
            // alpha 0.75, rate 2 and 0.25 seconds reach 1.25, leaving 0.125.
            float a = rem * floatOf(actor, offsets::Actor::PhysRate) + a0;
            if (a > 1.0f) {
                // Without progress (rate 0 past the end) no time is handed on.
                rem = a != a0 ? rem * (a - 1.0f) / (a - a0) : 0.0f;
                a = 1.0f;
            } else {
                rem = 0.0f;
            }
            // The eased curve starts and ends with zero slope, so the mover speeds up and slows
            // down gently: 0.25 maps to about 0.156 and 0.5 to 0.5.
            const float t = eased ? 3.0f * a * a - 2.0f * a * a * a : a;
            const Vector location = oldPos + (target - oldPos) * t;
            const Rotator rotation{blend(oldRot.Pitch, baseRot.Pitch, keyRot.Pitch, t),
                                   blend(oldRot.Yaw, baseRot.Yaw, keyRot.Yaw, t),
                                   blend(oldRot.Roll, baseRot.Roll, keyRot.Roll, t)};
            TraceHit hit;
            const bool moved = moveWith(*world, actor, location - locationOf(actor), rotation, hit);
            if (isDead(actor)) return;
            // Progress is saved only if the move succeeded. A blocked mover keeps its old alpha
            // and tries again from there.
            if (moved) {
                writeField(actor, offsets::Actor::PhysAlpha, a);
                if (a == 1.0f) {
                    // Cleared before the event, so that a handler starting the next key can set it
                    // again and have the loop continue.
                    writeBoolField(actor, offsets::Actor::bInterpolating, false);
                    raiseActorEvent(actor, "InterpolateEnd", nullptr);
                    if (isDead(actor)) return;
                }
            }
            if (!flagOf(actor, offsets::Actor::bInterpolating)) break;
        }
    }
    // Also runs when nothing was interpolated, so the velocity then reflects a mover that covered
    // no distance.
    velocityFromDisplacement(actor, start, dt);
}

void trailerStep(UObject* actor, float) {
    World* world = currentWorld();
    if (!world || isDead(actor)) return;
    UObject* owner = readField<UObject*>(actor, offsets::Actor::Owner);
    if (!owner) return;
    // The actor is put at its owner's location directly instead of being moved there. Without an
    // owner it stays where it is.
    world->placeActor(actor, locationOf(owner), false, true);
    if (isDead(actor)) return;
    // Point against the owner's motion, or straight up when it is still.
    Rotator rotation{16384, 0, 0};
    const Vector v = velocityOf(owner);
    // Below a speed of 0.01 the direction is too uncertain to use. An owner moving along positive
    // X gives a yaw of half a turn and a pitch of 0.
    if (sizeSquared(v) > 1e-4f) {
        rotation.Yaw = angleUnits(std::atan2(double(-v.Y), double(-v.X)));
        rotation.Pitch = angleUnits(std::atan2(double(-v.Z), double(horizontalSize(v))));
    }
    TraceHit hit;
    // The move has zero length and serves to apply the rotation.
    moveWith(*world, actor, Vector{}, rotation, hit);
}

} // namespace vc
