/*
 * Checks the BMP and PCX reader and writers against exact bytes, without outside tools. Reader
 * tests mostly build a small file with a fixture, pass it through readBytes and compare the
 * pixels, palette and log lines in the ReadResult. Writer tests pick the output apart at fixed
 * offsets, using le for the multi-byte fields. A round trip then feeds the writers' bytes back to
 * the reader. Every file lies below sourceDir in the sandbox.
 */
#include "editor/assets/image_files.h"

#include "editor/assets/asset_context.h"
#include "tests/assets/image_fixtures.h"
#include "tests/core/temp_files.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vc::compiler {
namespace {

namespace fs = std::filesystem;
using test::BmpFixture;
using test::PcxFixture;
using Color = PalettedImage::Color;

struct ReadResult {
    bool ok = false;
    // The lines the reader logged, in order. An accepted file is expected to log nothing.
    std::vector<std::string> log;
    PalettedImage image;
};

// Only names the directory. Tests that write no file through readBytes create it themselves.
fs::path sourceDir() {
    return test::sandboxDir() / "src";
}

// Writes the bytes as src/<onDisk> and reads them back by `asked`.
ReadResult readBytes(const std::vector<uint8_t>& bytes, const std::string& onDisk = "image.bmp",
                     const std::string& asked = "") {
    test::writeFile(sourceDir() / onDisk,
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    ReadResult result;
    // The callback writes into result by reference, so it must not be used after this function
    // returns; the reader call below is its one use.
    AssetContext context{nullptr, sourceDir(), [&](const std::string& line) { result.log.push_back(line); }};
    // An empty `asked` means the name on disk. Passing another spelling tests how the reader looks
    // a file up.
    result.ok = readImageFile(context, asked.empty() ? onDisk : asked, result.image);
    return result;
}

std::vector<uint8_t> filled(size_t size, uint8_t first) {
    std::vector<uint8_t> bytes(size, 0);
    // The guard keeps a size of 0 from writing to a byte that does not exist.
    if (size > 0) bytes[0] = first;
    return bytes;
}

TEST(ReadImageFile, RefusalsNameTheMessageAndTheResolvedPath) {
    // Starts from a 2 x 2 picture, each row padded to four bytes, so that a case changes just the
    // fields it is about.
    auto bmp = [](auto change) {
        BmpFixture f;
        f.data = {1, 2, 0, 0, 3, 4, 0, 0};
        change(f);
        return f.build();
    };
    // The PCX counterpart needs no padding: two rows of two literal bytes.
    auto pcx = [](auto change) {
        PcxFixture f;
        f.data = {1, 2, 3, 4};
        change(f);
        return f.build();
    };
    // At 60 bytes this is longer than the 54 of the two BMP headers, so the second letter is what
    // rules out a BMP.
    std::vector<uint8_t> notBm = filled(60, 'B');
    notBm[1] = 'A';
    // Several cases sit right beside a limit: 53 is one less than the 14 + 40 header bytes, and
    // 896 is a 128-byte PCX header plus a 768-byte palette. A height of 2^31 and a width of 65536
    // are powers of two, so they pass that check and reach the size limit. A height of -2 is read
    // as 4294967294 and fails as no power of two.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string message;
    } cases[] = {
        {"53 bytes", filled(53, 'B'), "Bad image format for texture import"},
        {"B not followed by M", notBm, "Bad image format for texture import"},
        {"895-byte non-BMP", filled(895, 0x0A), "Bad image format for texture import"},
        {"896 bytes starting 0x0B", filled(896, 0x0B), "Bad image format for texture import"},
        {"12-byte info header", bmp([](BmpFixture& f) { f.infoSize = 12; }),
         "Bad image format for texture import"},
        {"48 x 32", bmp([](BmpFixture& f) { f.width = 48, f.height = 32; }),
         "Texture dimensions are not powers of two"},
        {"negative height", bmp([](BmpFixture& f) { f.height = uint32_t(-2); }),
         "Texture dimensions are not powers of two"},
        {"PCX 3 wide", pcx([](PcxFixture& f) { f.xMax = 2; }), "Texture dimensions are not powers of two"},
        {"BMP height 2^31", bmp([](BmpFixture& f) { f.width = 1, f.height = 1u << 31; }),
         "Texture dimensions are too large"},
        {"PCX 65536 wide", pcx([](PcxFixture& f) { f.xMax = 65535; }), "Texture dimensions are too large"},
        {"compression 3", bmp([](BmpFixture& f) { f.compression = 3; }),
         "RLE compression of BMP images not supported"},
        {"4 bits", bmp([](BmpFixture& f) { f.bits = 4; }), "BMP uses an unsupported format (1/4)"},
        {"3 planes", pcx([](PcxFixture& f) { f.planes = 3; }), "PCX uses an unsupported format (3/8)"},
        {"a missing row", bmp([](BmpFixture& f) { f.data.resize(6); }), "BMP data truncated"},
        {"quads past the end", bmp([](BmpFixture& f) { f.coloursUsed = 200, f.data.clear(); }),
         "BMP data truncated"},
        {"data offset near 2^32", bmp([](BmpFixture& f) { f.dataOffset = 0xFFFFFFF0u; }),
         "BMP data truncated"},
    };
    for (const auto& c : cases) {
        // Asked for in lower case but stored as Some.BMP; the message must show the name found on
        // disk.
        ReadResult r = readBytes(c.bytes, "Some.BMP", "some.bmp");
        EXPECT_FALSE(r.ok) << c.what;
        // Comparing the whole list also proves that a refusal logs one line and no more.
        EXPECT_EQ(r.log, std::vector<std::string>{"Warning: " + c.message + " (" +
                                                  (sourceDir() / "Some.BMP").string() + ")"})
            << c.what;
        // Nothing is allocated for sides that are refused.
        if (c.message == "Texture dimensions are too large") {
            EXPECT_TRUE(r.image.pixels.empty()) << c.what;
        }
    }
}

TEST(ReadImageFile, AMissingFileIsReportedWithoutBracket) {
    fs::create_directories(sourceDir());
    PalettedImage image;
    std::vector<std::string> log;
    AssetContext context{nullptr, sourceDir(), [&](const std::string& line) { log.push_back(line); }};
    // The backslash comes back as the platform's separator in the message, while the letters stay
    // as they were asked for.
    EXPECT_FALSE(readImageFile(context, "Textures\\None.pcx", image));
    EXPECT_EQ(log, std::vector<std::string>{"Warning: Can't open file " +
                                            (sourceDir() / "Textures/None.pcx").string()});
}

TEST(ReadImageFile, BmpPaletteFollowsTheColoursUsedAndTheInfoHeader) {
    // The colour table starts behind the info header, so its position moves with these three
    // sizes.
    for (uint32_t infoSize : {40u, 108u, 124u}) {
        for (uint32_t used : {0u, 16u}) {
            BmpFixture f;
            f.infoSize = infoSize;
            f.coloursUsed = used;
            // A count of 0 stands for the full 256 entries.
            for (uint32_t i = 0; i < (used ? used : 256); ++i)
                f.quads.insert(f.quads.end(), {uint8_t(i), uint8_t(i + 1), uint8_t(i + 2), 0x55});
            f.data = {1, 2, 0, 0, 3, 4, 0, 0};
            ReadResult r = readBytes(f.build());
            ASSERT_TRUE(r.ok) << infoSize;
            // Entries are stored blue, green, red: the bytes 1, 2, 3 read as red 3, green 2, blue
            // 1. The fourth byte, 0x55, is dropped and alpha becomes 255.
            EXPECT_EQ(r.image.palette[1], (Color{3, 2, 1, 255})) << infoSize;
            EXPECT_EQ(r.image.palette[15], (Color{17, 16, 15, 255})) << infoSize;
            // With 16 colours given, entry 16 is the first without data and reads as opaque black.
            EXPECT_EQ(r.image.palette[16], (used ? Color{0, 0, 0, 255} : Color{18, 17, 16, 255})) << infoSize;
            // The bytes wrap at 256: i = 255 stores 255, 0, 1, hence red 1, green 0, blue 255.
            EXPECT_EQ(r.image.palette[255], (used ? Color{0, 0, 0, 255} : Color{1, 0, 255, 255})) << infoSize;
        }
    }
}

TEST(ReadImageFile, BmpRowsAreReadBottomUpFromTheDataOffset) {
    BmpFixture f;
    f.coloursUsed = 1;
    f.quads = {0, 0, 0, 0};
    f.data = {9, 9, 1, 2, 0, 0, 3, 4, 0, 0};
    // The headers and the single quad end at 58. Pixels taken from there instead of from the
    // offset would begin with the two 9s.
    f.dataOffset = 14 + 40 + 4 + 2; // behind the two bytes of 9
    ReadResult r = readBytes(f.build());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.image.width, 2u);
    EXPECT_EQ(r.image.height, 2u);
    // The first stored row, 1 2, is the bottom one and ends up last.
    EXPECT_EQ(r.image.pixels, (std::vector<uint8_t>{3, 4, 1, 2}));

