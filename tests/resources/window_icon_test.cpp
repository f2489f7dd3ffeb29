/*
 * Builds small icon files in memory, decodes them and compares the size and the RGBA bytes that
 * come back. Each in-memory test describes its entries as specs, has iconFile turn them into bytes
 * and hands those to decodeIconImage, where an image of size 0 by 0 with no pixels means that no
 * entry could be used. Two tests go through loadIcon and the disk instead, one with icons written
 * by external tools and one with paths that hold no icon. The tests share no state beyond the
 * sandbox folder.
 */
#include "engine/resources/window_icon.h"
#include "tests/resources/icon_bytes.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace vc {
namespace {

using test::iconFile;
using test::IconEntrySpec;

// The other fields of the spec keep their defaults, so a test sets just the field it is about.
IconEntrySpec entry(std::uint32_t width, std::uint32_t height, std::uint16_t bits) {
    IconEntrySpec e;
    e.width = width;
    e.height = height;
    e.bits = bits;
    return e;
}

// Which entry wins: sizes, depths, PNG entries, cursors, cut and damaged files.
TEST(WindowIcon, PicksTheLargestUsableEntry) {
    // Larger than every other entry in the table, so it would win if PNG entries took part in the
    // choice.
    IconEntrySpec png = entry(256, 256, 32);
    png.png = true;
    // Used as the last entry of its file, where four bytes more than it has reach past the end.
    IconEntrySpec pastEnd = entry(64, 64, 32);
    pastEnd.sizeDelta = 4;
    // Used as the first entry, so its range stays inside the file but is four bytes short of what
    // its bitmaps take.
    IconEntrySpec tooSmall = entry(64, 64, 24);
    tooSmall.sizeDelta = -4;
    // Bit-field masks and run lengths lay pixels out otherwise; a short header overlaps them.
    IconEntrySpec bitFields = entry(64, 64, 32), runLengths = entry(64, 64, 8), shortHeader = entry(64, 64, 8);
    bitFields.compression = 3;
    runLengths.compression = 1;
    shortHeader.headerSize = 12;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t width, height;
    };
    // In most rows the entry that must lose is the larger one, so a wrong choice shows in the
    // size. An expected size of 0 by 0 stands for an empty image.
    const Case cases[] = {
        {"8 bpp 16 and 4 bpp 32", iconFile({entry(16, 16, 8), entry(32, 32, 4)}), 32, 32},
        {"PNG beside a 48 BMP", iconFile({png, entry(48, 48, 24)}), 48, 48},
        {"PNG only", iconFile({png}), 0, 0},
        {"cursor", iconFile({entry(16, 16, 32)}, 2), 0, 0},
        {"1 bpp not used", iconFile({entry(16, 16, 1)}), 0, 0},
        {"past the end passed over", iconFile({entry(16, 16, 8), pastEnd}), 16, 16},
        {"smaller than its bitmaps passed over", iconFile({tooSmall, entry(8, 8, 4)}), 8, 8},
        {"too short for a header", {0, 0, 1, 0, 1}, 0, 0},
        {"no entries", {0, 0, 1, 0, 0, 0}, 0, 0},
        {"non-square", iconFile({entry(5, 3, 24)}), 5, 3},
        {"bit fields passed over", iconFile({bitFields, entry(8, 8, 24)}), 8, 8},
        {"run lengths passed over", iconFile({runLengths, entry(8, 8, 24)}), 8, 8},
        {"short header passed over", iconFile({shortHeader, entry(8, 8, 24)}), 8, 8},
    };
    for (const Case& c : cases) {
        const IconImage image = decodeIconImage(c.bytes);
        EXPECT_EQ(image.width, c.width) << c.name;
        EXPECT_EQ(image.height, c.height) << c.name;
        // Four bytes per pixel: 5 by 3 needs 60 bytes, and an empty image must have none.
        EXPECT_EQ(image.pixels.size(), std::size_t(c.width) * c.height * 4) << c.name;
    }
}

