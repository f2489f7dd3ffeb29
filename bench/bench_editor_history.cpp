// An undo step over a level model of about 20 MB of native arrays, against one
// memcpy of the same bytes.

#include "editor/services/editor_history.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace vc;

// 100,000 nodes, 60,000 surfaces, 400,000 points and 4 MB of light bits.
void fillLargeModel(UModel& model) {
    model.nodes.resize(100000);
    model.surfaces.resize(60000);
    model.points.resize(400000);
    model.vectors.resize(60000);
    model.vertexPool.resize(400000);
    model.lightBits.assign(size_t(4) << 20, 0x55);
    model.leaves.resize(20000);
}

size_t nativeBytes(const UModel& model) {
    return model.nodes.size() * sizeof(BspNode) + model.surfaces.size() * sizeof(BspSurf) +
           (model.points.size() + model.vectors.size()) * sizeof(Vector) +
           model.vertexPool.size() * sizeof(BspVert) + model.lightBits.size() + model.leaves.size() * sizeof(BspLeaf);
}

void BM_HistoryBeginCommitLargeModel(benchmark::State& state) {
    UModel model;
    fillLargeModel(model);
    EditorHistory history;
    for (auto _ : state) {
        history.begin(nullptr, {&model}, "Step");
        history.commit();
        state.PauseTiming();
        history.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(nativeBytes(model)));
}
BENCHMARK(BM_HistoryBeginCommitLargeModel)->Unit(benchmark::kMillisecond);

// One undo or redo: the step's model state written back whole.
void BM_HistoryUndoLargeModel(benchmark::State& state) {
    UModel model;
    fillLargeModel(model);
    EditorHistory history;
    history.begin(nullptr, {&model}, "Step");
    model.nodes.resize(50000);
    history.commit();
    bool undone = false;
    for (auto _ : state) {
        if (undone)
            history.redo();
        else
            history.undo();
        undone = !undone;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(nativeBytes(model)));
}
BENCHMARK(BM_HistoryUndoLargeModel)->Unit(benchmark::kMillisecond);

// The peer: one memcpy of the model's native bytes into a buffer already touched.
void BM_MemcpyLargeModelBytes(benchmark::State& state) {
    UModel model;
    fillLargeModel(model);
    const size_t bytes = nativeBytes(model);
    std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpyLargeModelBytes)->Unit(benchmark::kMillisecond);

// The same copy into a buffer allocated for it, as a snapshot is: the first
// touch of fresh pages is part of the price.
void BM_MemcpyLargeModelBytesIntoNewBuffer(benchmark::State& state) {
    UModel model;
    fillLargeModel(model);
    const size_t bytes = nativeBytes(model);
    std::vector<uint8_t> from(bytes, 1);
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> to(new uint8_t[bytes]);
        std::memcpy(to.get(), from.data(), bytes);
        benchmark::DoNotOptimize(to.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_MemcpyLargeModelBytesIntoNewBuffer)->Unit(benchmark::kMillisecond);

// Moving steps between the stacks copies no snapshot: the time of an undo of
// an empty step does not depend on how much the other steps hold.
void BM_HistoryMoveEmptyStepBesideLargeOnes(benchmark::State& state) {
    UModel model;
    if (state.range(0)) fillLargeModel(model);
    EditorHistory history;
    for (int i = 0; i < 4; ++i) {
        history.begin(nullptr, {&model}, "Large");
        history.commit();
    }
    history.begin(nullptr, {}, "Empty");
    history.commit();
    bool undone = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(undone ? history.redo() : history.undo());
        undone = !undone;
    }
}
BENCHMARK(BM_HistoryMoveEmptyStepBesideLargeOnes)->ArgName("large")->Arg(0)->Arg(1);

} // namespace