    // A width of 0 is accepted and gives no pixels. The data offset now points past the emptied
    // data, yet nothing is reported as truncated because no row needs a byte.
    f.width = 0;
    f.data.clear();
    r = readBytes(f.build());
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.log.empty());
    EXPECT_TRUE(r.image.pixels.empty());
}

TEST(ReadImageFile, PcxRunsAndStreamEnds) {
    const struct {
        const char* what;
        uint16_t bytesPerLine;
        std::vector<uint8_t> data;
        std::vector<uint8_t> pixels;
    } cases[] = {
        {"literals", 2, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"a run crosses the row end, surplus ignored", 2, {5, 0xC3, 9, 7, 8}, {5, 9, 9, 9}},
        {"a run count of 0 writes nothing", 2, {0xC0, 7, 1, 2, 3, 4}, {1, 2, 3, 4}},
        {"padded lines drop their padding", 4, {1, 2, 0x55, 0x55, 3, 0xC3, 4}, {1, 2, 3, 4}},
    };
    // A byte of 0xC0 or more carries a count in its low six bits and repeats the byte after it, so
    // 0xC3 9 gives three 9s. In the padded case the second line decodes to 3 4 4 4, of which the
    // first two are kept.
    for (const auto& c : cases) {
        PcxFixture f;
        f.bytesPerLine = c.bytesPerLine;
        f.data = c.data;
        ReadResult r = readBytes(f.build(), "image.pcx");
        ASSERT_TRUE(r.ok) << c.what;
        EXPECT_EQ(r.image.pixels, c.pixels) << c.what;
        EXPECT_EQ(r.image.palette[1], (Color{21, 28, 35, 255})) << c.what;
    }
}

