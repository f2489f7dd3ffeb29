// The routines the physics modes share: velocity integration, gravity and
// buoyancy, sliding, ladders, walls, steps, landing and the random source.
#include "engine/world/physics.h"
#include "engine/world/physics_support.h"
#include "engine/world/physics_vector.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace vc {

using namespace physics_support;
using namespace physics_vector;

namespace {

bool isFalling(const UObject* actor) {
    return physicsOf(actor) == PhysicsMode::Falling;
}

// After an event: whether the step up must stop.
bool stepUpEnded(const UObject* actor) {
    // The deleted test comes first, so the Physics byte of a destroyed actor is not read.
    return isDeletedActor(actor) || isFalling(actor);
}

} // namespace

// Works in a fixed order: brake or turn, fluid drag and acceleration, buoyancy, then the speed
// limit, so the limit also covers what gravity added. accelDir must have unit length, because it
// is scaled directly to an acceleration or a speed.
void calcVelocity(UObject* actor, const Vector& accelDir, float dt, float maxSpeed, float friction,
                  bool fluid, bool brake, bool buoyant) {
    // The floor of 1 in fluid applies to braking, turning and the walking slowdown; the drag
    // further down uses the friction as passed.
    const float effectiveFriction = std::max(friction, fluid ? 1.0f : 0.0f);
    const bool player = isPlayerPawn(actor);
    const bool walkingPlayer = player && flagOf(actor, offsets::Pawn::bIsWalking);
    Vector velocity = vectorOf(actor, offsets::Actor::Velocity);
    Vector acceleration = vectorOf(actor, offsets::Actor::Acceleration);
    if (brake && isZero(acceleration)) {
        const Vector braked = velocity - velocity * (2.0f * effectiveFriction * dt);
        // Braking may stop the actor but not reverse it. With friction 8, a dt of 0.05 leaves 1 -
        // 0.8 = 0.2 of the velocity, while 0.1 would give -0.6 and so yields zero.
        velocity = dot(braked, velocity) < 0.0f ? Vector{} : braked;
    } else {
        const float accelRate = floatOf(actor, offsets::Pawn::AccelRate);
        const float accelSquared = sizeSquared(acceleration);
        // 0.09 is 0.3 squared: a walking player is held to 30 percent of AccelRate, compared in
        // squares to avoid a root.
        if (walkingPlayer && accelSquared > 0.09f * accelRate * accelRate)
            acceleration = accelDir * (0.3f * accelRate);
        else if (!walkingPlayer && accelSquared > accelRate * accelRate)
            acceleration = accelDir * accelRate;
        writeField(actor, offsets::Actor::Acceleration, acceleration);
        // Friction pulls the velocity toward the same speed along accelDir. It therefore costs
        // speed while turning and nothing once the two directions agree.
        velocity = velocity - (velocity - accelDir * size(velocity)) * (effectiveFriction * dt);
    }
    velocity = velocity * (fluid ? 1.0f - friction * dt : 1.0f) + acceleration * dt;
    if (!player) maxSpeed *= floatOf(actor, offsets::Pawn::DesiredSpeed);
    if (buoyant) {
        // The mass is at least 1 to keep the division defined. Buoyancy equal to the mass cancels
        // gravity; mass 100 with buoyancy 150 gives a factor of -0.5, a push against gravity.
        const float mass = std::max(floatOf(actor, offsets::Actor::Mass), 1.0f);
        velocity +=
            gravityOf(zoneOf(actor)) * ((1.0f - floatOf(actor, offsets::Actor::Buoyancy) / mass) * dt);
    }
    const float speedSquared = sizeSquared(velocity);
    if (walkingPlayer && speedSquared > 0.09f * maxSpeed * maxSpeed) {
        const float speed = std::sqrt(speedSquared);
        // A player who starts to walk slows by friction instead of dropping to 30 percent at once.
        // With maxSpeed 400, speed 400, friction 8 and dt 0.01, the speed becomes 0.84 * 400 =
        // 336; it does not go below 120 here.
        const float kept = std::max((1.0f - 2.0f * effectiveFriction * dt) * speed, 0.3f * maxSpeed);
        velocity = normalised(velocity) * kept;
    } else if (speedSquared > maxSpeed * maxSpeed) {
        velocity = normalised(velocity) * maxSpeed;
    }
    writeField(actor, offsets::Actor::Velocity, velocity);
}