TEST(WindowIcon, DepthBreaksTiesAndTheFirstOfEqualsWins) {
    IconEntrySpec eight = entry(32, 32, 8);
    // Palette colours are stored blue, green, red, so this one is pure red. Its green of 0 tells
    // it apart from the 200 of the deeper entry.
    eight.palette = {0, 0, 255, 0};
    IconEntrySpec full = entry(32, 32, 32);
    full.colour.assign(32 * 32 * 4, 0);
    // Pixels are stored blue, green, red, alpha: this sets green to 200 and makes each pixel
    // opaque.
    for (std::size_t i = 0; i < full.colour.size(); i += 4) full.colour[i + 1] = 200, full.colour[i + 3] = 255;
    const IconImage deeper = decodeIconImage(iconFile({eight, full}));
    ASSERT_EQ(deeper.width, 32u);
    EXPECT_EQ(deeper.pixels[1], 200); // green of the 32-bit entry

    IconEntrySpec first = entry(8, 8, 24), second = entry(8, 8, 24);
    // Eight rows of 24 bytes: 8 pixels of 3 bytes are already a multiple of four, so the rows have
    // no padding.
    first.colour.assign(8 * 24, 10);
    second.colour.assign(8 * 24, 90);
    EXPECT_EQ(decodeIconImage(iconFile({first, second})).pixels[0], 10);
}

// A directory that claims more records than the file holds: the scan stops
// at the first record past the end and keeps the best entry before it.
TEST(WindowIcon, CutDirectoryKeepsTheEntriesBeforeTheCut) {
    IconEntrySpec small = entry(4, 4, 24);
    small.colour.assign(4 * 12, 77);
    std::vector<std::uint8_t> file = iconFile({small, entry(2, 2, 32)});
    // The entry count is the 16-bit value at byte 4 of the header. Two records are present and
    // 1000 are claimed.
    test::put16(file, 4, 1000);
    const IconImage image = decodeIconImage(file);
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.pixels[0], 77);
}

TEST(WindowIcon, PixelFormats) {
    // 4 bpp, colours used 3: values 2 to 15 show colour 2.
    IconEntrySpec four = entry(16, 1, 4);
    four.coloursUsed = 3;
    four.palette = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    // Two pixels per byte, high half first, so the pixel at x has the value x.
    four.colour = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const IconImage a = decodeIconImage(iconFile({four}));
    ASSERT_EQ(a.width, 16u);
    for (int x = 0; x < 16; ++x) {
        // Values above 2 are held at the last colour, {7, 8, 9}: red 3 + 3 * 2 = 9 and blue 1 + 3
        // * 2 = 7.
        const int value = std::min(x, 2);
        EXPECT_EQ(a.pixels[x * 4], 3 + 3 * value) << x; // red of the palette entry
        EXPECT_EQ(a.pixels[x * 4 + 2], 1 + 3 * value) << x;
    }

    // A longer header moves the palette and the pixels behind it.
    IconEntrySpec longer = four;
    longer.headerSize = 108;
    EXPECT_EQ(decodeIconImage(iconFile({longer})).pixels, a.pixels);

    // 24 bpp of width 3: rows of 12 bytes, mask rows of 4; two rows, bottom first.
    IconEntrySpec rgb = entry(3, 2, 24);
    rgb.colour = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0};
    // Mask rows are stored bottom first too, so the second group of four bytes is the top row.
    // 0x40 is the second bit from the left, which is x = 1.
    rgb.mask = {0x00, 0, 0, 0, 0x40, 0, 0, 0}; // top row, middle pixel transparent
    const IconImage b = decodeIconImage(iconFile({rgb}));
    ASSERT_EQ(b.height, 2u);
    // Blue and red change places, so 10, 20, 30 becomes 30, 20, 10. The masked pixel keeps its
    // colour and loses just its alpha.
    const std::vector<std::uint8_t> top = {30, 20, 10, 255, 60, 50, 40, 0, 90, 80, 70, 255};
    EXPECT_EQ(std::vector<std::uint8_t>(b.pixels.begin(), b.pixels.begin() + 12), top);
    // Byte 12 starts the second row, after 3 pixels of 4 bytes; its red is the third stored byte.
    EXPECT_EQ(b.pixels[12], 3);

    // 32 bpp: the alpha byte rules, the mask is not read.
    IconEntrySpec alpha = entry(2, 1, 32);
    // The pixel with alpha 0 must keep its colour as well, not turn black.
    alpha.colour = {1, 2, 3, 0, 4, 5, 6, 128};
    const IconImage c = decodeIconImage(iconFile({alpha}));
    EXPECT_EQ(c.pixels, (std::vector<std::uint8_t>{3, 2, 1, 0, 6, 5, 4, 128}));

    // 8 bpp: transparent exactly where the mask bits are set.
    IconEntrySpec eight = entry(9, 1, 8);
    // 0xA0 sets the bits for x = 0 and x = 2; the ninth pixel falls into the next byte, where 0x80
    // sets x = 8.
    eight.mask = {0xA0, 0x80, 0, 0};
    const IconImage d = decodeIconImage(iconFile({eight}));
    for (int x = 0; x < 9; ++x) EXPECT_EQ(d.pixels[x * 4 + 3], x == 0 || x == 2 || x == 8 ? 0 : 255) << x;
}

