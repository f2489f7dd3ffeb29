/*
 * Times the conversion of script bytecode between its package form and its memory form, in both
 * directions. A generated function body in memory form feeds both benchmarks: loading first writes
 * it to package form outside the timed loop and then reads it back repeatedly, while saving times
 * the writing itself. References map to themselves, so the cost of real table lookups stays out of
 * the figures. Both rates count the bytes of the memory form, which makes them comparable.
 */
#include "engine/core/bytecode.h"
#include "engine/core/opcodes.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using Op = vc::vm::Opcode;

// Serves both directions. Each pair of methods is its own inverse, so a reference comes back
// unchanged after writing and reading.
struct IdentityRefs : vc::BytecodeResolver, vc::BytecodeEncoder {
    int32_t objectIndex(int32_t packageIndex) override { return packageIndex; }
    uint32_t nameIndex(int32_t nameTableIndex) override { return uint32_t(nameTableIndex); }
    int32_t packageIndex(int32_t registryIndex) override { return registryIndex; }
    int32_t nameTableIndex(uint32_t nameIndex) override { return int32_t(nameIndex); }
};

// Lowest byte first: 300 becomes 2C 01 00 00. The cast to unsigned comes before the shift, so -1
// gives four FF bytes.
void appendI32(std::vector<uint8_t>& out, int32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}

// Memory form of a function body of typical statements: assignments, calls
// with arguments, a member access and a string constant, ending in Return.
std::vector<uint8_t> typicalCode(int statements) {
    // A statement takes 38 bytes and the ending 2, so 16 statements make 610 bytes and 512 make
    // 19,458.
    std::vector<uint8_t> code;
    for (int i = 0; i < statements; ++i) {
        code.push_back(uint8_t(Op::Assign));
        code.push_back(uint8_t(Op::LocalVar));
        // Runs from -1 down to -40 and then starts again, so negative references are covered too.
        appendI32(code, -(i % 40) - 1);
        code.push_back(uint8_t(Op::FinalCall));
        appendI32(code, 100 + i % 300);
        code.push_back(uint8_t(Op::MemberVar));
        appendI32(code, 7);
        code.push_back(uint8_t(Op::IntConst));
        appendI32(code, i);
        code.push_back(uint8_t(Op::EndParms));
        code.push_back(uint8_t(Op::VirtualCall));
        appendI32(code, 50 + i % 20);
        code.push_back(uint8_t(Op::StringConst));
        for (char c : {'h', 'e', 'l', 'l', 'o', '\0'})
            code.push_back(uint8_t(c));
        code.push_back(0xC8); // native 200
        code.push_back(uint8_t(Op::IntOne));
        // The first EndParms closes the native call, the second the virtual call around it.
        // Dropping one would unbalance the nesting.
        code.push_back(uint8_t(Op::EndParms));
        code.push_back(uint8_t(Op::EndParms));
    }
    code.push_back(uint8_t(Op::Return));
    code.push_back(uint8_t(Op::Nothing));
    return code;
}

} // namespace

// Loading: package form to memory form, the per-function cost of class loads.
static void BM_LoadBytecode(benchmark::State& state) {
    IdentityRefs refs;
    const std::vector<uint8_t> memory = typicalCode(int(state.range(0)));
    std::vector<uint8_t> package;
    vc::Bytecode::writeScript(memory, refs, "Bench.Code", package);
    for (auto _ : state) {
        // Made anew for each pass, so that reading starts at the beginning of the package bytes.
        vc::BytecodeInput input{package.data(), package.size(), 0};
        std::vector<uint8_t> script;
        vc::Bytecode::readScript(input, refs, "Bench.Code", script);
        benchmark::DoNotOptimize(script.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(memory.size()));
}
BENCHMARK(BM_LoadBytecode)->Arg(16)->Arg(512);

// Saving: memory form to package form, as the package writer does.
static void BM_SaveBytecode(benchmark::State& state) {
    IdentityRefs refs;
    const std::vector<uint8_t> memory = typicalCode(int(state.range(0)));
    for (auto _ : state) {
        // Starts empty in each pass, so the growth of the output is part of the measured time.
        std::vector<uint8_t> package;
        vc::Bytecode::writeScript(memory, refs, "Bench.Code", package);
        benchmark::DoNotOptimize(package.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(memory.size()));
}
BENCHMARK(BM_SaveBytecode)->Arg(16)->Arg(512);