// Accelerations are scaled by t / 2 because the result belongs to the midpoint of the step. From
// rest under gravity -950, a t of 0.1 gives -47.5 rather than -95.
Vector buoyancyAndGravity(const UObject* actor, const Vector& v, float t) {
    const UObject* zone = zoneOf(actor);
    const Vector gravity = gravityOf(zone);
    const Vector acceleration = vectorOf(actor, offsets::Actor::Acceleration);
    if (isWaterZone(zone)) {
        const float mass = std::max(floatOf(actor, offsets::Actor::Mass), 1.0f);
        const float friction = floatOf(zone, offsets::ZoneInfo::ZoneFluidFriction);
        const float lift = 1.0f - floatOf(actor, offsets::Actor::Buoyancy) / mass;
        return v * (1.0f - 2.0f * friction * t) + (gravity * lift + acceleration) * (t / 2.0f);
    }
    if (actor->isA(actorClasses().decoration) && flagOf(actor, offsets::Decoration::bBobbing))
        return v + (gravity / 2.0f + acceleration) * (t / 2.0f);
    // A descending pawn whose feet are in water while its own zone is dry gets the drag of the
    // foot zone, but full gravity without buoyancy.
    if (isPawn(actor) && v.Z < 0.0f) {
        const UObject* footZone = readField<PointRegion>(actor, offsets::Pawn::FootRegion).zone;
        if (isWaterZone(footZone)) {
            const float friction = floatOf(footZone, offsets::ZoneInfo::ZoneFluidFriction);
            return v * (1.0f - t * friction) + (gravity + acceleration) * (t / 2.0f);
        }
    }
    return v + (gravity + acceleration) * (t / 2.0f);
}

void slideVector(const Vector& desiredDir, Vector& delta, const Vector& newNormal, const Vector& oldNormal,
                 float hitTime) {
    // Normals less than 90 degrees apart let the move slide along the new surface; otherwise the
    // two surfaces form a corner and only the line where they meet stays open.
    if (dot(newNormal, oldNormal) > 0.0f) {
        delta = (delta - newNormal * dot(delta, newNormal)) * (1.0f - hitTime);
        // A slide that turns against the wanted direction is dropped, which keeps the actor from
        // being pushed back and forth between surfaces.
        if (dot(delta, desiredDir) <= 0.0f) delta = Vector{};
        return;
    }
    // For walls with normals along X and Y the cross product points along Z, so only the vertical
    // part of delta survives. Its sign depends on the order of the normals, hence the flip below.
    const Vector crease = normalised(cross(newNormal, oldNormal));
    delta = crease * (dot(delta, crease) * (1.0f - hitTime));
    if (dot(delta, desiredDir) < 0.0f) delta = -delta;
}

bool isOnLadder(UObject* actor, const Vector& dir) {
    World* world = currentWorld();
    if (!world || !isPlayerPawn(actor)) return false;
    if (isZero(dir) || dir.X * dir.X + dir.Y * dir.Y < 0.01f) return false;
    const Vector along = normalised(horizontal(dir));
    // With CollisionHeight 44 this is 20: the trace starts 20 below Location with a vertical
    // extent of 20, which looks at the lower part of the body.
    const float halfHeight = (floatOf(actor, offsets::Actor::CollisionHeight) - 4.0f) / 2.0f;
    const Vector start = vectorOf(actor, offsets::Actor::Location) - Vector{0.0f, 0.0f, halfHeight};
    const Vector end = start + along * (floatOf(actor, offsets::Actor::CollisionRadius) + 16.0f);
    TraceHit hit;
    world->singleLineCheck(hit, start, end, {1.0f, 1.0f, halfHeight}, actor,
                           TraceFlags::Geometry | TraceFlags::Level | TraceFlags::Movers);
    if (hit.time >= 1.0f || !hit.texture) return false;
    // The surface must be close to vertical and face the push; a floor, a ramp or a wall merely
    // brushed past does not count.
    if (std::fabs(hit.normal.Z) > 0.3f || dot(hit.normal, along) > -0.3f) return false;
    const UObject* group = hit.texture->outer;
    // The group must itself have an outer, so a texture lying directly in a top-level package
    // named Ladder does not match.
    return group && group->outer && group->name == Name("Ladder");
}

