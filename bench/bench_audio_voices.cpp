// Voice gains and channel choice, the audio work of every frame and of every
// sound started.

#include "engine/audio/audio_system.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using vc::audio::AudioSystem;
using vc::audio::Voice;

Voice spatialVoice(int index, std::shared_ptr<const vc::audio::DecodedSound> sound) {
    Voice voice;
    voice.decoded = std::move(sound);
    voice.spatial = true;
    voice.location = {float(index * 37 % 900) - 450.0f, float(index * 53 % 700) - 350.0f, float(index % 5) * 20.0f};
    voice.volume = 0.8f;
    voice.radius = 1600.0f;
    voice.pitch = 1.0f;
    voice.doppler = 0.9f;
    voice.occlusion = 0.1f;
    return voice;
}

// Gains of 64 spatial voices, as the level update recomputes them each frame.
void BM_ComputeGains64Spatial(benchmark::State& state) {
    AudioSystem& system = AudioSystem::instance();
    system.listener.viewRotation = {1200, 20000, 300};
    system.listener.panOrigin = {10, 20, 30};
    system.listener.hearingPosition = {10, 20, 30};
    auto sound = std::make_shared<vc::audio::DecodedSound>();
    sound->sampleRate = 22050;
    sound->channels = 1;
    std::vector<Voice> voices;
    for (int i = 0; i < 64; ++i)
        voices.push_back(spatialVoice(i, sound));
    for (auto _ : state) {
        for (Voice& voice : voices)
            system.computeGains(voice);
        benchmark::DoNotOptimize(voices.data());
    }
}
BENCHMARK(BM_ComputeGains64Spatial);

// One new voice on a mixer whose 64 channels are all taken: it silences the
// quietest. The silenced voice is removed again in the loop, as the mixer
// would, so the list stays at 64.
void BM_AllocateVoiceFullMixer(benchmark::State& state) {
    AudioSystem& system = AudioSystem::instance();
    system.effectsChannels = 64;
    system.voices.clear();
    auto sound = std::make_shared<vc::audio::DecodedSound>();
    for (int i = 0; i < 64; ++i) {
        Voice voice = spatialVoice(i, sound);
        voice.loudness = 0.5f + float(i) / 128.0f;
        system.allocateVoice(voice, false);
    }
    Voice loud = spatialVoice(0, sound);
    loud.loudness = 1.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(system.allocateVoice(loud, false));
        std::erase_if(system.voices, [](const Voice& voice) { return voice.stopping; });
    }
    system.voices.clear();
}
BENCHMARK(BM_AllocateVoiceFullMixer);

} // namespace
