#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/object_services.h"
#include "engine/core/opcodes.h"
#include "engine/core/property.h"
#include "engine/vm/natives_registration.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_warnings.h"

#include "bench/allocation_counter.h"
#include "bench/lua_peer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A native statement of no arguments that does nothing.
constexpr uint8_t kNothingNative = 239;
void doNothing(vc::UObject*, vc::Frame& frame, void*) {
    frame.endParms();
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

// A function Loop of an object of class Bench, built token by token, with the
// VM's registered operator natives; objects are reached by their index.
struct Program {
    std::unique_ptr<vc::UClass> cls = std::make_unique<vc::UClass>();
    std::unique_ptr<vc::UObject> self = std::make_unique<vc::UObject>();
    std::unique_ptr<vc::UFunction> function = std::make_unique<vc::UFunction>();
    std::vector<std::unique_ptr<vc::UProperty>> properties;
    std::unique_ptr<vc::UFunction> adder;
    std::vector<vc::UObject*> objects{nullptr};
    uint8_t* locals = nullptr;
    std::vector<uint8_t> code;

    Program() {
        vc::vm::registerScalarNatives();
        cls->name = vc::Name("Bench");
        cls->link();
        self->name = vc::Name("Bench0");
        self->objectClass = cls.get();
        self->values = vc::allocateValueBlock(cls->size);
        function->name = vc::Name("Loop");
        function->outer = cls.get();
        vc::objectServices().objectAtIndex = [this](int32_t index) -> vc::UObject* {
            return index > 0 && size_t(index) < objects.size() ? objects[size_t(index)] : nullptr;
        };
    }
    ~Program() {
        vc::freeValueBlock(locals);
        self.reset();
    }

    int32_t remember(vc::UObject* object) {
        objects.push_back(object);
        return int32_t(objects.size() - 1);
    }
    vc::UProperty* property(vc::PropertyType type, const char* name, vc::UStruct* owner, uint32_t flags) {
        properties.push_back(std::make_unique<vc::UProperty>(type));
        vc::UProperty* p = properties.back().get();
        p->name = vc::Name(name);
        p->outer = owner;
        p->propertyFlags = flags;
        vc::UField** last = &owner->children;
        while (*last)
            last = &(*last)->next;
        *last = p;
        return p;
    }
    int32_t local(vc::PropertyType type, const char* name) {
        return remember(property(type, name, function.get(), 0));
    }
    // function int Add(int A, int B) { return A + B; }
    int32_t addFunction() {
        adder = std::make_unique<vc::UFunction>();
        adder->name = vc::Name("Add");
        adder->outer = cls.get();
        const int32_t a =
            remember(property(vc::PropertyType::IntProperty, "A", adder.get(), vc::PropertyFlags::Parm));
        const int32_t b =
            remember(property(vc::PropertyType::IntProperty, "B", adder.get(), vc::PropertyFlags::Parm));
        property(vc::PropertyType::IntProperty, "ReturnValue", adder.get(),
                 vc::PropertyFlags::Parm | vc::PropertyFlags::ReturnParm);
        std::swap(code, adder->script);
        op(Op::Return).native(146).var(a).var(b).op(Op::EndParms);
        std::swap(code, adder->script);
        adder->link();
        return remember(adder.get());
    }

    Program& op(Op o) {
        code.push_back(uint8_t(o));
        return *this;
    }
    Program& native(uint8_t number) {
        code.push_back(number);
        return *this;
    }
    Program& index(int32_t v) {
        appendI32(code, v);
        return *this;
    }
    Program& var(int32_t property) { return op(Op::LocalVar).index(property); }
    Program& floatConst(float v) {
        int32_t bits;
        std::memcpy(&bits, &v, 4);
        return op(Op::FloatConst).index(bits);
    }
    // i = i + 1 (the int operator 146)
    void increment(int32_t i) { op(Op::Assign).var(i).native(146).var(i).op(Op::IntOne).op(Op::EndParms); }
    // while (i < kIterations) body (the int operator 150)
    template <typename Body> void whileLess(int32_t i, Body body) {
        const uint16_t top = uint16_t(code.size());
        op(Op::JumpIfFalse);
        const size_t end = code.size();
        appendWord(code, 0);
        native(150).var(i).op(Op::IntConst).index(kIterations).op(Op::EndParms);
        body();
        op(Op::Jump);
        appendWord(code, top);
        const uint16_t exit = uint16_t(code.size());
        code[end] = uint8_t(exit);
        code[end + 1] = uint8_t(exit >> 8);
        op(Op::Return).op(Op::Nothing);
        function->script = code;
        function->link();
        locals = vc::allocateValueBlock(function->size);
    }

    // Runs the function once from zeroed locals; gives local `i`.
    int32_t run(int32_t i) {
        std::memset(locals, 0, size_t(function->size));
        vc::vm::resetTickCounters();
        vc::Frame frame{self.get(), function.get(), function->script.data(), locals};
        frame.run();
        return *reinterpret_cast<int32_t*>(locals + static_cast<vc::UProperty*>(objects[size_t(i)])->offset);
    }
};

const char* const kLuaIntLoop = "local i = 0; while i < N do i = i + 1 end";
const char* const kLuaFloatLoop = "local i, f = 0, 0.0; while i < N do f = f * 1.0001 + 0.5; i = i + 1 end";
const char* const kLuaNativeStatementLoop =
    "local function nothing() end; local i = 0; while i < N do i = i + 1; nothing() end";
const char* const kLuaCallLoop =
    "local function add(a, b) return a + b end; local i = 0; while i < N do i = add(i, 1) end";

// Runs `run` (one frame of kIterations loops) per benchmark iteration and
// reports loops/s, allocations per loop and the time per loop against the same
// loop in Lua measured in this run.
template <typename Run> void measureLoop(benchmark::State& state, Run run, const char* luaLoop) {
    // One run first: tables built on the first call are not the loop's.
    if (run() != kIterations) state.SkipWithError("loop ended early");
    uint64_t allocated = 0;
    double seconds = 0;
    for (auto _ : state) {
        const uint64_t before = bench::allocations();
        const double start = bench::processSeconds();
        const int32_t i = run();
        seconds += bench::processSeconds() - start;
        allocated += bench::allocations() - before;
        if (i != kIterations) state.SkipWithError("loop ended early");
        benchmark::DoNotOptimize(i);
    }
    const double iterations = double(state.iterations()) * kIterations;
    state.counters["loops/s"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
    state.counters["ns/loop"] = seconds / iterations * 1e9;
    state.counters["allocs/loop"] = double(allocated) / iterations;
    const double lua = bench::luaSecondsPerIteration(luaLoop);
    if (lua > 0) {
        state.counters["lua_ns/loop"] = lua * 1e9;
        state.counters["x_lua"] = seconds / iterations / lua;
    } else {
        state.SetLabel("ratio to Lua skipped: lua5.4 not available");
    }
    if (allocated != 0) state.SkipWithError("stepping scalar code allocated memory");
}

void BM_InterpreterLoop(benchmark::State& state) {
    Loop loop;
    measureLoop(
        state, [&] { return loop.run(); }, kLuaIntLoop);
    state.counters["tokens/s"] = benchmark::Counter(
        double(state.iterations()) * kIterations * kTokensPerIteration, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpreterLoop)->Unit(benchmark::kMillisecond);

// The same loop as BM_InterpreterLoop with the VM's own int operators 146 and
// 150, as compiled scripts call them, instead of the benchmark's.
void BM_InterpreterIntLoop(benchmark::State& state) {
    Program p;
    const int32_t i = p.local(vc::PropertyType::IntProperty, "i");
    p.whileLess(i, [&] { p.increment(i); });
    measureLoop(
        state, [&] { return p.run(i); }, kLuaIntLoop);
}
BENCHMARK(BM_InterpreterIntLoop)->Unit(benchmark::kMillisecond);

// while (i < N) { f = f * 1.0001 + 0.5; i = i + 1; } with the VM's own operators.
void BM_InterpreterFloatLoop(benchmark::State& state) {
    Program p;
    const int32_t i = p.local(vc::PropertyType::IntProperty, "i");
    const int32_t f = p.local(vc::PropertyType::FloatProperty, "f");
    p.whileLess(i, [&] {
        p.op(Op::Assign).var(f).native(174).native(171).var(f).floatConst(1.0001f).op(Op::EndParms);
        p.floatConst(0.5f).op(Op::EndParms);
        p.increment(i);
    });
    measureLoop(
        state, [&] { return p.run(i); }, kLuaFloatLoop);
}
BENCHMARK(BM_InterpreterFloatLoop)->Unit(benchmark::kMillisecond);

// while (i < N) { i = i + 1; nothing(); } with the VM's own int operators and
// a native statement, which the decoded statements hand to the bytecode way
// and take back from it each loop.
void BM_InterpreterNativeStatementLoop(benchmark::State& state) {
    Program p;
    vc::vm::registerNative(kNothingNative, doNothing);
    const int32_t i = p.local(vc::PropertyType::IntProperty, "i");
    p.whileLess(i, [&] {
        p.increment(i);
        p.native(kNothingNative).op(Op::EndParms);
    });
    measureLoop(
        state, [&] { return p.run(i); }, kLuaNativeStatementLoop);
}
BENCHMARK(BM_InterpreterNativeStatementLoop)->Unit(benchmark::kMillisecond);

// while (i < N) i = Add(i, 1); with function int Add(int A, int B) { return A + B; }
void BM_InterpreterCallLoop(benchmark::State& state) {
    Program p;
    const int32_t i = p.local(vc::PropertyType::IntProperty, "i");
    const int32_t add = p.addFunction();
    p.whileLess(i, [&] {
        p.op(Op::Assign).var(i).op(Op::FinalCall).index(add).var(i).op(Op::IntOne).op(Op::EndParms);
    });
    measureLoop(
        state, [&] { return p.run(i); }, kLuaCallLoop);
}
BENCHMARK(BM_InterpreterCallLoop)->Unit(benchmark::kMillisecond);

} // namespace
