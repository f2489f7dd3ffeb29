#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/object_services.h"
#include "engine/core/opcodes.h"
#include "engine/core/property.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_warnings.h"

#include "bench/allocation_counter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using Op = vc::vm::Opcode;

// Iterations per frame run: two jumps each stay under the per-tick limit.
constexpr int32_t kIterations = 1'000'000;
// Tokens that `step` executes per iteration (the two EndParms are consumed by
// the natives and not counted): JumpIfFalse, native 150, LocalVar, IntConst,
// Assign, LocalVar, native 146, LocalVar, IntOne, Jump.
constexpr int kTokensPerIteration = 10;

void addInts(vc::UObject*, vc::Frame& frame, void* result) {
    int32_t a = 0, b = 0;
    frame.step(frame.object, &a);
    frame.step(frame.object, &b);
    frame.endParms();
    if (result) *static_cast<int32_t*>(result) = int32_t(uint32_t(a) + uint32_t(b));
}

void lessInts(vc::UObject*, vc::Frame& frame, void* result) {
    int32_t a = 0, b = 0;
    frame.step(frame.object, &a);
    frame.step(frame.object, &b);
    frame.endParms();
    if (result) *static_cast<int32_t*>(result) = a < b ? 1 : 0;
}

void appendI32(std::vector<uint8_t>& out, int32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}

void appendWord(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// while (i < N) i = i + 1;
struct Loop {
    std::unique_ptr<vc::UFunction> function = std::make_unique<vc::UFunction>();
    std::unique_ptr<vc::UProperty> counter = std::make_unique<vc::UProperty>(vc::PropertyType::IntProperty);
    uint8_t* locals = nullptr;

    Loop() {
        function->name = vc::Name("Loop");
        counter->name = vc::Name("i");
        counter->outer = function.get();
        counter->index = 1;
        function->children = counter.get();
        function->link();
        locals = vc::allocateValueBlock(function->size);

        vc::objectServices().objectAtIndex = [p = counter.get()](int32_t index) -> vc::UObject* {
            return index == 1 ? p : nullptr;
        };
        vc::vm::registerNative(146, addInts);
        vc::vm::registerNative(150, lessInts);

        std::vector<uint8_t>& s = function->script;
        s.push_back(uint8_t(Op::JumpIfFalse));
        const size_t end = s.size();
        appendWord(s, 0);
        s.push_back(150);
        s.push_back(uint8_t(Op::LocalVar));
        appendI32(s, 1);
        s.push_back(uint8_t(Op::IntConst));
        appendI32(s, kIterations);
        s.push_back(uint8_t(Op::EndParms));
        s.push_back(uint8_t(Op::Assign));
        s.push_back(uint8_t(Op::LocalVar));
        appendI32(s, 1);
        s.push_back(146);
        s.push_back(uint8_t(Op::LocalVar));
        appendI32(s, 1);
        s.push_back(uint8_t(Op::IntOne));
        s.push_back(uint8_t(Op::EndParms));
        s.push_back(uint8_t(Op::Jump));
        appendWord(s, 0);
        const uint16_t exit = uint16_t(s.size());
        s[end] = uint8_t(exit);
        s[end + 1] = uint8_t(exit >> 8);
        s.push_back(uint8_t(Op::Return));
        s.push_back(uint8_t(Op::Nothing));
    }
    ~Loop() { vc::freeValueBlock(locals); }

    int32_t run() {
        *reinterpret_cast<int32_t*>(locals + counter->offset) = 0;
        vc::vm::resetTickCounters();
        vc::Frame frame{nullptr, function.get(), function->script.data(), locals};
        frame.run();
        return *reinterpret_cast<int32_t*>(locals + counter->offset);
    }
};

// Seconds per iteration of the same loop in Lua 5.4, or 0 when lua5.4 is missing.
double luaSecondsPerIteration() {
    static const double seconds = [] {
        constexpr long long kLuaIterations = 100'000'000;
        const std::string command = "lua5.4 -e 'local t = os.clock(); local i = 0; while i < " +
                                    std::to_string(kLuaIterations) +
                                    " do i = i + 1 end; io.write(string.format(\"%.9f\", os.clock() - t))' "
                                    "2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return 0.0;
        double elapsed = 0.0;
        if (std::fscanf(pipe, "%lf", &elapsed) != 1) elapsed = 0.0;
        pclose(pipe);
        return elapsed / double(kLuaIterations);
    }();
    return seconds;
}

void BM_InterpreterLoop(benchmark::State& state) {
    Loop loop;
    uint64_t allocated = 0;
    for (auto _ : state) {
        const uint64_t before = bench::allocations();
        const int32_t i = loop.run();
        allocated += bench::allocations() - before;
        if (i != kIterations) state.SkipWithError("loop ended early");
        benchmark::DoNotOptimize(i);
    }
    const double iterations = double(state.iterations()) * kIterations;
    state.counters["tokens/s"] =
        benchmark::Counter(iterations * kTokensPerIteration, benchmark::Counter::kIsRate);
    state.counters["loops/s"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
    state.counters["allocs/loop"] = double(allocated) / iterations;
    if (allocated != 0) state.SkipWithError("stepping scalar code allocated memory");
}
BENCHMARK(BM_InterpreterLoop)->Unit(benchmark::kMillisecond);

// The same loop in Lua 5.4, timed by Lua itself (process start excluded).
void BM_LuaLoop(benchmark::State& state) {
    const double perIteration = luaSecondsPerIteration();
    if (perIteration <= 0) {
        state.SkipWithError("lua5.4 not available");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(perIteration * kIterations);
    state.counters["loops/s"] = benchmark::Counter(1.0 / perIteration);
}
BENCHMARK(BM_LuaLoop)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
