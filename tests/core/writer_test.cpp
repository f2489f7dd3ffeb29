/*
 * Pins the exact bytes the Writer produces for fixed-width values, for patches over earlier output
 * and for length-prefixed strings. The strings are also read back through PackageReader, so both
 * sides must agree on the format.
 */
#include "engine/core/writer.h"

#include "engine/core/package_reader.h"
#include "tests/support/package_assembler.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vc {
namespace {

using test::hex;

TEST(Writer, AppendsLittleEndianValues) {
    Writer w;
    w.writeU8(0xAB);
    w.writeU16(0x1234);
    w.writeU32(0x89ABCDEF);
    w.writeI32(-2);
    w.writeU64(0x0102030405060708u);
    w.writeFloat(1.0f);
    w.writeBytes("abc", 3);
    // Null with length 0 must add nothing: the total stays 1 + 2 + 4 + 4 + 8 + 4 + 3 = 26.
    w.writeBytes(nullptr, 0);
    EXPECT_EQ(w.bytes(),
              hex("AB 34 12 EF CD AB 89 FE FF FF FF 08 07 06 05 04 03 02 01 00 00 80 3F 61 62 63"));
    EXPECT_EQ(w.size(), 26u);
}

TEST(Writer, PatchesOnlyWrittenBytes) {
    Writer w;
    w.writeU64(0);
    w.patchI32(2, 0x11223344);
    // Overwrites bytes 4 to 7, so only 44 33 remains of the patch before it.
    w.patchI32(4, -1);
    EXPECT_EQ(w.bytes(), hex("00 00 44 33 FF FF FF FF"));
    // Four bytes from offset 5 would end at 9, past the 8 written; the size must stay 8.
    EXPECT_THROW(w.patchI32(5, 1), std::out_of_range);
    EXPECT_EQ(w.size(), 8u);
}

TEST(Writer, WritesPackageStrings) {
    struct Case {
        std::string text;
        const char* bytes;
    };
    // The first byte counts the units including the closing NUL, with 0x80 added for UTF-16: "abc"
    // gives 04, the single character E2 82 AC gives 82. Empty text is a lone 00 without a NUL.
    const Case cases[] = {
        {"abc", "04 61 62 63 00"},
        {"", "00"},
        {"\xE2\x82\xAC", "82 AC 20 00 00"}, // a character above 0xFF: UTF-16
        {"x\xE2\x82\xAC", "83 78 00 AC 20 00 00"},
        {"\xC3", "02 C3 00"},                      // cut-off sequence: 8-bit
        {"caf\xC3\xA9", "06 63 61 66 C3 A9 00"},   // UTF-8 below 0x100 stays as held
        {"\xE9t\xE9", "04 E9 74 E9 00"},           // not UTF-8: 8-bit
        {"\xE2\x28\xA1", "04 E2 28 A1 00"},        // bad continuation byte
        {"\xF0\x9F\x98\x80", "05 F0 9F 98 80 00"}, // four-byte sequences are not decoded
        {std::string("a\0b", 3), "02 61 00"},      // 8-bit text ends at the first NUL
        {std::string("\0x", 2), "00"},
        {std::string("\xE2\x82\xAC\0a", 5), "84 AC 20 00 00 61 00 00 00"},
    };
    for (const Case& c : cases) {
        Writer w;
        w.writeString(c.text);
        EXPECT_EQ(w.bytes(), hex(c.bytes)) << c.bytes;
    }
}

TEST(Writer, StringsReadBackAsHeld) {
    for (std::string text : {"abc", "", "\xE2\x82\xACuro", "caf\xC3\xA9", "\xE9", "\xC3", "Z\xC4\x80"}) {
        Writer w;
        w.writeString(text);
        PackageReader r(w.bytes().data(), w.size());
        EXPECT_EQ(r.readString(), text);
        // The reader must also consume the closing NUL, or the next field would start one unit
        // early.
        EXPECT_EQ(r.tell(), w.size());
    }
}

} // namespace
} // namespace vc
