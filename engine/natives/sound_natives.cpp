/*
 * Gives actors their sound, noise and sight queries, and scripts their colour arithmetic. A play
 * call is read into a SoundRequest, then broadcastSound offers it to the local player and, on a
 * server, to the remote player pawns; deliverClientSound decides per listener by distance and
 * walls, and either plays it or calls a script event. Noise for AI takes a separate path: it is
 * remembered on the instigator pawn, then tested against the world's pawns, and those that notice
 * it get HearNoise. The natives take their arguments off the frame before acting, so an early
 * return still leaves the script past its parameters.
 */
#include "engine/natives/sound_natives.h"

#include "engine/audio/audio_system.h"
#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/natives/native_params.h"
#include "engine/natives/pawn_natives.h"
#include "engine/net/net_driver.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/native_args.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_relations.h"
#include "engine/world/physics_vector.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vc {

using namespace physics_vector;
namespace A = offsets::Actor;
namespace P = offsets::Pawn;

namespace {

// A clear line hears to this share of the range² a request asks for.
constexpr float kHearingShare = 0.7692308f;

Vector locationOf(const UObject* actor) {
    return readField<Vector>(actor, A::Location);
}

bool isPawn(const UObject* object) {
    return object && object->isA(actorClasses().pawn);
}

bool isPlayerPawn(const UObject* object) {
    return object && object->isA(actorClasses().playerPawn);
}

// The reads follow the script's parameter order, because each one takes the next argument from the
// frame; reordering them would mix up the values. An omitted volume or radius falls back to the
// calling actor's own TransientSoundVolume or TransientSoundRadius.
SoundRequest readSoundRequest(UObject* self, Frame& frame) {
    SoundRequest request;
    request.sound = vm::readArg<UObject*>(frame);
    request.slot = vm::readOptionalArg<uint8_t>(frame, 1);
    request.volume = vm::readOptionalArg<float>(frame, readField<float>(self, A::TransientSoundVolume));
    request.noOverride = frame.readOptionalBool(false) ? 1 : 0;
    request.radius = vm::readOptionalArg<float>(frame, readField<float>(self, A::TransientSoundRadius));
    request.pitch = vm::readOptionalArg<float>(frame, 1.0f);
    frame.endParms();
    return request;
}

// Owner links end at None, at a link that is no actor, or after one more
// link than the world has actors, so a cycle cannot hold the walk.
UObject* topOwnerOf(const World& world, UObject* actor) {
    const size_t limit = world.actors.size() + 1;
    for (size_t links = 0; links < limit; ++links) {
        UObject* owner = asActor(readField<UObject*>(actor, A::Owner));
        if (!owner) break;
        actor = owner;
    }
    // An actor without an owner is its own top owner, so a pawn that plays an owned sound itself
    // is also the one broadcastSound leaves out.
    return actor;
}

} // namespace

