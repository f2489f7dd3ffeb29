// The per-frame input hook with a player holding eight keys bound to Axis and
// Button commands, as the world tick calls it twice a frame (before
// PlayerInput with the frame time, after PlayerTick with -1).

#include "bench/bench_world.h"
#include "engine/core/class.h"
#include "engine/natives/input_bindings.h"

#include <benchmark/benchmark.h>

namespace {

void BM_UpdateHeldInputEightKeys(benchmark::State& state) {
    startBenchEngine();
    vc::World world;
    vc::UObject* pawn =
        bench::make("Engine.PlayerPawn", vc::objects::findOrCreatePackage(vc::Name("BenchInput")));
    world.localPlayer = pawn;
    const std::pair<uint8_t, const char*> held[] = {
        {'W', "Axis aBaseY Speed=300"},
        {'S', "Axis aBaseY Speed=-300"},
        {'A', "Axis aStrafe Speed=-300"},
        {'D', "Axis aStrafe Speed=300"},
        {0x20, "Button bRun|Axis aUp Speed=300"},
        {0x11, "Button bDuck|Axis aUp Speed=-300"},
        {0x01, "Button bFire"},
        {0x10, "Button bRun|Axis aLookUp Speed=50"},
    };
    for (auto [key, binding] : held) {
        vc::inputState().bindings[key] = binding;
        vc::handleKeyEvent(key, vc::InputAction::Press, 0.0f);
    }
    for (auto _ : state) {
        vc::updateHeldInput(pawn, 0.016f);
        vc::updateHeldInput(pawn, -1.0f);
    }
    state.counters["properties"] = double(pawn->objectClass->properties.size());
    // Seconds per call, two calls an iteration.
    state.counters["per_call"] =
        benchmark::Counter(2.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UpdateHeldInputEightKeys)->Unit(benchmark::kMicrosecond);

} // namespace