TEST(ReadImageFile, APcxOfExactly896BytesReadsItsPaletteAsData) {
    // 32 x 32 pixels from 768 bytes: the stream ends first and the rest stay 0;
    // the run byte that ends the file is a literal.
    PcxFixture f;
    // The maximum is inclusive, so 31 makes 32 columns.
    f.xMax = 31;
    f.yMax = 31;
    f.bytesPerLine = 32;
    // Without a palette of its own the file is 128 + 768 bytes, and the last 768 serve as both
    // pixel stream and palette.
    f.palette = false;
    f.data.assign(767, 1);
    // 0xC5 would announce five copies, but no value byte follows it.
    f.data.push_back(0xC5);
    ReadResult r = readBytes(f.build(), "image.pcx");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.image.pixels.size(), 1024u);
    EXPECT_EQ(r.image.pixels[766], 1);
    EXPECT_EQ(r.image.pixels[767], 0xC5);
    EXPECT_EQ(r.image.pixels[768], 0);
    EXPECT_EQ(r.image.pixels[1023], 0);
    // The same data bytes seen as colours: the first three make entry 0, and the last three,
    // ending in 0xC5, make entry 255.
    EXPECT_EQ(r.image.palette[0], (Color{1, 1, 1, 255}));
    EXPECT_EQ(r.image.palette[255], (Color{1, 1, 0xC5, 255}));
}

