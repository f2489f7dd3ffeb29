/*
 * Measures what a single native call costs in the script interpreter, from decoding its bytecode
 * to storing its result. Each benchmark chains Expression's builder calls into a small script, and
 * measure() then runs that script once per iteration and counts heap allocations. Bytes are
 * appended in the order of the calls, so a chain has to give the native's number first, then its
 * arguments in order, then EndParms. The script's local variables live in the Expression and keep
 * their values from one run to the next.
 */
#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/math_types.h"
#include "engine/core/object_services.h"
#include "engine/core/opcodes.h"
#include "engine/core/property.h"
#include "engine/vm/natives_registration.h"
#include "engine/vm/registry.h"

#include "bench/allocation_counter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace {

using Op = vc::vm::Opcode;

// A function whose locals are three vectors, a rotator and an int, and whose
// script is one native call expression built by the benchmark.
class Expression {
public:
    // The index lookup installed here captures this object, so the Expression must stay in place
    // while its script runs, and constructing another one redirects the lookup to that one's
    // properties.
    Expression() {
        vc::registerObjectNatives();
        vectorStruct_.name = vc::Name("Vector");
        vectorStruct_.size = 12;
        rotatorStruct_.name = vc::Name("Rotator");
        rotatorStruct_.size = 12;
        for (int i = 0; i < 3; ++i)
            addLocal(vc::PropertyType::StructProperty, &vectorStruct_);
        addLocal(vc::PropertyType::StructProperty, &rotatorStruct_);
        addLocal(vc::PropertyType::IntProperty, nullptr);
        // Computed after the locals are added: five slots of 16 bytes make 80, and each slot has
        // room for a 12-byte struct.
        function_.size = int64_t(properties_.size()) * 16;
        locals_.assign(size_t(function_.size), 0);
        vc::objectServices().objectAtIndex = [this](int32_t index) -> vc::UObject* {
            auto it = byIndex_.find(index);
            return it == byIndex_.end() ? nullptr : it->second;
        };
    }

    // Numbers below 256 are their own one-byte token. Larger ones take two bytes: 276 becomes
    // NativeCallExtended + 1 followed by 20, since 276 = 1 x 256 + 20.
    Expression& native(int number) {
        if (number < 256) return byte(uint8_t(number));
        byte(uint8_t(uint8_t(Op::NativeCallExtended) + number / 256));
        return byte(uint8_t(number % 256));
    }
    Expression& op(Op token) { return byte(uint8_t(token)); }
    // Constants are copied as they lie in memory, in the host's byte order, straight after their
    // token.
    Expression& intConst(int32_t v) { return op(Op::IntConst).bytes(&v, 4); }
    Expression& floatConst(float v) { return op(Op::FloatConst).bytes(&v, 4); }
    Expression& vectorConst(vc::Vector v) { return op(Op::VectorConst).bytes(&v, 12); }
    Expression& rotatorConst(vc::Rotator r) { return op(Op::RotatorConst).bytes(&r, 12); }
    // Local variable number `i`: 0-2 vectors, 3 the rotator, 4 the int.
    Expression& local(int i) {
        // The script names a variable by its property's object index, which is i + 1, and the
        // lookup set in the constructor turns that back into the property.
        const int32_t index = int32_t(properties_[size_t(i)]->index);
        return op(Op::LocalVar).bytes(&index, 4);
    }

    // Evaluates the expression once.
    void run(void* result) {
        // A new frame starts at the first script byte each time, which lets the same script run
        // again. The data pointers are taken here, after the builder has finished growing the
        // script.
        vc::Frame frame{nullptr, &function_, function_.script.data(), locals_.data()};
        frame.step(nullptr, result);
    }

private:
    Expression& byte(uint8_t b) {
        function_.script.push_back(b);
        return *this;
    }
    Expression& bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        function_.script.insert(function_.script.end(), b, b + n);
        return *this;
    }
    void addLocal(vc::PropertyType type, vc::UStruct* structType) {
        auto p = std::make_unique<vc::UProperty>(type);
        p->structType = structType;
        p->outer = &function_;
        // Offset and index both come from the count before this property is added: the first gets
        // offset 0 and index 1, the fifth offset 64 and index 5.
        p->offset = int64_t(properties_.size()) * 16;
        p->index = uint32_t(properties_.size() + 1);
        p->name = vc::Name(structType ? "StructLocal" : "IntLocal");
        // Must come before the move below, which empties p. The pointer stays valid when the
        // vector grows, because only the unique_ptr moves.
        byIndex_[int32_t(p->index)] = p.get();
        properties_.push_back(std::move(p));
    }

    vc::UStruct vectorStruct_, rotatorStruct_;
    vc::UFunction function_;
    std::vector<std::unique_ptr<vc::UProperty>> properties_;
    std::map<int32_t, vc::UObject*> byIndex_;
    std::vector<uint8_t> locals_;
};

