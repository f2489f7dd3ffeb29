/*
 * Appends bytecode to the script of the current code target and alters what is already there.
 * Multi-byte values go out low byte first. Offsets not yet known are written as zero words whose
 * positions are kept for later patching. Marks join a source position to a code length, so that
 * either can be rewound or a stretch of code moved.
 */
#include "compiler/script_compiler.h"

#include "engine/core/function.h"
#include "engine/core/registry.h"

#include <algorithm>
#include <cstring>

namespace vc::compiler {

namespace {

constexpr uint32_t kFinalFunction = 0x1;
constexpr int32_t kMaxNativeNumber = 4095;

// Writers get the buffer through here, so they fail with a compile error when there is no target,
// whereas codeSize simply reports 0.
std::vector<uint8_t>& codeOf(UStruct* target) {
    if (!target) detail::throwCompileError("Internal error: no code is being compiled here");
    return target->script;
}

} // namespace

void checkNativeNumber(int32_t number) {
    // The call token holds the number in 12 bits; anything else would be
    // written as a different token.
    if (number < 1 || number > kMaxNativeNumber)
        detail::throwCompileError("Native number " + std::to_string(number) + " is out of range (1 to 4095)");
}

int32_t ScriptCompiler::codeSize() const {
    return codeTarget ? int32_t(codeTarget->script.size()) : 0;
}

void ScriptCompiler::emitByte(uint8_t value) {
    codeOf(codeTarget).push_back(value);
}

// Only the low 16 bits are kept: 0x1234 is written as 34 12.
void ScriptCompiler::emitWord(uint32_t value) {
    std::vector<uint8_t>& code = codeOf(codeTarget);
    code.push_back(uint8_t(value));
    code.push_back(uint8_t(value >> 8));
}

void ScriptCompiler::emitInt(int32_t value) {
    std::vector<uint8_t>& code = codeOf(codeTarget);
    const uint32_t bits = uint32_t(value);
    for (int shift = 0; shift < 32; shift += 8)
        code.push_back(uint8_t(bits >> shift));
}

void ScriptCompiler::emitFloat(float value) {
    int32_t bits = 0;
    // Copies the bit pattern without converting the value: 1.0 is 0x3F800000 and goes out as 00 00
    // 80 3F.
    std::memcpy(&bits, &value, sizeof bits);
    emitInt(bits);
}

void ScriptCompiler::emitObjectRef(const UObject* object) {
    emitInt(objects::indexForCode(object));
}

void ScriptCompiler::emitNameRef(Name name) {
    emitInt(int32_t(name.index()));
}

void ScriptCompiler::patchWord(int32_t position, uint16_t value) {
    std::vector<uint8_t>& code = codeOf(codeTarget);
    // The negative test must come first: cast to size_t, -1 plus 2 wraps round to 1 and would pass
    // the size test.
    if (position < 0 || size_t(position) + 2 > code.size())
        detail::throwCompileError("Internal error: code patch outside the code");
    code[size_t(position)] = uint8_t(value);
    code[size_t(position) + 1] = uint8_t(value >> 8);
}

void ScriptCompiler::emitFunctionCall(UFunction* function, bool finalCall, bool globalCall) {
    // Final calls are bound to this very function, by native number or object reference; the
    // others carry only its name.
    if ((function->functionFlags & kFinalFunction) || finalCall) {
        const int32_t number = function->nativeIndex;
        if (number == 0) {
            emitByte(0x1C);
            emitObjectRef(function);
            return;
        }
        checkNativeNumber(number);
        // Single bytes below 0x70 are other tokens, so small numbers take the
        // two-byte form too.
        if (number >= 0x70 && number <= 0xFF) {
            emitByte(uint8_t(number));
        } else {
            // The high bits go into the first byte: 300 becomes 61 2C, and the largest number,
            // 4095, becomes 6F FF, still below 0x70.
            emitByte(uint8_t(0x60 + number / 256));
            emitByte(uint8_t(number % 256));
        }
        return;
    }
    emitByte(globalCall ? 0x38 : 0x1B);
    emitNameRef(function->name);
}

void ScriptCompiler::emitFixup(Nest& nest, int32_t type, Name label) {
    // The position is taken before the placeholder is written, so it points at the word to patch.
    // New records go to the front, which leaves the latest first.
    nest.fixups.insert(nest.fixups.begin(), FixupRecord{type, codeSize(), label});
    emitWord(0);
}

void ScriptCompiler::emitSkipOffset(Nest& nest) {
    nest.skipOffsetPos = codeSize();
    emitWord(0);
}

void ScriptCompiler::patchSkipOffset(Nest& nest) {
    // -1 means no offset is pending; resetting it below keeps a second call from patching the same
    // word again.
    if (nest.skipOffsetPos == -1) return;
    patchWord(nest.skipOffsetPos, uint16_t(codeSize()));
    nest.skipOffsetPos = -1;
}

CodeMark ScriptCompiler::mark() const {
    return CodeMark{text, textLength, inputPos, inputLine, codeSize()};
}

void ScriptCompiler::restoreMark(const CodeMark& saved, bool restoreCode, bool restoreInput) {
    if (restoreInput) {
        text = saved.text;
        textLength = saved.length;
        inputPos = prevPos = saved.inputPos;
        inputLine = prevLine = saved.inputLine;
    }
    if (restoreCode) codeOf(codeTarget).resize(size_t(saved.codeSize));
}

void ScriptCompiler::moveCode(const CodeMark& first, const CodeMark& second) {
    std::vector<uint8_t>& code = codeOf(codeTarget);
    if (first.codeSize < 0 || first.codeSize > second.codeSize || size_t(second.codeSize) > code.size())
        detail::throwCompileError("Internal error: code marks out of order");
    // Swaps the code between the marks with all that follows it. With marks at 10 and 30 in 50
    // bytes, bytes 30 to 49 move to 10 and the former 10 to 29 end up last.
    std::rotate(code.begin() + first.codeSize, code.begin() + second.codeSize, code.end());
}

} // namespace vc::compiler
