/*
 * Answers whether a pawn can get to a point or an actor by moving it through the world in test
 * mode and then putting it back. The entry points check world and pawn and wrap both in a Sim;
 * physicsIn then picks walking, flying or swimming from the pawn's zone and Physics. Those three
 * simulations advance step by step, hand over to one another at ledges and water edges, and gather
 * ReachFlags, zero meaning unreachable. The pawn's own Location is their working state, so each
 * takes a Saved copy and ends in finish. The script native for actors asks the navigation
 * network's reach specs before it simulates.
 */
#include "engine/natives/reachability.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/frame.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/native_args.h"
#include "engine/vm/offsets.h"
#include "engine/vm/registry.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_relations.h"
#include "engine/world/mode_support.h"
#include "engine/world/physics_vector.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace vc {

using namespace physics_vector;

namespace {

namespace A = offsets::Actor;
namespace P = offsets::Pawn;
namespace Z = offsets::ZoneInfo;

// Passes of one walk, fly or swim simulation. Arrival is tested at the start of a pass, so the
// spot reached by the 101st move is not tested any more: at 200 units a step, 100 moves or 20,000
// units count, and at the editor's 16 units a walk gets 1,600.
constexpr int32_t kSimulationSteps = 101;
// A fall step lasts 0.1 s, so a fall may take 3.5 s; the 36th pass fails even if it lands.
constexpr int32_t kFallSteps = 35;
// A jump's flight is followed for at most 100 s, whatever the zone's
// gravity and the destination's depth.
constexpr int32_t kJumpPasses = 2000;
// Flying and swimming hand over to each other at every water edge, each with
// a fresh step budget; a map whose edges make the pawn cross back and forth
// without getting anywhere would otherwise recurse without end.
constexpr int32_t kMaxHandovers = 32;

// Counts Sim::move calls over the whole process; putBack and fitted place the pawn without
// counting.
uint64_t testMoves = 0;

using modes::locationOf;
using physics_support::floatOf;
using physics_support::flagOf;
float radiusOf(const UObject* actor) {
    return floatOf(actor, A::CollisionRadius);
}
float heightOf(const UObject* actor) {
    return floatOf(actor, A::CollisionHeight);
}
// Widened to double before subtracting and squaring, so that large coordinates keep their
// precision and the squares do not overflow a float.
double distanceSquared(const Vector& a, const Vector& b) {
    const double x = double(a.X) - b.X, y = double(a.Y) - b.Y, z = double(a.Z) - b.Z;
    return x * x + y * y + z * z;
}
double horizontalSquared(const Vector& a, const Vector& b) {
    const double x = double(a.X) - b.X, y = double(a.Y) - b.Y;
    return x * x + y * y;
}

// A point without a zone counts as dry, and in isPain as harmless.
bool isWater(const UObject* zone) {
    return zone && readBoolField(zone, Z::bWaterZone);
}
bool isPain(const UObject* zone) {
    return zone && readBoolField(zone, Z::bPainZone);
}
// A pain zone whose damage the pawn does not shrug off.
bool isHostile(const UObject* pawn, const UObject* zone) {
    // isPain has to come first: it rejects a null zone before DamageType is read. A pain zone
    // whose DamageType equals the pawn's ReducedDamageType is no obstacle.
    return isPain(zone) &&
           readField<Name>(zone, Z::DamageType) != readField<Name>(pawn, P::ReducedDamageType);
}

// The world the simulations run in: a test move and the putting back.
struct Sim {
    // Held by reference and shared by nested simulations, so a handover continues from the spot
    // where the pawn stands at that moment.
    World& world;
    UObject* pawn;
    // Fly and swim simulations entered so far in this query.
    int32_t handovers = 0;

