// Stand-in for the audio system until its voices exist: there is nothing to
// stop, so the call is only counted for the world tests.

#include "engine/audio/audio_system.h"

#include <vector>

namespace vc::audio {

std::vector<UObject*>& stopActorSoundsCalls();
std::vector<UObject*>& stopActorSoundsCalls() {
    static std::vector<UObject*> calls;
    return calls;
}

void AudioSystem::stopActorSounds(UObject* actor) {
    stopActorSoundsCalls().push_back(actor);
}

} // namespace vc::audio