int32_t deliverClientSound(UObject* listener, UObject* source, const SoundRequest& request, float rangeSquared) {
    World* world = currentWorld();
    if (!world || !listener || !source) return 0;
    // Packs the flag into bit 0, the slot above it and the source's index above that: noOverride
    // 1, slot 3, index 10 gives 1 + 2 * (3 + 80) = 167. Slots 0 to 7 keep the ids of different
    // sources apart. The sum is made in 64 bits and narrowed only when it is passed on.
    const int64_t id = int64_t(request.noOverride) + 2 * (int64_t(request.slot) + 8 * int64_t(source->index));
    // X carries the volume and Z the pitch, both in percent, and Y the radius: volume 0.5 at pitch
    // 1 travels as 50 and 100.
    Vector parameters{request.volume * 100.0f, request.radius, request.pitch * 100.0f};

    // A player looking through another actor hears from that actor's place, not from the pawn's
    // own.
    Vector hearingPoint = locationOf(listener);
    if (isPlayerPawn(listener))
        if (UObject* viewTarget = asActor(readField<UObject*>(listener, offsets::PlayerPawn::ViewTarget)))
            hearingPoint = locationOf(viewTarget);
    const Vector at = locationOf(source);
    // For a radius of 800 the squared range 640000 becomes about 492308, so a clear line carries
    // roughly 702 units; behind a wall the factor 0.6 cuts that to about 543.
    float limit = rangeSquared * kHearingShare;
    const float distanceSquared = sizeSquared(at - hearingPoint);
    // Written as a negated less-than so that a NaN distance or range also counts as out of
    // hearing.
    if (!(distanceSquared < limit)) return 0;
    if (!world->isLineClear(hearingPoint, at)) {
        // Through walls: a shorter range (but for whoever made the sound) and a quieter sound.
        if (listener != readField<UObject*>(source, A::Instigator)) limit *= 0.6f;
        parameters.X *= 0.35f;
        if (distanceSquared > limit) return 0;
    }

    if (listener == world->localPlayer)
        return int32_t(playSoundForLocalPlayer(listener, source, int32_t(id), request.sound, at, parameters));
    // A listener other than the local player is told through its script event, whose arguments
    // must be added in the event's parameter order. No voice starts here for it, hence the 0.
    static const Name clientHearSound("ClientHearSound");
    ScriptCall::forEvent(listener, clientHearSound)
        .addObject(source)
        .addInt(int32_t(id))
        .addObject(request.sound)
        .addVector(at)
        .addVector(parameters)
        .invoke();
    return 0;
}

int32_t broadcastSound(UObject* source, const SoundRequest& request, bool exceptOwner, float rangeSquared) {
    World* world = currentWorld();
    if (!world) return 0;
    int32_t result = 0;
    if (world->localPlayer && !isDeletedActor(world->localPlayer))
        result = deliverClientSound(world->localPlayer, source, request, rangeSquared);
    // The exceptOwner test applies to this loop alone; the local delivery above is made either
    // way, and its result is the one returned.
    if (world->netDriver && world->netDriver->isServer) {
        const UObject* topOwner = topOwnerOf(*world, source);
        for (UObject* pawn : world->netDriver->playerPawns())
            if (!exceptOwner || pawn != topOwner) deliverClientSound(pawn, source, request, rangeSquared);
    }
    return result;
}

void nativePlaySound(UObject* self, Frame& frame, void* result) {
    SoundRequest request = readSoundRequest(self, frame);
    if (!request.sound) return;
    float rangeSquared = request.radius * request.radius;
    // The default is stored in the request as well as in the range, so the listener's playback
    // also receives 800. Compare nativePlayOwnedSound, which changes only the range.
    if (request.radius <= 0.0f) {
        request.radius = 800.0f;
        rangeSquared = 640000.0f;
    }
    vm::writeResult(result, broadcastSound(self, request, false, rangeSquared));
}

void nativePlayOwnedSound(UObject* self, Frame& frame, void*) {
    const SoundRequest request = readSoundRequest(self, frame);
    if (!request.sound) return;
    // A radius of 0 stays 0 in the request: the hearer's playback takes its own default.
    const float rangeSquared = request.radius == 0.0f ? 2560000.0f : request.radius * request.radius;
    broadcastSound(self, request, true, rangeSquared);
}

// An argument that is None or not a sound gives 0. The sound is loaded first, since the audio
// system is asked about its data.
void nativeGetSoundDuration(UObject*, Frame& frame, void* result) {
    UObject* object = vm::readArg<UObject*>(frame);
    frame.endParms();
    float duration = 0.0f;
    if (auto* sound = dynamic_cast<USound*>(object)) {
        objects::ensureLoaded(sound);
        duration = audio::AudioSystem::instance().soundDuration(sound);
    }
    vm::writeResult(result, duration);
}