    Vector at() const { return locationOf(pawn); }
    // When number is given it receives the zone number; fallIn and walkIn take 0 as being outside
    // the world.
    UObject* zoneAt(const Vector& point, uint8_t* number = nullptr) const {
        return world.zoneAt(point, nullptr, number);
    }
    bool waterAt(const Vector& point) const { return isWater(zoneAt(point)); }
    // Moves the pawn in test mode; non-static pawns and decorations do not block.
    void move(const Vector& delta, TraceHit& hit) {
        ++testMoves;
        // The pawn's Location really changes, so callers read at() afterwards to learn how far it
        // got. Rotation is passed through unchanged, and hit is overwritten by each move, so
        // anything needed from the previous hit must be taken out first.
        world.moveActor(pawn, delta, readField<Rotator>(pawn, A::Rotation), hit, true, true);
    }
    void putBack(const Vector& location) { world.placeActor(pawn, location, true, true); }
    // The pawn placed at the point with the fit check; the spot it fits at,
    // or the point itself when it fits nowhere. The pawn ends where it was.
    Vector fitted(const Vector& point) {
        // The fit may shift the pawn, which is why the resulting spot is read back before the pawn
        // returns. The early return relies on a refused placement leaving the pawn in place.
        const Vector saved = at();
        if (!world.placeActor(pawn, point, true, false)) return point;
        const Vector spot = at();
        putBack(saved);
        return spot;
    }
};

// Saves a pawn's Location and Velocity for the simulations that put them back.
struct Saved {
    // There is no destructor that restores: whoever creates a Saved must call restore on every way
    // out, which the simulations do through finish. It refers to the Sim and must not outlive it.
    Sim& sim;
    Vector location;
    Vector velocity;
    explicit Saved(Sim& s) : sim(s), location(s.at()), velocity(readField<Vector>(s.pawn, A::Velocity)) {}
    void restore() {
        sim.putBack(location);
        writeField(sim.pawn, A::Velocity, velocity);
    }
};

// Declared ahead because flying, swimming and walking call one another.
int32_t flyStepIn(Sim& sim, UObject* goal, const Vector& delta, float minDistance);
int32_t swimStepIn(Sim& sim, UObject* goal, const Vector& delta, float minDistance);
uint32_t flyIn(Sim& sim, const Vector& destination, uint32_t flags, UObject* goal, float reach);
uint32_t swimIn(Sim& sim, const Vector& destination, uint32_t flags, UObject* goal, float reach);
uint32_t walkIn(Sim& sim, const Vector& destination, uint32_t flags, UObject* goal, float reach);

// With a null goal no hit counts as touching, and only the distance decides.
bool goalHit(const UObject* goal, const TraceHit& hit) {
    return goal && hit.actor == goal;
}

// Measures the net way from start, height included, so sliding back and forth or a blocked move
// counts as no progress.
bool movedAtLeast(const Sim& sim, const Vector& start, float minDistance) {
    return distanceSquared(sim.at(), start) >= double(minDistance) * minDistance;
}

// After a blocked move: up by MaxStepHeight (always upward), then the rest of
// the move. True when the goal was hit.
bool stepUpAndOn(Sim& sim, UObject* goal, const Vector& delta, TraceHit& hit) {
    // Taken before the next move overwrites hit. A 200-unit move blocked at time 0.25 leaves 150
    // units to go on with after the step up.
    const Vector rest = delta * (1.0f - hit.time);
    sim.move({0.0f, 0.0f, floatOf(sim.pawn, P::MaxStepHeight)}, hit);
    if (goalHit(goal, hit)) return true;
    sim.move(rest, hit);
    return goalHit(goal, hit);
}

// The first part of the fly and swim steps: the move, and on a block a step
// up and the rest. True when the goal was hit.
bool moveWithStepUp(Sim& sim, UObject* goal, const Vector& delta) {
    // A hit.time of 1 means the whole move went through; anything less means a block at that
    // fraction of it.
    TraceHit hit;
    sim.move(delta, hit);
    if (goalHit(goal, hit)) return true;
    return hit.time < 1.0f && stepUpAndOn(sim, goal, delta, hit);
}

// The next fly or swim step toward an offset: all of it with a minimum of 8
// when it is shorter than a step, else a step along it with 4.1.
Vector stepToward(const Vector& offset, float step, float& minDistance) {
    // With a step of 200, an offset of 150 is taken whole and must gain 8 units, while one of 500
    // is cut to 200 and must gain 4.1. A zero offset takes the first branch, so the division below
    // never sees a zero length.
    if (sizeSquared(offset) < step * step) {
        minDistance = 8.0f;
        return offset;
    }
    minDistance = 4.1f;
    return offset / size(offset) * step;
}

// Gives 5 when the goal was touched, 1 when the pawn gained at least minDistance and 0 when it is
// stuck. The pawn stays where the step ended, in all three cases.
int32_t flyStepIn(Sim& sim, UObject* goal, const Vector& delta, float minDistance) {
    const Vector start = sim.at();
    if (moveWithStepUp(sim, goal, delta)) return 5;
    return movedAtLeast(sim, start, minDistance) ? 1 : 0;
}

// Returns the same codes as flyStepIn, but 0 also stands for having left the water. The caller
// tells the two apart by the zone the pawn is in afterwards.
int32_t swimStepIn(Sim& sim, UObject* goal, const Vector& delta, float minDistance) {
    Vector start = sim.at();
    TraceHit hit;
    sim.move(delta, hit);
    if (goalHit(goal, hit)) return 5;
    Vector end = sim.at();
    const bool endWet = sim.waterAt(end);
    if (endWet) {
        if (hit.time < 1.0f && stepUpAndOn(sim, goal, delta, hit)) return 5;
        return movedAtLeast(sim, start, minDistance) ? 1 : 0;
    }
    // Left the water: halve the way back to the surface.
    // Bounded: far from the origin (or at an infinite end) the midpoint can
    // round back onto an end, and the way would never shrink.
    for (int32_t halving = 0; halving < 64 && sizeSquared(end - start) >= 1.0f; ++halving) {
        // Here endWet is false, so a dry midpoint becomes the new end and a wet one the new start;
        // end therefore stays on the dry side while the gap halves. A 200-unit step needs 8
        // halvings to get below one unit (200 / 256 = 0.78).
        const Vector middle = (start + end) * 0.5f;
        if (sim.waterAt(middle) == endWet) {
            end = middle;
            if (sizeSquared(middle - start) < 1.0f) break;
        } else {
            if (sizeSquared(end - middle) < 1.0f) break;
            start = middle;
        }
    }
    // The pawn goes back to just outside the surface, so that swimIn finds it in a dry zone and
    // tries flying or climbing out from the water's edge rather than from the far end of the step.
    if (sim.at() != end) sim.move(end - sim.at(), hit);
    return 0;
}

// Gives 5 for a touched goal, 1 for a gain of minDistance ending on walkable floor, 0 for a
// blocked step and -1 for no floor to stand on. With restore the pawn returns to start on 0 and
// -1; without it, it may stay where the step ended, which walkIn uses to start a jump past a
// ledge.
int32_t walkStepIn(Sim& sim, TraceHit& hit, UObject* goal, bool restore, Vector delta, float minDistance) {
    const Vector start = sim.at();
    delta.Z = 0.0f;
    const UObject* zone = sim.zoneAt(start);
    // Down follows the sign of the zone's gravity, and is negative Z where there is no zone or no
    // gravity.
    const float direction = zone && readField<Vector>(zone, Z::ZoneGravity).Z > 0.0f ? 1.0f : -1.0f;
    const float stepHeight = floatOf(sim.pawn, P::MaxStepHeight);
    const Vector up{0.0f, 0.0f, -direction * stepHeight};
    const Vector down{0.0f, 0.0f, direction * stepHeight};

    sim.move(delta, hit);
    if (goalHit(goal, hit)) return 5;
    if (hit.time < 1.0f) {
        // An obstacle is tried as a stair: up, on with the rest, down again. Each of the moves can
        // touch the goal, so each is checked before its hit is overwritten.
        const Vector rest = delta * (1.0f - hit.time);
        sim.move(up, hit);
        if (goalHit(goal, hit)) return 5;
        sim.move(rest, hit);
        if (goalHit(goal, hit)) return 5;
        sim.move(down, hit);
        if (goalHit(goal, hit)) return 5;
        // A normal with Z below 0.7 is steeper than about 45 degrees. Coming down on such a face
        // means the stair was not one, and the pawn goes back whatever restore says.
        if (hit.time < 1.0f && hit.normal.Z < 0.7f) {
            sim.putBack(start);
            return 0;
        }
    }

    // Kept before the probe below drops the pawn, since a step over a ledge has to end at the
    // height it was walked at.
    const Vector forward = sim.at();
    // Looks for floor up to 2 units deeper than a step. Just this one spot at the end of the move
    // is probed, so a gap inside a long step goes unnoticed. When floor is found, the pawn stays
    // lowered onto it.
    sim.move({0.0f, 0.0f, direction * (stepHeight + 2.0f)}, hit);
    if (!(hit.time < 1.0f)) {
        sim.putBack(restore ? start : forward);
        return -1;
    }
    if (hit.normal.Z >= 0.7f) {
        if (movedAtLeast(sim, start, minDistance)) return 1;
        if (restore) sim.putBack(start);
        return 0;
    }
    // Floor too steep to stand on counts like a missing one, but the pawn goes back to start even
    // without restore.
    sim.putBack(start);
    return -1;
}

// Keeps velocity.Z and replaces X and Y: it works out how long the jump takes to come down to the
// destination's height, then picks the horizontal speed that covers the distance in that time,
// capped at GroundSpeed.
void suggestJumpIn(const UObject* pawn, Vector& velocity, const Vector& destination) {
    const UObject* zone = readField<PointRegion>(pawn, A::Region).zone;
    float gravity = zone ? readField<Vector>(zone, Z::ZoneGravity).Z : -950.0f;
    // Zero, upward or NaN gravity would never bring the jump down, so a weak pull replaces it.
    if (!(gravity < 0.0f)) gravity = -100.0f;
    const Vector location = locationOf(pawn);
    const float dz = destination.Z - location.Z;
    float t = 0.0f, z = 0.0f, v = velocity.Z;
    // Runs until the jump is both falling and at or below the target height. With v 325, gravity
    // -950 and dz 0 that takes 13 passes: t = 0.65, v = -292.5, z = -4.875.
    for (int32_t pass = 0; pass < kJumpPasses && (z > dz || v > 0.0f); ++pass) {
        t += 0.05f;
        v += gravity * 0.05f;
        z += v * 0.05f;
    }
    // Takes back the overshoot of the last pass: in that example 4.875 / 292.5 = 0.017 s, leaving
    // t = 0.633, so a destination 190 units away asks for a speed of 300. The test on v avoids
    // dividing by almost nothing near the top of the jump.
    if (std::fabs(v) > 1.0f) t -= (z - dz) / v;

    const Vector offset = horizontal(destination - location);
    const float length = size(offset);
    const float groundSpeed = floatOf(pawn, P::GroundSpeed);
    Vector horizontalVelocity;
    if (t > 0.0f) {
        const Vector direction = length > 0.0f ? offset / length : offset;
        horizontalVelocity = direction * std::min(length / t, groundSpeed);
    } else if (sizeSquared(offset) >= 1e-8f) {
        // For a target above the top of the jump the correction can bring t to zero or below; the
        // pawn then heads there at full GroundSpeed. An offset under 0.0001 units leaves the
        // horizontal speed at zero.
        horizontalVelocity = offset / length * groundSpeed;
    }
    velocity.X = horizontalVelocity.X;
    velocity.Y = horizontalVelocity.Y;
}

// The unit vector of a × b computed in doubles; zero when it is too short.
Vector unitCross(const Vector& a, const Vector& b) {
    const double x = double(a.Y) * b.Z - double(a.Z) * b.Y;
    const double y = double(a.Z) * b.X - double(a.X) * b.Z;
    const double z = double(a.X) * b.Y - double(a.Y) * b.X;
    const double squared = x * x + y * y + z * z;
    if (squared < 1e-8) return {};
    const double length = std::sqrt(squared);
    return {float(x / length), float(y / length), float(z / length)};
}

// Follows a fall in steps of 0.1 s until the pawn lands on walkable floor or enters water. landing
// receives that spot, or the start when the fall fails; keep leaves the pawn at the landing.
void fallIn(Sim& sim, Vector& landing, bool keep, const Vector& startVelocity) {
    const Vector start = sim.at();
    Vector v = startVelocity;
    for (int32_t count = 1;; ++count) {
        const UObject* zone = sim.zoneAt(sim.at());
        Vector gravityStep{0.0f, 0.0f, -95.0f}, drift{};
        if (zone) {
            // Friction works on the speed before gravity is added. The zone's own velocity is kept
            // apart as drift: it carries the pawn along but does not build up in v from step to
            // step.
            v *= 1.0f - 0.1f * readField<float>(zone, Z::ZoneFluidFriction);
            gravityStep = readField<Vector>(zone, Z::ZoneGravity) * 0.1f;
            drift = readField<Vector>(zone, Z::ZoneVelocity);
        }
        v += gravityStep;
        const Vector delta = (v + drift) * 0.1f;
        TraceHit hit;
        sim.move(delta, hit);

        uint8_t number = 0;
        // Asked in every pass, even after a clean move, because it also fills number for the test
        // of having left the world. Water ends the fall whatever was hit.
        bool landed = isWater(sim.zoneAt(sim.at(), &number));
        if (!landed && hit.time < 1.0f) {
            const Vector n = hit.normal;
            if (n.Z > 0.7f) {
                landed = true;
            } else {
                // On a wall, the part of the move going into it is removed and the rest is scaled
                // by what was left of the step. v itself is not reduced by hits, so the pawn keeps
                // gaining speed while it slides.
                const Vector slide = (delta - n * dot(delta, n)) * (1.0f - hit.time);
                if (dot(slide, delta) >= 0.0f) {
                    TraceHit second;
                    sim.move(slide, second);
                    if (second.time < 1.0f) {
                        const Vector n2 = second.normal;
                        Vector slide2;
                        if (dot(n, n2) <= 0.0f) {
                            // Two walls whose normals stand at a right angle or wider form a
                            // corner: the pawn can move only along the line where they meet. The
                            // cross product may point either way, so the result is turned to agree
                            // with the original move.
                            const Vector along = unitCross(n2, n);
                            slide2 = along * (dot(along, slide) * (1.0f - second.time));
                            if (dot(slide2, delta) < 0.0f) slide2 = slide2 * -1.0f;
                        } else {
                            // Walls at a smaller angle let the pawn slide on along the second one,
                            // unless that would take it against the original move.
                            slide2 = (slide - n2 * dot(slide, n2)) * (1.0f - second.time);
                            if (dot(slide2, delta) <= 0.0f) slide2 = {};
                        }
                        TraceHit third;
                        sim.move(slide2, third);
                        landed = third.normal.Z > 0.7f || n2.Z > 0.7f;
                    }
                }
            }
        }
        // A fall that lasts, leaves the world or runs away fails at its start.
        if (count > kFallSteps || number == 0 ||
            double(v.X) * v.X + double(v.Y) * v.Y + double(v.Z) * v.Z > 2.5e6) {
            // This comes before the landing test, so a pass that breaks a limit fails even if it
            // touched floor. The speed limit is about 1,581 units per second. Reporting the start
            // as landing makes walkIn see no gain and give up.
            sim.putBack(start);
            landing = start;
            return;
        }
        if (landed) break;
    }
    landing = sim.at();
    if (!keep) sim.putBack(start);
}

// The end of a simulation: the result, or the flags when it failed but the
// goal marks the pawn's own warp zone; the pawn put back after that test.
uint32_t finish(Saved& saved, const UObject* goal, uint32_t result, uint32_t flags) {
    // Must be asked before restore, since it looks up the zone at the spot the simulation got to,
    // not at the one it began from.
    const bool warped = !result && inMarkedWarpZone(saved.sim.pawn, goal);
    saved.restore();
    return result ? result : warped ? flags : 0;
}

// Within reach of the destination, and not above or below by more than the
// pawn's height (fly and swim).
bool arrived(const Sim& sim, const Vector& offset, float reach) {
    // Being within reach alone is not enough: with a reach of 70 and a height of 40, a destination
    // 50 units straight above is not yet reached.
    return double(offset.X) * offset.X + double(offset.Y) * offset.Y + double(offset.Z) * offset.Z <=
               double(reach) * reach &&
           std::fabs(offset.Z) <= heightOf(sim.pawn);
}

uint32_t flyIn(Sim& sim, const Vector& destination, uint32_t flags, UObject* goal, float reach) {
    // Counted before the pawn is saved, so this exit has nothing to put back. The count is never
    // lowered on return; the limit therefore covers all entries of one query, nested or not.
    if (++sim.handovers > kMaxHandovers) return 0;
    flags |= ReachFlags::Fly;
    Saved saved(sim);
    UObject* pawn = sim.pawn;
    const float step = std::max(radiusOf(pawn), 200.0f);
    uint32_t result = 0;
    for (int32_t i = 0; i < kSimulationSteps; ++i) {
        const Vector d = destination - sim.at();
        if (arrived(sim, d, reach)) {
            result = flags;
            break;
        }
        float minDistance = 0.0f;
        const Vector delta = stepToward(d, step, minDistance);
        const int32_t r = flyStepIn(sim, goal, delta, minDistance);
        if (r == 5) {
            result = flags;
            break;
        }
        if (r == 0) break;
        const UObject* zone = sim.zoneAt(sim.at());
        if (isWater(zone)) {
            // The swim starts from the spot where the flight entered the water and carries the Fly
            // flag on, so a success reports both. It puts the pawn back to that spot, where finish
            // then makes its warp zone test.
            if (flagOf(pawn, P::bCanSwim) && !isHostile(pawn, zone))
                result = swimIn(sim, destination, flags, goal, reach);
            break;
        }
    }
    return finish(saved, goal, result, flags);
}

uint32_t swimIn(Sim& sim, const Vector& destination, uint32_t flags, UObject* goal, float reach) {
    // Shares the count with flyIn; the limit works because both sides of a handover raise it.
    if (++sim.handovers > kMaxHandovers) return 0;
    flags |= ReachFlags::Swim;
    Saved saved(sim);
    UObject* pawn = sim.pawn;
    const float step = std::max(radiusOf(pawn), 200.0f);
    uint32_t result = 0;
    for (int32_t i = 0; i < kSimulationSteps; ++i) {
        const Vector d = destination - sim.at();
        if (arrived(sim, d, reach)) {
            result = flags;
            break;
        }
        float minDistance = 0.0f;
        const Vector delta = stepToward(d, step, minDistance);
        int32_t r = swimStepIn(sim, goal, delta, minDistance);
        const bool touched = r == 5;
        // A touched goal is held back until the zone is known: in hostile water it does not count,
        // in other water it ends the swim as a success, and outside it is the fallback if leaving
        // the water fails.
        if (touched) r = 0;
        const UObject* zone = sim.zoneAt(sim.at());
        if (isWater(zone)) {
            if (isHostile(pawn, zone)) break;
            if (touched) result = flags;
            if (r == 0) break;
            continue;
        }
        // The step ended outside the water. A flyer goes on from here; a walker must have a
        // destination less than MaxStepHeight + 50 above it.
        if (flagOf(pawn, P::bCanFly)) {
            result = flyIn(sim, destination, flags, goal, reach);
        } else if (flagOf(pawn, P::bCanWalk) &&
                   destination.Z < sim.at().Z + floatOf(pawn, P::MaxStepHeight) + 50.0f) {
            // Climbing out: up over the bank's edge, then across.
            const float rise =
                std::max(destination.Z - sim.at().Z, heightOf(pawn) + floatOf(pawn, P::MaxStepHeight));
            TraceHit hit;
            sim.move({0.0f, 0.0f, rise}, hit);
            // The flight merely tests whether the way over the bank is open after an unblocked
            // rise, even for a pawn without bCanFly. Its flags are dropped, and the result is Walk
            // alone, without Swim.
            if (!(hit.time < 1.0f) && flyIn(sim, destination, flags, goal, reach) != 0)
                result = ReachFlags::Walk;
        }
        if (!result && touched) result = flags;
        break;
    }
    return finish(saved, goal, result, flags);
}

// Walks toward the destination one floor step at a time and looks at the height difference only
// when the horizontal distance is within reach. Ledges are handed to flying or jumping, water to
// swimming.
uint32_t walkIn(Sim& sim, const Vector& destination, uint32_t flags, UObject* goal, float reach) {
    flags |= ReachFlags::Walk;
    Saved saved(sim);
    UObject* pawn = sim.pawn;
    const float radius = radiusOf(pawn), height = heightOf(pawn);
    const float stepHeight = floatOf(pawn, P::MaxStepHeight);
    const bool canJump = flagOf(pawn, P::bCanJump);
    // Jumpers take long steps because a gap met at a step's end can be jumped. A pawn that cannot
    // jump uses its own radius, and the editor a fine 16 units.
    float stepLength = objects::editorMode() ? 16.0f : canJump && radius <= 128.0f ? 128.0f : radius;
    const float tallest = std::max(height, goal ? heightOf(goal) : 0.0f);
    const double reachSquared = double(reach) * reach;
    float floorNormal = 0.0f;
    uint32_t result = 0;

    for (int32_t i = 0; i < kSimulationSteps; ++i) {
        const Vector here = sim.at();
        const float dz = destination.Z - here.Z;
        // With tallest 40 and a destination 140 above, the check below gives up closer than about
        // 89 units horizontally (0.8 * 100 * 100 = 8,000). A destination below the pawn never
        // fails it.
        const double flatSquared = horizontalSquared(destination, here);
        // Too steep to climb.
        if (tallest < dz && flatSquared < 0.8 * double(dz - tallest) * (dz - tallest)) break;
        // Once within horizontal reach the walk ends either way; no further step tries to correct
        // the height.
        if (flatSquared <= reachSquared) {
            if (std::fabs(dz) < tallest) {
                result = flags;
            } else if (floorNormal > 0.7f && floorNormal < 0.95f) {
                // Within reach across a slope: what the slope hides above or below.
                const double t = std::sqrt(1.0 / (double(floorNormal) * floorNormal) - 1.0);
                // t is the slope's rise per unit: a normal of 0.8 gives 0.75. A pawn of radius 20
                // and height 40 then accepts a destination less than 55 below (40 + 20 * 0.75).
                // Without a goal it accepts one less than 70.75 above (0.75 * (46 + 15 - 20) +
                // 40). floorNormal is 0 before the first step, so this needs at least one.
                const float goalRadius = goal ? radiusOf(goal) : 46.0f;
                if (dz < 0.0f && -dz < height + radius * t)
                    result = flags;
                else if (radius < goalRadius && dz < t * (goalRadius + 15.0f - radius) + tallest)
                    result = flags;
            }
            break;
        }

        const Vector flat = horizontal(destination - here);
        const Vector delta =
            flatSquared < double(stepLength) * stepLength ? flat : normalised(flat) * stepLength;
        TraceHit hit;
        // restore is false so that at a ledge the pawn stays beyond the edge, where the jump or
        // flight below begins.
        int32_t r = walkStepIn(sim, hit, goal, false, delta,
                               flatSquared < double(stepLength) * stepLength ? 8.0f : 4.1f);
        // After a successful step the last move was the probe downward, so this is the normal of
        // the floor the pawn stands on.
        floorNormal = hit.normal.Z;
        bool stop = false;
        if (r == 5) {
            result = flags;
            stop = true;
        } else if (r == 0 || r == -1) {
            uint8_t number = 0;
            sim.zoneAt(sim.at(), &number);
            if (number == 0) {
                // Zone number 0 after a failed step means the pawn is outside the world, where no
                // other way of moving is tried.
                result = 0;
                stop = true;
            } else if (flagOf(pawn, P::bCanFly)) {
                result = flyIn(sim, destination, flags, goal, reach);
                stop = true;
            } else if (!canJump) {
                if (r == -1 && stepLength > stepHeight) {
                    // A pawn that cannot jump gets one more try with short steps, going on from
                    // where this step left it. At the next ledge stepLength is no longer above
                    // stepHeight and the walk ends.
                    stepLength = stepHeight;
                    r = 1;
                } else {
                    stop = true;
                }
            } else {
                // Set before the jump is tried, and also when the pawn is merely blocked, so the
                // flag shows up in a result that a later swim or the warp zone test gives.
                flags |= ReachFlags::Jump;
                if (r == 0) {
                    stop = true;
                } else {
                    const Vector direction = normalised(delta);
                    const float groundSpeed = floatOf(pawn, P::GroundSpeed);
                    Vector jump{groundSpeed * direction.X, groundSpeed * direction.Y,
                                floatOf(pawn, P::JumpZ)};
                    // Replaces the horizontal speed set above and keeps JumpZ.
                    suggestJumpIn(pawn, jump, destination);
                    const Vector jumpStart = sim.at();
                    Vector landing;
                    // The pawn is kept at its landing so that the next pass walks on from there.
                    fallIn(sim, landing, true, jump);
                    const bool safe = !isHostile(pawn, sim.zoneAt(landing - Vector{0.0f, 0.0f, height}));
                    const bool dry = flagOf(pawn, P::bCanSwim) || !sim.waterAt(landing);
                    // A jump must bring the pawn more than 8 units nearer, measured in three
                    // dimensions. This also rejects a failed fall, whose landing equals its start,
                    // and keeps the pawn from hopping in place until the steps run out.
                    const bool closer = std::sqrt(distanceSquared(destination, jumpStart)) -
                                            std::sqrt(distanceSquared(destination, landing)) >
                                        8.0;
                    if (safe && dry && closer)
                        r = 1;
                    else
                        stop = true;
                }
            }
        }
        // Where the step ended: pain at the feet undoes it, water ends the walk.
        if (isHostile(pawn, sim.zoneAt(sim.at() - Vector{0.0f, 0.0f, height}))) {
            // Applies to a touched goal or a successful flight too: with the feet in a hostile
            // zone, an earlier result is thrown away.
            result = 0;
            break;
        }
        const UObject* zone = sim.zoneAt(sim.at());
        if (isWater(zone)) {
            // A swimmer's outcome replaces the earlier result. For a pawn that cannot swim, the
            // walk ends here with what it had, which is nonzero if the step touched the goal or a
            // flight got there.
            if (flagOf(pawn, P::bCanSwim) && !isHostile(pawn, zone))
                result = swimIn(sim, destination, flags, goal, reach);
            break;
        }
        if (stop || r != 1) break;
    }
    return finish(saved, goal, result, flags);
}

uint32_t physicsIn(Sim& sim, const Vector& destination, UObject* goal, float reach) {
    // Water decides before Physics does, so a pawn standing in water swims whatever its mode;
    // modes other than 1, 3 and 4 reach nothing from dry ground.
    if (sim.waterAt(sim.at())) return swimIn(sim, destination, 0, goal, reach);
    switch (readField<uint8_t>(sim.pawn, A::Physics)) {
    case 1:
    case 3:
        return walkIn(sim, destination, 0, goal, reach);
    case 4:
        return flyIn(sim, destination, 0, goal, reach);
    default:
        return 0;
    }
}

// The gate of the entry points. The functions taking a Sim read the pawn's fields without checking
// again.
bool usable(UObject* pawn) {
    return pawn && pawn->values && !isDeletedActor(pawn);
}

// A class found by its path once per call; null where the game lacks it.
bool isOfClass(const UObject* actor, const char* path) {
    // Where the class is not found the answer is false, so the special cases built on it drop out.
    const UClass* cls = objects::findClass(path);
    return actor && cls && actor->isA(cls);
}

bool isNavigationPoint(const UObject* actor) {
    return actor && actor->isA(actorClasses().navigationPoint) && !isDeletedActor(actor);
}

} // namespace