TEST(ReadImageFile, APcxWhoseStreamEndsFirstReadsWithTheRestZero) {
    // 768 bytes of 63-long runs give 24192 values: 128 x 128 reads whole; in
    // 256 x 256 (a file of 896 bytes) and in the largest image the stream
    // ends first and the remaining pixels stay 0.
    const struct {
        uint16_t xMax, yMax;
    } cases[] = {{127, 127}, {255, 255}, {8191, 8191}};
    for (const auto& c : cases) {
        PcxFixture f;
        f.palette = false;
        // The bytes pair up as count and value, both 0xFF: 384 pairs of 63 pixels each.
        f.data.assign(768, 0xFF);
        f.xMax = c.xMax;
        f.yMax = c.yMax;
        // Equal to the width, so no decoded value is lost to padding.
        f.bytesPerLine = uint16_t(c.xMax + 1);
        const std::vector<uint8_t> file = f.build();
        ASSERT_EQ(file.size(), 896u);
        ReadResult r = readBytes(file, "image.pcx");
        EXPECT_TRUE(r.ok) << c.xMax;
        EXPECT_TRUE(r.log.empty()) << c.xMax;
        // The smallest image has 16384 pixels, fewer than the stream supplies, so min keeps the
        // ranges below inside the vector. Its second range is then empty.
        const size_t size = size_t(c.xMax + 1) * size_t(c.yMax + 1), given = std::min<size_t>(size, 24192);
        ASSERT_EQ(r.image.pixels.size(), size);
        EXPECT_EQ(std::count(r.image.pixels.begin(), r.image.pixels.begin() + ptrdiff_t(given), 0xFF),
                  ptrdiff_t(given));
        EXPECT_EQ(std::count(r.image.pixels.begin() + ptrdiff_t(given), r.image.pixels.end(), 0),
                  ptrdiff_t(size - given));
    }
}

// Reads a field of up to four bytes with the lowest byte first: 0x3E 0x04 0 0 gives 62 + 4 * 256 =
// 1086. The caller must make sure that the bytes exist.
uint32_t le(const std::vector<uint8_t>& bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= uint32_t(bytes[at + size_t(i)]) << (8 * i);
    return value;
}

TEST(WriteBmp, WritesTheFixedHeaderPaletteAndPaddedRowsBottomUp) {
    PalettedImage image = test::sampleImage(2, 2);
    image.pixels = {1, 2, 3, 4};
    std::vector<uint8_t> bytes = writeBmp(image);
    // 14 + 40 header bytes, 256 * 4 palette bytes and two rows of 4.
    ASSERT_EQ(bytes.size(), 1086u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    // Offset, width in bytes and expected value. The pixels start at 1078, right after the
    // palette, and the field at 34 counts the 8 padded pixel bytes.
    const struct {
        size_t at;
        int width;
        uint32_t value;
    } fields[] = {{2, 4, 1086}, {6, 4, 0},  {10, 4, 1078}, {14, 4, 40}, {18, 4, 2},
                  {22, 4, 2},   {26, 2, 1}, {28, 2, 8},    {30, 4, 0},  {34, 4, 8},
                  {38, 4, 0},   {42, 4, 0}, {46, 4, 256},  {50, 4, 256}};
    for (const auto& field : fields)
        EXPECT_EQ(le(bytes, field.at, field.width), field.value) << field.at;
    // Entry 10 is R 10, G 245, B 30.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 54 + 40, bytes.begin() + 58 + 40),
              (std::vector<uint8_t>{30, 245, 10, 0}));
    // The bottom row comes first, and each row of two pixels is filled up with zeros to four
    // bytes.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1078, bytes.end()),
              (std::vector<uint8_t>{3, 4, 0, 0, 1, 2, 0, 0}));
    // The sides are not checked.
    EXPECT_EQ(writeBmp(test::sampleImage(3, 1)).size(), 1078u + 4);
}