// The result must point to storage large enough for the native's return value. Building the
// expression happens before the first count, so the allocations per call are those of the runs
// alone, averaged over all iterations.
void measure(benchmark::State& state, Expression& e, void* result) {
    const uint64_t before = bench::allocations();
    for (auto _ : state) {
        e.run(result);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    const uint64_t made = bench::allocations() - before;
    state.counters["allocs/call"] = double(made) / double(state.iterations());
}

// 7 + 35
void BM_IntAdd(benchmark::State& state) {
    Expression e;
    // The script is 12 bytes: one for the native, five for each constant and one for EndParms.
    e.native(146).intConst(7).intConst(35).op(Op::EndParms);
    int32_t result = 0;
    measure(state, e, &result);
}
BENCHMARK(BM_IntAdd);

// i += 3, through the out-parameter ring.
void BM_IntAddAssign(benchmark::State& state) {
    Expression e;
    // The target has to be a local, since a constant has no variable to assign to. It starts at
    // zero and carries over, so it holds 3, 6, 9 after successive runs.
    e.native(161).local(4).intConst(3).op(Op::EndParms);
    int32_t result = 0;
    measure(state, e, &result);
}
BENCHMARK(BM_IntAddAssign);

// 7 / 0 is the one int operator that may warn; this is the ordinary path.
void BM_IntDivide(benchmark::State& state) {
    Expression e;
    e.native(145).intConst(-7).intConst(2).op(Op::EndParms);
    int32_t result = 0;
    measure(state, e, &result);
}
BENCHMARK(BM_IntDivide);

void BM_FloatMultiply(benchmark::State& state) {
    Expression e;
    e.native(171).floatConst(1.5f).floatConst(2.25f).op(Op::EndParms);
    float result = 0;
    measure(state, e, &result);
}
BENCHMARK(BM_FloatMultiply);

void BM_VectorAdd(benchmark::State& state) {
    Expression e;
    e.native(215).vectorConst({1, 2, 3}).vectorConst({4, 5, 6}).op(Op::EndParms);
    vc::Vector result;
    measure(state, e, &result);
}
BENCHMARK(BM_VectorAdd);

void BM_VectorNormal(benchmark::State& state) {
    Expression e;
    // The vector has length 13, as 9 + 16 + 144 = 169, so there is a real length to divide by and
    // not the zero-vector case.
    e.native(226).vectorConst({3, 4, 12}).op(Op::EndParms);
    vc::Vector result;
    measure(state, e, &result);
}
BENCHMARK(BM_VectorNormal);

// v += (1, 1, 1) on a local vector.
void BM_VectorAddAssign(benchmark::State& state) {
    Expression e;
    e.native(223).local(0).vectorConst({1, 1, 1}).op(Op::EndParms);
    vc::Vector result;
    measure(state, e, &result);
}
BENCHMARK(BM_VectorAddAssign);

// The three axes of a rotator into three local vectors.
void BM_RotatorAxes(benchmark::State& state) {
    Expression e;
    // The axes go to locals 0 to 2, the vector slots, so no result storage is passed.
    e.native(229).rotatorConst({1000, 16384, 2000}).local(0).local(1).local(2).op(Op::EndParms);
    measure(state, e, nullptr);
}
BENCHMARK(BM_RotatorAxes);

void BM_VectorRotate(benchmark::State& state) {
    Expression e;
    // The only native here numbered above 255, so this case also covers decoding the two-byte call
    // form.
    e.native(276).vectorConst({1, 2, 3}).rotatorConst({1000, 16384, 2000}).op(Op::EndParms);
    vc::Vector result;
    measure(state, e, &result);
}
BENCHMARK(BM_VectorRotate);

} // namespace