void nativeMakeNoise(UObject* self, Frame& frame, void*) {
    const float loudness = vm::readArg<float>(frame);
    frame.endParms();
    World* world = currentWorld();
    UObject* instigator = readField<UObject*>(self, A::Instigator);
    // The noise memory is the pawn's: an instigator of any other class has none.
    if (!world || !isPawn(instigator)) return;
    const double now = world->levelTime;
    const Vector spot = locationOf(self);

    struct Memory {
        int64_t spot, time, loudness;
    };
    // The pawn remembers two noises; the offsets in each row belong together, so the helpers below
    // work on either slot.
    const Memory slots[2] = {{P::noise1spot, P::noise1time, P::noise1loudness},
                             {P::noise2spot, P::noise2time, P::noise2loudness}};
    // Near means less than 50 units apart, compared as 2500 squared.
    auto nearSpot = [&](const Memory& m) { return sizeSquared(readField<Vector>(instigator, m.spot) - spot) < 2500.0f; };
    auto timeOf = [&](const Memory& m) { return double(readField<float>(instigator, m.time)); };
    auto loudnessOf = [&](const Memory& m) { return double(readField<float>(instigator, m.loudness)); };
    // A repeat of a recent noise from about the same spot, not clearly louder, is dropped.
    for (const Memory& m : slots)
        if (timeOf(m) > now - 0.2 && nearSpot(m) && !(0.9 * double(loudness) > loudnessOf(m))) return;

    // Only the memory is decided by the branches below: when none of them records the noise, it is
    // still offered to the pawns. The first slot is reused once it is more than 0.18 seconds old,
    // then the second.
    auto record = [&](const Memory& m) {
        writeField(instigator, m.time, world->levelTime);
        writeField(instigator, m.spot, spot);
        writeField(instigator, m.loudness, loudness);
    };
    if (timeOf(slots[0]) < now - 0.18)
        record(slots[0]);
    else if (timeOf(slots[1]) < now - 0.18)
        record(slots[1]);
    else if ((nearSpot(slots[0]) && loudnessOf(slots[0]) <= double(loudness)) ||
             loudnessOf(slots[1]) <= double(loudness))
        record(slots[0]);

    UObject* enemy = readField<UObject*>(instigator, P::Enemy);
    // A pawn whose enemy is a player counts as a player's noise too, so fights with players alert
    // the other pawns.
    const bool fromPlayer =
        readBoolField(instigator, P::bIsPlayer) || (isPawn(enemy) && readBoolField(enemy, P::bIsPlayer));
    // Loudness 1 reaches 2000 units and loudness 0.5 reaches 1000, as the comparison is between
    // squares.
    const float audibleSquared = loudness * loudness * 4000000.0f;
    static const Name hearNoise("HearNoise");
    walkPawnList(*world, [&](UObject*, UObject* pawn) {
        if (pawn == instigator || !pawn->isProbing(hearNoise)) return false;
        // Player noise is for pawns that are not players. Other noise passes only between related
        // classes: the hearer's class must derive from that of the noise's source, or the other
        // way round.
        if (fromPlayer) {
            if (isPlayerPawn(pawn)) return false;
        } else if (!pawn->isA(self->objectClass) && !self->isA(pawn->objectClass)) {
            return false;
        }
        const Vector at = locationOf(pawn);
        const float distanceSquared = sizeSquared(at - spot);
        if (distanceSquared > audibleSquared) return false;
        // A pawn at the very spot hears it whatever its senses.
        if (distanceSquared != 0.0f) {
            // At 1000 units x is 1.2, so alertness 0.2 and loudness 1 give 0.5 * 0.2 + 1.2 = 1.3.
            // The caps stop the stimulus growing without bound close to the noise.
            const float x = 1200000.0f / distanceSquared;
            const float stimulus =
                std::min(x, 0.5f) * readField<float>(pawn, P::Alertness) + std::min(x, 2.0f) * loudness;
            // Stored before the threshold and wall tests, so the field also changes on pawns that
            // end up not hearing the noise.
            writeField(pawn, P::Stimulus, stimulus);
            if (readField<float>(pawn, P::HearingThreshold) > stimulus) return false;
            if (!world->isLineClear(spot, at)) return false;
        }
        ScriptCall::forEvent(pawn, hearNoise).addFloat(loudness).addObject(self).invoke();
        return false;
    });
}

