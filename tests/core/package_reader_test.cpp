/*
 * Feeds hand-written byte strings to PackageReader and checks both the decoded value and the
 * position left behind, since a wrong position would spoil whatever is read next. The compact
 * index cases also run through Writer, so both directions are held to the same bytes. The
 * remaining tests cut the data short or seek beyond it and compare the error text.
 */
#include "engine/core/package_reader.h"

#include "engine/core/writer.h"
#include "tests/support/error_text.h"
#include "tests/support/package_assembler.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace vc {
namespace {

using test::errorText;
using test::hex;

const std::string ReaderPastEnd = "read past end of package data";

PackageReader readerOver(const std::vector<uint8_t>& bytes) {
    return PackageReader(bytes.data(), bytes.size());
}

TEST(PackageReader, CompactIndexRoundTrips) {
    struct Case {
        int32_t value;
        const char* bytes;
    };
    // The first byte holds the sign (0x80), a continuation bit (0x40) and six value bits; later
    // bytes add seven bits each above a continuation bit of 0x80. So -8191 is FF 7F: 63 from the
    // first byte plus 127 * 64, negated. For INT_MIN the last byte 0x10 is shifted by 27, giving
    // 2^31.
    const Case cases[] = {
        {0, "00"},
        {63, "3F"},
        {64, "40 01"},
        {-1, "81"},
        {-64, "C0 01"},
        {8191, "7F 7F"},
        {8192, "40 80 01"},
        {-8191, "FF 7F"},
        {INT_MAX, "7F FF FF FF 0F"},
        {INT_MIN, "C0 80 80 80 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Writer w;
        w.writeCompactIndex(c.value);
        std::vector<uint8_t> bytes = hex(c.bytes);
        EXPECT_EQ(w.bytes(), bytes);
        PackageReader r = readerOver(bytes);
        EXPECT_EQ(r.readCompactIndex(), c.value);
        EXPECT_EQ(r.tell(), bytes.size());
    }
}

TEST(PackageReader, CompactIndexOddForms) {
    // Negative zero reads as zero.
    std::vector<uint8_t> negativeZero = hex("80");
    EXPECT_EQ(readerOver(negativeZero).readCompactIndex(), 0);

    // The fifth byte is shifted whole and its top bit never asks for a sixth.
    std::vector<uint8_t> fifth = hex("40 80 80 80 90 05");
    // 0x90 shifted by 27 leaves only bit 31 within 32 bits, hence INT_MIN. The trailing 05 stays
    // unread, so the position is 5.
    PackageReader r = readerOver(fifth);
    EXPECT_EQ(r.readCompactIndex(), INT_MIN);
    EXPECT_EQ(r.tell(), 5u);

    // In each of these the last byte still asks for another one.
    for (const char* cut : {"40", "C0 81", "40 80 80 80"}) {
        std::vector<uint8_t> bytes = hex(cut);
        EXPECT_EQ(errorText([&] { readerOver(bytes).readCompactIndex(); }), ReaderPastEnd) << cut;
    }
}

TEST(PackageReader, ReadsPackageStrings) {
    struct Case {
        const char* bytes;
        std::string text;
    };
    // A positive length counts bytes and a negative one counts 16-bit units, so 83 (-3) is
    // followed by six bytes. The terminator is part of the count but may be absent, as in the
    // second row.
    const Case cases[] = {
        {"03 61 62 00", "ab"},
        {"03 61 62 63", "abc"},
        {"00", ""},
        {"04 61 00 62 00", std::string("a\0b", 3)}, // only the last NUL goes
        {"03 61 00 00", std::string("a\0", 2)},
        {"83 68 00 69 00 00 00", "hi"}, // UTF-16 below 0x100: one byte each
        {"82 E9 00 00 00", "\xE9"},
        {"82 AC 20 00 00", "\xE2\x82\xAC"}, // above 0xFF: UTF-8
        {"82 00 00 00 00", ""},
        {"84 68 00 00 00 00 00 00 00", "h"}, // every trailing zero unit goes
        {"82 00 01 41 00", "\xC4\x80\x41"},
        {"83 3D D8 00 DE 00 00", "\xED\xA0\xBD\xED\xB8\x80"}, // surrogates stay apart
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = hex(c.bytes);
        PackageReader r = readerOver(bytes);
        EXPECT_EQ(r.readString(), c.text) << c.bytes;
        EXPECT_EQ(r.tell(), bytes.size()) << c.bytes;
    }
}

TEST(PackageReader, StringLengthIsCheckedBeforeAllocating) {
    // Lengths far beyond the data, the most negative one included, fail cleanly.
    for (const char* bytes :
         {"05 61 62", "83 68 00 69 00", "7F FF FF FF 07", "C0 80 80 80 10", "FF FF FF FF 07"}) {
        std::vector<uint8_t> data = hex(bytes);
        EXPECT_EQ(errorText([&] { readerOver(data).readString(); }), ReaderPastEnd) << bytes;
    }
}

TEST(PackageReader, ReadsLittleEndianValues) {
    std::vector<uint8_t> bytes =
        hex("AB 34 12 EF CD AB 89 FE FF FF FF 08 07 06 05 04 03 02 01 00 00 80 3F 61 62 63 FF");
    PackageReader r = readerOver(bytes);
    EXPECT_EQ(r.readU8(), 0xAB);
    EXPECT_EQ(r.readU16(), 0x1234);
    EXPECT_EQ(r.readU32(), 0x89ABCDEFu);
    EXPECT_EQ(r.readI32(), -2);
    EXPECT_EQ(r.readU64(), 0x0102030405060708u);
    EXPECT_EQ(r.readFloat(), 1.0f);
    char text[3];
    r.readBytes(text, 3);
    EXPECT_EQ(std::string(text, 3), "abc");
    r.readBytes(nullptr, 0);
    // require checks without advancing: the skip after it still finds the last byte.
    EXPECT_EQ(r.require(1), 1u);
    r.skip(1);
    EXPECT_EQ(r.tell(), bytes.size());
    r.readBytes(nullptr, 0); // nothing left, nothing asked
}

TEST(PackageReader, EveryReadIsBoundsChecked) {
    std::vector<uint8_t> bytes = hex("01 02 03 04 05 06 07");
    struct Case {
        const char* what;
        // One byte fewer than the read needs, so an off-by-one in a bounds check shows up here.
        size_t available;
        std::function<void(PackageReader&)> read;
    };
    char sink[8];
    const Case cases[] = {
        {"u8", 0, [](PackageReader& r) { r.readU8(); }},
        {"u16", 1, [](PackageReader& r) { r.readU16(); }},
        {"u32", 3, [](PackageReader& r) { r.readU32(); }},
        {"i32", 3, [](PackageReader& r) { r.readI32(); }},
        {"u64", 7, [](PackageReader& r) { r.readU64(); }},
        {"float", 3, [](PackageReader& r) { r.readFloat(); }},
        {"bytes", 3, [&](PackageReader& r) { r.readBytes(sink, 4); }},
        {"skip", 3, [](PackageReader& r) { r.skip(4); }},
        {"require", 3, [](PackageReader& r) { r.require(4); }},
        {"string", 0, [](PackageReader& r) { r.readString(); }},
    };
    for (const Case& c : cases) {
        PackageReader r(bytes.data(), c.available);
        EXPECT_EQ(errorText([&] { c.read(r); }), ReaderPastEnd) << c.what;
    }
    // A reader started beyond its data refuses even an empty read.
    PackageReader beyond(bytes.data(), 2, 3);
    EXPECT_EQ(errorText([&] { beyond.readBytes(sink, 0); }), ReaderPastEnd);
}

TEST(PackageReader, SeeksUpToTheEndOnly) {
    std::vector<uint8_t> bytes = hex("01 02 03");
    PackageReader r = readerOver(bytes);
    // The end itself is a valid position, where asking for nothing succeeds and reading a byte
    // fails. One position further is refused.
    r.seek(3);
    EXPECT_EQ(r.tell(), 3u);
    EXPECT_EQ(r.require(0), 0u);
    EXPECT_EQ(errorText([&] { r.readU8(); }), ReaderPastEnd);
    EXPECT_EQ(errorText([&] { r.seek(4); }), "seek past end of package data");
    r.seek(1);
    EXPECT_EQ(r.readU8(), 0x02);

    PackageReader started(bytes.data(), bytes.size(), 2);
    EXPECT_EQ(started.tell(), 2u);
    EXPECT_EQ(started.readU8(), 0x03);
}

} // namespace
} // namespace vc
