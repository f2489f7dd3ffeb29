/*
 * Decides whether one actor sees another and turns the answers into SeePlayer and EnemyNotVisible
 * events. World::checkSight counts down a pawn's SightCounter, shows a player pawn to the others
 * in the level's pawn list, then checks the pawn's own enemy. World::visibilityTest answers each
 * question with distance and angle limits before it spends line traces. A test also writes to the
 * viewer: bLOSflag alternates which traces are tried, and Stimulus and the last seen positions are
 * stored along the way.
 */
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/function_lookup.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/world/actor_relations.h"
#include "engine/world/physics_vector.h"
#include "engine/world/world.h"

#include <cmath>
#include <random>

namespace vc {

using namespace physics_vector;

namespace {

// Both limits are compared with squared distances, so they stand for 1000 and 500 units.
constexpr float kFarTarget = 1000000.0f;
constexpr float kNearTarget = 250000.0f;
constexpr float kTurn = 6.283185307179586f / 65536.0f;

// Lives for the process, so that successive tests draw new numbers.
float sightDraw() {
    // The fixed seed gives the same sequence in each run, shared by all viewers. The largest
    // values round up to 2^32 as floats, so a draw can be exactly 1.
    static std::mt19937 generator(777);
    const float draw = float(generator()) * 0x1p-32f;
    return draw < 1.0f ? draw : 1.0f;
}

float readFloat(const UObject* actor, int64_t offset) {
    return readField<float>(actor, offset);
}

} // namespace

bool World::visibilityTest(UObject* viewer, UObject* target, bool sightRules, bool noLimit) {
    // An installed hook replaces the whole test, including the check for a deleted target.
    if (visibilityHook) return visibilityHook(viewer, target, sightRules, noLimit);
    if (isDeletedActor(target) || !viewer) return false;
    const Vector viewerAt = readField<Vector>(viewer, offsets::Actor::Location);
    const Vector targetAt = readField<Vector>(target, offsets::Actor::Location);
    const Vector toTarget = targetAt - viewerAt;
    const float distanceSquared = sizeSquared(toTarget);

    const UObject* enemy = readField<UObject*>(viewer, offsets::Pawn::Enemy);
    const bool isEnemy = target == enemy;
    const bool rules = sightRules && !isEnemy;
    bool losFlag = readBoolField(viewer, offsets::Pawn::bLOSflag);
    if (rules) {
        // Flipped before any rejection, so a call that fails on distance still hands the other
        // half of the traces to the next one.
        losFlag = !losFlag;
        writeBoolField(viewer, offsets::Pawn::bLOSflag, losFlag);
    }
    const bool targetIsPawn = readBoolField(target, offsets::Actor::bIsPawn);
    const bool viewerIsPlayer = readBoolField(viewer, offsets::Pawn::bIsPlayer);
    const float visibility = float(readField<uint8_t>(target, offsets::Pawn::Visibility));

    float limit = 0.0f;
    // The squared distance used by the later limits; the sight rules below make it larger for
    // targets that are hard to notice.
    float t = distanceSquared;
    if (!rules) {
        if (!targetIsPawn) {
            limit = viewerIsPlayer ? 4000.0f * 4000.0f : 3000.0f * 3000.0f;
        } else {
            const float range = viewerIsPlayer ? 5000.0f : 4000.0f;
            // A Visibility of 16 gives 0.48, so a non-player viewer sees 1920 units far; from 51
            // upward the full range applies.
            const float vis = (visibility + 16.0f) * 0.015f;
            limit = vis < 1.0f ? (vis * range) * (vis * range) : range * range;
        }
        if (distanceSquared > limit && !noLimit) return false;
    } else {
        float radius = readFloat(viewer, offsets::Pawn::SightRadius);
        if (targetIsPawn) {
            const float ratio = visibility / 128.0f;
            if (ratio < 1.0f) radius *= ratio;
            limit = std::fmin(radius * radius, viewerIsPlayer ? 16000000.0f : 12000000.0f);
        } else {
            limit = radius * radius;
        }
        // Unlike the later limits, this one holds even with noLimit.
        if (distanceSquared > limit) return false;

        const Rotator facing = readField<Rotator>(viewer, offsets::Actor::Rotation);
        const float pitch = float(uint16_t(facing.Pitch)) * kTurn;
        const float yaw = float(uint16_t(facing.Yaw)) * kTurn;
        const float length = std::sqrt(distanceSquared);
        // The cosine of the angle between the facing and the target. It stays 0 when the two
        // nearly coincide, which avoids a division by zero.
        float along = 0.0f;
        if (length >= 1e-4f)
            along = (std::cos(pitch) * std::cos(yaw) * toTarget.X +
                     std::cos(pitch) * std::sin(yaw) * toTarget.Y + std::sin(pitch) * toTarget.Z) /
                    length;
        const float f = along - readFloat(viewer, offsets::Pawn::PeripheralVision);
        // A target dead ahead scores highest, one at the edge of PeripheralVision 0.2, and beyond
        // it the value falls slowly. With PeripheralVision 0.5, a target straight behind has f =
        // -1.5 and gets -0.055, which is rejected.
        const float stimulus = f > 0.0f ? 0.2f + 0.8f * f : 0.2f + 0.17f * f;
        writeField(viewer, offsets::Pawn::Stimulus, stimulus);
        if (!(stimulus > 0.0f)) return false;

        float dz = toTarget.Z;
        const float skill = readFloat(viewer, offsets::Pawn::Skill) + 1.0f;
        if (skill > 1.0f) dz /= skill;
        // A stimulus of 0.5 makes a level target 800 units away count as 1600. Height is added a
        // second time, divided by the skill term, so skilled viewers lose less to it.
        t = (distanceSquared + dz * dz) / (stimulus * stimulus);
        if (t > limit && !noLimit) return false;
        writeField(viewer, offsets::Pawn::Stimulus, 1.0f);
    }

    const Vector eye = viewerAt + Vector{0, 0, readFloat(viewer, offsets::Pawn::BaseEyeHeight)};
    if (isEnemy) {
        // The enemy gets these two traces before the far limit is applied, and only they record
        // the positions.
        if (isLineClear(eye, targetAt) || isLineClear(viewerAt, targetAt)) {
            writeField(viewer, offsets::Pawn::LastSeeingPos, viewerAt);
            writeField(viewer, offsets::Pawn::LastSeenPos, targetAt);
            return true;
        }
        if (t > kFarTarget && !noLimit) return false;
    } else if (t > kFarTarget && !noLimit) {
        // One trace at most for a far target, and for a non-player viewer
        // only half the time.
        if (targetIsPawn) {
            // limit is squared too, so half of it is about 0.71 of the range; beyond that, only
            // calls with the flag set go on.
            if (!losFlag && t > 0.5f * limit) return false;
            if (!viewerIsPlayer && sightDraw() < 0.5f) return false;
        }
        return isLineClear(eye, targetAt);
    }

    const float height = readFloat(target, offsets::Actor::CollisionHeight);
    if (!(rules && losFlag) && isLineClear(eye, {targetAt.X, targetAt.Y, targetAt.Z + 0.8f * height}))
        return true;

    if (t > kNearTarget && !noLimit) return false;
    if (!targetIsPawn) return false;
    const float r = readFloat(target, offsets::Actor::CollisionRadius);
    const Vector sides[4] = {{targetAt.X - r, targetAt.Y + r, targetAt.Z},
                             {targetAt.X + r, targetAt.Y + r, targetAt.Z},
                             {targetAt.X - r, targetAt.Y - r, targetAt.Z},
                             {targetAt.X + r, targetAt.Y - r, targetAt.Z}};
    // The nearest and farthest corners are skipped below. Ties keep the lower index, so with the
    // viewer straight above all four are equal, both indexes stay 0 and three candidates remain.
    int nearest = 0;
    int farthest = 0;
    float nearestDistance = sizeSquared(sides[0] - viewerAt);
    float farthestDistance = nearestDistance;
    for (int i = 1; i < 4; ++i) {
        const float distance = sizeSquared(sides[i] - viewerAt);
        if (distance < nearestDistance) {
            nearest = i;
            nearestDistance = distance;
        }
        if (distance > farthestDistance) {
            farthest = i;
            farthestDistance = distance;
        }
    }
    // With the sight rules, a call tries only every other candidate; the
    // next call (bLOSflag flipped) tries the rest.
    int position = 0;
    for (int i = 0; i < 4; ++i) {
        if (i == nearest || i == farthest) continue;
        // With the flag clear the candidates at positions 0 and 2 are tried, with it set the one
        // at position 1.
        const bool tried = !rules || (position % 2 == 0) != losFlag;
        ++position;
        if (tried && isLineClear(eye, sides[i])) return true;
    }
    return false;
}

void World::checkSight(UObject* pawn, float delta) {
    if (isDeletedActor(pawn)) return;
    float counter = readFloat(pawn, offsets::Pawn::SightCounter);
    // A negative counter means the pawn is due; adding 0.2 starts the next wait and keeps the
    // overshoot: -0.05 with a delta of 0.1 becomes 0.05.
    if (counter < 0.0f) counter += 0.2f;
    counter -= delta;
    writeField(pawn, offsets::Pawn::SightCounter, counter);

    static const Name seePlayer("SeePlayer");
    static const Name enemyNotVisible("EnemyNotVisible");
    if (readBoolField(pawn, offsets::Pawn::bIsPlayer) && !readBoolField(pawn, offsets::Actor::bHidden) &&
        levelInfo) {
        // Scripts write the links: a cycle must not hold the world step, so
        // the walk takes at most one link per actor (and one more).
        size_t linksLeft = actors.size() + 1;
        for (UObject* other = readField<UObject*>(levelInfo, offsets::LevelInfo::PawnList);
             other && linksLeft > 0; --linksLeft) {
            // visibilityTest comes last because it costs traces and flips bLOSflag, so only
            // viewers that are due and handle SeePlayer reach it.
            if (other != pawn && !isDeletedActor(other) &&
                readFloat(other, offsets::Pawn::SightCounter) < 0.0f && findEventFunction(other, seePlayer) &&
                visibilityTest(other, pawn, true, false))
                ScriptCall::forEvent(other, seePlayer).addObject(pawn).invoke();
            other = readField<UObject*>(other, offsets::Pawn::nextPawn);
        }
        // Read again from the pawn, since the events above may have changed it.
        if (!(readFloat(pawn, offsets::Pawn::SightCounter) < 0.0f)) return;
    } else if (!(counter < 0.0f)) {
        return;
    }

    if (!findEventFunction(pawn, enemyNotVisible)) return;
    if (UObject* enemy = readField<UObject*>(pawn, offsets::Pawn::Enemy)) {
        if (visibilityTest(pawn, enemy, false, false))
            writeField(pawn, offsets::Pawn::LastSeenTime, levelTime);
        else
            pawn->processEvent(enemyNotVisible);
    }
    // A pawn that handles EnemyNotVisible waits about 0.1 from here, with or without an enemy; the
    // others keep the 0.2 rhythm.
    writeField(pawn, offsets::Pawn::SightCounter, 0.1f);
}

} // namespace vc
