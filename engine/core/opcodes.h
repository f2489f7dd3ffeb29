#pragma once

#include <array>
#include <cstdint>

namespace vc::vm {

// The first byte of every script expression. Values not named here are
// native calls (0x60 to 0xFF) or invalid (0x03, 0x35, 0x37, 0x5B to 0x5F).
enum class Opcode : uint8_t {
    LocalVar = 0x00,
    MemberVar = 0x01,
    DefaultVar = 0x02,
    Return = 0x04,
    Switch = 0x05,
    Jump = 0x06,
    JumpIfFalse = 0x07,
    Stop = 0x08,
    Assert = 0x09,
    Case = 0x0A,
    Nothing = 0x0B,
    LabelTable = 0x0C,
    GotoLabel = 0x0D,
    DiscardString = 0x0E,
    Assign = 0x0F,
    DynamicArrayElement = 0x10,
    New = 0x11,
    ClassContext = 0x12,
    MetaCast = 0x13,
    AssignBool = 0x14,
    NoOp = 0x15,
    EndParms = 0x16,
    Self = 0x17,
    Skip = 0x18,
    Context = 0x19,
    ArrayElement = 0x1A,
    VirtualCall = 0x1B,
    FinalCall = 0x1C,
    IntConst = 0x1D,
    FloatConst = 0x1E,
    StringConst = 0x1F,
    ObjectConst = 0x20,
    NameConst = 0x21,
    RotatorConst = 0x22,
    VectorConst = 0x23,
    ByteConst = 0x24,
    IntZero = 0x25,
    IntOne = 0x26,
    True = 0x27,
    False = 0x28,
    NativeParm = 0x29,
    NoObject = 0x2A,
    TaggedExpr = 0x2B,
    IntConstByte = 0x2C,
    BoolVar = 0x2D,
    DynamicCast = 0x2E,
    Iterator = 0x2F,
    IteratorPop = 0x30,
    IteratorNext = 0x31,
    StructEqual = 0x32,
    StructNotEqual = 0x33,
    WideStringConst = 0x34,
    StructMember = 0x36,
    GlobalCall = 0x38,
    RotatorToVector = 0x39,
    ByteToInt = 0x3A,
    ByteToBool = 0x3B,
    ByteToFloat = 0x3C,
    IntToByte = 0x3D,
    IntToBool = 0x3E,
    IntToFloat = 0x3F,
    BoolToByte = 0x40,
    BoolToInt = 0x41,
    BoolToFloat = 0x42,
    FloatToByte = 0x43,
    FloatToInt = 0x44,
    FloatToBool = 0x45,
    ReferenceToBool = 0x46,
    ObjectToBool = 0x47,
    NameToBool = 0x48,
    StringToByte = 0x49,
    StringToInt = 0x4A,
    StringToBool = 0x4B,
    StringToFloat = 0x4C,
    StringToVector = 0x4D,
    StringToRotator = 0x4E,
    VectorToBool = 0x4F,
    VectorToRotator = 0x50,
    RotatorToBool = 0x51,
    ByteToString = 0x52,
    IntToString = 0x53,
    BoolToString = 0x54,
    FloatToString = 0x55,
    ObjectToString = 0x56,
    NameToString = 0x57,
    VectorToString = 0x58,
    RotatorToString = 0x59,
    StringToName = 0x5A,
    // 0x60 to 0x6F: native number (token - 0x60) * 256 + the next byte.
    NativeCallExtended = 0x60,
    // 0x70 to 0xFF: the token is the native number.
    NativeCall = 0x70,
};

// What follows a token, operand by operand. Every word kind below except Word
// is a code offset or length counted in bytes of the memory form.
enum class OperandKind : uint8_t {
    Ref,          // object: compact package index / 32-bit registry index
    Name,         // name: compact name-table index / 32-bit global name index
    Byte,         // 1 byte
    Word,         // 2 bytes, not an offset (the line of an Assert)
    Int,          // 4 bytes
    Float,        // 4 bytes
    Text,         // bytes up to and including a zero byte
    WideText,     // 16-bit units up to and including a zero unit
    Expr,         // one nested expression
    Args,         // expressions up to and including EndParms
    Labels,       // (name, 32-bit offset) pairs up to and including the pair named None
    JumpTarget,   // word: where execution continues
    CaseNext,     // word: offset of the switch's next Case; 0xFFFF on the default label
    CaseValue,    // expr, present only when the preceding CaseNext is not 0xFFFF
    SkipLength,   // word: length of the following operand plus its closing EndParms
    MemberLength, // word: length of the member expression, which follows one more byte
    LoopEnd,      // word: offset of the closing IteratorPop of a ForEach loop
};

// Which components take a token; the others treat it as unknown.
enum OpcodeUser : uint8_t {
    kPackageLoader = 1,
    kInterpreter = 2,
    kPackageWriter = 4,
};

struct OpcodeInfo {
    const char* name; // null for a value that names no token
    uint8_t users;    // OpcodeUser bits
    uint8_t operandCount;
    OperandKind operands[4];
};

// The operand layout of every token value, shared by the package loader, the
// package writer and the interpreter.
extern const std::array<OpcodeInfo, 256> opcodeTable;

inline const OpcodeInfo& opcodeInfo(uint8_t token) {
    return opcodeTable[token];
}

constexpr uint8_t kFirstConversion = 0x39;
constexpr uint8_t kLastConversion = 0x5A;
constexpr int kMaxNativeNumber = 4095;

inline bool isNativeCall(uint8_t token) {
    return token >= uint8_t(Opcode::NativeCallExtended);
}

} // namespace vc::vm
