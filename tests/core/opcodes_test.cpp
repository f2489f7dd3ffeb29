/*
 * Checks the table behind opcodeInfo() for the 256 token bytes: a name, a bit mask of the
 * components that take the token, and the ordered kinds of its operands. The tests settle which
 * bytes are unassigned, then the exact user masks, then the operand layouts, row by row for
 * selected opcodes and by range for conversions and native calls. Masks and layouts are compared
 * whole, so an extra bit or operand fails as surely as a missing one.
 */
#include "engine/core/opcodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vc::vm {
namespace {

using K = OperandKind;
constexpr uint8_t kAll = kPackageLoader | kInterpreter | kPackageWriter;

std::vector<K> operandsOf(uint8_t token) {
    const OpcodeInfo& info = opcodeInfo(token);
    // The braces choose the iterator-pair constructor, since pointers cannot turn into OperandKind
    // elements; only the first operandCount entries are copied.
    return {info.operands, info.operands + info.operandCount};
}

TEST(OpcodeTable, InvalidValuesHaveNoUser) {
    for (uint8_t v : {0x03, 0x35, 0x37}) {
        // Streamed as uint8_t the value would print as a character; the cast prints a number.
        EXPECT_EQ(opcodeInfo(v).users, 0) << int(v);
        EXPECT_EQ(opcodeInfo(v).name, nullptr) << int(v);
    }
    // The writer alone passes the unnamed values after the conversions through.
    for (int v = 0x5B; v <= 0x5F; ++v) {
        EXPECT_EQ(opcodeInfo(uint8_t(v)).users, kPackageWriter) << v;
        EXPECT_EQ(operandsOf(uint8_t(v)), std::vector<K>{K::Expr}) << v;
    }
}

TEST(OpcodeTable, ComponentsTakeTheirTokens) {
    struct Row {
        Opcode op;
        uint8_t users;
    } rows[] = {
        {Opcode::LabelTable, kPackageLoader | kPackageWriter},
        {Opcode::DynamicArrayElement, kPackageLoader | kPackageWriter},
        {Opcode::NoOp, kPackageLoader | kInterpreter},
        {Opcode::TaggedExpr, kPackageLoader | kInterpreter},
        {Opcode::LocalVar, kAll},
        {Opcode::GlobalCall, kAll},
        {Opcode::StringToName, kAll},
        {Opcode::NativeCallExtended, kAll},
        {Opcode::NativeCall, kAll},
    };
    for (const Row& row : rows)
        EXPECT_EQ(opcodeInfo(uint8_t(row.op)).users, row.users) << int(row.op);
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    // Comparing with the flag checks both ways: the three invalid and five writer-only bytes have
    // no name, the other 248 have one.
    for (int v = 0; v < 256; ++v) {
        const bool invalid = v == 0x03 || v == 0x35 || v == 0x37 || (v >= 0x5B && v <= 0x5F);
        EXPECT_EQ(opcodeInfo(uint8_t(v)).name == nullptr, invalid) << v;
    }
}

TEST(OpcodeTable, OperandLayouts) {
    struct Row {
        Opcode op;
        const char* name;
        std::vector<K> operands;
    } rows[] = {
        {Opcode::LocalVar, "LocalVar", {K::Ref}},
        {Opcode::Switch, "Switch", {K::Byte, K::Expr}},
        {Opcode::Jump, "Jump", {K::JumpTarget}},
        {Opcode::JumpIfFalse, "JumpIfFalse", {K::JumpTarget, K::Expr}},
        {Opcode::Assert, "Assert", {K::Word, K::Expr}},
        {Opcode::Case, "Case", {K::CaseNext, K::CaseValue}},
        {Opcode::LabelTable, "LabelTable", {K::Labels}},
        {Opcode::New, "New", {K::Expr, K::Expr, K::Expr, K::Expr}},
        {Opcode::ClassContext, "ClassContext", {K::Expr, K::MemberLength, K::Byte, K::Expr}},
        {Opcode::Context, "Context", {K::Expr, K::MemberLength, K::Byte, K::Expr}},
        {Opcode::Skip, "Skip", {K::SkipLength, K::Expr}},
        {Opcode::VirtualCall, "VirtualCall", {K::Name, K::Args}},
        {Opcode::FinalCall, "FinalCall", {K::Ref, K::Args}},
        {Opcode::StringConst, "StringConst", {K::Text}},
        {Opcode::RotatorConst, "RotatorConst", {K::Int, K::Int, K::Int}},
        {Opcode::VectorConst, "VectorConst", {K::Float, K::Float, K::Float}},
        {Opcode::TaggedExpr, "TaggedExpr", {K::Byte, K::Expr}},
        {Opcode::Iterator, "Iterator", {K::Expr, K::LoopEnd}},
        {Opcode::StructEqual, "StructEqual", {K::Ref, K::Expr, K::Expr}},
        {Opcode::WideStringConst, "WideStringConst", {K::WideText}},
        {Opcode::StructMember, "StructMember", {K::Ref, K::Expr}},
        {Opcode::GlobalCall, "GlobalCall", {K::Name, K::Args}},
        {Opcode::EndParms, "EndParms", {}},
        {Opcode::IteratorPop, "IteratorPop", {}},
    };
    // Operand order counts: JumpIfFalse has its target before its condition, so a swapped pair
    // fails even though the kinds are the same.
    for (const Row& row : rows) {
        EXPECT_STREQ(opcodeInfo(uint8_t(row.op)).name, row.name);
        EXPECT_EQ(operandsOf(uint8_t(row.op)), row.operands) << row.name;
    }
    for (int v = kFirstConversion; v <= kLastConversion; ++v)
        EXPECT_EQ(operandsOf(uint8_t(v)), std::vector<K>{K::Expr}) << v;
    EXPECT_STREQ(opcodeInfo(0x39).name, "RotatorToVector");
    EXPECT_STREQ(opcodeInfo(0x5A).name, "StringToName");
    // Sixteen tokens carry an extra byte ahead of the arguments; from 0x70 on the arguments stand
    // alone. The parentheses around the vector keep the comma in its braces from splitting the
    // macro's arguments.
    for (int v = 0x60; v <= 0x6F; ++v)
        EXPECT_EQ(operandsOf(uint8_t(v)), (std::vector<K>{K::Byte, K::Args}));
    for (int v = 0x70; v <= 0xFF; ++v)
        EXPECT_EQ(operandsOf(uint8_t(v)), std::vector<K>{K::Args});
}

} // namespace
} // namespace vc::vm