TEST(WritePcx, EncodesRowsByThemselves) {
    // A run holds 63 pixels at most, so 64 equal ones leave one over. A lone 0x05 stands as a
    // literal, but a lone 0xC8 needs the marker 0xC1, or a reader would take it for a count. 0xBF
    // is the largest value that can stand alone.
    const struct {
        std::vector<uint8_t> row;
        std::vector<uint8_t> encoded;
    } cases[] = {
        {std::vector<uint8_t>(64, 0x05), {0xFF, 0x05, 0x05}},
        {std::vector<uint8_t>(64, 0xC8), {0xFF, 0xC8, 0xC1, 0xC8}},
        {{0xC0}, {0xC1, 0xC0}},
        {{0xBF}, {0xBF}},
        {{1, 1, 2}, {0xC2, 1, 2}},
    };
    for (const auto& c : cases) {
        PalettedImage image = test::sampleImage(uint32_t(c.row.size()), 1);
        image.pixels = c.row;
        std::vector<uint8_t> bytes = writePcx(image);
        // Header, encoded rows, marker byte and palette. The size is asserted first because the
        // slice below counts from both ends.
        ASSERT_EQ(bytes.size(), 128 + c.encoded.size() + 1 + 768);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 128, bytes.end() - 769), c.encoded);
    }

    // A run never crosses into the next row.
    PalettedImage twoRows = test::sampleImage(2, 2);
    // Treated as one stream, the four equal pixels would become the single run 0xC4 7.
    twoRows.pixels = {7, 7, 7, 7};
    std::vector<uint8_t> bytes = writePcx(twoRows);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 128, bytes.end() - 769),
              (std::vector<uint8_t>{0xC2, 7, 0xC2, 7}));
    // The fields at 8 and 10 hold the last column and row, one less than the sides, while 66 holds
    // the bytes per line.
    const struct {
        size_t at;
        int width;
        uint32_t value;
    } fields[] = {{0, 1, 0x0A}, {1, 1, 5},  {2, 1, 1},  {3, 1, 8},  {4, 2, 0},  {6, 2, 0}, {8, 2, 1},
                  {10, 2, 1},   {12, 2, 2}, {14, 2, 2}, {65, 1, 1}, {66, 2, 2}, {68, 2, 0}};
    for (const auto& field : fields)
        EXPECT_EQ(le(bytes, field.at, field.width), field.value) << field.at;
    // The marker sits directly in front of the 768 palette bytes, which store red, green and blue
    // without a fourth byte.
    EXPECT_EQ(bytes[bytes.size() - 769], 0x0C);
    // Entry 10 is R 10, G 245, B 30.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 768 + 30, bytes.end() - 768 + 33),
              (std::vector<uint8_t>{10, 245, 30}));
}

TEST(ImageWriters, RoundTripKeepsPixelsAndPalette) {
    // The sides must be powers of two here; the writers take others, but the reader would refuse
    // them.
    PalettedImage image = test::sampleImage(8, 4);
    // Alpha does not survive the trip: neither file carries it, and the reader sets 255.
    PalettedImage expected = image;
    for (Color& c : expected.palette)
        c.a = 255;
    for (const auto& [name, bytes] :
         {std::pair{"image.bmp", writeBmp(image)}, std::pair{"image.pcx", writePcx(image)}}) {
        ReadResult r = readBytes(bytes, name);
        ASSERT_TRUE(r.ok) << name;
        EXPECT_EQ(r.image.width, 8u) << name;
        EXPECT_EQ(r.image.height, 4u) << name;
        EXPECT_EQ(r.image.pixels, expected.pixels) << name;
        EXPECT_EQ(r.image.palette, expected.palette) << name;
    }
}

// A pipe named as an image is refused at once instead of waiting for a writer.
TEST(ReadImageFile, APipeIsRefusedWithoutBlocking) {
    fs::create_directories(sourceDir());
    // Asserted because a missing pipe would produce the same message as a refused one, and the
    // test would pass without testing anything.
    ASSERT_EQ(mkfifo((sourceDir() / "pipe.pcx").c_str(), 0600), 0);
    PalettedImage image;
    std::vector<std::string> log;
    AssetContext context{nullptr, sourceDir(), [&](const std::string& line) { log.push_back(line); }};
    EXPECT_FALSE(readImageFile(context, "pipe.pcx", image));
    EXPECT_EQ(log,
              std::vector<std::string>{"Warning: Can't open file " + (sourceDir() / "pipe.pcx").string()});
}

} // namespace
} // namespace vc::compiler