void processHitWall(UObject* actor, const Vector& normal, UObject* hitActor) {
    if (isPawn(hitActor)) return;
    if (!isPawn(actor)) {
        if (hasHandler(actor, "HitWall")) raiseHitWall(actor, normal, hitActor);
        return;
    }
    const Vector dir =
        normalised(vectorOf(actor, offsets::Pawn::Destination) - vectorOf(actor, offsets::Actor::Location));
    // This is negative when the wall faces the way to Destination. With MinHitWall at -0.5, a
    // glancing -0.3 is ignored and a head-on -0.9 is reported. Height counts only outside walking.
    float along = dir.X * normal.X + dir.Y * normal.Y;
    if (physicsOf(actor) != PhysicsMode::Walking) along += dir.Z * normal.Z;
    if (along > floatOf(actor, offsets::Pawn::MinHitWall) ||
        isZero(vectorOf(actor, offsets::Actor::Acceleration)))
        return;
    // A falling pawn skips this shortcut and goes on to raiseHitWall even without a handler.
    if (!hasHandler(actor, "HitWall") && !isFalling(actor)) {
        writeField(actor, offsets::Pawn::MoveTimer, -1.0f);
        writeBoolField(actor, offsets::Pawn::bFromWall, true);
        return;
    }
    raiseHitWall(actor, normal, hitActor);
}

// Raises the actor, moves it forward and lowers it again. The moves share `hit`, so the forward
// result is copied before anything overwrites it.
void stepUp(UObject* actor, const Vector& gravDir, const Vector& desiredDir, TraceHit& hit,
            const Vector& delta) {
    const float stepHeight = floatOf(actor, offsets::Pawn::MaxStepHeight);
    const Vector down = gravDir * stepHeight;
    moveBy(actor, -down, hit);
    moveBy(actor, delta, hit);
    if (hit.time < 1.0f) {
        UObject* other = hit.actor;
        const Vector normal = hit.normal;
        const float time = hit.time;
        if (isPlayerPawn(actor) && other && other->isA(actorClasses().decoration) &&
            flagOf(other, offsets::Decoration::bPushable) && dot(normal, desiredDir) < -0.9f) {
            writeBoolField(actor, offsets::Actor::bJustTeleported, true);
            const float mass = floatOf(actor, offsets::Actor::Mass);
            // A player of mass 100 pushing a decoration of mass 50 keeps 100 / 150, about 0.67, of
            // the velocity.
            const float share = mass / (mass + floatOf(other, offsets::Actor::Mass));
            // Masses that sum to 0 share nothing: the velocity stays.
            if (std::isfinite(share))
                writeField(actor, offsets::Actor::Velocity,
                           vectorOf(actor, offsets::Actor::Velocity) * share);
            processHitWall(actor, normal, other);
            if (stepUpEnded(actor)) return;
        } else if (std::fabs(normal.Z) < 0.2f && sizeSquared(delta) * time > 144.0f) {
            // Meets a further step with the rest of the move. A delta of 20 blocked at 0.5 scores
            // 400 * 0.5 = 200 and recurses with 10, whose square is under 144, so the nesting
            // ends. Each level lowers by its own step height afterwards, undoing its own raise.
            stepUp(actor, gravDir, desiredDir, hit, delta * (1.0f - time));
            if (stepUpEnded(actor)) return;
        } else {
            processHitWall(actor, normal, other);
            Vector rest = (delta - normal * dot(delta, normal)) * (1.0f - time);
            if (dot(rest, delta) >= 0.0f) {
                moveBy(actor, rest, hit);
                if (hit.time < 1.0f) {
                    processHitWall(actor, hit.normal, hit.actor);
                    if (stepUpEnded(actor)) return;
                    slideVector(desiredDir, rest, hit.normal, normal, hit.time);
                    moveBy(actor, rest, hit);
                }
            }
        }
    }
    moveBy(actor, down, hit);
    // Ground steeper than 60 degrees is no place to stand, so the unused part of the drop
    // continues down the slope.
    if (hit.time < 1.0f && hit.normal.Z < 0.5f) {
        const Vector adjust = (down - hit.normal * dot(down, hit.normal)) * (1.0f - hit.time);
        if (dot(adjust, down) >= 0.0f) moveBy(actor, adjust, hit);
    }
}

