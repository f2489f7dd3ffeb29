// The height-map reader: which files it takes, BMP and PCX decoding to grey
// levels, and sizes from a hostile header.

#include "tests/core/temp_files.h"
#include "tests/geometry/height_map_images.h"
#include "tests/support/sandbox.h"

#include "editor/geometry/height_map.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace vc::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const char* const NotAnImage = "Height maps must be BMP or PCX files";
const char* const BadBmp = "Height maps must be uncompressed 8 or 24 bit BMP files";
const char* const PaletteTruncated = "BMP palette truncated";
const char* const DataTruncated = "BMP data truncated";
const char* const BadPcx = "Height maps must be 256 color PCX files";
const char* const TooLarge = "Height map is too large";

// The reader's message, or "read" when the image was read.
std::string outcome(const Bytes& bytes) {
    HeightMapImage image;
    std::string error;
    return decodeHeightMap(bytes, image, &error) ? "read" : error;
}

HeightMapImage decoded(const Bytes& bytes) {
    HeightMapImage image;
    std::string error;
    EXPECT_TRUE(decodeHeightMap(bytes, image, &error)) << error;
    return image;
}

std::string readFileOutcome(const fs::path& path) {
    HeightMapImage image;
    std::string error = "untouched";
    const bool read = readHeightMap(path.string(), image, &error);
    return read ? "read, " + error : error;
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
    writeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The grey level of entry k of the PCX fixture's palette.
uint8_t pcxGrey(int k) {
    return greyLevel(uint8_t(3 * k * 7), uint8_t((3 * k + 1) * 7), uint8_t((3 * k + 2) * 7));
}

long peakRssKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(HeightMapFiles, OnlyBmpAndPcxFilesAreTakenWhateverTheirName) {
    const fs::path dir = sandboxDir();
    Bytes short53(53, 0);
    short53[0] = 'B';
    short53[1] = 'M';
    Bytes pcx500(500, 0);
    pcx500[0] = 0x0A;
    Bytes ba(200, 0);
    ba[0] = 'B';
    ba[1] = 'A';
    const Bytes zeros(1000, 0);
    const struct {
        const char* name;
        Bytes bytes;
        std::string expected;
    } cases[] = {
        {"short53.bmp", short53, NotAnImage},
        {"pcx500.pcx", pcx500, NotAnImage},
        {"ba.bmp", ba, NotAnImage},
        {"zeros.pcx", zeros, NotAnImage},
        {"empty.bmp", {}, NotAnImage},
        {"grey.pcx", greyBmp(1, 1, {0, 0, 0, 0}).build(), "read, untouched"},
        {"pcx.bmp", PcxFixture{}.build(), "read, untouched"},
    };
    for (const auto& c : cases) {
        writeBytes(dir / c.name, c.bytes);
        EXPECT_EQ(readFileOutcome(dir / c.name), c.expected) << c.name;
    }

    const fs::path missing = dir / "missing.bmp";
    const fs::path pipe = dir / "pipe.bmp";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const fs::path& path : {missing, dir, pipe}) // a pipe without writer must not block
        EXPECT_EQ(readFileOutcome(path), "Cannot open " + path.string());
    HeightMapImage image;
    EXPECT_FALSE(readHeightMap(missing.string(), image, nullptr));
}

TEST(HeightMapBmp, OnlyUncompressedEightAndTwentyFourBitBmpsWithAPictureAreTaken) {
    const struct {
        const char* name;
        uint16_t bits;
        uint32_t compression;
        int32_t width, height;
        std::string expected;
    } cases[] = {
        {"8 bit", 8, 0, 1, 1, "read"},
        {"24 bit", 24, 0, 1, 1, "read"},
        {"16 bit", 16, 0, 1, 1, BadBmp},
        {"32 bit", 32, 0, 1, 1, BadBmp},
        {"compression 1", 8, 1, 1, 1, BadBmp},
        {"width 0", 8, 0, 0, 1, BadBmp},
        {"width -1", 8, 0, -1, 1, BadBmp},
        {"height 0", 8, 0, 1, 0, BadBmp},
        {"height -2^31", 8, 0, 1, INT_MIN, BadBmp},
    };
    for (const auto& c : cases) {
        BmpFixture bmp = greyBmp(c.width, c.height, Bytes(4, 0));
        bmp.bits = c.bits;
        bmp.compression = c.compression;
        EXPECT_EQ(outcome(bmp.build()), c.expected) << c.name;
    }
}

