/*
 * Measures the CPU time ModulePlayer needs for 60 seconds of the shared benchmark module and,
 * where OpenMPT is built in, compares it with that peer. Each render opens its module anew, then
 * mixes block after block into one small buffer. The CPU clock starts only after opening, so the
 * counters leave loading out, while the benchmark's own time includes it.
 */
#include "engine/audio/it_module.h"
#include "engine/audio/module_player.h"
#include "bench/module_bench.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>

namespace {

using vc::bench::cpuSeconds;
using vc::bench::moduleBytes;

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr int kBlock = 1024;

double renderOurs() {
    auto module = std::make_shared<vc::audio::ItModule>();
    if (!module->load(moduleBytes().data(), moduleBytes().size())) std::abort();
    vc::audio::ModulePlayer player(module, kRate);
    std::vector<float> out(2 * kBlock);
    const double start = cpuSeconds();
    // Whole blocks only: 60 x 44100 = 2,646,000 frames take 2584 blocks of 1024, 16 frames past
    // the minute.
    for (int done = 0; done < kSeconds * kRate; done += kBlock)
        player.mix(out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    return cpuSeconds() - start;
}

void BM_ModulePlayer60s(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state)
        seconds = renderOurs();
    // Uses the last iteration alone: 0.3 CPU seconds for the 60 rendered would show as 5 ms.
    state.counters["cpu_ms_per_audio_second"] = seconds * 1000.0 / kSeconds;
}
BENCHMARK(BM_ModulePlayer60s)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef KELVOX_HAVE_OPENMPT
double renderPeer() {
    openmpt_module* module = vc::bench::openPeer();
    std::vector<float> out(2 * kBlock);
    const double start = cpuSeconds();
    for (int done = 0; done < kSeconds * kRate; done += kBlock)
        openmpt_module_read_interleaved_float_stereo(module, kRate, kBlock, out.data());
    benchmark::DoNotOptimize(out.data());
    // Read before the destroy, so that freeing the module is not counted.
    const double seconds = cpuSeconds() - start;
    openmpt_module_destroy(module);
    return seconds;
}

void BM_PeerPlayer60s(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state)
        seconds = renderPeer();
    state.counters["cpu_ms_per_audio_second"] = seconds * 1000.0 / kSeconds;
}
BENCHMARK(BM_PeerPlayer60s)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both in one run, alternating, so machine load hits them alike.
void BM_ModulePlayerToPeerRatio(benchmark::State& state) {
    double ours = 0, peer = 0;
    for (auto _ : state) {
        ours += renderOurs();
        peer += renderPeer();
    }
    // A ratio of the summed times; below 1 means ours used less CPU.
    state.counters["ours_over_peer"] = ours / peer;
}
BENCHMARK(BM_ModulePlayerToPeerRatio)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

} // namespace
