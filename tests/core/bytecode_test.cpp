/*
 * Checks the conversion of bytecode between its package form, where references and names are
 * compact indices of one to five bytes, and its memory form, where they take four. An assembler
 * records both forms of a program at once, so a test can load one and compare it with the other,
 * or save in the opposite direction. Hand-written bytes cover truncated, damaged or unusual input.
 * Jump targets, lengths and the size in front of the code count memory bytes in both forms, so the
 * reader and the writer can check them alike.
 */
#include "engine/core/bytecode.h"

#include "tests/support/bytecode_assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vc {
namespace {

using test::BytecodeAssembler;
using Op = vm::Opcode;
using Bytes = std::vector<uint8_t>;

// Ends the messages for a size mismatch and for malformed code, so changing it breaks those
// expected texts.
constexpr std::string_view kPath = "Pkg.Fn";

// Package and memory references are the same numbers.
struct IdentityRefs : BytecodeResolver, BytecodeEncoder {
    // Numbers pass through without a range check, so an error in a test with these refs comes from
    // the bytecode and not from a lookup.
    int32_t objectIndex(int32_t packageIndex) override { return packageIndex; }
    uint32_t nameIndex(int32_t nameTableIndex) override { return uint32_t(nameTableIndex); }
    int32_t packageIndex(int32_t registryIndex) override { return registryIndex; }
    int32_t nameTableIndex(uint32_t nameIndex) override { return int32_t(nameIndex); }
};

// The memory form and the number of package bytes read, which includes the four bytes of the size.
struct Loaded {
    Bytes script;
    size_t consumed = 0;
};

Loaded load(const Bytes& packageScript, BytecodeResolver& refs) {
    BytecodeInput input{packageScript.data(), packageScript.size(), 0};
    Loaded out;
    Bytecode::readScript(input, refs, kPath, out.script);
    out.consumed = input.position;
    return out;
}

Bytes save(const Bytes& memory, BytecodeEncoder& refs) {
    Bytes out;
    Bytecode::writeScript(memory, refs, kPath, out);
    return out;
}

// Only std::runtime_error becomes text. An exception of another type leaves the function and fails
// the test.
std::string errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

std::string loadError(const Bytes& packageScript) {
    IdentityRefs refs;
    return errorOf([&] { load(packageScript, refs); });
}

std::string saveError(const Bytes& memory) {
    IdentityRefs refs;
    return errorOf([&] { save(memory, refs); });
}

// A u32 size followed by the given package-form bytes.
Bytes withSize(uint32_t size, Bytes code) {
    // The size is the caller's claim and is not taken from the code, so a test can make it wrong
    // or give the larger memory size. It is stored low byte first: 0x0102 becomes 02 01 00 00.
    Bytes out(4 + code.size());
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(size >> (8 * i));
    std::copy(code.begin(), code.end(), out.begin() + 4);
    return out;
}

TEST(BytecodeLoad, RejectsInvalidTokens) {
    std::vector<int> invalid{0x03, 0x35, 0x37, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F};
    for (int token : invalid) {
        // The declared sizes match the bytes, 1 alone and 2 after Return, so the token is what
        // fails and not the length.
        const std::string expected = "unknown bytecode token " + std::to_string(token);
        // As a statement and as an operand.
        EXPECT_EQ(loadError(withSize(1, {uint8_t(token)})), expected);
        EXPECT_EQ(loadError(withSize(2, {uint8_t(Op::Return), uint8_t(token)})), expected);
    }
    EXPECT_EQ(loadError(withSize(1, {0x35})), "unknown bytecode token 53");
}

TEST(BytecodeLoad, AcceptsLoaderOnlyTokens) {
    // The writer refuses NoOp and TaggedExpr, so these programs are loaded but not saved again.
    std::vector<BytecodeAssembler> programs(4);
    programs[0].op(Op::Stop).op(Op::Nothing).op(Op::Nothing).op(Op::LabelTable);
    programs[0].name(3, 30).u32(0).name(0, 0).u32(0xFFFF);
    programs[1]
        .op(Op::Assign)
        .op(Op::DynamicArrayElement)
        .op(Op::IntOne)
        .op(Op::LocalVar)
        .ref(-1, 10)
        .op(Op::IntZero);
    programs[2].op(Op::NoOp);
    programs[3].op(Op::Return).op(Op::TaggedExpr).byte(9).op(Op::IntOne);
    for (BytecodeAssembler& a : programs) {
        Loaded loaded = load(a.packageScript(), a.refs());
        EXPECT_EQ(loaded.script, a.memory());
        EXPECT_EQ(loaded.consumed, a.packageScript().size());
    }
}

TEST(BytecodeLoad, LabelTableOfOnlyNoneKeepsItsClosingPair) {
    // The pair with name 0 is both the first and the last entry and must still be copied. The
    // entries start at offset 1, so the reader does not ask for alignment. The package form takes
    // 6 bytes: the token, one for the name and four for the offset.
    BytecodeAssembler a;
    a.op(Op::LabelTable).name(0, 0).u32(0xFFFF);
    Loaded loaded = load(a.packageScript(), a.refs());
    EXPECT_EQ(loaded.script, (Bytes{0x0C, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0}));
    EXPECT_EQ(loaded.consumed, 4u + 6u);
}

TEST(BytecodeLoad, JumpTargetIsTheSameInBothForms) {
    BytecodeAssembler a;
    a.op(Op::ObjectConst).ref(1, 0x12345678); // 5 bytes in memory, 2 in the package
    a.op(Op::Jump).word(0x0102);
    // A target must lie inside the code, so the filling goes on until offset 0x0102 itself holds a
    // byte.
    while (a.offset() <= 0x0102)
        a.op(Op::Nothing);

    const Bytes jump{0x06, 0x02, 0x01};
    // The jump starts at 2 in the package and at 5 in memory, yet its word is the memory offset in
    // both, low byte first.
    EXPECT_EQ(Bytes(a.package().begin() + 2, a.package().begin() + 5), jump);
    Loaded loaded = load(a.packageScript(), a.refs());
    ASSERT_EQ(loaded.script, a.memory());
    EXPECT_EQ(Bytes(loaded.script.begin() + 5, loaded.script.begin() + 8), jump);
    EXPECT_EQ(save(loaded.script, a.refs()), a.packageScript());
}

TEST(BytecodeLoad, DefaultCaseHasNoValue) {
    IdentityRefs refs;
    struct Row {
        Bytes input;
        size_t consumed;
    } rows[] = {
        {{0x0A, 0xFF, 0xFF, 0x24, 0x07}, 3},
        {{0x0A, 0x05, 0x00, 0x24, 0x07}, 5},
    };
    for (const Row& row : rows) {
        BytecodeInput input{row.input.data(), row.input.size(), 0};
        Bytes script;
        // Reads one expression and not a whole script, so the position shows where the case ended:
        // after 3 bytes with 0xFFFF, leaving 0x24 0x07 unread, and otherwise after 5, with those
        // two as its value.
        Bytecode code(input, refs, script, 16, kPath);
        EXPECT_EQ(code.readExpression(0), 0x0A);
        EXPECT_EQ(input.position, row.consumed);
        EXPECT_EQ(script, Bytes(row.input.begin(), row.input.begin() + long(row.consumed)));
    }
}

TEST(BytecodeLoad, NativeCallEncodings) {
    BytecodeAssembler wide, narrow;
    // 300 is 0x12C and takes two bytes, 0x60 plus the high part 1 and then 0x2C. 200 fits in one
    // byte and is its own token, 0xC8.
    wide.native(300).op(Op::EndParms);
    narrow.native(200).op(Op::EndParms);
    EXPECT_EQ(wide.package(), (Bytes{0x61, 0x2C, 0x16}));
    EXPECT_EQ(narrow.package(), (Bytes{0xC8, 0x16}));
    for (BytecodeAssembler* a : {&wide, &narrow})
        EXPECT_EQ(load(a->packageScript(), a->refs()).script, a->memory());

    // The low byte comes before the arguments even when it looks like EndParms.
    IdentityRefs refs;
    // The 0x16 at 1 is the low byte of the native number, 0x26 is an argument, and the 0x16 at 3
    // ends the call. The last byte must stay unread, so the script has four.
    Bytes bytes{0x61, 0x16, 0x26, 0x16, 0x0B};
    BytecodeInput input{bytes.data(), bytes.size(), 0};
    Bytes script;
    Bytecode code(input, refs, script, 4, kPath);
    EXPECT_EQ(code.readExpression(0), 0x61);
    EXPECT_EQ(script, Bytes(bytes.begin(), bytes.begin() + 4));
}

TEST(BytecodeLoad, SizeZeroIsEmpty) {
    IdentityRefs refs;
    // 0x35 is an invalid token, so reading even one byte of the code would throw.
    Loaded loaded = load(withSize(0, {0x35, 0x35}), refs);
    EXPECT_TRUE(loaded.script.empty());
    EXPECT_EQ(loaded.consumed, 4u);
}

TEST(BytecodeLoad, ReferencesAndNamesWidenToFourBytes) {
    BytecodeAssembler a;
    // The first number of a pair is the package index, the second its value in memory. 1000 and
    // 300 exceed the 63 that fits a one-byte index and so take two bytes.
    a.op(Op::ObjectConst).ref(1, 70000);
    a.op(Op::NameConst).name(2, 9);
    a.op(Op::ObjectConst).ref(-3, 12);
    a.op(Op::FinalCall).ref(1000, 5).op(Op::NameConst).name(300, 0x01020304).op(Op::EndParms);
    a.op(Op::ObjectConst).ref(0, 0);
    // Makes sure that the two forms differ in length, or the comparison below would say little
    // about widening.
    ASSERT_LT(a.package().size(), a.memory().size());
    Loaded loaded = load(a.packageScript(), a.refs());
    EXPECT_EQ(loaded.script, a.memory());
    EXPECT_EQ(loaded.consumed, a.packageScript().size());
}

TEST(BytecodeLoad, CompactIndexForms) {
    // The first byte holds the sign in 0x80, a continuation flag in 0x40 and six bits of value;
    // later bytes hold a flag in 0x80 and seven bits. So 0x40 0x01 is 1 << 6 = 64, and 0x7F 0x7F
    // is 63 + 127 * 64 = 8191. A fifth byte starts at bit 27, so 0x10 there gives 2^31, which fits
    // only with the sign.
    struct Row {
        Bytes compact;
        int32_t value;
    } rows[] = {
        {{0x00}, 0},
        {{0x3F}, 63},
        {{0x40, 0x01}, 64},
        {{0x81}, -1},
        {{0x7F, 0x7F}, 8191},
        {{0x80}, 0},
        {{0xC0, 0x80, 0x80, 0x80, 0x10}, INT_MIN},
        {{0x7F, 0xFF, 0xFF, 0xFF, 0x0F}, INT_MAX},
        // Only the low five bits of a fifth byte count.
        {{0x40, 0x80, 0x80, 0x80, 0x81}, 1 << 27},
    };
    IdentityRefs refs;
    for (const Row& row : rows) {
        Bytes code{uint8_t(Op::ObjectConst)};
        code.insert(code.end(), row.compact.begin(), row.compact.end());
        // The size is 5 however long the index is, because it counts memory: the token and a
        // four-byte number.
        Loaded loaded = load(withSize(5, code), refs);
        int32_t value;
        // Copied because the number starts at offset 1 and may not be aligned for an int32_t.
        std::memcpy(&value, loaded.script.data() + 1, 4);
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(loaded.consumed, 4 + code.size());
    }
}

TEST(BytecodeLoad, SizeMismatchNamesThePath) {
    BytecodeAssembler a;
    // This is 7 bytes in memory, declared as 6. Return starts at 5 and takes Nothing as its
    // operand, so it ends at 7, past the declared size.
    a.op(Op::ObjectConst).ref(1, 70000).op(Op::Return).op(Op::Nothing);
    EXPECT_EQ(loadError(a.packageScript(uint32_t(a.memory().size() - 1))),
              "bytecode size mismatch in Pkg.Fn");
}

TEST(BytecodeLoad, TruncatedDataIsReadPastEnd) {
    // The string rows lack their closing zero. The last row has a complete label entry but no
    // closing one, so the reader goes on to look for another name.
    const std::vector<Bytes> cases{
        {uint8_t(Op::ObjectConst)},
        {uint8_t(Op::ObjectConst), 0x40},
        {uint8_t(Op::IntConst), 1, 2},
        {uint8_t(Op::StringConst), 'a', 'b'},
        {uint8_t(Op::WideStringConst), 'a', 0, 0},
        {uint8_t(Op::LabelTable), 0x01, 0, 0, 0, 0},
    };
    // 64 is more than these bytes can become, so the data runs out before the size is reached.
    for (const Bytes& code : cases)
        EXPECT_EQ(loadError(withSize(64, code)), "read past end of package data");
}

TEST(BytecodeLoad, DamagedSizeReservesOnlyWhatTheDataCanBecome) {
    IdentityRefs refs;
    const Bytes bytes = withSize(0xFFFFFFF0u, {0x20, 0x01, 0x20});
    BytecodeInput input{bytes.data(), bytes.size(), 0};
    Bytes script;
    EXPECT_THROW(Bytecode::readScript(input, refs, kPath, script), std::runtime_error);
    // Three bytes of code follow the size, so at most 12 may be reserved, four for each. Reserving
    // the claimed size up front would ask for almost 4 GiB before the error is found.
    EXPECT_LE(script.capacity(), 4u * 3u);
}

BytecodeAssembler nested(int conversions) {
    // Return holds the chain of conversions with IntZero at its core, so n conversions nest n + 2
    // expressions.
    BytecodeAssembler a;
    a.op(Op::Return);
    for (int i = 0; i < conversions; ++i)
        a.op(Op::IntToBool);
    a.op(Op::IntZero);
    return a;
}

TEST(BytecodeLoad, NestingLimit) {
    // 63 conversions make 65 nested expressions and still pass; one more is refused by the reader
    // and the writer alike.
    BytecodeAssembler deepest = nested(63);
    EXPECT_EQ(load(deepest.packageScript(), deepest.refs()).script, deepest.memory());
    EXPECT_EQ(loadError(nested(64).packageScript()), "bytecode nesting too deep");
    EXPECT_EQ(saveError(nested(64).memory()), "bytecode nesting too deep");
}

// Code whose offset or length operand is `value`; `good` fits the code, `bad` does not.
struct OffsetCase {
    const char* what;
    std::function<void(BytecodeAssembler&, uint16_t)> build;
    uint16_t good;
    uint16_t bad;
};

std::vector<OffsetCase> offsetCases() {
    // A jump target must be below the code size but need not be the start of a token: in the first
    // row 3 is the last byte of the jump itself. A length may reach exactly to the end: in the
    // skip row the operand starts at 4, and 4 + 2 = 6 is the size.
    return {
        {"jump at the end", [](BytecodeAssembler& a, uint16_t v) { a.op(Op::Nothing).op(Op::Jump).word(v); },
         3, 4},
        {"conditional jump",
         [](BytecodeAssembler& a, uint16_t v) { a.op(Op::JumpIfFalse).word(v).op(Op::False); }, 3, 0x0200},
        {"case onto itself",
         [](BytecodeAssembler& a, uint16_t v) {
             // The first case lies at 1 and the next at 5. A target must lie after its own case,
             // or following the chain of cases would never end.
             a.op(Op::Nothing).op(Op::Case).word(v).op(Op::IntOne).op(Op::Case).word(0xFFFF);
         },
         5, 1},
        {"case backwards",
         [](BytecodeAssembler& a, uint16_t v) {
             a.op(Op::Nothing).op(Op::Case).word(v).op(Op::IntOne).op(Op::Case).word(0xFFFF);
         },
         5, 0},
        {"case past the end",
         [](BytecodeAssembler& a, uint16_t v) {
             a.op(Op::Case).word(v).op(Op::IntOne).op(Op::Case).word(0xFFFF);
         },
         4, 7},
        {"skip length",
         [](BytecodeAssembler& a, uint16_t v) {
             a.native(150).op(Op::Skip).word(v).op(Op::IntOne).op(Op::EndParms);
         },
         2, 3},
        {"context member length",
         [](BytecodeAssembler& a, uint16_t v) {
             // The length counts the 5 memory bytes of MemberVar and its reference, not the
             // shorter package form and not the byte in front of them.
             a.op(Op::Context).op(Op::Self).word(v).byte(4).op(Op::MemberVar).ref(1, 40);
         },
         5, 6},
        {"class context member length",
         [](BytecodeAssembler& a, uint16_t v) {
             a.op(Op::ClassContext)
                 .op(Op::ObjectConst)
                 .ref(2, 20)
                 .word(v)
                 .byte(4)
                 .op(Op::DefaultVar)
                 .ref(1, 40);
         },
         5, 6},
        {"loop end",
         [](BytecodeAssembler& a, uint16_t v) {
             a.op(Op::Iterator).native(300).op(Op::EndParms).word(v).op(Op::IteratorNext).op(Op::IteratorPop);
         },
         7, 8},
        {"label offset",
         [](BytecodeAssembler& a, uint16_t v) {
             // The table starts at 4 with two entries of 8 bytes, so the code ends at 20 and 19 is
             // the largest label offset. The closing entry keeps its 0xFFFF although that lies
             // outside the code.
             a.op(Op::Stop)
                 .op(Op::Nothing)
                 .op(Op::Nothing)
                 .op(Op::LabelTable)
                 .name(3, 30)
                 .u32(v)
                 .name(0, 0)
                 .u32(0xFFFF);
         },
         19, 20},
    };
}

TEST(BytecodeLoad, OffsetsAndLengthsMustStayInsideTheCode) {
    for (const OffsetCase& c : offsetCases()) {
        SCOPED_TRACE(c.what);
        BytecodeAssembler good, bad;
        c.build(good, c.good);
        c.build(bad, c.bad);
        EXPECT_EQ(load(good.packageScript(), good.refs()).script, good.memory());

        const std::string error = errorOf([&] { load(bad.packageScript(), bad.refs()); });
        // Only the start and the end of the text are fixed here, but the writer has to give the
        // same whole message as the reader.
        EXPECT_EQ(error.rfind("malformed bytecode ", 0), 0u) << error;
        EXPECT_TRUE(error.ends_with(" in Pkg.Fn")) << error;
        // The writer refuses the same code.
        EXPECT_EQ(errorOf([&] { save(bad.memory(), bad.refs()); }), error);
    }
}

// A function that uses every operand kind; with `writerOnly` it also holds
// the unnamed token 0x5B, which only the writer takes.
BytecodeAssembler fullProgram(bool writerOnly) {
    // A word that depends on later code is reserved with wordSlot and filled in with patchWord
    // once its target is reached. Offsets are those of the memory form.
    BytecodeAssembler a;
    a.op(Op::Assign).op(Op::LocalVar).ref(-1, 101).op(Op::IntConst).i32(-5);

    a.op(Op::Switch).byte(4).op(Op::LocalVar).ref(-1, 101);
    a.op(Op::Case);
    const size_t nextCase = a.wordSlot();
    a.op(Op::IntConstByte).byte(1);
    a.op(Op::AssignBool).op(Op::BoolVar).op(Op::LocalVar).ref(-2, 102).op(Op::True);
    a.op(Op::Jump);
    const size_t pastSwitch = a.wordSlot();
    // The first case leads to the default case, and the jump before it goes past the default's
    // three bytes.
    a.patchWord(nextCase, uint16_t(a.offset()));
    a.op(Op::Case).word(0xFFFF);
    a.patchWord(pastSwitch, uint16_t(a.offset()));

    a.op(Op::JumpIfFalse);
    const size_t skipIf = a.wordSlot();
    a.native(150).op(Op::IntOne).op(Op::Skip);
    const size_t skipLength = a.wordSlot();
    const size_t operand = a.offset();
    a.op(Op::False);
    // EndParms is not written yet, so the 1 counts it in advance: the length is 2, for False and
    // EndParms.
    a.patchWord(skipLength, uint16_t(a.offset() - operand + 1));
    a.op(Op::EndParms);
    a.op(Op::Assert).word(42).op(Op::True);
    a.patchWord(skipIf, uint16_t(a.offset()));

    a.op(Op::Assign).op(Op::Context).op(Op::ObjectConst).ref(3, 300);
    const size_t member = a.wordSlot();
    a.byte(4);
    const size_t memberStart = a.offset();
    a.op(Op::MemberVar).ref(4, 400);
    // Measured from memberStart, after the length and the byte that follows it, so it covers the
    // member expression alone.
    a.patchWord(member, uint16_t(a.offset() - memberStart));
    a.op(Op::ClassContext).op(Op::MetaCast).ref(-5, 500).op(Op::ObjectConst).ref(6, 600);
    const size_t classMember = a.wordSlot();
    a.byte(4);
    const size_t classMemberStart = a.offset();
    a.op(Op::DefaultVar).ref(7, 700);
    a.patchWord(classMember, uint16_t(a.offset() - classMemberStart));

    a.op(Op::VirtualCall).name(7, 70).op(Op::IntConst).i32(1).op(Op::FloatConst).f32(2.5f).op(Op::Nothing);
    a.op(Op::EndParms);
    a.op(Op::FinalCall)
        .ref(1000, 7000)
        .op(Op::StringConst)
        .text("abc")
        .op(Op::WideStringConst)
        .wideText(u"h\u0100");
    a.op(Op::NameConst).name(8, 80).op(Op::EndParms);
    a.op(Op::GlobalCall).name(9, 90).op(Op::EndParms);
    a.op(Op::DiscardString).op(Op::IntToString).op(Op::ByteToInt).op(Op::ByteConst).byte(7);
    a.op(Op::Assign).op(Op::ArrayElement).op(Op::IntZero).op(Op::MemberVar).ref(4, 400).op(Op::New);
    a.op(Op::Nothing).op(Op::Nothing).op(Op::Nothing).op(Op::DynamicCast).ref(-5, 500).op(Op::NoObject);
    a.op(Op::Assign).op(Op::DynamicArrayElement).op(Op::IntOne).op(Op::LocalVar).ref(-2, 102);
    a.op(Op::StructEqual).ref(11, 1100).op(Op::VectorConst).f32(1).f32(2).f32(3).op(Op::StructMember);
    a.ref(12, 1200).op(Op::StructNotEqual).ref(13, 1300).op(Op::RotatorConst).i32(1).i32(-2).i32(3);
    a.op(Op::RotatorConst).i32(0).i32(0).i32(0);
    a.op(Op::GotoLabel).op(Op::NameConst).name(10, 100);
    // Both variants put a single byte before Self, so the memory offsets after it are the same.
    if (writerOnly)
        a.token(0x5B).op(Op::Self);
    else
        a.op(Op::Nothing).op(Op::Self);

    a.op(Op::Iterator).native(300).op(Op::Self).op(Op::EndParms);
    const size_t loopEnd = a.wordSlot();
    a.op(Op::NativeParm).ref(14, 1400).op(Op::IteratorNext);
    // The loop end is the offset of IteratorPop, so it is filled in just before that token is
    // written.
    a.patchWord(loopEnd, uint16_t(a.offset()));
    a.op(Op::IteratorPop);
    a.op(Op::IntZero).op(Op::IntOne).op(Op::Return).op(Op::Nothing).op(Op::Stop);

    // Leaves the LabelTable token on the last byte of a group of four, so that the entries after
    // it start at a multiple of four.
    while (a.offset() % 4 != 3)
        a.op(Op::Nothing);
    a.op(Op::LabelTable).name(10, 100).u32(0).name(0, 0).u32(0xFFFF);
    return a;
}

TEST(BytecodeSave, WritesThePackageForm) {
    BytecodeAssembler a = fullProgram(true);
    // The expected bytes come from the assembler and not from the reader, so a mistake made in
    // both directions would still show.
    EXPECT_EQ(save(a.memory(), a.refs()), a.packageScript());
    // The loader refuses what the writer passed through.
    EXPECT_EQ(errorOf([&] { load(a.packageScript(), a.refs()); }), "unknown bytecode token 91");
}

TEST(BytecodeSave, MemoryToPackageToMemory) {
    BytecodeAssembler a = fullProgram(false);
    const Bytes package = save(a.memory(), a.refs());
    EXPECT_EQ(package, a.packageScript());
    Loaded loaded = load(package, a.refs());
    EXPECT_EQ(loaded.script, a.memory());
    EXPECT_EQ(loaded.consumed, package.size());
}

TEST(BytecodeSave, RefusesTokensTheWriterDoesNotTake) {
    // The row with Return shows that operands are checked like statements. The last two rows end
    // inside a number and before the closing zero of a string; the writer calls this an overrun,
    // unlike the reader's message for missing data.
    struct Row {
        Bytes memory;
        const char* error;
    } rows[] = {
        {{uint8_t(Op::NoOp)}, "unknown bytecode token 21"},
        {{uint8_t(Op::Return), uint8_t(Op::TaggedExpr), 0, uint8_t(Op::IntOne)}, "unknown bytecode token 43"},
        {{0x35}, "unknown bytecode token 53"},
        {{0x03}, "unknown bytecode token 3"},
        {{uint8_t(Op::IntConst), 1, 2}, "bytecode overrun"},
        {{uint8_t(Op::StringConst), 'a'}, "bytecode overrun"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(saveError(row.memory), row.error);
}

} // namespace
} // namespace vc
