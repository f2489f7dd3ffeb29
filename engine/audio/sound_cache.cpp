// The sound cache and the entry point that starts a sound.

#include "engine/audio/audio_system.h"

#include "engine/resources/resource_classes.h"

namespace vc::audio {

std::shared_ptr<const DecodedSound> AudioSystem::soundFor(USound* sound) {
    if (!sound) return {};
    if (auto found = soundCache.find(sound); found != soundCache.end()) return found->second;
    ++soundDecodes;
    std::shared_ptr<const DecodedSound> decoded = decodeSound(sound->data.data(), sound->data.size());
    soundCache.emplace(sound, decoded);
    if (decoded) sound->duration = float(decoded->duration());
    return decoded;
}

float AudioSystem::soundDuration(USound* sound) {
    const std::shared_ptr<const DecodedSound> decoded = soundFor(sound);
    return decoded ? float(decoded->duration()) : 0.0f;
}

uint32_t AudioSystem::playSound(USound* sound, UObject* actor, int32_t slot, const Vector& location, bool spatial,
                                bool noOverride, float volume, float radius, float pitch) {
    if (!initialised || !sound) return 0;
    std::shared_ptr<const DecodedSound> decoded = soundFor(sound);
    if (!decoded) return 0;
    Voice voice;
    voice.decoded = std::move(decoded);
    voice.sound = sound;
    voice.location = location;
    voice.actor = actor;
    voice.slot = slot;
    voice.pitch = pitch;
    voice.spatial = spatial;
    voice.step = 0x10000;
    // Only the level update positions a spatial voice; one without a place
    // (the editor's preview) would otherwise never be heard.
    voice.pending = spatial;
    voice.channel = -1;
    voice.doppler = 1.0f;
    voice.pan = 16383;
    voice.volume = volume < 0.0f ? 0.0f : volume;
    voice.radius = radius > 0.0f ? radius : 1600.0f;
    computeGains(voice);
    return allocateVoice(std::move(voice), noOverride);
}

} // namespace vc::audio