TEST(HeightMapBmp, PaletteEntriesGiveGreyLevels) {
    EXPECT_EQ(greyLevel(255, 255, 255), 255);
    EXPECT_EQ(greyLevel(255, 0, 0), 76);
    EXPECT_EQ(greyLevel(0, 255, 0), 150);
    EXPECT_EQ(greyLevel(0, 0, 255), 29);
    EXPECT_EQ(greyLevel(0, 0, 0), 0);

    // Colours used 0: 256 entries. The pixel data overlaps the palette, so
    // the file can end inside its last entry.
    for (uint32_t infoSize : {40u, 124u}) {
        BmpFixture bmp = greyBmp(1, 1, {});
        bmp.infoSize = infoSize;
        bmp.dataOffset = 14 + infoSize + 4 * 7; // entry 7's blue byte, 7
        bmp.quads.pop_back();                   // no reserved byte in the last entry
        HeightMapImage image = decoded(bmp.build());
        EXPECT_EQ(image.grey, Bytes{7}) << infoSize;
        bmp.quads.pop_back(); // nor its red byte
        EXPECT_EQ(outcome(bmp.build()), PaletteTruncated) << infoSize;
    }

    // Two colours: white and red; every other index is grey 0.
    BmpFixture two = greyBmp(4, 1, {0, 1, 2, 255});
    two.coloursUsed = 2;
    two.quads = {255, 255, 255, 0, 0, 0, 255, 0};
    EXPECT_EQ(decoded(two.build()).grey, (Bytes{255, 76, 0, 0}));
    // Above 256 colours used reads 256 entries.
    BmpFixture many = greyBmp(2, 1, {0, 200, 0, 0});
    many.coloursUsed = 300;
    EXPECT_EQ(decoded(many.build()).grey, (Bytes{0, 200}));

    // 24-bit pixels: white, red, green, blue, each stored blue first.
    const Bytes row = {255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0};
    EXPECT_EQ(decoded(colourBmp(4, 1, row).build()).grey, (Bytes{255, 76, 150, 29}));
}

TEST(HeightMapBmp, RowsComeBottomUpUnlessTheHeightIsNegative) {
    const Bytes stored = {10, 11, 0, 0, 20, 21, 0, 0, 30, 31, 0, 0};
    HeightMapImage up = decoded(greyBmp(2, 3, stored).build());
    EXPECT_EQ(up.width, 2);
    EXPECT_EQ(up.height, 3);
    EXPECT_EQ(up.grey, (Bytes{30, 31, 20, 21, 10, 11}));
    HeightMapImage down = decoded(greyBmp(2, -3, stored).build());
    EXPECT_EQ(down.height, 3);
    EXPECT_EQ(down.grey, (Bytes{10, 11, 20, 21, 30, 31}));

    // The last row may end at the end of the file, without its padding.
    const Bytes colour = {10, 10, 10, 0, 20, 20, 20};
    EXPECT_EQ(decoded(colourBmp(1, 2, colour).build()).grey, (Bytes{20, 10}));
    EXPECT_EQ(decoded(colourBmp(1, -2, colour).build()).grey, (Bytes{10, 20}));
    EXPECT_EQ(outcome(colourBmp(1, 2, Bytes(colour.begin(), colour.end() - 1)).build()), DataTruncated);
    BmpFixture past = greyBmp(1, 1, {5});
    past.dataOffset = uint32_t(past.build().size());
    EXPECT_EQ(outcome(past.build()), DataTruncated);
}

TEST(HeightMapPcx, RunsFillTheLinesInOrderUpToThePalette) {
    // The header and palette alone: every pixel is palette entry 0.
    const Bytes bare = PcxFixture{}.build();
    ASSERT_EQ(bare.size(), 897u);
    HeightMapImage image = decoded(bare);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.grey, Bytes(4, pcxGrey(0)));

    const struct {
        const char* name;
        uint16_t xMax, yMax, bytesPerLine;
        Bytes data;
        std::vector<int> entries;
    } cases[] = {
        // 0xC0 writes nothing and skips its value; 0xC3 0x05 gives three 5s,
        // the third on the next line.
        {"runs", 1, 1, 2, {0xC0, 0x77, 0xC3, 0x05, 0xC2, 0x08}, {5, 5, 5, 8}},
        // Decoding stops at the palette's marker byte (0x0C), the rest stays 0.
        {"short data", 1, 1, 2, {0x01}, {1, 0, 0, 0}},
        // A full buffer stops a run; bytes past the width are not pixels.
        {"full", 1, 0, 3, {0x07, 0x08, 0xC9, 0x09, 0x04}, {7, 8}},
        {"wide lines", 1, 1, 3, {1, 2, 3, 4, 5, 6}, {1, 2, 4, 5}},
    };
    for (const auto& c : cases) {
        PcxFixture pcx;
        pcx.xMin = 4;
        pcx.xMax = uint16_t(4 + c.xMax);
        pcx.yMax = c.yMax;
        pcx.bytesPerLine = c.bytesPerLine;
        pcx.data = c.data;
        Bytes expected;
        for (int k : c.entries)
            expected.push_back(pcxGrey(k));
        EXPECT_EQ(decoded(pcx.build()).grey, expected) << c.name;
    }
}

