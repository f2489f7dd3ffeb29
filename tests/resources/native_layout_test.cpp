// The stored layouts of palettes, P8 mip lists and fonts, byte by byte.

#include "engine/core/package_file.h"
#include "engine/core/package_reader.h"
#include "tests/resources/resource_fixture.h"

#include <gtest/gtest.h>

namespace vc::test {
namespace {

// Fixture for checking an object's stored bytes: each test saves hand-built objects and reads one
// export's native data field by field. The reads move a single reader forward, so a wrong width in
// one shifts those after it.
class NativeLayoutTest : public ResourceTest {
protected:
    // The export's native data as the saved file holds it, with the reader
    // positioned at its start.
    PackageReader nativeData(const std::vector<UObject*>& saved, int32_t exportIndex) {
        saveAndOpen(saved);
        file = PackageFile::open(sandboxDir() / "Saved.v");
        // Export indices start at 1 and follow the order of saved: for {font, page}, index 1 is
        // the font and 2 the page.
        return file->skipTaggedProperties(exportIndex).reader();
    }
    // Kept as a member so that the package stays open after nativeData returns, while the test is
    // still reading.
    std::unique_ptr<PackageFile> file;
};

TEST_F(NativeLayoutTest, PaletteIsACompactCountAndFourBytesPerColour) {
    auto* palette = make<UPalette>("Palette", "Pal");
    for (uint32_t i = 0; i < 256; ++i)
        palette->colors.push_back(i | (255 - i) << 8 | 7u << 16 | 9u << 24);
    PackageReader reader = nativeData({palette}, 1);
    // 256 does not fit the six value bits of a compact index's first byte. Its low six bits are 0,
    // leaving just the continue flag 0x40, and 256 >> 6 gives the second byte, 4.
    EXPECT_EQ(reader.readU8(), 0x40);
    EXPECT_EQ(reader.readU8(), 0x04);
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t expected[4] = {uint8_t(i), uint8_t(255 - i), 7, 9};
        for (uint8_t byte : expected)
            ASSERT_EQ(reader.readU8(), byte) << i;
    }
}

TEST_F(NativeLayoutTest, MipLevelsWithSkipOffsetsBehindTheirData) {
    auto* texture = make<UTexture>("Texture", "Tex");
    for (uint8_t bits : {8, 7, 6}) {
        const uint32_t side = 1u << bits;
        // Filling each level with its own bit count makes a swapped or misplaced level show up in
        // the data comparison.
        texture->mips.push_back(Mip{.USize = side, .VSize = side, .UBits = bits, .VBits = bits,
                                    .data = std::vector<uint8_t>(size_t(side) * side, bits)});
    }
    PackageReader reader = nativeData({texture}, 1);
    EXPECT_EQ(reader.readU8(), 3);
    for (uint8_t bits : {8, 7, 6}) {
        const uint32_t side = 1u << bits;
        const uint32_t skip = reader.readU32();
        EXPECT_EQ(reader.readCompactIndex(), int32_t(side * side));
        std::vector<uint8_t> data(size_t(side) * side);
        reader.readBytes(data.data(), data.size());
        EXPECT_EQ(data, std::vector<uint8_t>(data.size(), bits));
        // skip was read before the data but can be compared only here, once the reader has passed
        // the last data byte.
        EXPECT_EQ(skip, reader.tell());
        EXPECT_EQ(reader.readU32(), side);
        EXPECT_EQ(reader.readU32(), side);
        EXPECT_EQ(reader.readU8(), bits);
        EXPECT_EQ(reader.readU8(), bits);
    }
}

TEST_F(NativeLayoutTest, FontPagesThenCountPairsAndTrailingValue) {
    auto* page = make<UTexture>("Texture", "Page");
    auto* font = make<UFont>("Font", "Small");
    std::vector<Glyph> glyphs;
    for (int32_t i = 0; i < 256; ++i)
        glyphs.push_back(Glyph{i, -i, 3, 4});
    font->pages.push_back(FontPage{page, glyphs});
    font->charsPerPage = 256;
    font->codePairsValue = 0x01020304;
    PackageReader reader = nativeData({font, page}, 1);
    EXPECT_EQ(reader.readU8(), 0x01);
    EXPECT_EQ(reader.readCompactIndex(), 2); // the page texture is export 2
    EXPECT_EQ(reader.readU8(), 0x40);
    EXPECT_EQ(reader.readU8(), 0x04);
    for (int32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(reader.readI32(), i);
        ASSERT_EQ(reader.readI32(), -i);
        ASSERT_EQ(reader.readI32(), 3);
        ASSERT_EQ(reader.readI32(), 4);
    }
    EXPECT_EQ(reader.readU32(), 256u);
    EXPECT_EQ(reader.readU8(), 0x00);
    EXPECT_EQ(reader.readU32(), 0x01020304u);
}

} // namespace
} // namespace vc::test
