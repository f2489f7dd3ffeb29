/*
 * Times ItModule::load on a large module that exists only in memory. bigIt() fills the test
 * writer's Module with random samples and cells, and writeIt() turns it into file bytes once,
 * before the timed loop. Each iteration then parses those same bytes into a new ItModule, with the
 * allocation count read around the load, and a failed load aborts the run.
 */
#include "bench/allocation_counter.h"

#include "engine/audio/it_module.h"
#include "tests/audio/module_writer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

namespace {

// About 4 MB of IT: 200 patterns of 64 rows x 64 channels and 16-bit samples.
std::vector<uint8_t> bigIt() {
    using namespace vc::test::modules;
    Module m;
    // The fixed seed gives the same module on every run, so results can be compared.
    std::mt19937 random(5);
    for (int i = 0; i < 200; ++i)
        m.orders.push_back(uint8_t(i));
    for (int s = 0; s < 16; ++s) {
        Sample sample;
        sample.sixteenBit = true;
        for (int i = 0; i < 16384; ++i)
            sample.left.push_back(int32_t(random() % 65536) - 32768);
        m.samples.push_back(sample);
    }
    m.patterns.resize(200);
    for (Pattern& p : m.patterns) {
        for (int row = 0; row < 64; ++row) {
            for (int channel = 0; channel < 64; ++channel) {
                Cell c;
                c.row = row;
                c.channel = channel;
                c.note = uint8_t(36 + random() % 48);
                c.instrument = uint8_t(1 + random() % 16);
                // About half the cells get no volume and about half no command, so the loader
                // meets cells of differing content.
                if (random() % 2) c.volume = uint8_t(random() % 65);
                if (random() % 2) {
                    c.command = uint8_t(1 + random() % 24);
                    c.parameter = uint8_t(random());
                }
                p.cells.push_back(c);
            }
        }
    }
    return writeIt(m);
}

void BM_LoadIt4MB(benchmark::State& state) {
    const std::vector<uint8_t> bytes = bigIt();
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = bench::allocations();
        vc::audio::ItModule module;
        if (!module.load(bytes.data(), bytes.size())) std::abort();
        benchmark::DoNotOptimize(module.patterns.data());
        // Taken while the module is still alive and overwritten each time, so the counter shows
        // the last load alone.
        allocations = bench::allocations() - before;
    }
    state.counters["file_bytes"] = double(bytes.size());
    state.counters["allocations_per_load"] = double(allocations);
    state.counters["cells"] = 200.0 * 64 * 64;
}
BENCHMARK(BM_LoadIt4MB)->Unit(benchmark::kMillisecond);

} // namespace