// The count is never reset, so compare readings from before and after a query to learn its cost.
uint64_t reachTestMoveCount() {
    return testMoves;
}

uint32_t pawnReachFlags(const UObject* pawn) {
    struct Bit {
        int64_t* property;
        uint32_t flag;
    };
    // The table holds the addresses of the property offsets, and each is read through when the
    // function runs. The mask is what reachSpecAllows compares with a link: a pawn with Walk and
    // Jump fails one that asks for Walk and Door.
    const Bit bits[] = {
        {&P::bCanWalk, ReachFlags::Walk},        {&P::bCanFly, ReachFlags::Fly},
        {&P::bCanSwim, ReachFlags::Swim},        {&P::bCanJump, ReachFlags::Jump},
        {&P::bCanOpenDoors, ReachFlags::Door},   {&P::bCanDoSpecial, ReachFlags::Special},
        {&P::bIsPlayer, ReachFlags::PlayerOnly},
    };
    uint32_t flags = 0;
    for (const Bit& bit : bits)
        if (flagOf(pawn, *bit.property)) flags |= bit.flag;
    return flags;
}

// Only what the line between the two nodes hits matters: anything but a mover there counts as
// passable, and so does a missing world or node.
bool canOpenMover(UObject* pawn, const UObject* from, const UObject* to) {
    World* world = currentWorld();
    if (!world || !from || !to) return true;
    TraceHit hit;
    world->singleLineCheck(hit, locationOf(from), locationOf(to), {}, pawn,
                           TraceFlags::Movers | TraceFlags::Level);
    if (!(hit.time < 1.0f) || !hit.actor || !hit.actor->isA(actorClasses().mover)) return true;
    if (!flagOf(pawn, P::bCanOpenDoors)) return false;
    if (flagOf(pawn, P::bIsPlayer)) return true;
    // A pawn that opens doors but is no player is stopped only by a mover reserved for players.
    return !flagOf(hit.actor, offsets::Mover::bPlayerOnly);
}

