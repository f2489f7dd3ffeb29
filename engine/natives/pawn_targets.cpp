/*
 * Picks aim targets for a pawn, tilts its view on stairs and finds a way round a wall that blocks
 * it. Both target natives feed candidates to bestAimTarget, which keeps the best result so far in
 * the script's own out variables, so each accepted candidate raises the bar for the next. The
 * stair view measures floor depths with traces and blends the pitch toward a chosen angle.
 * findWallAdjustment tries detours in a fixed order and, on success, has either written a new
 * Destination or started a jump. Some jumps draw from one process-wide generator, so their outcome
 * depends on the draws made before.
 */
#include "engine/natives/pawn_targets.h"

#include "engine/core/object.h"
#include "engine/core/saturating.h"
#include "engine/natives/pawn_natives.h"
#include "engine/vm/field_access.h"
#include "engine/vm/native_args.h"
#include "engine/vm/offsets.h"
#include "engine/vm/out_params.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_relations.h"
#include "engine/world/mode_support.h"
#include "engine/world/physics.h"
#include "engine/world/physics_vector.h"
#include "engine/world/world.h"

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace vc {

using namespace physics_vector;

namespace {

namespace A = offsets::Actor;
namespace P = offsets::Pawn;

// Movers and level geometry.
constexpr uint32_t kWallFlags = TraceFlags::Movers | TraceFlags::Level;

using modes::locationOf;
using physics_support::floatOf;
using physics_support::flagOf;
bool isA(const UObject* object, const UClass* cls) {
    return object && object->values && object->isA(cls);
}

// Counts the draws taken from the generator below; wallJumpDrawCount hands the number out.
uint64_t& jumpDrawCount() {
    static uint64_t count = 0;
    return count;
}

// Lives for the process and is used only here, so that successive jumps draw
// new numbers.
float jumpDraw() {
    // The fixed seed gives the same sequence in every run.
    static std::mt19937 generator(31337);
    ++jumpDrawCount();
    // The largest outputs round up to 2^32 as a float and would give exactly 1, so the next line
    // replaces that with the largest float below 1.
    const float draw = float(generator()) * 0x1p-32f;
    return draw < 1.0f ? draw : 0.99999994f;
}

// The hit time of the pawn's trace; 1 when clear.
float traceTime(World& world, UObject* pawn, const Vector& start, const Vector& end, const Vector& extent,
                TraceHit* out = nullptr) {
    TraceHit hit;
    // With only movers and level geometry in the flags, other pawns and items do not block these
    // traces.
    world.singleLineCheck(hit, start, end, extent, pawn, kWallFlags);
    if (out) *out = hit;
    return hit.time;
}

// Traces of the wall avoidance, with the pawn's box or as a line.
struct PawnProbe {
    World& world;
    UObject* pawn;
    Vector box;

    bool clear(const Vector& start, const Vector& end) const {
        // A time of exactly 1 means the whole way was free; a hit at 0.99 already counts as
        // blocked.
        return traceTime(world, pawn, start, end, box) == 1.0f;
    }
    bool lineClear(const Vector& start, const Vector& end) const {
        return traceTime(world, pawn, start, end, Vector{}) == 1.0f;
    }
};

PawnProbe probeFor(World& world, UObject* pawn) {
    const float radius = floatOf(pawn, A::CollisionRadius);
    return {world, pawn, {radius, radius, floatOf(pawn, A::CollisionHeight)}};
}

// Returns true so that a caller can return it as its own success. The pawn does not move here; the
// next steering step follows the new Destination.
bool moveDestination(UObject* pawn, const Vector& to) {
    writeField(pawn, P::Destination, to);
    return true;
}

// A team game never lets team mates target each other; a pawn without
// replication info has no team.
bool teamMates(const UObject* game, const UObject* a, const UObject* b) {
    const UObject* infoA = readField<UObject*>(a, P::PlayerReplicationInfo);
    const UObject* infoB = readField<UObject*>(b, P::PlayerReplicationInfo);
    if (!infoA || !infoB || !flagOf(game, offsets::GameInfo::bTeamGame)) return false;
    return readField<uint8_t>(infoA, offsets::PlayerReplicationInfo::Team) ==
           readField<uint8_t>(infoB, offsets::PlayerReplicationInfo::Team);
}

// The two out parameters and two vectors of the target natives.
struct AimArgs {
    // These two point at the variables that bestAimTarget updates in place. The value bestAim
    // holds on entry is the least quality the script accepts.
    float* bestAim;
    float* bestDistance;
    Vector aim;
    Vector start;
};
// The reads must keep the declared order, the two out parameters first, because each one consumes
// its argument from the bytecode.
AimArgs readAimArgs(Frame& frame) {
    float& bestAim = readOutParam<float>(frame);
    float& bestDistance = readOutParam<float>(frame);
    const Vector aim = vm::readArg<Vector>(frame);
    const Vector start = vm::readArg<Vector>(frame);
    frame.endParms();
    return {&bestAim, &bestDistance, aim, start};
}

} // namespace

uint64_t wallJumpDrawCount() {
    return jumpDrawCount();
}

// ---- Targets ----

bool bestAimTarget(World& world, UObject* pawn, UObject* candidate, float& bestAim, float& bestDistance,
                   const Vector& aim, const Vector& projectileStart) {
    const Vector d = locationOf(candidate) - projectileStart;
    const float along = dot(aim, d);
    // Rejects a candidate behind or square to the aim; the negated form also refuses NaN and a
    // candidate at the start point itself.
    if (!(along > 0.0f)) return false;
    const float squared = sizeSquared(d);
    // Limits the range to 2000 units, compared as a square before the root is taken.
    if (!(squared < 4'000'000.0f)) return false;
    const float distance = std::sqrt(squared);
    // For an aim of length 1 this is the cosine of the angle off the aim. With aim (1, 0, 0) and d
    // (300, 400, 0), along is 300 and distance 500, so the quality is 0.6. An equal quality does
    // not replace an earlier candidate.
    const float quality = along / distance;
    if (!(quality > bestAim)) return false;
    // Tested last, so only a candidate that would win costs a visibility test, and the out values
    // stay untouched when it fails.
    if (!world.visibilityTest(pawn, candidate, false, false)) return false;
    bestAim = quality;
    bestDistance = distance;
    return true;
}

void nativePickTarget(UObject* pawn, Frame& frame, void* result) {
    const AimArgs args = readAimArgs(frame);
    UObject* picked = nullptr;
    World* world = currentWorld();
    if (pawn && world && world->levelInfo) {
        UObject* game = readField<UObject*>(world->levelInfo, offsets::LevelInfo::Game);
        // Without a valid game object every candidate is refused below, because the team rule
        // cannot be checked.
        if (!isA(game, actorClasses().gameInfo)) game = nullptr;
        walkPawnList(*world, [&](UObject*, UObject* candidate) {
            if (candidate == pawn || !game || readField<int32_t>(candidate, P::Health) <= 0 ||
                !flagOf(candidate, A::bProjTarget) || teamMates(game, pawn, candidate))
                return false;
            if (bestAimTarget(*world, pawn, candidate, *args.bestAim, *args.bestDistance, args.aim,
                              args.start))
                picked = candidate;
            // False keeps the walk going to the end of the list; the last candidate accepted is
            // the best one.
            return false;
        });
    }
    vm::writeResult(result, picked);
}

void nativePickAnyTarget(UObject* pawn, Frame& frame, void* result) {
    const AimArgs args = readAimArgs(frame);
    UObject* picked = nullptr;
    if (World* world = currentWorld(); pawn && world) {
        // The visibility tests may change the list; the walk keeps its copy.
        const std::vector<UObject*> actors = world->actors;
        for (UObject* actor : actors) {
            // Deletion is tested first, as the copy may still hold actors destroyed since it was
            // taken. Pawns are left to nativePickTarget, which applies the health and team rules.
            if (isDeletedActor(actor) || !flagOf(actor, A::bProjTarget) || isA(actor, actorClasses().pawn))
                continue;
            if (bestAimTarget(*world, pawn, actor, *args.bestAim, *args.bestDistance, args.aim, args.start))
                picked = actor;
        }
    }
    vm::writeResult(result, picked);
}

// ---- Stair view ----

int32_t stairViewPitch(UObject* pawn, float delta) {
    Rotator view = readField<Rotator>(pawn, P::ViewRotation);
    int32_t pitch = view.Pitch;
    World* world = currentWorld();
    // After a long frame, or without a world, the pitch is returned as it was read.
    if (delta > 0.33f || !world) return pitch;
    if (pitch > 32768) {
        // Turns the upper half of the circle into negative pitches: 65000 becomes -536. The stored
        // ViewRotation is rewritten to match, so this function has an effect beyond its result.
        pitch = int32_t(uint32_t(pitch) | 0xFFFF0000u);
        view.Pitch = pitch;
        writeField(pawn, P::ViewRotation, view);
    }
    const float angle = float(wrapAngle(view.Yaw)) * (6.2831855f / 65536.0f);
    const Vector dir{std::cos(angle), std::sin(angle), 0.0f};
    const Vector location = locationOf(pawn);
    const float eyeHeight = floatOf(pawn, P::BaseEyeHeight);
    const Vector eye = location + Vector{0.0f, 0.0f, eyeHeight};
    // The height of the eye above the bottom of the pawn's box; the trace lengths and floor limits
    // below scale with it.
    const float c = floatOf(pawn, A::CollisionHeight) + eyeHeight;
    const float radius = floatOf(pawn, A::CollisionRadius);
    const Vector extent{radius, radius, 1.0f};
    const Vector down{0.0f, 0.0f, -3.0f * c};
    auto depthBelow = [&](const Vector& from) {
        // A trace time is a fraction of the 3 * c drop, so the product is the depth in units, and
        // 3 * c when no floor is found.
        return 3.0f * c * traceTime(*world, pawn, from, from + down, extent);
    };

    int32_t target = 0;
    const float ahead = 2.0f * c * traceTime(*world, pawn, eye, eye + 2.0f * c * dir, extent);
    // With a wall closer than 0.8 * c there is no room to judge a slope, and the target stays
    // level.
    if (ahead > 0.8f * c) {
        const Vector middle = eye + (ahead * 0.5f) * dir;
        const float middleTime = traceTime(*world, pawn, middle, middle + down, extent);
        // No floor within 3 * c halfway along also leaves the target at 0, so the view does not
        // tip down over a drop.
        if (middleTime != 1.0f) {
            const float floor = 3.0f * c * middleTime;
            const Vector far = eye + ahead * dir;
            // With c = 100, a floor less than 64 below the eye is taken as rising and one more
            // than 76 below as falling; between the two the target is 0.
            if (floor < 0.7f * c - 6.0f) {
                // The far floor must be more than 10 units higher still to earn the full upward
                // tilt. Otherwise an upward pitch is kept and a downward one is levelled.
                target = depthBelow(far) < floor - 10.0f ? 5400 : std::max(pitch, 0);
            } else if (floor > 0.7f * c + 6.0f) {
                if (traceTime(*world, pawn, location, location + (0.9f * ahead) * dir, Vector{}) == 1.0f)
                    target = depthBelow(far) > floor + 10.0f ? -5000 : std::min(pitch, 0);
            }
        }
    }
    if (pitch == target) return pitch;
    // Script writes the pitch and the delta: the difference is taken wide and
    // the blend saturates.
    const int64_t error = std::llabs(int64_t(pitch) - int64_t(target));
    // The equality test above keeps error from being 0 here. Small errors close faster: 5400 gives
    // rate 8 and 500 gives 16. From pitch 0 to 5400 with a delta of 0.02, k is 0.16 and the result
    // about 864.
    const int64_t rate = error >= 1000 ? 8 : 8000 / error;
    const float k = float(rate) * delta;
    // A step of 1 or more would overshoot, so it lands on the target; an error of 100 at a delta
    // of 0.02 gives k = 1.6. NaN ends here too.
    if (!(k < 1.0f)) return target;
    return saturatingInt(double(pitch) * (1.0 - double(k)) + double(k) * double(target));
}

void nativeStairViewPitch(UObject* pawn, Frame& frame, void* result) {
    const float delta = vm::readArg<float>(frame);
    frame.endParms();
    vm::writeResult(result, pawn ? stairViewPitch(pawn, delta) : 0);
}

// ---- Wall avoidance ----

bool testClearPath(UObject* pawn, const Vector& offset, const Vector& forward) {
    World* world = currentWorld();
    if (!world) return false;
    const PawnProbe probe = probeFor(*world, pawn);
    const Vector location = locationOf(pawn);
    // Both legs use the full box: first the sidestep from the present place, then a short advance
    // from there.
    return probe.clear(location, location + offset) &&
           probe.clear(location + offset, location + offset + forward);
}

bool startJump(UObject* pawn, const Vector& forward, bool towardWall, Vector direction) {
    if (World* world = currentWorld(); world && towardWall) {
        const PawnProbe probe = probeFor(*world, pawn);
        const Vector location = locationOf(pawn);
        TraceHit hit;
        // When the trace hits, the jump goes straight against the surface instead of along the
        // given direction; a miss keeps that direction.
        if (traceTime(*world, pawn, location, location + forward, probe.box, &hit) < 1.0f)
            direction = Vector{} - hit.normal;
    }
    Vector velocity = floatOf(pawn, P::GroundSpeed) * direction;
    // Set after the scaling, so any vertical part of direction is replaced by JumpZ.
    velocity.Z = floatOf(pawn, P::JumpZ);
    writeField(pawn, A::Velocity, velocity);
    writeField(pawn, A::Acceleration, floatOf(pawn, P::AccelRate) * direction);
    writeBoolField(pawn, P::bJumpOffPawn, true);
    setPhysics(pawn, PhysicsMode::Falling, nullptr);
    return true;
}

// Tries a vertical dodge, a player's jump, a sidestep, the other side, a jump for other walkers,
// and last a full height up or down; the first that is clear wins. False means that nothing on the
// pawn was changed.
bool findWallAdjustment(UObject* pawn) {
    World* world = currentWorld();
    const uint8_t physics = readField<uint8_t>(pawn, A::Physics);
    if (!world || physics == PhysicsMode::Falling) return false;
    const PawnProbe probe = probeFor(*world, pawn);
    const Vector location = locationOf(pawn);
    const Vector eye = location + Vector{0.0f, 0.0f, floatOf(pawn, P::BaseEyeHeight)};
    const Vector destination = readField<Vector>(pawn, P::Destination);
    const float dx = destination.X - location.X, dy = destination.Y - location.Y;
    const float dz = destination.Z - location.Z;
    const float horizontal = dx * dx + dy * dy;
    const float radius = floatOf(pawn, A::CollisionRadius), height = floatOf(pawn, A::CollisionHeight);
    const bool player = flagOf(pawn, P::bIsPlayer);
    // The sidestep is 36 units for a radius of 20, or 46 for a player, and a blocked view may add
    // another 20 below.
    float side = radius + 16.0f + (player ? radius * 0.5f : 0.0f);
    const bool swimOrFly = physics == PhysicsMode::Swimming || physics == PhysicsMode::Flying;
    int32_t vertical = 0;
    const Vector up{0.0f, 0.0f, height};

    if (dz < height) {
        // The goal is within the pawn's own radius and not above it by a full height, so there is
        // no wall to go round.
        if (horizontal < radius * radius) return false;
        if (swimOrFly && horizontal < 4.0f * height * height) {
            // A swimmer or flyer close by first dodges over or under.
            vertical = destination.Z <= location.Z ? 1 : -1;
            const Vector raised = location + float(vertical) * up;
            const Vector onward = normalised(Vector{dx, dy, 0.0f}) * radius;
            if (probe.clear(location, raised) && probe.clear(raised, raised + onward))
                return moveDestination(pawn, raised);
        }
    }
    const float length = std::sqrt(horizontal);
    // A goal straight overhead can still get here, and it gives no direction to sidestep from.
    if (!(length > 0.0f)) return false;
    const Vector dir{dx / length, dy / length, 0.0f};

    // With the goal hidden from the eye, a swimmer or flyer below it rises if two heights are
    // free. A walker gives up on a goal more than 256 higher and otherwise sidesteps wider.
    if (!world->isLineClear(destination, eye)) {
        if (swimOrFly && dz > 0.0f) {
            if (probe.clear(location, location + 2.0f * up)) return moveDestination(pawn, location + up);
        } else {
            if (dz > 256.0f) return false;
            side += radius;
        }
    }

    // Square to dir within the plane: (1, 0) gives (0, -1).
    const Vector rightward{dir.Y, -dir.X, 0.0f};
    const Vector s = rightward * (1.42f * radius);
    // The sidestep prefers a side from which the goal can be seen, trying rightward first and then
    // its opposite. If neither sees it, no detour is made.
    const bool firstClear = probe.lineClear(eye + s, destination);
    Vector n = rightward;
    if (!firstClear) {
        n = Vector{} - rightward;
        if (!probe.lineClear(eye - s, destination)) return false;
    }
    const Vector forward = 14.0f * dir;

    const bool walking = physics == PhysicsMode::Walking;
    const bool canJump = flagOf(pawn, P::bCanJump);
    const bool jumpingPlayer = player && walking && canJump;
    if (jumpingPlayer) {
        const float room = traceTime(*world, pawn, location, location + Vector{0.0f, 0.0f, 48.0f}, probe.box);
        // Needs more than half of the 48 units of headroom. The forward check runs at the height
        // reached, so a room of 0.75 tests 36 units up.
        if (room > 0.5f) {
            const Vector raised = location + Vector{0.0f, 0.0f, 48.0f * room};
            if (probe.clear(raised, raised + forward))
                return startJump(pawn, forward, jumpDraw() < 0.5f, dir);
        }
    }
    if (testClearPath(pawn, n * side, forward)) return moveDestination(pawn, location + n * side);
    if (firstClear) {
        // Reached when the first side sees the goal but its path is blocked. If the other side
        // cannot see the goal either, the search ends here, even for a walker that could jump.
        if (!probe.lineClear(eye - s, destination)) return false;
        if (testClearPath(pawn, Vector{} - n * side, forward))
            return moveDestination(pawn, location - n * side);
    }
    if (walking) {
        const Vector raised = location + Vector{0.0f, 0.0f, 48.0f};
        // player is false whenever this jump is taken, since a walking player who can jump was
        // dealt with above, so the jump goes along dir.
        if (!jumpingPlayer && canJump && probe.clear(location, raised) &&
            probe.clear(raised, raised + forward))
            return startJump(pawn, forward, player, dir);
        return false;
    }
    // Leaves out the direction already tried in the first dodge; when there was no dodge, vertical
    // is 0 and both are tested.
    if (vertical != 1 && testClearPath(pawn, up, forward)) return moveDestination(pawn, location + up);
    if (vertical != -1 && testClearPath(pawn, Vector{} - up, forward))
        return moveDestination(pawn, location - up);
    return false;
}

void nativeAdjustAroundWall(UObject* pawn, Frame& frame, void* result) {
    frame.endParms();
    World* world = currentWorld();
    // A missing pawn, world or level answers false without searching.
    vm::writeResult(result, pawn && world && world->level && findWallAdjustment(pawn));
}

} // namespace vc
