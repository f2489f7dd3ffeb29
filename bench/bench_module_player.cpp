#include "engine/audio/it_module.h"
#include "engine/audio/module_player.h"
#include "tests/audio/module_writer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>

#ifdef KELVOX_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.h>
#endif

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 60;
constexpr int kBlock = 1024;

// 32 channels that all play: looping 16-bit samples, the volume column and
// vibrato, slides and portamento.
const std::vector<uint8_t>& moduleBytes() {
    static const std::vector<uint8_t> bytes = [] {
        using namespace vc::test::modules;
        Module m;
        m.orders = {0, 1, 2, 3};
        std::mt19937 random(3);
        for (int s = 0; s < 8; ++s) {
            Sample sample;
            sample.sixteenBit = true;
            for (int i = 0; i < 8000; ++i)
                sample.left.push_back(int32_t(12000 * std::sin(i * (0.02 + 0.01 * s))) +
                                      int32_t(random() % 2000));
            sample.loop = true;
            sample.loopStart = 2000;
            sample.loopEnd = 8000;
            m.samples.push_back(sample);
        }
        m.channelPan.fill(32);
        m.patterns.resize(4);
        static const uint8_t commands[] = {8, 4, 5, 6, 7, 0};
        for (Pattern& p : m.patterns) {
            for (int row = 0; row < 64; ++row) {
                for (int channel = 0; channel < 32; ++channel) {
                    Cell c;
                    c.row = row;
                    c.channel = channel;
                    if ((row + channel) % 4 == 0) {
                        c.note = uint8_t(36 + random() % 36);
                        c.instrument = uint8_t(1 + random() % 8);
                        c.volume = uint8_t(20 + random() % 40);
                    }
                    const uint8_t command = commands[random() % 6];
                    if (command) {
                        c.command = command;
                        c.parameter = command == 4 ? 0x01 : uint8_t(0x11 + random() % 0x30);
                    }
                    if (c.note || c.command) p.cells.push_back(c);
                }
            }
        }
        return writeIt(m);
    }();
    return bytes;
}

// Thread CPU seconds: on a loaded machine wall time says more about the neighbours.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double renderOurs() {
    auto module = std::make_shared<vc::audio::ItModule>();
    if (!module->load(moduleBytes().data(), moduleBytes().size())) std::abort();
    vc::audio::ModulePlayer player(module, kRate);
    std::vector<float> out(2 * kBlock);
    const double start = cpuSeconds();
    for (int done = 0; done < kSeconds * kRate; done += kBlock)
        player.mix(out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    return cpuSeconds() - start;
}

void BM_ModulePlayer60s(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state)
        seconds = renderOurs();
    state.counters["cpu_ms_per_audio_second"] = seconds * 1000.0 / kSeconds;
}
BENCHMARK(BM_ModulePlayer60s)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef KELVOX_HAVE_OPENMPT
double renderPeer() {
    openmpt_module* module =
        openmpt_module_create_from_memory2(moduleBytes().data(), moduleBytes().size(), nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!module) std::abort();
    openmpt_module_set_repeat_count(module, -1);
    std::vector<float> out(2 * kBlock);
    const double start = cpuSeconds();
    for (int done = 0; done < kSeconds * kRate; done += kBlock)
        openmpt_module_read_interleaved_float_stereo(module, kRate, kBlock, out.data());
    benchmark::DoNotOptimize(out.data());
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
    state.counters["ours_over_peer"] = ours / peer;
}
BENCHMARK(BM_ModulePlayerToPeerRatio)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

} // namespace