void processLanded(UObject* actor, const Vector& normal, UObject* hitActor, int32_t iterations,
                   float remaining) {
    World* world = currentWorld();
    if (!world) return;
    const bool pawn = isPawn(actor);
    if (pawn) {
        const Vector location = vectorOf(actor, offsets::Actor::Location);
        const float radius = floatOf(actor, offsets::Actor::CollisionRadius);
        const float height = floatOf(actor, offsets::Actor::CollisionHeight);
        TraceHit floor;
        world->singleLineCheck(floor, location, location - Vector{0.0f, 0.0f, 0.2f * radius + 8.0f},
                               {0.9f * radius, 0.9f * radius, 0.9f * height}, actor,
                               TraceFlags::Geometry | TraceFlags::Blockers | TraceFlags::ProjTargets |
                                   TraceFlags::Level | TraceFlags::Movers);
        // No floor under a slightly smaller box means the pawn caught on an edge. If a free spot
        // elsewhere is found, it is moved there with a random sideways nudge of up to 30 per axis
        // and returns without Landed, its mode unchanged.
        if (floor.time >= 1.0f) {
            Vector spot = location;
            if (world->findSpot({1.1f * radius, 1.1f * radius, 1.1f * height}, spot, false, false) &&
                spot != location) {
                world->placeActor(actor, spot, false, false);
                Vector velocity = vectorOf(actor, offsets::Actor::Velocity);
                velocity.X += 60.0f * physicsRandom() - 30.0f;
                velocity.Y += 60.0f * physicsRandom() - 30.0f;
                writeField(actor, offsets::Actor::Velocity, velocity);
                return;
            }
        }
    } else if (actor->isA(actorClasses().decoration)) {
        writeField<int32_t>(actor, offsets::Decoration::numLandings, 0);
    }
    ScriptCall::forEvent(actor, Name("Landed")).addVector(normal).invoke();
    if (isDeletedActor(actor)) return;
    // Landed may have chosen another mode; the default change applies only if the actor is still
    // falling.
    if (isFalling(actor)) {
        if (pawn) {
            setPhysics(actor, PhysicsMode::Walking, hitActor);
        } else {
            setPhysics(actor, PhysicsMode::None, hitActor);
            writeField(actor, offsets::Actor::Velocity, Vector{});
        }
    }
    if (pawn && physicsOf(actor) == PhysicsMode::Walking) {
        writeField(actor, offsets::Actor::Acceleration,
                   normalised(vectorOf(actor, offsets::Actor::Acceleration)));
        // The rest of the tick is walked with the same iteration count, so hand-overs between
        // falling and walking share one limit.
        if (remaining > 0.01f) walkingPhysics(actor, remaining, iterations);
    }
}

float physicsRandom() {
    // One generator serves all callers, so adding, removing or reordering a draw changes the
    // values later callers receive.
    static std::mt19937 generator(12345);
    return physicsRandomFromBits(uint32_t(generator()));
}

float physicsRandomFromBits(uint32_t bits) {
    // The top outputs round up to 1.0 as floats.
    const float value = float(double(bits) * (1.0 / 4294967296.0));
    // Bits 0x80000000 give 0.5; 0xFFFFFFFF rounds to 1.0 and is replaced by the largest float
    // below 1.
    return value < 1.0f ? value : 0.99999994f;
}

} // namespace vc
