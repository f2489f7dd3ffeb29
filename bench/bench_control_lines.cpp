// The control channel's reader: a call with nothing on standard input (a
// pipe nobody writes), and cutting many buffered lines at once, beside the
// standard library's line reader doing the same cut.

#include "game/control.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

void BM_ReadControlLinesNothingPending(benchmark::State& state) {
    int ends[2];
    if (pipe(ends) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    const int saved = dup(0);
    dup2(ends[0], 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(readControlLines());
    dup2(saved, 0);
    close(saved);
    close(ends[0]);
    close(ends[1]);
}
BENCHMARK(BM_ReadControlLinesNothingPending);

std::string bufferedLines() {
    std::string text;
    for (int i = 0; i < 10000; ++i)
        text += "place Bob PlayerStart " + std::to_string(i) + " 70 64\n";
    return text;
}

void BM_CutTenThousandLines(benchmark::State& state) {
    const std::string text = bufferedLines();
    for (auto _ : state) {
        std::string pending = text;
        std::vector<std::string> lines;
        cutControlLines(pending, lines);
        benchmark::DoNotOptimize(lines.data());
    }
}
BENCHMARK(BM_CutTenThousandLines)->Unit(benchmark::kMillisecond);

// The peer: the same lines through std::getline.
void BM_CutTenThousandLinesGetline(benchmark::State& state) {
    const std::string text = bufferedLines();
    for (auto _ : state) {
        std::istringstream in(text);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        benchmark::DoNotOptimize(lines.data());
    }
}
BENCHMARK(BM_CutTenThousandLinesGetline)->Unit(benchmark::kMillisecond);

} // namespace
