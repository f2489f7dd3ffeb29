#include "engine/core/name_table.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// Interning names that already exist: the loader's hot path for every name
// table entry of every package.
static void BM_InternExistingName(benchmark::State& state) {
    std::vector<std::string> texts;
    for (int i = 0; i < 4096; ++i) texts.push_back("SomeClassName_" + std::to_string(i));
    for (const auto& t : texts) vc::Name::intern(t);
    size_t i = 0;
    for (auto _ : state) {
        const std::string& t = texts[i++ & 4095];
        benchmark::DoNotOptimize(vc::Name::intern(t.data(), t.size()));
    }
}
BENCHMARK(BM_InternExistingName);