bool reachSpecAllows(UObject* pawn, const UObject* node, const UObject* other) {
    World* world = currentWorld();
    if (!world || !world->level || !node || !pawn) return false;
    const std::vector<ReachSpec>& specs = world->level->reachSpecs;
    // Sizes compare truncated; a NaN or huge size suits no link.
    const double radius = std::trunc(double(radiusOf(pawn)));
    // Truncating lets a pawn of height 39.9 use a link 39 high.
    const double height = std::trunc(double(heightOf(pawn)));
    const uint32_t abilities = pawnReachFlags(pawn);
    for (int64_t list : {offsets::NavigationPoint::Paths, offsets::NavigationPoint::PrunedPaths}) {
        for (int32_t slot = 0; slot < 16; ++slot) {
            const int32_t index = readField<int32_t>(node, list, slot);
            // A slot of -1 ends its list, while an index outside the specs skips just that slot.
            if (index == -1) break;
            if (index < 0 || size_t(index) >= specs.size()) continue;
            const ReachSpec& spec = specs[size_t(index)];
            // The spec's start is not compared with node, since the lists belong to node. The
            // mover trace comes last because it is the costly part and needed only for links that
            // otherwise suit.
            if (spec.end == other && double(spec.collisionRadius) >= radius &&
                double(spec.collisionHeight) >= height && (uint32_t(spec.moveFlags) & ~abilities) == 0 &&
                canOpenMover(pawn, spec.start, other))
                return true;
        }
    }
    return false;
}

