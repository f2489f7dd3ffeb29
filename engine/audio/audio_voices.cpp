// The audio system's operations on its voices: channels, gains, stopping and
// the console's list.

#include "engine/audio/audio_system.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

namespace vc::audio {

namespace {

// A stopped or finished voice stays in the list until mix erases it, so channel allocation,
// isPlaying and the snapshots leave it out.
bool live(const Voice& voice) {
    return !voice.finished && !voice.stopping;
}

} // namespace

// The caller must have set loudness, as computeGains does, because it is the new voice's bid for a
// channel. Returns 0 when the voice is dropped.
uint32_t AudioSystem::allocateVoice(Voice voice, bool noOverride) {
    std::lock_guard lock(mutex);
    // The bound of 64 is the size of holder; with 0 channels the search finds nothing and the
    // voice is refused.
    const int32_t channels = std::clamp(effectsChannels, 0, 64);
    // The first live voice of each channel, in list order.
    std::array<Voice*, 64> holder{};
    for (Voice& held : voices)
        if (live(held) && held.channel >= 0 && held.channel < channels && !holder[size_t(held.channel)])
            holder[size_t(held.channel)] = &held;

    int32_t best = -1;
    float minimum = voice.loudness;
    for (int32_t i = 0; i < channels; ++i) {
        const Voice* found = holder[size_t(i)];
        // A match wins whatever the loudness and ends the search, overriding a quieter channel
        // found earlier. Slot 0 never matches, so an actor can have several such sounds.
        if (found && voice.actor && voice.slot != 0 && found->actor == voice.actor && found->slot == voice.slot) {
            // The actor's slot holds one sound: it replaces the old one, or is dropped.
            if (noOverride) return 0;
            best = i;
            break;
        }
        const float held = found ? found->loudness : 0.0f;
        // A free channel counts as loudness 0, and ties go to the later channel. A bid of 0.5
        // against 0.7, 0.3 and a free channel first picks the 0.3, then ends on the free one.
        if (minimum >= held) {
            minimum = held;
            best = i;
        }
    }
    if (best < 0) return 0;
    if (Voice* silenced = holder[size_t(best)]) {
        silenced->stopping = true;
        silenced->channel = -1;
    }
    voice.channel = best;
    voice.id = nextVoiceId++;
    const uint32_t id = voice.id;
    voices.push_back(std::move(voice));
    return id;
}

// Location, radius, volume, occlusion, pitch and doppler must be up to date before this call,
// since the gains, loudness and step are derived from them.
void AudioSystem::computeGains(Voice& voice) const {
    Spatial spatial;
    if (voice.spatial)
        spatial = spatialize(listener.panOrigin, listener.viewRotation, voice.location, voice.radius);
    const int32_t soundByte = volumeByte(soundVolume);
    const int32_t speechByte = volumeByte(speechVolume);
    voice.gain = voiceGain(soundByte, speechByte, voice.slot == kSpeechSlot, spatial.attenuation, voice.occlusion,
                           voice.volume);
    voice.pan = spatial.pan;
    const int32_t level = masterLevel(soundByte, speechByte);
    std::tie(voice.dryLeft, voice.dryRight) = panGains(voice.gain, voice.pan, level, 128);
    // Takes 127/128 of the dry gain in integers: 16384 gives 16256.
    voice.sendLeft = ((voice.dryLeft << 7) - voice.dryLeft) >> 7;
    voice.sendRight = ((voice.dryRight << 7) - voice.dryRight) >> 7;
    voice.dryLeftF = float(voice.dryLeft) / 32768.0f;
    voice.dryRightF = float(voice.dryRight) / 32768.0f;
    if (voice.spatial) {
        const double dx = double(voice.location.X) - listener.hearingPosition.X;
        const double dy = double(voice.location.Y) - listener.hearingPosition.Y;
        const double dz = double(voice.location.Z) - listener.hearingPosition.Z;
        const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        // Falls linearly with distance and ignores occlusion: volume 0.8 at half the radius ranks
        // as 0.4, and past the radius the rank is negative.
        voice.loudness = float(voice.volume * (1.0 - distance / voice.radius));
    } else {
        voice.loudness = voice.volume;
    }
    if (voice.decoded) voice.step = pitchStep(voice.decoded->sampleRate, outputRate, voice.pitch, voice.doppler);
}

// Ambient voices stop; the others lose their actor and play on from their last location.
void AudioSystem::stopActorSounds(UObject* actor) {
    if (!initialised || !actor) return;
    std::lock_guard lock(mutex);
    for (Voice& voice : voices) {
        if (voice.actor != actor) continue;
        voice.actor = nullptr;
        if (voice.ambient) voice.stopping = true;
    }
}

// Id 0 is allocateVoice's refusal, so it names no voice. Marking is enough: the next mix finishes
// and erases the voice.
void AudioSystem::stopSound(uint32_t id) {
    if (!initialised || id == 0) return;
    std::lock_guard lock(mutex);
    for (Voice& voice : voices)
        if (voice.id == id) voice.stopping = true;
}

bool AudioSystem::isPlaying(uint32_t id) {
    if (!initialised || id == 0) return false;
    std::lock_guard lock(mutex);
    for (const Voice& voice : voices)
        if (voice.id == id && live(voice)) return true;
    return false;
}

std::vector<VoiceSnapshot> AudioSystem::voiceSnapshots() {
    std::lock_guard lock(mutex);
    std::vector<VoiceSnapshot> list;
    for (const Voice& voice : voices) {
        if (!live(voice)) continue;
        // The step is 16.16 fixed point, so 65536 reads as a ratio of 1.0.
        list.push_back({voice.id, voice.sound, voice.actor, voice.slot, voice.dryLeftF, voice.dryRightF,
                        voice.loudness, voice.ambient ? 1u : 0u, voice.channel, voice.gain, voice.pan,
                        voice.occlusion, double(voice.step) / 65536.0});
    }
    return list;
}

} // namespace vc::audio
