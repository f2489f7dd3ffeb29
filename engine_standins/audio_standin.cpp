// Stand-in for the audio system until its voices exist: there is nothing to
// stop or play, so calls are recorded and the status is what the tests set.

#include "engine/audio/audio_system.h"

#include <array>
#include <cstddef>
#include <vector>

namespace vc::audio {

constexpr size_t kKeptCalls = 1024;

std::vector<UObject*>& stopActorSoundsCalls();
std::vector<UObject*>& stopActorSoundsCalls() {
    static std::vector<UObject*> calls;
    return calls;
}

MusicState& standinMusicState();
MusicState& standinMusicState() {
    static MusicState state;
    return state;
}

std::vector<VoiceSnapshot>& standinVoices();
std::vector<VoiceSnapshot>& standinVoices() {
    static std::vector<VoiceSnapshot> voices;
    return voices;
}

// Each setVolumes call as (sound, music, speech).
std::vector<std::array<float, 3>>& setVolumesCalls();
std::vector<std::array<float, 3>>& setVolumesCalls() {
    static std::vector<std::array<float, 3>> calls;
    return calls;
}

// Long runs (the demo, benchmarks) call without end: keep only the recent
// calls the tests look at.
template <typename T> static void keep(std::vector<T>& calls, const T& call) {
    if (calls.size() >= kKeptCalls) calls.erase(calls.begin(), calls.begin() + kKeptCalls / 2);
    calls.push_back(call);
}

void AudioSystem::stopActorSounds(UObject* actor) {
    keep(stopActorSoundsCalls(), actor);
}

MusicState AudioSystem::musicState() {
    return standinMusicState();
}

std::vector<VoiceSnapshot> AudioSystem::voiceSnapshots() {
    return standinVoices();
}

void AudioSystem::setVolumes(float sound, float music, float speech) {
    keep(setVolumesCalls(), std::array<float, 3>{sound, music, speech});
}

} // namespace vc::audio
