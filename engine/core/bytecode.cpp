/*
 * Converts script code between its package and memory forms with one recursive walk,
 * convertExpression, driven by the opcode table. Load and Save supply the reads, writes and
 * reference conversions, while the walk holds the checks they share. Code offsets count bytes of
 * the memory form, so Load measures its position by what it has appended and Save by what it has
 * consumed. readScript and writeScript repeat the walk per statement, and startsStatement runs
 * Save into a scratch buffer to find boundaries. Output is appended along the way, so a throw
 * leaves a partial result behind.
 */
#include "engine/core/bytecode.h"

#include "engine/core/opcodes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace vc {
namespace {

using vm::OperandKind;

// A Case with this offset is the default label: it ends the chain and has no value expression
// after it.
constexpr uint16_t kDefaultCase = 0xFFFF;

[[noreturn]] void throwReadPastEnd() {
    throw std::runtime_error("read past end of package data");
}

std::string malformed(std::string_view path, size_t at, const std::string& what) {
    return "malformed bytecode at offset " + std::to_string(at) + ": " + what + " in " + std::string(path);
}

std::string outside(const char* what, size_t value, size_t codeLength) {
    return std::string(what) + " " + std::to_string(value) + " outside " + std::to_string(codeLength) +
           " bytes of code";
}

const uint8_t* take(BytecodeInput& in, size_t count) {
    // Testing the position first keeps the subtraction from wrapping, and comparing the rest with
    // count avoids a sum that could overflow.
    if (in.position > in.size || in.size - in.position < count) throwReadPastEnd();
    const uint8_t* p = in.data + in.position;
    in.position += count;
    return p;
}

// The package format's compact index; each byte is checked before it is read.
int32_t readCompactIndex(BytecodeInput& in) {
    // The first byte holds the sign in 0x80, a continuation flag in 0x40 and six bits of
    // magnitude; later bytes hold seven bits each, lowest first. For example, 0x64 0x01 is 36 + 1
    // * 64 = 100, and 0x81 is -1.
    const uint8_t first = *take(in, 1);
    uint32_t magnitude = first & 0x3F;
    if (first & 0x40) {
        int shift = 6;
        for (int i = 1; i <= 4; ++i) {
            const uint8_t b = *take(in, 1);
            if (i == 4) {
                // Bits 0 to 26 are filled by now, so the fifth byte starts at bit 27. It is the
                // last whatever its top bit says, and bits shifted past 32 are dropped.
                magnitude += uint32_t(b) << 27;
                break;
            }
            magnitude |= uint32_t(b & 0x7F) << shift;
            shift += 7;
            if (!(b & 0x80)) break;
        }
    }
    return (first & 0x80) ? int32_t(0u - magnitude) : int32_t(magnitude);
}

void appendCompactIndex(std::vector<uint8_t>& out, int32_t value) {
    // Negated as unsigned, because the lowest int32_t has no positive counterpart. The magnitude
    // then takes at most five bytes: 6 bits, three times 7, and the last 5.
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    uint8_t first = uint8_t((value < 0 ? 0x80 : 0) | (magnitude & 0x3F));
    magnitude >>= 6;
    if (magnitude) first |= 0x40;
    out.push_back(first);
    while (magnitude) {
        uint8_t b = magnitude & 0x7F;
        magnitude >>= 7;
        if (magnitude) b |= 0x80;
        out.push_back(b);
    }
}

void append(std::vector<uint8_t>& out, const uint8_t* bytes, size_t count) {
    out.insert(out.end(), bytes, bytes + count);
}

template <typename T> void appendValue(std::vector<uint8_t>& out, T value) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    append(out, bytes, sizeof(T));
}

