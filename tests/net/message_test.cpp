/*
 * Pins the byte layout of network messages and the way MessageReader reacts to bad input. The
 * write functions append to a Bytes buffer and the reader walks it with a cursor, so values must
 * be read back in the order and with the types they were written; nothing in the bytes names them.
 * Exact byte tables hold the format still, round trips cover the edges, and the shortage cases fix
 * what a failed read returns, where it leaves the cursor and that the failed flag stays set.
 */
#include "engine/net/message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vc::net {
namespace {

// Packed integers carry seven bits a byte, lowest group first, with the top bit set while more
// follow. 300 is 2 * 128 + 44, so it becomes 0x2C | 0x80 = 0xAC and then 0x02.
TEST(MessageTest, PackedEncodings) {
    struct Row {
        uint32_t value;
        Bytes bytes;
    } unsignedRows[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {300, {0xAC, 0x02}},
        {4294967295u, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    };
    for (const Row& row : unsignedRows) {
        Bytes out;
        writePacked(out, row.value);
        EXPECT_EQ(out, row.bytes) << row.value;
        EXPECT_EQ(packedSize(row.value), row.bytes.size()) << row.value;
    }
    // Signed values are folded so that small magnitudes stay short: 0, -1, 1 become 0, 1, 2, and
    // the lowest int32 becomes 4294967295, which takes all five bytes.
    struct SignedRow {
        int32_t value;
        Bytes bytes;
    } signedRows[] = {
        {-1, {0x01}},
        {1, {0x02}},
        {0, {0x00}},
        {std::numeric_limits<int32_t>::min(), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    };
    for (const SignedRow& row : signedRows) {
        Bytes out;
        writePackedInt(out, row.value);
        EXPECT_EQ(out, row.bytes) << row.value;
    }
}

TEST(MessageTest, PackedValuesRoundTripAcrossLengthBoundaries) {
    const uint32_t unsignedValues[] = {0,       127,     128,       16383,     16384,
                                       2097151, 2097152, 268435455, 268435456, 4294967295u};
    // The values come in pairs around 2^7, 2^14, 2^21 and 2^28: the last that fits a length and
    // the first that needs a byte more. 0 and the largest value close the ends.
    const size_t lengths[] = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5};
    Bytes out;
    for (size_t i = 0; i < std::size(unsignedValues); ++i) {
        const size_t before = out.size();
        writePacked(out, unsignedValues[i]);
        EXPECT_EQ(out.size() - before, lengths[i]) << unsignedValues[i];
    }
    // Folding doubles the magnitude, so one byte reaches from -64 to 63; 64 and -65 are the first
    // to need two.
    const int32_t signedValues[] = {
        0, -1, 1, 63, -64, 64, -65, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
    for (int32_t value : signedValues)
        writePackedInt(out, value);

    MessageReader reader(out);
    for (uint32_t value : unsignedValues)
        EXPECT_EQ(reader.readPacked(), value);
    for (int32_t value : signedValues)
        EXPECT_EQ(reader.readPackedInt(), value);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_FALSE(reader.failed);
}

TEST(MessageTest, FixedWidthValuesAreLittleEndianAndUnaligned) {
    Bytes out = {0xEE}; // one byte first, so nothing after it is aligned
    writeUInt16(out, 0x1234);
    writeInt32(out, -2);
    writeFloat(out, 1.0f);
    writeVector(out, Vector{1.0f, -2.0f, 0.5f});
    writeRotator(out, Rotator{1, -1, 0x01020304});
    writeString(out, "hi");
    // The string has a packed length, here 2, before its characters and no terminator after them.
    const Bytes expected = {
        0xEE, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F,       // kind, u16, i32, float
        0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x3F, // vector
        0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01,
        0x02, 'h',  'i'}; // rotator, string
    EXPECT_EQ(out, expected);

    MessageReader reader(out);
    EXPECT_EQ(reader.readByte(), 0xEE);
    EXPECT_EQ(reader.readUInt16(), 0x1234);
    EXPECT_EQ(reader.readInt32(), -2);
    EXPECT_EQ(reader.readFloat(), 1.0f);
    const Vector v = reader.readVector();
    EXPECT_EQ(v.X, 1.0f);
    EXPECT_EQ(v.Y, -2.0f);
    EXPECT_EQ(v.Z, 0.5f);
    const Rotator r = reader.readRotator();
    EXPECT_EQ(r.Pitch, 1);
    EXPECT_EQ(r.Yaw, -1);
    EXPECT_EQ(r.Roll, 0x01020304);
    EXPECT_EQ(reader.readString(), "hi");
    EXPECT_TRUE(reader.atEnd());
    EXPECT_FALSE(reader.failed);
}

TEST(MessageTest, ReaderShortagesAndMalformedIntegers) {
    {
        // Four bytes give 28 bits, so only the low four bits of the fifth fit in 32.
        const Bytes bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
        MessageReader reader(bytes);
        EXPECT_EQ(reader.readPacked(), 4294967295u); // the fifth byte's upper bits fall away
        EXPECT_FALSE(reader.failed);
    }
    {
        // A fifth byte that still asks for more is malformed: the value is 0, not the bits
        // gathered so far, and 0x05 is left unread.
        const Bytes bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x05};
        MessageReader reader(bytes);
        EXPECT_EQ(reader.readPacked(), 0u);
        EXPECT_TRUE(reader.failed);
        EXPECT_EQ(reader.remaining(), 1u); // after the five bytes
    }
    {
        // The input ends where another byte was promised. The bits read so far are returned, 5,
        // and the signed reader unfolds them: 5 is odd, so -(5 + 1) / 2 = -3. Callers must look at
        // failed, not at the value.
        const Bytes bytes = {0x85};
        MessageReader reader(bytes);
        EXPECT_EQ(reader.readPacked(), 5u);
        EXPECT_TRUE(reader.failed);
        EXPECT_TRUE(reader.atEnd());
        MessageReader signedReader(bytes);
        EXPECT_EQ(signedReader.readPackedInt(), -3);
        EXPECT_TRUE(signedReader.failed);
    }
    {
        // The length promises five characters and three are there: no partial text is returned,
        // and the rest is used up.
        const Bytes bytes = {0x05, 'a', 'b', 'c'};
        MessageReader reader(bytes);
        EXPECT_EQ(reader.readString(), "");
        EXPECT_TRUE(reader.failed);
        EXPECT_TRUE(reader.atEnd());
    }
    {
        // A length of zero is a valid empty string; only the failed flag tells it from the case
        // above.
        const Bytes bytes = {0x00};
        MessageReader reader(bytes);
        EXPECT_EQ(reader.readString(), "");
        EXPECT_FALSE(reader.failed);
        EXPECT_TRUE(reader.atEnd());
    }
    {
        // A string length whose fifth byte asks for more: the cursor stays after the five bytes.
        const Bytes bytes = {0x80, 0x80, 0x80, 0x80, 0x80, 'x'};
        MessageReader reader(bytes);
        EXPECT_EQ(reader.readString(), "");
        EXPECT_TRUE(reader.failed);
        EXPECT_EQ(reader.remaining(), 1u);
    }
    {
        // A vector is read float by float, so the parts before the shortage keep their values and
        // the missing one is zero.
        Bytes bytes;
        writeFloat(bytes, 1.5f);
        writeFloat(bytes, 2.5f);
        MessageReader reader(bytes);
        const Vector v = reader.readVector();
        EXPECT_EQ(v.X, 1.5f);
        EXPECT_EQ(v.Y, 2.5f);
        EXPECT_EQ(v.Z, 0.0f);
        EXPECT_TRUE(reader.failed);
    }
    {
        // A fixed-width value that is cut short gives 0, not the three bytes that were there, and
        // the cursor goes to the end.
        const Bytes bytes = {1, 2, 3};
        MessageReader reader(bytes);
        EXPECT_EQ(reader.readUInt32(), 0u);
        EXPECT_TRUE(reader.failed);
        EXPECT_TRUE(reader.atEnd());
    }
    {
        MessageReader reader(nullptr, 0);
        EXPECT_TRUE(reader.atEnd());
        EXPECT_EQ(reader.readByte(), 0);
        EXPECT_TRUE(reader.failed);
    }
}

TEST(MessageTest, FailedReaderKeepsAnsweringZero) {
    Bytes bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0x80}; // fails, cursor after the five bytes
    // Well-formed data follows the bad integer, so the zeros below come from the failed flag and
    // not from running out of bytes.
    writeInt32(bytes, 7);
    writeString(bytes, "text");
    MessageReader reader(bytes);
    reader.readPacked();
    ASSERT_TRUE(reader.failed);
    EXPECT_EQ(reader.readInt32(), 0);
    EXPECT_EQ(reader.readByte(), 0);
    EXPECT_EQ(reader.readPacked(), 0u);
    EXPECT_EQ(reader.readFloat(), 0.0f);
    EXPECT_EQ(reader.readString(), "");
    EXPECT_EQ(reader.readRotator().Yaw, 0);
    EXPECT_TRUE(reader.failed);
}

TEST(MessageTest, FailureMessage) {
    const Bytes message = failureMessage("Login failed");
    // The kind byte 4, then the packed length of the text: 12 characters, 0x0C.
    Bytes expected = {0x04, 0x0C};
    for (char c : std::string("Login failed"))
        expected.push_back(uint8_t(c));
    EXPECT_EQ(message, expected);
}

} // namespace
} // namespace vc::net
