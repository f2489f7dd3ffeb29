#include "engine/core/bytecode.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

// Package and memory references are the same numbers, so every reference
// converts and the round trip below is exact.
struct IdentityRefs : vc::BytecodeResolver, vc::BytecodeEncoder {
    int32_t objectIndex(int32_t packageIndex) override { return packageIndex; }
    uint32_t nameIndex(int32_t nameTableIndex) override { return uint32_t(nameTableIndex); }
    int32_t packageIndex(int32_t registryIndex) override { return registryIndex; }
    int32_t nameTableIndex(uint32_t nameIndex) override { return int32_t(nameIndex); }
};

} // namespace

// Any bytes either load or fail with a runtime_error; code that loads and that
// the writer takes must come back unchanged through the package form.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IdentityRefs refs;
    vc::BytecodeInput input{data, size, 0};
    std::vector<uint8_t> memory;
    try {
        vc::Bytecode::readScript(input, refs, "Fuzz.Code", memory);
    } catch (const std::runtime_error&) {
        return 0;
    }
    std::vector<uint8_t> package;
    try {
        vc::Bytecode::writeScript(memory, refs, "Fuzz.Code", package);
    } catch (const std::runtime_error&) {
        return 0; // tokens the loader takes but the writer does not
    }
    vc::BytecodeInput again{package.data(), package.size(), 0};
    std::vector<uint8_t> reloaded;
    vc::Bytecode::readScript(again, refs, "Fuzz.Code", reloaded);
    if (reloaded != memory || again.position != package.size()) __builtin_trap();
    return 0;
}
