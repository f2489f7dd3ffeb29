/*
 * Builds the table that gives, for a token value, its name, its operands in reading order and the
 * components that take it. makeTable starts from blank entries, sets the named tokens one by one,
 * then fills the conversion, pass-through and native-call ranges with loops. The result is a
 * constant array indexed directly by the token byte, so changing an operand list here changes how
 * its readers step over script code.
 */
#include "engine/core/opcodes.h"

#include <array>
#include <initializer_list>

namespace vc::vm {
namespace {

using K = OperandKind;
// The default mask of set; a token that some component must treat as unknown passes a narrower
// one.
constexpr uint8_t kAll = kPackageLoader | kInterpreter | kPackageWriter;

// Entries start value-initialised: null name, no users, no operands. A value that is never set
// keeps exactly that state.
struct Table {
    std::array<OpcodeInfo, 256> entries{};

    constexpr void set(Opcode op, const char* name, std::initializer_list<K> operands, uint8_t users = kAll) {
        setValue(uint8_t(op), name, operands, users);
    }
    // Takes a raw byte because the ranges filled by loops have values without an enumerator of
    // their own. Setting a value twice keeps the later name, users and operand count.
    constexpr void setValue(uint8_t value, const char* name, std::initializer_list<K> operands,
                            uint8_t users) {
        OpcodeInfo& info = entries[value];
        info.name = name;
        info.users = users;
        info.operandCount = 0;
        // OpcodeInfo has room for four operands. A fifth would index past the array, which is an
        // error in constant evaluation and so stops the build.
        for (K kind : operands)
            info.operands[info.operandCount++] = kind;
    }
};

constexpr Table makeTable() {
    Table t;
    // Values left untouched (0x03, 0x35, 0x37) name nothing and no component takes them.
    t.set(Opcode::LocalVar, "LocalVar", {K::Ref});
    t.set(Opcode::MemberVar, "MemberVar", {K::Ref});
    t.set(Opcode::DefaultVar, "DefaultVar", {K::Ref});
    t.set(Opcode::Return, "Return", {K::Expr});
    t.set(Opcode::Switch, "Switch", {K::Byte, K::Expr});
    t.set(Opcode::Jump, "Jump", {K::JumpTarget});
    // The target is stored ahead of the condition, so a reader has to hold on to it until the
    // condition has been read.
    t.set(Opcode::JumpIfFalse, "JumpIfFalse", {K::JumpTarget, K::Expr});
    t.set(Opcode::Stop, "Stop", {});
    t.set(Opcode::Assert, "Assert", {K::Word, K::Expr});
    // The order matters: the word read as CaseNext decides whether a CaseValue expression follows
    // at all.
    t.set(Opcode::Case, "Case", {K::CaseNext, K::CaseValue});
    t.set(Opcode::Nothing, "Nothing", {});
    // Never executed: it only carries the labels of state code.
    t.set(Opcode::LabelTable, "LabelTable", {K::Labels}, kPackageLoader | kPackageWriter);
    t.set(Opcode::GotoLabel, "GotoLabel", {K::Expr});
    t.set(Opcode::DiscardString, "DiscardString", {K::Expr});
    t.set(Opcode::Assign, "Assign", {K::Expr, K::Expr});
    // The compiler emits it but it has no execution semantics.
    t.set(Opcode::DynamicArrayElement, "DynamicArrayElement", {K::Expr, K::Expr},
          kPackageLoader | kPackageWriter);
    t.set(Opcode::New, "New", {K::Expr, K::Expr, K::Expr, K::Expr});
    t.set(Opcode::ClassContext, "ClassContext", {K::Expr, K::MemberLength, K::Byte, K::Expr});
    t.set(Opcode::MetaCast, "MetaCast", {K::Ref, K::Expr});
    t.set(Opcode::AssignBool, "AssignBool", {K::Expr, K::Expr});
    // Found in loaded packages but never written back.
    t.set(Opcode::NoOp, "NoOp", {}, kPackageLoader | kInterpreter);
    // Closes an Args operand, which is why the call tokens store no argument count.
    t.set(Opcode::EndParms, "EndParms", {});
    t.set(Opcode::Self, "Self", {});
    t.set(Opcode::Skip, "Skip", {K::SkipLength, K::Expr});
    t.set(Opcode::Context, "Context", {K::Expr, K::MemberLength, K::Byte, K::Expr});
    t.set(Opcode::ArrayElement, "ArrayElement", {K::Expr, K::Expr});
    t.set(Opcode::VirtualCall, "VirtualCall", {K::Name, K::Args});
    // Differs from VirtualCall only in its first operand: an object reference to the function
    // instead of a name.
    t.set(Opcode::FinalCall, "FinalCall", {K::Ref, K::Args});
    t.set(Opcode::IntConst, "IntConst", {K::Int});
    t.set(Opcode::FloatConst, "FloatConst", {K::Float});
    t.set(Opcode::StringConst, "StringConst", {K::Text});
    t.set(Opcode::ObjectConst, "ObjectConst", {K::Ref});
    t.set(Opcode::NameConst, "NameConst", {K::Name});
    t.set(Opcode::RotatorConst, "RotatorConst", {K::Int, K::Int, K::Int});
    t.set(Opcode::VectorConst, "VectorConst", {K::Float, K::Float, K::Float});
    t.set(Opcode::ByteConst, "ByteConst", {K::Byte});
    t.set(Opcode::IntZero, "IntZero", {});
    t.set(Opcode::IntOne, "IntOne", {});
    t.set(Opcode::True, "True", {});
    t.set(Opcode::False, "False", {});
    t.set(Opcode::NativeParm, "NativeParm", {K::Ref});
    t.set(Opcode::NoObject, "NoObject", {});
    t.set(Opcode::TaggedExpr, "TaggedExpr", {K::Byte, K::Expr}, kPackageLoader | kInterpreter);
    t.set(Opcode::IntConstByte, "IntConstByte", {K::Byte});
    t.set(Opcode::BoolVar, "BoolVar", {K::Expr});
    t.set(Opcode::DynamicCast, "DynamicCast", {K::Ref, K::Expr});
    t.set(Opcode::Iterator, "Iterator", {K::Expr, K::LoopEnd});
    t.set(Opcode::IteratorPop, "IteratorPop", {});
    t.set(Opcode::IteratorNext, "IteratorNext", {});
    t.set(Opcode::StructEqual, "StructEqual", {K::Ref, K::Expr, K::Expr});
    t.set(Opcode::StructNotEqual, "StructNotEqual", {K::Ref, K::Expr, K::Expr});
    t.set(Opcode::WideStringConst, "WideStringConst", {K::WideText});
    t.set(Opcode::StructMember, "StructMember", {K::Ref, K::Expr});
    t.set(Opcode::GlobalCall, "GlobalCall", {K::Name, K::Args});

    // Ordered by token value, since the loop below finds a name by its distance from
    // kFirstConversion: index 0 is 0x39, RotatorToVector, and index 33 is 0x5A, StringToName.
    constexpr const char* conversions[] = {
        "RotatorToVector", "ByteToInt",       "ByteToBool",      "ByteToFloat",     "IntToByte",
        "IntToBool",       "IntToFloat",      "BoolToByte",      "BoolToInt",       "BoolToFloat",
        "FloatToByte",     "FloatToInt",      "FloatToBool",     "ReferenceToBool", "ObjectToBool",
        "NameToBool",      "StringToByte",    "StringToInt",     "StringToBool",    "StringToFloat",
        "StringToVector",  "StringToRotator", "VectorToBool",    "VectorToRotator", "RotatorToBool",
        "ByteToString",    "IntToString",     "BoolToString",    "FloatToString",   "ObjectToString",
        "NameToString",    "VectorToString",  "RotatorToString", "StringToName",
    };
    // 0x5A - 0x39 + 1 is 34, the number of names above. This catches a missing or extra name, but
    // not two in the wrong order.
    static_assert(sizeof(conversions) / sizeof(conversions[0]) == kLastConversion - kFirstConversion + 1);
    for (int v = kFirstConversion; v <= kLastConversion; ++v)
        t.setValue(uint8_t(v), conversions[v - kFirstConversion], {K::Expr}, kAll);
    // Unnamed values the writer still passes through with one operand.
    for (int v = 0x5B; v <= 0x5F; ++v)
        t.setValue(uint8_t(v), nullptr, {K::Expr}, kPackageWriter);
    // The extra Byte completes the native number: 0x61 followed by 0x05 is 1 * 256 + 5 = 261, and
    // 0x6F followed by 0xFF is 4095, equal to kMaxNativeNumber.
    for (int v = 0x60; v <= 0x6F; ++v)
        t.setValue(uint8_t(v), "NativeCallExtended", {K::Byte, K::Args}, kAll);
    // The counter is an int because a uint8_t would wrap from 0xFF to 0 and the loop would not
    // end.
    for (int v = 0x70; v <= 0xFF; ++v)
        t.setValue(uint8_t(v), "NativeCall", {K::Args}, kAll);
    return t;
}

} // namespace

// Built at compile time, so it is ready before any static initialiser runs.
constinit const std::array<OpcodeInfo, 256> opcodeTable = makeTable().entries;

} // namespace vc::vm
