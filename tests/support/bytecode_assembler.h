#pragma once

#include "engine/core/bytecode.h"
#include "engine/core/opcodes.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string_view>
#include <vector>

namespace vc::test {

// Package and memory forms of the references an assembler has emitted, as a
// resolver for loading and an encoder for saving. An unknown index throws.
class BytecodeRefTable : public BytecodeResolver, public BytecodeEncoder {
public:
    void addObject(int32_t packageIndex, int32_t registryIndex);
    void addName(int32_t nameTableIndex, uint32_t nameIndex);

    int32_t objectIndex(int32_t packageIndex) override;
    uint32_t nameIndex(int32_t nameTableIndex) override;
    int32_t packageIndex(int32_t registryIndex) override;
    int32_t nameTableIndex(uint32_t nameIndex) override;

private:
    std::map<int32_t, int32_t> objects_, packageObjects_;
    std::map<int32_t, uint32_t> names_;
    std::map<uint32_t, int32_t> packageNames_;
};

// Emits script code in both forms at once: memory() is what the loader must
// produce, package() what the package holds (references as compact indices).
// Offsets given to jumps and lengths count memory-form bytes, as offset() does.
class BytecodeAssembler {
public:
    using Opcode = vm::Opcode;

    BytecodeAssembler& op(Opcode opcode) { return token(uint8_t(opcode)); }
    BytecodeAssembler& token(uint8_t value) { return byte(value); }
    BytecodeAssembler& byte(uint8_t value);
    BytecodeAssembler& word(uint16_t value);
    BytecodeAssembler& i32(int32_t value);
    BytecodeAssembler& u32(uint32_t value);
    BytecodeAssembler& f32(float value);
    // A reference: packageIndex in the package form, registryIndex in memory.
    BytecodeAssembler& ref(int32_t packageIndex, int32_t registryIndex);
    // A name: nameTableIndex in the package form, nameIndex in memory.
    BytecodeAssembler& name(int32_t nameTableIndex, uint32_t nameIndex);
    // Text plus its zero byte; wide text plus its zero unit.
    BytecodeAssembler& text(std::string_view value);
    BytecodeAssembler& wideText(std::u16string_view value);
    // The call token of a native number: one byte from 112 to 255, else 0x60 + high, low.
    BytecodeAssembler& native(int number);
    // Raw bytes appended to the package form only (for malformed input).
    BytecodeAssembler& packageOnly(std::initializer_list<uint8_t> bytes);

    // A word to be filled in later (forward jumps, skip and member lengths).
    size_t wordSlot();
    void patchWord(size_t slot, uint16_t value);

    // Current memory-form offset.
    size_t offset() const { return memory_.size(); }
    const std::vector<uint8_t>& memory() const { return memory_; }
    const std::vector<uint8_t>& package() const { return package_; }
    // The package form preceded by a u32 size, as a struct record stores it;
    // by default the memory-form length.
    std::vector<uint8_t> packageScript() const { return packageScript(uint32_t(memory_.size())); }
    std::vector<uint8_t> packageScript(uint32_t recordedSize) const;
    BytecodeRefTable& refs() { return refs_; }

private:
    void both(const void* bytes, size_t count);

    std::vector<uint8_t> memory_, package_;
    // Memory-form offset -> package-form offset of each word slot.
    std::map<size_t, size_t> slots_;
    BytecodeRefTable refs_;
};

// The package form of a compact index.
std::vector<uint8_t> compactIndexBytes(int32_t value);

} // namespace vc::test