void nativePlayerCanSeeMe(UObject* self, Frame& frame, void* result) {
    frame.endParms();
    World* world = currentWorld();
    UObject* viewer = world ? world->localPlayer : nullptr;
    bool seen = false;
    if (isPawn(viewer)) {
        // Whoever the player is viewing through counts as seen without any distance or wall test.
        if (isPlayerPawn(viewer) && readField<UObject*>(viewer, offsets::PlayerPawn::ViewTarget) == self) {
            seen = true;
        } else {
            const Vector toMe = locationOf(self) - locationOf(viewer);
            const float distanceSquared = sizeSquared(toMe);
            bool inView = true;
            // With the camera behind the pawn the view cone is skipped; distance and visibility
            // still decide.
            if (!readBoolField(viewer, P::bBehindView)) {
                // The cosine is squared: the cone opens both ways along the view axis.
                const Rotator view = readField<Rotator>(viewer, P::ViewRotation);
                // A full turn is 65536 units. The cast to 16 bits wraps negative angles first:
                // -16384 becomes 49152, or 270 degrees.
                constexpr double kUnit = 2.0 * std::numbers::pi / 65536.0;
                const double pitch = double(uint16_t(view.Pitch)) * kUnit;
                const double yaw = double(uint16_t(view.Yaw)) * kUnit;
                const Vector dir{float(std::cos(pitch) * std::cos(yaw)), float(std::cos(pitch) * std::sin(yaw)),
                                 float(std::sin(pitch))};
                // The quarter is the squared cosine of 60 degrees. At distance 100, 60 units along
                // the axis pass (2500 against 3600) and 40 do not (2500 against 1600).
                const float along = dot(dir, toMe);
                inView = !(0.25f * distanceSquared > along * along);
            }
            // The bound grows with the target's size: a collision radius of 20 gives 2360000,
            // about 1536 units. The visibility test stands last so that it runs only when the
            // cheaper checks pass.
            seen = inView &&
                   distanceSquared < 100000.0f * (readField<float>(self, A::CollisionRadius) + 3.6f) &&
                   world->visibilityTest(viewer, self, false, false);
        }
    }
    vm::writeResult(result, seen);
}

uint8_t scaleColorChannel(uint8_t channel, float factor) {
    // The product is taken modulo 256 in double: a conversion to an integer
    // would be undefined for NaN and products beyond 64 bits.
    const double product = std::trunc(double(channel) * double(factor));
    // 200 * 1.5 = 300 wraps to 44, and 100 * -0.5 = -50 leaves a negative remainder that is lifted
    // to 206. An infinite product has no remainder and ends as 0.
    double wrapped = std::fmod(product, 256.0);
    if (!std::isfinite(wrapped)) return 0;
    if (wrapped < 0.0) wrapped += 256.0;
    return uint8_t(wrapped);
}

namespace {

ScriptColor scaled(const ScriptColor& c, float factor) {
    return {scaleColorChannel(c.R, factor), scaleColorChannel(c.G, factor), scaleColorChannel(c.B, factor), c.A};
}

} // namespace

void nativeMultiplyColorFloat(UObject*, Frame& frame, void* result) {
    vm::binary<ScriptColor, float>(frame, result, scaled);
}

void nativeMultiplyFloatColor(UObject*, Frame& frame, void* result) {
    // The operands arrive in script order, factor first, and are swapped for the shared helper,
    // which keeps alpha unscaled.
    vm::binary<float, ScriptColor>(frame, result, [](float factor, const ScriptColor& c) { return scaled(c, factor); });
}

// Channels wrap instead of saturating: 200 + 100 gives 44. Alpha is taken from the left operand.
void nativeAddColor(UObject*, Frame& frame, void* result) {
    vm::binary<ScriptColor>(frame, result, [](const ScriptColor& a, const ScriptColor& b) {
        return ScriptColor{uint8_t(a.R + b.R), uint8_t(a.G + b.G), uint8_t(a.B + b.B), a.A};
    });
}

// Wraps below zero as well: 50 - 100 gives 206. Alpha again comes from the left operand.
void nativeSubtractColor(UObject*, Frame& frame, void* result) {
    vm::binary<ScriptColor>(frame, result, [](const ScriptColor& a, const ScriptColor& b) {
        return ScriptColor{uint8_t(a.R - b.R), uint8_t(a.G - b.G), uint8_t(a.B - b.B), a.A};
    });
}

} // namespace vc