TEST(HeightMapPcx, OnlyEightBitSinglePlanePicturesAreTaken) {
    const struct {
        const char* name;
        uint8_t bits, planes;
        uint16_t xMin, xMax, yMin, yMax, bytesPerLine;
    } cases[] = {
        {"4 bits", 4, 1, 0, 1, 0, 1, 2},      {"2 planes", 8, 2, 0, 1, 0, 1, 2},
        {"xMax < xMin", 8, 1, 5, 3, 0, 1, 2}, {"width 0", 8, 1, 1, 0, 0, 1, 2},
        {"height 0", 8, 1, 0, 1, 3, 2, 2},    {"line short", 8, 1, 0, 2, 0, 1, 2},
    };
    for (const auto& c : cases) {
        PcxFixture pcx;
        pcx.bits = c.bits;
        pcx.planes = c.planes;
        pcx.xMin = c.xMin;
        pcx.xMax = c.xMax;
        pcx.yMin = c.yMin;
        pcx.yMax = c.yMax;
        pcx.bytesPerLine = c.bytesPerLine;
        EXPECT_EQ(outcome(pcx.build()), BadPcx) << c.name;
    }
}

// Sizes from the header are checked against the file (BMP) or a limit (PCX)
// before anything is allocated, and offsets do not wrap at 32 bits.
TEST(HeightMapHostile, DeclaredSizesFailBeforeAnyLargeAllocation) {
    BmpFixture huge = colourBmp(100000, 100000, Bytes(1024 - 54, 7));
    ASSERT_EQ(huge.build().size(), 1024u);
    BmpFixture hugeDown = huge;
    hugeDown.height = uint32_t(-100000);
    BmpFixture wide = greyBmp(INT_MAX, 2, Bytes(64, 1));
    // 14 + this wraps to 0 in 32 bits, which would read the file header as palette.
    BmpFixture wrappedPalette = greyBmp(1, 1, {0, 0, 0, 0});
    wrappedPalette.infoSize = 0xFFFFFFF2u;
    // The second stored row at 0xFFFFFFFC + 4 wraps to byte 0 in 32 bits.
    BmpFixture wrappedRow = greyBmp(4, 2, Bytes(8, 1));
    wrappedRow.dataOffset = 0xFFFFFFFCu;
    PcxFixture tall;
    tall.xMax = 0;
    tall.yMax = 65535;
    tall.bytesPerLine = 65535;
    const struct {
        const char* name;
        Bytes bytes;
        std::string expected;
    } cases[] = {
        {"24-bit 100000 x 100000", huge.build(), DataTruncated},
        {"24-bit 100000 x -100000", hugeDown.build(), DataTruncated},
        {"8-bit 2^31-1 wide", wide.build(), DataTruncated},
        {"palette offset", wrappedPalette.build(), PaletteTruncated},
        {"row offset", wrappedRow.build(), DataTruncated},
        {"PCX 65535 x 65536", tall.build(), TooLarge},
    };
    const long before = peakRssKilobytes();
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.bytes), c.expected) << c.name;
    EXPECT_LT(peakRssKilobytes() - before, 50 * 1024);

    // 2^26 bytes exactly is allowed; one line more is not.
    PcxFixture limit;
    limit.xMax = 0;
    limit.bytesPerLine = 32768;
    limit.yMax = 2047;
    EXPECT_EQ(outcome(limit.build()), "read");
    limit.yMax = 2048;
    EXPECT_EQ(outcome(limit.build()), TooLarge);
}

// Every prefix of every sample image, and many seeded byte changes, read or
// fail with a message; a read image holds width × height grey levels.
TEST(HeightMapHostile, PrefixesAndChangedBytesReadOrFailCleanly) {
    std::mt19937 random(348);
    auto check = [](const Bytes& bytes, const std::string& name) {
        HeightMapImage image;
        std::string error;
        if (decodeHeightMap(bytes, image, &error)) {
            EXPECT_GT(image.width, 0) << name;
            EXPECT_GT(image.height, 0) << name;
            EXPECT_EQ(image.grey.size(), size_t(image.width) * size_t(image.height)) << name;
        } else {
            EXPECT_FALSE(error.empty()) << name;
        }
    };
    for (const auto& [name, bytes] : sampleHeightMaps()) {
        EXPECT_EQ(outcome(bytes), "read") << name;
        for (size_t n = 0; n < bytes.size(); ++n)
            check(Bytes(bytes.begin(), bytes.begin() + long(n)), name + " prefix");
        for (int round = 0; round < 3000; ++round) {
            Bytes changed = bytes;
            for (int k = 1 + int(random() % 4); k > 0; --k) {
                // Mostly the headers, where the sizes are.
                const size_t at = random() % 2 ? random() % 128 % changed.size() : random() % changed.size();
                changed[at] = uint8_t(random());
            }
            check(changed, name + " changed");
        }
    }
}

// The seeds of the height-map fuzz target. To write them anew:
//   KELVOX_WRITE_SEEDS=$PWD/fuzz/corpus build/test/tests/test_geometry --gtest_filter='HeightMapSeeds.*'
TEST(HeightMapSeeds, SampleImagesReadAndServeAsSeeds) {
    const char* corpus = std::getenv("KELVOX_WRITE_SEEDS");
    for (const auto& [name, bytes] : sampleHeightMaps()) {
        EXPECT_EQ(outcome(bytes), "read") << name;
        if (corpus && *corpus) writeBytes(fs::path(corpus) / "fuzz_heightmap" / name, bytes);
    }
}

} // namespace
} // namespace vc::test
