/*
 * Checks the bytes the script compiler writes into a function body: operands, calls, moved code,
 * marks, jump placeholders and the size limit. The tests drive a ScriptCompiler directly, with the
 * function F of CodeTest as its code target; emit calls append to that function's script, and
 * code() reads the same bytes back. Fixups and skip offsets are positions counted from the start
 * of the script, so the order of the emit calls decides the expected numbers.
 */
#include "tests/compiler/code_fixture.h"

#include "tests/support/package_assembler.h"

namespace vc::test {
namespace {

using compiler::CodeMark;

class CodeEmitTest : public CodeTest {};

TEST_F(CodeEmitTest, OperandsAreLittleEndian) {
    compiler.emitWord(0x1234);
    compiler.emitInt(-2);
    compiler.emitFloat(1.0f);
    compiler.emitObjectRef(nullptr);
    compiler.emitObjectRef(body);
    compiler.emitNameRef(Name("None"));
    // -2 is FFFFFFFE and 1.0f is 3F800000 as a 32-bit float, both stored lowest byte first. The
    // last four zeros are the null object reference.
    std::vector<uint8_t> expected = hex("34 12  FE FF FF FF  00 00 80 3F  00 00 00 00");
    // An object is written as its index, lowest byte first.
    for (int shift = 0; shift < 32; shift += 8)
        expected.push_back(uint8_t(body->index >> shift));
    // The name None has index 0, which gives four zero bytes.
    for (int i = 0; i < 4; ++i)
        expected.push_back(0);
    EXPECT_EQ(code(), expected);
    EXPECT_EQ(compiler.codeSize(), int32_t(expected.size()));
}

TEST_F(CodeEmitTest, CallsTakeTheFormOfTheirFunction) {
    UFunction* callee = types.function("Callee").get();
    struct Case {
        uint16_t native;
        uint32_t flags;
        bool finalCall, globalCall;
        std::vector<uint8_t> prefix;
        bool reference, name;
    };
    // With flags 0x401 the native number itself is the call. From 0x70 to 255 it is one byte;
    // otherwise the first byte is 0x60 plus the high bits and the second holds the low eight, so
    // 300 = 0x12C gives 61 2C and 4095 = 0xFFF gives 6F FF. The remaining cases write a token and
    // four bytes: 1C with the function's index for flag 0x1 or a final call, else 1B, or 38 for a
    // global call, with the index of its name.
    const Case cases[] = {
        {130, 0x401, false, false, {0x82}, false, false},
        {300, 0x401, false, false, {0x61, 0x2C}, false, false},
        {0x70, 0x401, false, false, {0x70}, false, false},
        {255, 0x401, false, false, {0xFF}, false, false},
        {4095, 0x401, false, false, {0x6F, 0xFF}, false, false},
        // Below 0x70 a single byte would be another token.
        {5, 0x401, false, false, {0x60, 0x05}, false, false},
        {0x6F, 0x401, false, false, {0x60, 0x6F}, false, false},
        {0, 0x1, false, false, {0x1C}, true, false},
        {0, 0, true, false, {0x1C}, true, false},
        {0, 0, false, false, {0x1B}, false, true},
        {0, 0, false, true, {0x38}, false, true},
    };
    for (const Case& c : cases) {
        // Body and callee are shared by all cases, so the code of the previous one has to go
        // first.
        body->script.clear();
        callee->nativeIndex = c.native;
        callee->functionFlags = c.flags;
        compiler.emitFunctionCall(callee, c.finalCall, c.globalCall);
        std::vector<uint8_t> expected = c.prefix;
        const uint32_t operand = c.reference ? callee->index : c.name ? callee->name.index() : 0;
        if (c.reference || c.name)
            for (int shift = 0; shift < 32; shift += 8)
                expected.push_back(uint8_t(operand >> shift));
        EXPECT_EQ(code(), expected) << c.native << " " << c.flags;
    }
}

TEST_F(CodeEmitTest, NativeNumbersOutsideTheTokenRangeAreRefused) {
    // The two-byte form has twelve bits for the number, so 4095 is the largest that fits.
    for (int32_t number : {1, 0x6F, 0x70, 4095})
        EXPECT_EQ(errorText([&] { compiler::checkNativeNumber(number); }), "<no error>");
    for (int32_t number : {0, -1, 4096, 65535}) {
        EXPECT_EQ(errorText([&] { compiler::checkNativeNumber(number); }),
                  "Native number " + std::to_string(number) + " is out of range (1 to 4095)");
    }
    UFunction* callee = types.function("Callee").get();
    callee->nativeIndex = 4096;
    callee->functionFlags = 0x401;
    // The refusal has to come before the first byte is written, or half a call would stay in the
    // body.
    EXPECT_NE(errorText([&] { compiler.emitFunctionCall(callee, false, false); }), "<no error>");
    EXPECT_TRUE(code().empty());
}

TEST_F(CodeEmitTest, MoveCodeRotatesTheLaterCodeToTheFront) {
    compiler.emitByte(0xAA);
    const CodeMark first = compiler.mark();
    compiler.emitByte(1);
    compiler.emitByte(2);
    const CodeMark second = compiler.mark();
    compiler.emitByte(3);
    // The ranges are [1, 3) and [3, 4): 03 moves ahead of 01 02, while AA before the first mark
    // stays where it is.
    compiler.moveCode(first, second);
    EXPECT_EQ(code(), hex("AA 03 01 02"));
    // Empty ranges leave the code as it is.
    compiler.moveCode(compiler.mark(), compiler.mark());
    EXPECT_EQ(code(), hex("AA 03 01 02"));
}

TEST_F(CodeEmitTest, MarksRestoreCodeAndInputSeparately) {
    source("alpha beta");
    compiler.emitByte(7);
    const CodeMark saved = compiler.mark();
    compiler::Token t;
    ASSERT_TRUE(compiler.getToken(t, nullptr, true));
    compiler.emitWord(0xFFFF);
    // The first flag restores the code, the second the input. With both false nothing changes: one
    // byte plus the word makes three.
    compiler.restoreMark(saved, false, false);
    EXPECT_EQ(code().size(), 3u);
    compiler.restoreMark(saved, true, false);
    EXPECT_EQ(code(), hex("07"));
    // Reading goes on behind "alpha", so cutting the code back has left the input position alone.
    ASSERT_TRUE(compiler.getToken(t, nullptr, true));
    EXPECT_EQ(t.text, "beta");
    compiler.restoreMark(saved, false, true);
    ASSERT_TRUE(compiler.getToken(t, nullptr, true));
    EXPECT_EQ(t.text, "alpha");
}

TEST_F(CodeEmitTest, FixupsAndSkipOffsetsLeavePlaceholders) {
    compiler::Nest nest;
    compiler.emitByte(0x06);
    compiler.emitFixup(nest, 2, Name());
    compiler.emitByte(0x06);
    compiler.emitFixup(nest, 7, Name("Begin"));
    ASSERT_EQ(nest.fixups.size(), 2u);
    // A new fixup goes in at the front, so the first entry is the one emitted last. Its position
    // is that of the two-byte placeholder: the second 06 sits at offset 3, the placeholder at 4.
    EXPECT_EQ(nest.fixups[0].type, 7);
    EXPECT_EQ(nest.fixups[0].position, 4);
    EXPECT_EQ(nest.fixups[0].label, Name("Begin"));
    EXPECT_EQ(nest.fixups[1].position, 1);

    compiler.emitByte(0x07);
    compiler.emitSkipOffset(nest);
    EXPECT_EQ(nest.skipOffsetPos, 7);
    compiler.emitByte(0x0B);
    // Writes the present code size into the placeholder: ten bytes exist by now, hence 0A 00.
    compiler.patchSkipOffset(nest);
    EXPECT_EQ(nest.skipOffsetPos, -1);
    compiler.emitByte(0x0B);
    // With skipOffsetPos at -1 there is nothing left to patch, so the offset stays 0A although the
    // code has grown to eleven bytes.
    compiler.patchSkipOffset(nest);
    EXPECT_EQ(code(), hex("06 00 00 06 00 00 07 0A 00 0B 0B"));
    compiler.patchWord(1, 0xFFFF);
    EXPECT_EQ(code()[1], 0xFF);
    EXPECT_EQ(code()[2], 0xFF);
}

TEST_F(CodeEmitTest, ABodyMayFillAllButTheLastOffset) {
    // The size is checked before the nesting. 65535 bytes are one too many and report the
    // overflow; 65534 pass that check and reach the complaint that no nest is open.
    body->script.assign(65535, 0x0B);
    EXPECT_EQ(errorText([&] { compiler.popNest(0, "'Function'"); }),
              "Code space for F overflowed by 1 bytes");
    body->script.resize(65534);
    EXPECT_EQ(errorText([&] { compiler.popNest(0, "'Function'"); }),
              "Unexpected ''Function'' at global scope");
}

} // namespace
} // namespace vc::test