template <typename T> T load(const uint8_t* bytes) {
    T value;
    // Operands lie at any byte offset, so memcpy is used instead of a cast that would need
    // alignment.
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// Where a zero unit of `unit` bytes ends, or 0 when the span has none.
size_t terminatedLength(const uint8_t* p, size_t available, size_t unit) {
    // The length includes the terminator, so an empty text gives 1 and 0 is free to mean that none
    // was found.
    if (unit == 1) {
        const void* zero = std::memchr(p, 0, available);
        return zero ? size_t(static_cast<const uint8_t*>(zero) - p) + 1 : 0;
    }
    // Steps by whole units, so two zero bytes from neighbouring units do not end the text: 01 00,
    // 00 01, 00 00 gives 6, not 3.
    for (size_t i = 0; i + 2 <= available; i += 2)
        if (p[i] == 0 && p[i + 1] == 0) return i + 2;
    return 0;
}

// Walks one expression through the operand table. The direction supplies the
// primitive operand conversions and the memory-form position; every offset
// and length is checked here, once, for both directions.
template <class Dir> uint8_t convertExpression(Dir& d, int depth) {
    if (depth > Bytecode::kMaxDepth) d.fail("bytecode nesting too deep");
    // Taken before the token is read, so errors name the start of the expression and a Case is
    // compared with its own offset.
    const size_t at = d.memoryPosition();
    const uint8_t token = d.token();
    const vm::OpcodeInfo& info = vm::opcodeInfo(token);
    // A token may be known to the table and still have no place in this direction; kUser selects
    // the bit to test.
    if (!(info.users & Dir::kUser)) d.fail("unknown bytecode token " + std::to_string(token));

    const size_t length = d.codeLength();
    // Carries the offset from the CaseNext operand to the CaseValue operand of the same token, so
    // the table must list them in that order.
    uint16_t caseNext = 0;
    for (int i = 0; i < info.operandCount; ++i) {
        switch (info.operands[i]) {
        case OperandKind::Ref:
            d.ref();
            break;
        case OperandKind::Name:
            d.name();
            break;
        case OperandKind::Byte:
            d.copy(1);
            break;
        case OperandKind::Word:
            d.copy(2);
            break;
        case OperandKind::Int:
        case OperandKind::Float:
            d.copy(4);
            break;
        case OperandKind::Text:
            d.terminated(1);
            break;
        case OperandKind::WideText:
            d.terminated(2);
            break;
        case OperandKind::Expr:
            convertExpression(d, depth + 1);
            break;
        case OperandKind::Args:
            // EndParms is converted like any other token before its return value ends the loop, so
            // it is present in the output too.
            while (convertExpression(d, depth + 1) != uint8_t(vm::Opcode::EndParms)) {
            }
            break;
        case OperandKind::Labels:
            for (;;) {
                const size_t pair = d.memoryPosition();
                // Name and offset are both converted before the test, so the closing pair keeps
                // its full 8 bytes in the memory form. The test uses the global name index in both
                // directions, not the index in the package's table.
                const uint32_t labelName = d.name();
                const uint32_t offset = d.u32();
                if (labelName == 0) break;
                if (offset >= length)
                    d.fail(malformed(d.path(), pair, outside("label offset", offset, length)));
            }
            break;
        case OperandKind::JumpTarget: {
            // Only the range is checked here; that a target starts a statement is a separate
            // question, which needs a walk over the whole code.
            const uint16_t target = d.word();
            if (target >= length) d.fail(malformed(d.path(), at, outside("jump target", target, length)));
            break;
        }
        case OperandKind::CaseNext:
            caseNext = d.word();
            // The chain must move forward, or a switch could loop on itself.
            if (caseNext != kDefaultCase && caseNext <= at)
                d.fail(malformed(d.path(), at,
                                 "case offset " + std::to_string(caseNext) + " does not move forward"));
            if (caseNext != kDefaultCase && caseNext >= length)
                d.fail(malformed(d.path(), at, outside("case offset", caseNext, length)));
            break;
        case OperandKind::CaseValue:
            if (caseNext != kDefaultCase) convertExpression(d, depth + 1);
            break;
        case OperandKind::SkipLength: {
            const uint16_t skip = d.word();
            // The skip counts from just after its own word and may end exactly at the end of the
            // code, unlike a jump target. In 10 bytes of code with the position at 6, a skip of 4
            // passes and 5 fails.
            if (d.memoryPosition() + skip > length)
                d.fail(malformed(d.path(), at, outside("skip to", d.memoryPosition() + skip, length)));
            break;
        }
        case OperandKind::MemberLength: {
            const uint16_t member = d.word();
            // The member follows the value-size byte.
            const size_t end = d.memoryPosition() + 1 + member;
            if (end > length) d.fail(malformed(d.path(), at, outside("member end", end, length)));
            break;
        }
        case OperandKind::LoopEnd: {
            const uint16_t end = d.word();
            if (end >= length) d.fail(malformed(d.path(), at, outside("loop end", end, length)));
            break;
        }
        }
    }
    return token;
}

// Memory form in, package form out.
class Save {
public:
    static constexpr uint8_t kUser = vm::kPackageWriter;

    Save(std::span<const uint8_t> code, BytecodeEncoder& refs, std::string_view path,
         std::vector<uint8_t>& out)
        : code_(code), refs_(refs), path_(path), out_(out) {}

    bool done() const { return position_ == code_.size(); }
    size_t memoryPosition() const { return position_; }
    size_t codeLength() const { return code_.size(); }
    std::string_view path() const { return path_; }
    // The saver's failures have their own type, so a caller can tell a
    // rewrite that went wrong from other failures of a save.
    [[noreturn]] static void fail(const std::string& text) { throw BytecodeWriteError(text); }

    uint8_t token() { return *copy(1); }
    // The returned pointer leads into the source code, not into out_, so it stays valid when the
    // append makes out_ grow.
    const uint8_t* copy(size_t count) {
        const uint8_t* p = take(count);
        append(out_, p, count);
        return p;
    }
    uint16_t word() { return load<uint16_t>(copy(2)); }
    uint32_t u32() { return load<uint32_t>(copy(4)); }
    void ref() { appendCompactIndex(out_, refs_.packageIndex(load<int32_t>(take(4)))); }
    // Returns the global index it read, not the table index it wrote, so the walk can recognise
    // the name that closes a label table.
    uint32_t name() {
        const uint32_t index = load<uint32_t>(take(4));
        appendCompactIndex(out_, refs_.nameTableIndex(index));
        return index;
    }
    void terminated(size_t unit) {
        const size_t count = terminatedLength(code_.data() + position_, code_.size() - position_, unit);
        if (count == 0) truncated();
        copy(count);
    }

private:
    const uint8_t* take(size_t count) {
        // position_ never passes the size, because this is the check before each advance; the
        // subtraction therefore cannot wrap.
        if (code_.size() - position_ < count) truncated();
        const uint8_t* p = code_.data() + position_;
        position_ += count;
        return p;
    }
    [[noreturn]] static void truncated() { fail("bytecode overrun"); }

    std::span<const uint8_t> code_;
    size_t position_ = 0;
    BytecodeEncoder& refs_;
    std::string_view path_;
    std::vector<uint8_t>& out_;
};

} // namespace

