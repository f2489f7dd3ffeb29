// The audio mixer: one second of 64 voices with the reverb, then with a
// 32-channel module playing as well; the peer player renders the same module
// in the same run for scale.

#include "bench/module_bench.h"
#include "engine/audio/audio_system.h"
#include "engine/resources/resource_classes.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using vc::audio::AudioSystem;
using vc::bench::cpuSeconds;
using vc::bench::moduleBytes;

constexpr uint32_t kRate = 44100;

std::shared_ptr<const vc::audio::DecodedSound> noise(uint32_t channels, uint32_t seed) {
    auto sound = std::make_shared<vc::audio::DecodedSound>();
    sound->sampleRate = kRate;
    sound->channels = channels;
    std::mt19937 random(seed);
    for (uint32_t i = 0; i < 2 * kRate * channels; ++i) {
        const int16_t s = int16_t(int32_t(random() % 40000) - 20000);
        sound->samples16.push_back(s);
        sound->samples.push_back(float(s) / 32768.0f);
    }
    return sound;
}

// 64 looping voices, half mono and half stereo, steps from 0.5 to 2.0, and
// a room's reverb; music from the 32-channel module when asked.
void setUp(AudioSystem& system, vc::UMusic* music) {
    system.initOffline(kRate);
    const auto mono = noise(1, 1), stereo = noise(2, 2);
    for (uint32_t i = 0; i < 64; ++i) {
        vc::audio::Voice voice;
        voice.decoded = i % 2 ? stereo : mono;
        voice.step = 0x8000 + i * (0x20000 - 0x8000) / 63;
        voice.loop = true;
        voice.dryLeft = voice.dryRight = 900 + int32_t(i) * 7;
        voice.sendLeft = voice.sendRight = 400;
        system.voices.push_back(voice);
    }
    vc::audio::ReverbParameters room;
    room.values = {0.5f, 4000.0f, 0.03f, 0.05f, 0.07f, 0.11f, 0.13f, 0.17f, 0.4f, 0.4f, 0.5f, 0.5f, 0.6f, 0.6f};
    system.reverb.configure(room, kRate);
    if (music) system.playMusic(music, 0, 0);
}

// CPU seconds of one second mixed by one mixOffline call, and by device blocks of 512 frames.
double mixOneSecond(AudioSystem& system, std::vector<float>& out, uint32_t block) {
    const double start = cpuSeconds();
    for (uint32_t done = 0; done < kRate; done += block)
        system.mixOffline(out.data() + 2 * done, std::min(block, kRate - done));
    benchmark::DoNotOptimize(out.data());
    return cpuSeconds() - start;
}

void runMixer(benchmark::State& state, bool withMusic) {
    AudioSystem& system = AudioSystem::instance();
    vc::UMusic music;
    music.data = moduleBytes();
    setUp(system, withMusic ? &music : nullptr);
    std::vector<float> out(2 * kRate);
    const uint32_t block = uint32_t(state.range(0));
    mixOneSecond(system, out, block);
    double seconds = 0;
    for (auto _ : state)
        seconds += mixOneSecond(system, out, block);
    state.counters["cpu_ms_per_audio_second"] = seconds * 1000.0 / double(state.iterations());
    system.shutdown();
}

void BM_Mix64VoicesReverb(benchmark::State& state) {
    runMixer(state, false);
}
BENCHMARK(BM_Mix64VoicesReverb)->Arg(44100)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_Mix64VoicesReverbMusic(benchmark::State& state) {
    runMixer(state, true);
}
BENCHMARK(BM_Mix64VoicesReverbMusic)->Arg(44100)->Arg(512)->Unit(benchmark::kMillisecond);

#ifdef KELVOX_HAVE_OPENMPT
// The peer player alone on the same module, one second in blocks of 512.
void BM_PeerModuleOneSecond(benchmark::State& state) {
    openmpt_module* module = vc::bench::openPeer();
    std::vector<float> out(2 * kRate);
    double seconds = 0;
    for (auto _ : state) {
        const double start = cpuSeconds();
        for (uint32_t done = 0; done < kRate; done += 512)
            openmpt_module_read_interleaved_float_stereo(module, kRate, std::min<uint32_t>(512, kRate - done),
                                                         out.data() + 2 * done);
        seconds += cpuSeconds() - start;
    }
    benchmark::DoNotOptimize(out.data());
    state.counters["cpu_ms_per_audio_second"] = seconds * 1000.0 / double(state.iterations());
    openmpt_module_destroy(module);
}
BENCHMARK(BM_PeerModuleOneSecond)->Unit(benchmark::kMillisecond);
#endif

} // namespace