// Icons written by two image tools decode to the pixels the tools read back.
TEST(WindowIcon, MatchesTheImageTools) {
    const std::filesystem::path dir = test::sandboxDir();
    const std::string ppm = (dir / "in.ppm").string();
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n5 3\n255\n";
        // Red rises, green falls and blue climbs in steps of 7, so all 15 pixels differ and a
        // flipped or shifted row shows up.
        for (int i = 0; i < 15; ++i) out << char(i * 16) << char(255 - i * 16) << char(i * 7 % 256);
    }
    struct Tool {
        const char* name;
        std::string make;
    };
    const Tool tools[] = {
        {"ppmtowinicon", "ppmtowinicon -output=" + (dir / "netpbm.ico").string() + " " + ppm + " 2>/dev/null"},
        {"convert", "convert " + ppm + " " + (dir / "magick.ico").string() + " 2>/dev/null"},
    };
    // Runs parallel to the tools table: the same index names a tool and the file it writes.
    const char* icons[] = {"netpbm.ico", "magick.ico"};
    int ran = 0;
    for (int t = 0; t < 2; ++t) {
        if (std::system((std::string("command -v ") + tools[t].name + " >/dev/null").c_str()) != 0) continue;
        ASSERT_EQ(std::system(tools[t].make.c_str()), 0) << tools[t].name;
        const std::filesystem::path back = dir / (std::string(icons[t]) + ".pam");
        // The raw RGBA output has no header, so the whole file can be compared with the decoded
        // pixels.
        ASSERT_EQ(std::system(("convert " + (dir / icons[t]).string() + " -depth 8 RGBA:" + back.string() +
                               " 2>/dev/null")
                                  .c_str()),
                  0);
        std::ifstream in(back, std::ios::binary);
        const std::vector<std::uint8_t> expected{std::istreambuf_iterator<char>(in), {}};
        const IconImage image = loadIcon(dir / icons[t]);
        EXPECT_EQ(image.width, 5u) << tools[t].name;
        EXPECT_EQ(image.height, 3u) << tools[t].name;
        EXPECT_EQ(image.pixels, expected) << tools[t].name;
        ++ran;
    }
    // Without this a machine with neither tool would report a pass although nothing was compared.
    if (ran == 0) GTEST_SKIP() << "neither image tool is installed";
}

TEST(WindowIcon, MissingFileIsEmpty) {
    EXPECT_TRUE(loadIcon(test::sandboxDir() / "none.ico").pixels.empty());
    // A folder exists but has no bytes to read as an icon, and must give the same empty image.
    EXPECT_TRUE(loadIcon(test::sandboxDir()).pixels.empty());
}

} // namespace
} // namespace vc