// Package form in, memory form out.
struct Bytecode::Load {
    static constexpr uint8_t kUser = vm::kPackageLoader;
    Bytecode& b;

    // Nothing else may append to the script during a load, or every offset check would be shifted.
    size_t memoryPosition() const { return b.script_.size() - b.base_; }
    // The recorded final length, not the length so far, as forward jumps point to code that is yet
    // to be converted.
    size_t codeLength() const { return b.codeLength_; }
    std::string_view path() const { return b.path_; }
    [[noreturn]] static void fail(const std::string& text) { throw std::runtime_error(text); }

    uint8_t token() { return *copy(1); }
    const uint8_t* copy(size_t count) {
        const uint8_t* p = take(b.input_, count);
        append(b.script_, p, count);
        return p;
    }
    uint16_t word() { return load<uint16_t>(copy(2)); }
    uint32_t u32() { return load<uint32_t>(copy(4)); }
    void ref() { b.appendObject(); }
    uint32_t name() { return b.appendName(); }
    void terminated(size_t unit) {
        BytecodeInput& in = b.input_;
        if (in.position > in.size) throwReadPastEnd();
        const size_t count = terminatedLength(in.data + in.position, in.size - in.position, unit);
        if (count == 0) throwReadPastEnd();
        copy(count);
    }
};