bool inMarkedWarpZone(UObject* pawn, const UObject* actor) {
    World* world = currentWorld();
    if (!world || !pawn || !isOfClass(actor, "Engine.WarpZoneMarker")) return false;
    // The property is looked up by name and its type checked before its offset is used; reading an
    // object pointer from another kind of property would give garbage.
    const UProperty* marked = actor->objectClass->findProperty(Name("markedWarpZone"));
    if (!marked || marked->propertyType != PropertyType::ObjectProperty) return false;
    return readField<UObject*>(actor, marked->offset) == world->zoneAt(locationOf(pawn));
}

void suggestJumpVelocity(UObject* pawn, Vector& velocity, const Vector& destination) {
    if (usable(pawn)) suggestJumpIn(pawn, velocity, destination);
}

void simulateFall(UObject* pawn, Vector& landing, bool keep, const Vector& startVelocity) {
    World* world = currentWorld();
    if (!world || !usable(pawn)) {
        // landing is set even when nothing can be simulated, so the caller never reads an unset
        // vector.
        landing = pawn ? locationOf(pawn) : Vector{};
        return;
    }
    // Each entry point builds a new Sim, so every query starts with a full handover budget.
    Sim sim{*world, pawn};
    fallIn(sim, landing, keep, startVelocity);
}

