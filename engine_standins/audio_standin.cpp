// Stand-in for the audio system until its voices exist: there is nothing to
// stop, so the call is only counted for the world tests.

#include "engine/audio/audio_system.h"

#include <cstddef>
#include <vector>

namespace vc::audio {

constexpr size_t kKeptCalls = 1024;

std::vector<UObject*>& stopActorSoundsCalls();
std::vector<UObject*>& stopActorSoundsCalls() {
    static std::vector<UObject*> calls;
    return calls;
}

void AudioSystem::stopActorSounds(UObject* actor) {
    // Long runs (the demo, benchmarks) destroy actors without end: keep only
    // the recent calls the tests look at.
    auto& calls = stopActorSoundsCalls();
    if (calls.size() >= kKeptCalls) calls.erase(calls.begin(), calls.begin() + kKeptCalls / 2);
    calls.push_back(actor);
}

} // namespace vc::audio