Bytecode::Bytecode(BytecodeInput& input, BytecodeResolver& refs, std::vector<uint8_t>& script,
                   size_t codeLength, std::string_view path)
    : input_(input), refs_(refs), script_(script), base_(script.size()), codeLength_(codeLength),
      path_(path) {}

uint8_t Bytecode::readExpression(int depth) {
    Load load{*this};
    return convertExpression(load, depth);
}

void Bytecode::appendObject() {
    appendValue<int32_t>(script_, refs_.objectIndex(readCompactIndex(input_)));
}

uint32_t Bytecode::appendName() {
    const uint32_t index = refs_.nameIndex(readCompactIndex(input_));
    appendValue<uint32_t>(script_, index);
    return index;
}

void Bytecode::readScript(BytecodeInput& input, BytecodeResolver& refs, std::string_view path,
                          std::vector<uint8_t>& script) {
    // take leaves the position at or before the size, so the subtraction for the remaining bytes
    // cannot wrap.
    const uint32_t size = load<uint32_t>(take(input, 4));
    // A damaged size must not reserve more than the rest of the data can
    // become: a reference or name grows from one byte to at most four.
    const size_t remaining = input.size - input.position;
    // Compared by division, as remaining * 4 could overflow. A recorded size of 4000000000 with
    // 100 bytes left reserves room for only 400 more.
    const size_t reachable = remaining > std::numeric_limits<size_t>::max() / 4
                                 ? std::numeric_limits<size_t>::max()
                                 : remaining * 4;
    script.reserve(script.size() + std::min<size_t>(size, reachable));

    Bytecode code(input, refs, script, size, path);
    // Counts memory-form bytes, since the recorded size says nothing about the package form's
    // length. A size of 0 reads no statement.
    while (script.size() - code.base_ < size)
        code.readExpression(0);
    // The loop ends only at a statement boundary, so a last statement that runs over is caught
    // here: a recorded 10 with statements ending at 12 fails.
    if (script.size() - code.base_ != size)
        throw std::runtime_error("bytecode size mismatch in " + std::string(path));
}

void Bytecode::writeScript(std::span<const uint8_t> code, BytecodeEncoder& refs, std::string_view path,
                           std::vector<uint8_t>& out) {
    if (code.size() > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error("bytecode too long in " + std::string(path));
    // The memory-form size, which readScript needs for its loop; it generally differs from the
    // number of bytes written after it.
    appendValue<uint32_t>(out, uint32_t(code.size()));
    Save save(code, refs, path, out);
    while (!save.done())
        convertExpression(save, 0);
}

namespace {

// Statement walks only need the memory form's positions, not its references.
class NoReferences : public BytecodeEncoder {
public:
    // Any fixed index will do, as the walk's position advances by the four bytes read and not by
    // what is written.
    int32_t packageIndex(int32_t) override { return 0; }
    int32_t nameTableIndex(uint32_t) override { return 0; }
};

} // namespace

bool Bytecode::startsStatement(std::span<const uint8_t> code, size_t offset) {
    NoReferences refs;
    std::vector<uint8_t> scratch;
    Save walk(code, refs, "saved code", scratch);
    // Stops at the first boundary at or after offset. With statements starting at 0, 5 and 9,
    // offset 5 matches, while 6 stops at 9 and gives false. Code after that boundary is not
    // examined, and the end of the code does not count as a start.
    while (!walk.done() && walk.memoryPosition() < offset) {
        convertExpression(walk, 0);
        // The converted bytes are not needed; clearing them for each statement keeps the buffer
        // small and reuses its memory.
        scratch.clear();
    }
    return walk.memoryPosition() == offset && offset < code.size();
}

} // namespace vc