int32_t walkStep(UObject* pawn, TraceHit& hit, UObject* goal, bool restore, const Vector& delta,
                 float minDistance) {
    World* world = currentWorld();
    // Without a world or a usable pawn the step reports being blocked and leaves hit untouched.
    if (!world || !usable(pawn)) return 0;
    Sim sim{*world, pawn};
    return walkStepIn(sim, hit, goal, restore, delta, minDistance);
}

int32_t flyStep(UObject* pawn, UObject* goal, const Vector& delta, float minDistance) {
    World* world = currentWorld();
    if (!world || !usable(pawn)) return 0;
    Sim sim{*world, pawn};
    return flyStepIn(sim, goal, delta, minDistance);
}

int32_t swimStep(UObject* pawn, UObject* goal, const Vector& delta, float minDistance) {
    World* world = currentWorld();
    if (!world || !usable(pawn)) return 0;
    Sim sim{*world, pawn};
    return swimStepIn(sim, goal, delta, minDistance);
}

// flags seeds the result: bits passed in come back together with those gathered on the way.
uint32_t walkReachable(UObject* pawn, const Vector& destination, uint32_t flags, UObject* goal, float reach) {
    World* world = currentWorld();
    if (!world || !usable(pawn)) return 0;
    Sim sim{*world, pawn};
    return walkIn(sim, destination, flags, goal, reach);
}

