// Stand-ins for playing a sound and a sound's length until sound decoding
// exists: the voice id and the length are what the tests set.

#include "engine_standins/audio_standin.h"
#include "engine/audio/audio_system.h"

namespace vc::audio {

PlaySoundCall& standinPlaySound() {
    static PlaySoundCall call;
    return call;
}

uint32_t AudioSystem::playSound(USound* sound, UObject* actor, int32_t slot, const Vector& location,
                                bool spatial, bool noOverride, float volume, float radius, float pitch) {
    PlaySoundCall& call = standinPlaySound();
    const uint32_t calls = call.calls + 1, answer = call.answer;
    call = {sound, actor, slot, location, spatial, noOverride, volume, radius, pitch, calls, answer};
    return answer;
}

float& standinSoundDuration() {
    static float seconds = 0.0f;
    return seconds;
}

float AudioSystem::soundDuration(USound*) {
    return standinSoundDuration();
}

} // namespace vc::audio
