/*
 * Measures what it costs to send a script event to an actor along two paths: a ScriptCall built,
 * given its argument and invoked for Tick, and a direct processEvent for Timer. Both run on a
 * Scene, which puts together a class, a state and two functions by hand, so no package is loaded.
 * The first path also counts allocations and sets its time against the same empty call in Lua.
 */
#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/object.h"
#include "engine/core/opcodes.h"
#include "engine/core/property.h"
#include "engine/core/state.h"
#include "engine/vm/script_call.h"

#include "bench/allocation_counter.h"
#include "bench/lua_peer.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using Op = vc::vm::Opcode;

// The work of delivering one event to one actor, as the world does for every
// actor every tick: an actor in a state that lets every probe through, with
// Tick(float DeltaTime) and Timer() declared by its class, both with empty
// bodies (a bare `return`).
struct Scene {
    std::unique_ptr<vc::UClass> cls = std::make_unique<vc::UClass>();
    std::unique_ptr<vc::UState> state = std::make_unique<vc::UState>();
    std::unique_ptr<vc::UFunction> tick = std::make_unique<vc::UFunction>();
    std::unique_ptr<vc::UProperty> deltaTime =
        std::make_unique<vc::UProperty>(vc::PropertyType::FloatProperty);
    std::unique_ptr<vc::UFunction> timer = std::make_unique<vc::UFunction>();
    // Declared last and so destroyed first: the actor holds raw pointers to cls and state, which
    // other members own.
    std::unique_ptr<vc::UObject> actor = std::make_unique<vc::UObject>();

    Scene() {
        cls->name = vc::Name("Actor");
        cls->link();
        state->name = vc::Name("Patrolling");
        state->outer = cls.get();
        state->ignoreMask = ~uint64_t(0);
        state->link();
        cls->stateMap[state->name] = state.get();

        declare(*tick, "Tick");
        // The parameter is flagged and hung on Tick before tick->link(), so that the link sees it.
        deltaTime->name = vc::Name("DeltaTime");
        deltaTime->outer = tick.get();
        deltaTime->propertyFlags = vc::PropertyFlags::Parm;
        tick->children = deltaTime.get();
        tick->link();
        declare(*timer, "Timer");
        timer->link();

        actor->name = vc::Name("Actor0");
        actor->objectClass = cls.get();
        actor->values = vc::allocateValueBlock(cls->size);
        actor->stateFrame().state = state.get();
    }
    ~Scene() { actor.reset(); }

    // Enters the function in the class's map as a raw pointer, so the Scene has to keep it alive.
    // The caller links it afterwards, once its parameters are in place.
    void declare(vc::UFunction& function, const char* name) {
        function.name = vc::Name(name);
        function.outer = cls.get();
        function.script = {uint8_t(Op::Return), uint8_t(Op::Nothing)};
        cls->classFunctionMap[function.name] = &function;
    }
};

void BM_ScriptCallEvent(benchmark::State& state) {
    Scene scene;
    const vc::Name tick("Tick");
    const uint64_t before = bench::allocations();
    const double start = bench::processSeconds();
    for (auto _ : state) {
        // Built anew each round, so finding the event by name is part of the measured price; only
        // the Name itself is made beforehand.
        vc::ScriptCall call = vc::ScriptCall::forEvent(scene.actor.get(), tick);
        if (!call.valid()) state.SkipWithError("the event was not found");
        call.addFloat(0.01f).invoke();
        benchmark::DoNotOptimize(call.buffer());
    }
    // Read before Lua runs, so that the peer's work enters neither figure.
    const double seconds = bench::processSeconds() - start;
    const uint64_t allocated = bench::allocations() - before;
    const double events = double(state.iterations());
    state.counters["events/s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
    state.counters["allocs/event"] = double(allocated) / events;
    // The same call of an empty method with one number in Lua, in this run.
    const double lua = bench::luaSecondsPerIteration(
        "local actor = {}; function actor:Tick(dt) return end; for i = 1, N do actor:Tick(0.01) end");
    // x_lua is the seconds per event here over those in Lua: 0.5 s for 10,000,000 events is 50 ns,
    // which against 25 ns in Lua gives 2.
    if (lua > 0) {
        state.counters["lua_ns/event"] = lua * 1e9;
        state.counters["x_lua"] = seconds / events / lua;
    } else {
        state.SetLabel("ratio to Lua skipped: lua5.4 not available");
    }
}
BENCHMARK(BM_ScriptCallEvent);

void BM_ProcessEvent(benchmark::State& state) {
    Scene scene;
    const vc::Name timer("Timer");
    // Delivery is checked once before the timing starts, so the loop holds nothing but the call.
    if (!scene.actor->processEvent(timer)) state.SkipWithError("the event was not delivered");
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.actor->processEvent(timer));
    state.counters["events/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessEvent);

} // namespace