uint32_t flyReachable(UObject* pawn, const Vector& destination, uint32_t flags, UObject* goal, float reach) {
    World* world = currentWorld();
    if (!world || !usable(pawn)) return 0;
    Sim sim{*world, pawn};
    return flyIn(sim, destination, flags, goal, reach);
}

uint32_t swimReachable(UObject* pawn, const Vector& destination, uint32_t flags, UObject* goal, float reach) {
    World* world = currentWorld();
    if (!world || !usable(pawn)) return 0;
    Sim sim{*world, pawn};
    return swimIn(sim, destination, flags, goal, reach);
}

uint32_t physicsReachable(UObject* pawn, const Vector& destination, UObject* goal, float reach) {
    World* world = currentWorld();
    if (!world || !usable(pawn)) return 0;
    Sim sim{*world, pawn};
    return physicsIn(sim, destination, goal, reach);
}

uint32_t pointReachable(UObject* pawn, bool skipSight, const Vector& point) {
    World* world = currentWorld();
    if (!world || !usable(pawn)) return 0;
    Sim sim{*world, pawn};
    const Vector here = sim.at();
    // Points more than 1,000 units away horizontally are refused without simulating, except in the
    // editor. Height does not count here.
    if (!objects::editorMode() && horizontalSquared(point, here) > 1'000'000.0) return 0;
    const UObject* pointZone = sim.zoneAt(point);
    // A pawn already in water is let through, as swimIn may still be able to bring it out.
    if (!flagOf(pawn, P::bCanSwim) && !sim.waterAt(here) && isWater(pointZone)) return 0;
    // A pawn whose feet are already in a pain zone is not held back from another one.
    if (!isPain(readField<PointRegion>(pawn, P::FootRegion).zone) && isHostile(pawn, pointZone)) return 0;
    if (!skipSight && !world->isLineClear(point, here + Vector{0.0f, 0.0f, floatOf(pawn, P::BaseEyeHeight)}))
        return 0;
    // The point is moved to where the pawn's cylinder fits, since a point close to floor or wall
    // could never be matched by the pawn's centre.
    return physicsIn(sim, sim.fitted(point), nullptr, 15.0f);
}

