#include "compiler/dependencies.h"
#include "tests/compiler/compiler_fixture.h"

#include "engine/core/class.h"
#include "engine/core/erasure.h"
#include "engine/core/text_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace vc::test {
namespace {

using compiler::addDependency;
using compiler::scriptTextCrc;
using compiler::textCrc;

// CRC-32, most significant bit first, bit by bit over the widened text.
uint32_t referenceCrc(const std::string& text) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : text)
        for (unsigned char byte : {c, static_cast<unsigned char>(0)}) {
            crc ^= uint32_t(byte) << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    return text.empty() ? 0 : ~crc;
}

TEST(TextCrc, WidensEveryByteToASixteenBitUnit) {
    EXPECT_EQ(textCrc("abc"), 0xF2842F5Au);
    EXPECT_EQ(textCrc(""), 0u);
    for (std::string text : {std::string("abc"), std::string("\xE9"), std::string("caf\xC3\xA9"),
                             std::string("class A expands B;\r\n"), std::string(1, '\0')})
        EXPECT_EQ(textCrc(text), referenceCrc(text)) << text;
    // 0xE9 is the unit 0x00E9, not a byte of its own.
    EXPECT_NE(textCrc("\xE9"), textCrc(std::string("\xE9\x00", 2)));
}

class DependencyTest : public CompilerTest {};

TEST_F(DependencyTest, EntriesCarryTheChecksumOfTheScriptTextAsRecorded) {
    UClass* compiled = types->cls("Compiled").get();
    UClass* used = types->cls("Used").get();
    UClass* silent = types->cls("Silent").get();
    used->scriptText = types->textBuffer("ScriptText", "abc", used);
    silent->scriptText = types->textBuffer("ScriptText", "", silent);

    addDependency(compiled, used, true);
    addDependency(compiled, nullptr, false);
    addDependency(compiled, silent, false);
    addDependency(compiled, compiled, false);
    addDependency(compiled, used, false);
    ASSERT_EQ(compiled->dependencies.size(), 5u);
    EXPECT_EQ(compiled->dependencies[0].dependencyClass, used);
    EXPECT_EQ(compiled->dependencies[0].deep, 1u);
    EXPECT_EQ(compiled->dependencies[0].scriptTextCrc, 0xF2842F5Au);
    EXPECT_EQ(compiled->dependencies[1].dependencyClass, nullptr);
    EXPECT_EQ(compiled->dependencies[1].scriptTextCrc, 0u);
    EXPECT_EQ(compiled->dependencies[2].scriptTextCrc, 0u);
    EXPECT_EQ(compiled->dependencies[3].scriptTextCrc, 0u);
    // Nothing is merged.
    EXPECT_EQ(compiled->dependencies[4].deep, 0u);
    EXPECT_EQ(compiled->dependencies[4].scriptTextCrc, 0xF2842F5Au);
}

TEST_F(DependencyTest, AnErasedTextObjectLeavesTheChecksumCache) {
    UClass* cls = types->cls("Cached").get();
    UTextBuffer* text = types->textBuffer("ScriptText", "abc", cls);
    cls->scriptText = text;
    EXPECT_EQ(scriptTextCrc(cls), 0xF2842F5Au);
    EXPECT_TRUE(compiler::hasCachedTextCrc(text));

    // The checksum of a text object is taken once; later edits of the same
    // object are not seen...
    text->text = "changed";
    EXPECT_EQ(scriptTextCrc(cls), 0xF2842F5Au);

    // ...but once it is erased, no entry stays for its address to be reused.
    cls->scriptText = nullptr;
    objects::eraseObjects({text});
    EXPECT_FALSE(compiler::hasCachedTextCrc(text));
    cls->scriptText = types->textBuffer("ScriptText", "xyz", cls);
    EXPECT_EQ(scriptTextCrc(cls), textCrc("xyz"));
}

} // namespace
} // namespace vc::test
