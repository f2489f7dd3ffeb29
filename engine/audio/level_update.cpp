// The per-frame level update: listener, music requests, ambient sounds,
// voice positions, occlusion, Doppler and the zone reverb.

#include "engine/audio/level_update.h"

#include "engine/audio/audio_system.h"
#include "engine/core/class.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <unordered_set>
#include <vector>

namespace vc::audio {

namespace {

namespace A = offsets::Actor;

// The strobe effect's toggle and the level time it last flipped at.
bool strobeOn = false;
float strobeTime = 0.0f;

// Guards the field reads: an actor that is null, pending kill or without values is treated as
// absent.
bool usable(const UObject* actor) {
    return actor && !actor->pendingKill && actor->values;
}

bool live(const Voice& voice) {
    return !voice.finished && !voice.stopping;
}

// Squared, so that range checks compare with radius * radius and need no root.
double squaredDistance(const Vector& a, const Vector& b) {
    const double dx = double(a.X) - b.X, dy = double(a.Y) - b.Y, dz = double(a.Z) - b.Z;
    return dx * dx + dy * dy + dz * dz;
}

bool isPlayerPawn(const UObject* object) {
    static const Name playerPawn("PlayerPawn");
    return object->isAName(playerPawn);
}

// A pulse's sine of the phase: the low 14 bits above the lowest two.
double pulseSine(int32_t phase) {
    // A full cycle is 65536 phase units: 16384 gives step 4096 and a sine of 1, and 65536 wraps to
    // step 0. The unsigned cast lets negative phases wrap the same way.
    const uint32_t step = (uint32_t(phase) >> 2) & 0x3FFF;
    return std::sin(double(step) * 2.0 * std::numbers::pi / 16384.0);
}

// The colour weight of the skin's palette entry; 1 when there is none.
double paletteScale(const UObject* actor, int32_t index) {
    UObject* skin = readField<UObject*>(actor, A::Skin);
    if (!skin) return 1.0;
    // The skin may not be loaded yet, and its palette is read just below.
    objects::ensureLoaded(skin);
    const auto* texture = dynamic_cast<const UTexture*>(skin);
    if (!texture) return 1.0;
    const UPalette* palette = texturePalette(*texture);
    if (!palette || palette->colors.size() < 256) return 1.0;
    const uint32_t entry = palette->colors[size_t(std::clamp(index, 0, 255))];
    const double r = entry & 0xFF, g = (entry >> 8) & 0xFF, b = (entry >> 16) & 0xFF;
    // Green weighs most. White gives 1530 / 1536 * 2.8, about 2.79, so the weight can raise a
    // volume; ambientLightVolume clamps the result.
    return (2.0 * r + 3.0 * g + b) / 1536.0 * 2.8;
}

} // namespace

int32_t lowBits32(double value) {
    // Converting NaN or an infinity to an integer is undefined, so they are caught first. For
    // finite values, 4294967301.0 gives 5 and -1.5 gives -1.
    if (!std::isfinite(value)) return 0;
    // The remainder is exact and keeps the sign, so its integer part has the
    // same low 32 bits as the value's, however large the value.
    return int32_t(uint32_t(int64_t(std::fmod(value, 4294967296.0))));
}

// LightType 0 returns v unclamped. Otherwise the clamp comes after the light effect, so a v above
// 1 can hide some dimming: 2.0 at full brightness stays at 1 even when a pulse scales it by 0.81.
float ambientLightVolume(const UObject* actor, float v, float time) {
    const uint8_t type = readField<uint8_t>(actor, A::LightType);
    if (type == 0) return v;
    double volume = double(v) * readField<uint8_t>(actor, A::LightBrightness) / 255.0;
    // One unit of 65536 passes every 1/35 second. Divided by a period of 35, that makes one pulse
    // cycle a second.
    const double t = double(time) * 35.0 * 65536.0;
    const double period = readField<uint8_t>(actor, A::LightPeriod);
    const double phase = readField<uint8_t>(actor, A::LightPhase);
    switch (type) {
    case 2:
    case 7: {
        // A phase of 128 adds 32768, half a cycle. Period 0 uses t undivided instead of dividing
        // by zero.
        const int32_t at = lowBits32(phase * 256.0 + (period == 0.0 ? t : t / period));
        const double s = pulseSine(at);
        // Type 2 swings between 0.21 and 0.99, type 7 only between 0.81 and 0.99.
        volume *= type == 2 ? 0.6 + 0.39 * s : 0.9 + 0.09 * s;
        break;
    }
    case 3:
        if (lowBits32(t / (period + 1.0) + phase * 256.0) & 1) volume = 0.0;
        break;
    case 4:
        // Without a source the volume keeps its brightness scaling. With one, values below 0.5 are
        // silent and 0.8 plays at 80 percent.
        if (FlickerSource source = flickerSource()) {
            const float f = source(uint8_t(actor->index & 0xFF));
            volume = f < 0.5f ? 0.0 : volume * f;
        }
        break;
    case 5:
        // The toggle flips only when the time changes, so all strobing actors of one update share
        // the same state.
        if (time != strobeTime) {
            strobeOn = !strobeOn;
            strobeTime = time;
        }
        if (strobeOn) volume = 0.0;
        break;
    case 8: {
        const UObject* defaults = actor->objectClass ? actor->objectClass->defaultObject.get() : nullptr;
        double ratio = 0.0;
        if (defaults)
            ratio = 1.0 - double(readField<float>(actor, A::LifeSpan)) / readField<float>(defaults, A::LifeSpan);
        // 0 / 0 gives NaN when both life spans are 0. The clamp would let it through, and its
        // conversion to an integer is undefined.
        if (std::isnan(ratio)) ratio = 0.0;
        ratio = std::clamp(ratio, 0.0, 1.0);
        volume *= paletteScale(actor, std::clamp(int32_t(std::floor(ratio * 255.0)), 0, 255));
        break;
    }
    case 9: {
        // The palette is walked once every period / 35 seconds; the floor of 1 avoids dividing by
        // zero.
        const double cycle = (double(time) * 35.0 / std::max(period, 1.0) + phase) * 256.0;
        // The remainder sends 255 back to entry 0, so the last entry is never used.
        volume *= paletteScale(actor, int32_t(uint32_t(lowBits32(cycle)) & 255) % 255);
        break;
    }
    default:
        break;
    }
    return float(std::clamp(volume, 0.0, 1.0));
}

// Works in order: the listener, new ambient voices, refreshed ambient volumes, then the position,
// occlusion and gains of the live voices. The mutex is held in separate sections because
// allocateVoice locks it itself.
void AudioSystem::update(const Vector& viewLocation, const Rotator& viewRotation, float elapsed) {
    if (!initialised) return;
    // fmax returns the other operand for NaN, so a NaN elapsed time becomes 0; that depends on
    // fmax running before fmin.
    elapsed = std::fmin(std::fmax(elapsed, 0.0f), 1.0f);
    // The view location stands in for both hearing positions until a usable player replaces them
    // below.
    listener = {viewLocation, viewRotation, viewLocation, viewLocation};
    collectDecodedSounds();

    World* world = currentWorld();
    UObject* zone = nullptr;
    // Sorted, for the lookups of step 11 without a node per actor.
    std::vector<const UObject*> liveActors;
    if (!world) {
        std::lock_guard lock(mutex);
        for (Voice& voice : voices)
            if (voice.ambient) voice.stopping = true;
    } else {
        UObject* player = world->localPlayer;
        if (usable(player) && isPlayerPawn(player)) {
            namespace P = offsets::PlayerPawn;
            if (const uint8_t transition = readField<uint8_t>(player, P::Transition); transition != 0) {
                // Clearing the transition makes the request count once; otherwise each update
                // would ask for the music again.
                writeField<uint8_t>(player, P::Transition, 0);
                auto* song = dynamic_cast<UMusic*>(readField<UObject*>(player, P::Song));
                playMusic(song, readField<uint8_t>(player, P::SongSection), transition);
            }
        }
        if (usable(player)) {
            const UObject* source = player;
            if (isPlayerPawn(player)) {
                // Range, loudness, Doppler and the zone follow the view target, while the
                // line-of-sight test starts from the player's own eyes.
                const UObject* target = readField<UObject*>(player, offsets::PlayerPawn::ViewTarget);
                if (usable(target)) source = target;
            }
            listener.hearingPosition = readField<Vector>(source, A::Location);
            listener.earPosition = readField<Vector>(player, A::Location);
            // EyeHeight is a Pawn field, so it is read only when the player is one.
            if (readBoolField(player, A::bIsPawn))
                listener.earPosition.Z += readField<float>(player, offsets::Pawn::EyeHeight);
            zone = readField<PointRegion>(source, A::Region).zone;
        }
        liveActors.assign(world->actors.begin(), world->actors.end());
        std::sort(liveActors.begin(), liveActors.end());
    }

    float time = 0.0f;
    bool paused = false;
    if (world) {
        if (world->levelInfo && world->levelInfo->values) {
            time = readField<float>(world->levelInfo, offsets::LevelInfo::TimeSeconds);
            paused = !readField<std::string>(world->levelInfo, offsets::LevelInfo::Pauser).empty();
        } else {
            time = world->levelTime;
        }
    }
    const Vector hearing = listener.hearingPosition;
    // Sets radius even when it returns false.
    auto inRange = [&](const UObject* actor, float& radius) {
        radius = soundRadius(readField<uint8_t>(actor, A::SoundRadius));
        return squaredDistance(hearing, readField<Vector>(actor, A::Location)) <= double(radius) * radius;
    };

    if (world && !paused) {
        // Holds the actors that already have a live ambient voice, so none gets a second. When an
        // actor's AmbientSound changes, the old voice still counts here, is stopped further down,
        // and the new sound starts on a later update.
        std::unordered_set<const UObject*> sounding;
        {
            std::lock_guard lock(mutex);
            for (const Voice& voice : voices)
                if (voice.ambient && live(voice) && voice.actor) sounding.insert(voice.actor);
        }
        // Indexed: loading a sound on demand must not invalidate the walk.
        for (size_t i = 0; i < world->actors.size(); ++i) {
            UObject* actor = world->actors[i];
            if (!usable(actor)) continue;
            auto* sound = dynamic_cast<USound*>(readField<UObject*>(actor, A::AmbientSound));
            float radius = 0.0f;
            if (!sound || !inRange(actor, radius) || sounding.count(actor)) continue;
            objects::ensureLoaded(sound);
            std::shared_ptr<const DecodedSound> decoded = soundFor(sound);
            // The actor is not added to sounding, so the next update tries again.
            if (!decoded) continue;
            Voice voice;
            voice.decoded = std::move(decoded);
            voice.sound = sound;
            voice.location = readField<Vector>(actor, A::Location);
            // This volume, without the doubling or the light, only sets the bid for a channel; the
            // ambient refresh below replaces it in the same update.
            voice.volume = std::max(0.0f, float(readField<uint8_t>(actor, A::SoundVolume)) * ambientFactor / 255.0f);
            voice.radius = radius;
            // A SoundPitch of 64 plays at normal speed, 128 at double.
            voice.pitch = float(readField<uint8_t>(actor, A::SoundPitch)) / 64.0f;
            // While pending is set the mixer skips the voice; the last loop clears it once the
            // final gains are in.
            voice.spatial = voice.loop = voice.ambient = voice.pending = true;
            voice.slot = kAmbientSlot;
            voice.channel = -1;
            voice.doppler = 1.0f;
            voice.pan = 16383;
            voice.actor = actor;
            // Must precede allocateVoice, which compares the loudness computed here.
            computeGains(voice);
            if (allocateVoice(std::move(voice), false) != 0) sounding.insert(actor);
        }
    }

    {
        std::lock_guard lock(mutex);
        for (Voice& voice : voices) {
            if (!voice.ambient || !live(voice)) continue;
            const UObject* actor = voice.actor;
            float radius = 0.0f;
            // A pause stops ambient voices rather than holding them; after it, the walk above
            // starts them anew from the beginning.
            if (!usable(actor) || paused || !inRange(actor, radius) ||
                readField<UObject*>(actor, A::AmbientSound) != voice.sound) {
                voice.stopping = true;
                continue;
            }
            voice.radius = radius;
            voice.pitch = float(readField<uint8_t>(actor, A::SoundPitch)) / 64.0f;
            // Doubled, so SoundVolume 128 with a factor of 1 gives about 1.0 before the light is
            // applied.
            const float v = 2.0f * float(readField<uint8_t>(actor, A::SoundVolume)) * ambientFactor / 255.0f;
            voice.volume = ambientLightVolume(actor, v, time);
        }
    }

    const ReverbParameters wanted = useReverb ? zoneReverbParameters(zone) : ReverbParameters{};

    std::lock_guard lock(mutex);
    for (Voice& voice : voices) {
        if (!live(voice)) continue;
        const UObject* actor = voice.actor;
        // liveActors is filled only when there is a world, so the search also keeps world from
        // being used while null.
        if (usable(actor) && std::binary_search(liveActors.begin(), liveActors.end(), actor)) {
            voice.location = readField<Vector>(actor, A::Location);
            // Speech is never muffled, and the test order spares it the line trace.
            const bool clear = voice.slot == kSpeechSlot || world->isLineClear(listener.earPosition, voice.location);
            // Moves by 1 per second between 0 and 0.5, so a sound takes half a second to become
            // fully muffled or clear again.
            voice.occlusion = clear ? std::max(0.0f, voice.occlusion - elapsed)
                                    : std::min(0.5f, voice.occlusion + elapsed);
            voice.doppler = voice.ambient ? dopplerFactor(readField<Vector>(actor, A::Velocity), voice.location,
                                                          hearing, dopplerSpeed)
                                          : 1.0f;
        } else {
            // Without an actor the voice stays where it was, and any muffling fades out.
            voice.occlusion = std::max(0.0f, voice.occlusion - elapsed);
            voice.doppler = 1.0f;
        }
        // Runs after location, occlusion and doppler are set, and before pending is cleared, so a
        // new voice is first heard with its final gains.
        computeGains(voice);
        voice.pending = false;
    }
    // Equal parameters keep the tail; NaN always differs.
    if (!(wanted == currentReverb)) {
        reverb.configure(wanted, outputRate);
        currentReverb = wanted;
    }
}

} // namespace vc::audio