uint32_t actorReachable(UObject* pawn, UObject* actor, bool skipSight) {
    World* world = currentWorld();
    if (!world || !usable(pawn) || !actor || isDeletedActor(actor)) return 0;
    Sim sim{*world, pawn};
    const Vector here = sim.at();
    const Vector there = locationOf(actor);
    const double distance2 = distanceSquared(here, there);
    const bool editor = objects::editorMode();
    const bool pawnTarget = actor->isA(actorClasses().pawn);
    const UObject* targetZone = sim.zoneAt(there);
    if (pawnTarget) {
        // A target pawn is judged by the zone at its feet and has no distance limit. Other actors
        // are refused beyond 800 units (640,000 squared) or when their own spot is hostile, but
        // not in the editor.
        if (isHostile(pawn, readField<PointRegion>(actor, P::FootRegion).zone)) return 0;
    } else if (!editor && (distance2 > 640'000.0 || isHostile(pawn, targetZone))) {
        return 0;
    }
    if (isWater(targetZone) && !flagOf(pawn, P::bCanSwim)) return 0;
    if (!skipSight) {
        TraceHit hit;
        const Vector eye = here + Vector{0.0f, 0.0f, floatOf(pawn, P::BaseEyeHeight)};
        // A hit on the target itself leaves it in sight; anything else in between refuses it.
        if (world->singleLineCheck(hit, eye, there, {}, pawn, TraceFlags::Movers | TraceFlags::Level) &&
            hit.actor != actor)
            return 0;
    }
    const float radius = radiusOf(pawn);
    if (pawnTarget) {
        // Close enough to strike counts as reached: with radius 20, MeleeRange 50 and a target
        // radius of 20 this is 20 + 30 + 20 = 70. Inside it the answer is Walk without any
        // simulation.
        float reach = radius + std::min(floatOf(pawn, P::MeleeRange), 1.5f * radius) + radiusOf(actor);
        if (distance2 <= double(reach) * reach) return ReachFlags::Walk;
        // For a distant pawn just the first 800 units have to be passable: at 1,000 units the
        // reach grows to at least 200.
        if (distance2 > 640'000.0) reach = std::max(reach, float(std::sqrt(distance2) - 800.0));
        return physicsIn(sim, sim.fitted(there), actor, reach);
    }
    const bool byRadius = actor->isA(actorClasses().inventory) || isOfClass(actor, "Engine.Trigger");
    // Touching is enough for items and triggers; the 2 units taken off make the cylinders overlap
    // rather than just meet. For radii of 20 and 22 the reach is 40.
    const float reach = byRadius ? radius + radiusOf(actor) - 2.0f : 15.0f;
    // A goal is passed on only when it can be bumped into or when finish has to test its warp
    // zone. For others just the distance counts.
    UObject* goal =
        flagOf(actor, A::bBlockActors) || isOfClass(actor, "Engine.WarpZoneMarker") ? actor : nullptr;
    return physicsIn(sim, sim.fitted(there), goal, reach);
}

// The builder versions use plain integers for the switches and flags and add no checks of their
// own.
int32_t pointReachableForBuilder(UObject* pawn, int32_t skipSight, const Vector& point) {
    return int32_t(pointReachable(pawn, skipSight != 0, point));
}

int32_t walkReachableForBuilder(UObject* pawn, const Vector& point, int32_t flags, UObject* goal,
                                float reach) {
    return int32_t(walkReachable(pawn, point, uint32_t(flags), goal, reach));
}

int32_t walkStepForBuilder(UObject* pawn, TraceHit& hit, UObject* goal, int32_t restore, const Vector& delta,
                           float minDistance) {
    return walkStep(pawn, hit, goal, restore != 0, delta, minDistance);
}

void nativePointReachable(UObject* pawn, Frame& frame, void* result) {
    const Vector point = vm::readArg<Vector>(frame);
    frame.endParms();
    World* world = currentWorld();
    // Without a loaded level the answer is false and no simulation runs.
    vm::writeResult(result, world && world->level && pointReachable(pawn, false, point) != 0);
}

void nativeAdjustJump(UObject* pawn, Frame& frame, void* result) {
    frame.endParms();
    Vector velocity = readField<Vector>(pawn, A::Velocity);
    // The result is the pawn's Velocity with a new horizontal part; the pawn's own field is not
    // written. Without a world it comes back unchanged.
    if (currentWorld()) suggestJumpVelocity(pawn, velocity, readField<Vector>(pawn, P::Destination));
    vm::writeResult(result, velocity);
}

void nativeActorReachable(UObject* pawn, Frame& frame, void* result) {
    UObject* actor = vm::readArg<UObject*>(frame);
    frame.endParms();
    World* world = currentWorld();
    if (!world || !world->level || !actor || !usable(pawn)) {
        vm::writeResult(result, false);
        return;
    }
    // An item's marker stands for it on the navigation network.
    UObject* item = nullptr;
    // Links are looked up for the marker, while the simulation at the end still aims at the item,
    // whose own radius sets the reach.
    UObject* node = actor;
    if (actor->isA(actorClasses().inventory)) {
        if (UObject* marker = readField<UObject*>(actor, offsets::Inventory::myMarker)) {
            item = actor;
            node = marker;
        }
    }
    const float radius = radiusOf(pawn);
    // The network is skipped for pawns wider than 115 and for maps without reach specs; those go
    // straight to simulating.
    if (isNavigationPoint(node) && !world->level->reachSpecs.empty() && radius <= 115.0f) {
        const Vector here = locationOf(pawn);
        const float height = heightOf(pawn);
        const double near = std::max(radius, 48.0f);
        // The pawn stands at a node when it is within its own height vertically and within its
        // radius, but at least 48 units, horizontally.
        auto standsAt = [&](const UObject* candidate) {
            const Vector at = locationOf(candidate);
            return std::fabs(at.Z - here.Z) < height && horizontalSquared(at, here) < near * near;
        };
        bool stood = false;
        // The node the pawn was heading for is the likeliest one to stand at, so trying it first
        // can save the pass over the whole list.
        UObject* moveTarget = readField<UObject*>(pawn, P::MoveTarget);
        if (isNavigationPoint(moveTarget) && standsAt(moveTarget)) {
            stood = true;
            if (moveTarget == node || reachSpecAllows(pawn, moveTarget, node)) {
                vm::writeResult(result, true);
                return;
            }
        }
        // Scripts write the list's links: a cycle, a runaway chain or a link
        // to anything but a navigation point ends the pass.
        std::unordered_set<const UObject*> visited;
        // No honest chain can have more nodes than the world has actors.
        const size_t limit = world->actors.size() + 1;
        UObject* candidate = readField<UObject*>(world->levelInfo, offsets::LevelInfo::NavigationPointList);
        for (size_t links = 0; candidate && candidate->isA(actorClasses().navigationPoint) &&
                               links <= limit && visited.insert(candidate).second;
             ++links) {
            if (!isDeletedActor(candidate) && standsAt(candidate)) {
                stood = true;
                if (candidate == node || reachSpecAllows(pawn, candidate, node)) {
                    vm::writeResult(result, true);
                    return;
                }
            }
            candidate = readField<UObject*>(candidate, offsets::NavigationPoint::nextNavigationPoint);
        }
        // Having stood at a node with no suitable link settles the matter as unreachable. A pawn
        // with Physics 4 is still simulated, because it may fly where no link leads.
        if (stood && readField<uint8_t>(pawn, A::Physics) != 4) {
            vm::writeResult(result, false);
            return;
        }
    }
    vm::writeResult(result, actorReachable(pawn, item ? item : actor, false) != 0);
}

void registerReachabilityNatives() {
    // Scripts call natives by these numbers, so a changed number would bind existing script code
    // to another function.
    vm::registerNative(520, nativeActorReachable);
    vm::registerNative(521, nativePointReachable);
    vm::registerNative(523, nativeAdjustJump);
}

} // namespace vc
