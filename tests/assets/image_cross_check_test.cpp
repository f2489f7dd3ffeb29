// Checks the readers and writers against two independent image tool sets
// when they are installed (netpbm and ImageMagick); skipped otherwise.
#include "editor/assets/image_files.h"

#include "editor/assets/asset_context.h"
#include "editor/assets/texture_export.h"
#include "tests/assets/texture_fixture.h"
#include "tests/core/temp_files.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace vc::compiler {
namespace {

namespace fs = std::filesystem;
using Rgb = std::array<uint8_t, 3>;

// Pixels run left to right from the top row, with no padding between rows. When a file is cut
// short, readPnm leaves fewer than width * height of them, so compare the count before indexing.
struct RgbImage {
    uint32_t width = 0, height = 0;
    std::vector<Rgb> pixels;
};

// Goes through the shell, so redirections in the command work. A result of 0 means that the
// command ran and reported success.
bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Asks the shell whether it can find the tool, without starting it.
bool haveTool(const std::string& tool) {
    return run("command -v " + tool + " >/dev/null 2>&1");
}

// Both encoders and both decoders must be present; with one of the four missing, the netpbm checks
// are skipped as a whole.
bool haveNetpbm() {
    for (const char* tool : {"ppmtobmp", "ppmtopcx", "bmptopnm", "pcxtoppm"})
        if (!haveTool(tool)) return false;
    return true;
}

// The output must name ImageMagick, because another program called convert could also exit with 0.
// The file is read only after the command succeeded.
bool haveImageMagick() {
    fs::path out = test::sandboxDir() / "version.txt";
    return run("convert -version >'" + out.string() + "' 2>&1") &&
           test::readFile(out).find("ImageMagick") != std::string::npos;
}

// Single quotes keep spaces and dollar signs in a path literal for the shell. The path must not
// contain a single quote itself.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// More than 16 colours, so no tool can pick a 4-bit format.
Rgb sourceColour(uint32_t x, uint32_t y) {
    // i runs from 0 to 39, which keeps the red and green terms within a byte: 39 gives 234 and 60.
    // The 1 x 32 picture still gets 32 colours, since y * 3 % 40 differs for each y below 40.
    int i = int((x * 7 + y * 3) % 40);
    return {uint8_t(i * 6), uint8_t(255 - i * 5), uint8_t(i * 37 % 256)};
}

// Each call overwrites the same source.ppm, so a path returned earlier then leads to the newer
// picture.
fs::path writeSourcePpm(uint32_t width, uint32_t height) {
    std::string text = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint8_t c : sourceColour(x, y))
                text += char(c);
    fs::path path = test::sandboxDir() / "source.ppm";
    test::writeFile(path, text);
    return path;
}

// A binary PPM or PGM with a maximum of 255, as the tools write them.
RgbImage readPnm(const fs::path& path) {
    std::string bytes = test::readFile(path);
    // The stream parses only the text header; the pixels are taken from bytes by offset.
    std::istringstream in(bytes);
    std::string magic;
    in >> magic;
    // Reads one header number, passing over white space and any # comment lines in front of it.
    auto next = [&] {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            in >> std::ws;
        }
        unsigned value = 0;
        in >> value;
        return value;
    };
    RgbImage image;
    image.width = next();
    image.height = next();
    unsigned maximum = next();
    // Exactly one separator byte follows the maximum. Skipping all white space here would also
    // swallow leading pixel bytes that happen to be 0x0A or 0x20.
    in.get();
    EXPECT_EQ(maximum, 255u) << path;
    EXPECT_TRUE(magic == "P6" || magic == "P5") << path;
    size_t channels = magic == "P6" ? 3 : 1;
    size_t start = size_t(in.tellg());
    EXPECT_EQ(bytes.size() - start, size_t(image.width) * image.height * channels) << path;
    // A wrong size above is recorded but does not stop the function, so the loop has its own bound
    // and ends at the last whole pixel in the file.
    for (size_t i = 0; i < size_t(image.width) * image.height && start + (i + 1) * channels <= bytes.size();
         ++i) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data()) + start + i * channels;
        // A grey P5 value becomes three equal channels, so 80 turns into (80, 80, 80) and compares
        // like a colour pixel.
        image.pixels.push_back(channels == 3 ? Rgb{p[0], p[1], p[2]} : Rgb{p[0], p[0], p[0]});
    }
    return image;
}

// Each pixel seen through the palette must be the colour the tool decoded.
void expectSameColours(const PalettedImage& image, const RgbImage& reference, const std::string& what) {
    // The sizes are asserted first because the loop indexes both pixel lists with the same i. A
    // failed ASSERT leaves this function but not its caller.
    ASSERT_EQ(reference.width, image.width) << what;
    ASSERT_EQ(reference.height, image.height) << what;
    ASSERT_EQ(reference.pixels.size(), image.pixels.size()) << what;
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const PalettedImage::Color& c = image.palette[image.pixels[i]];
        ASSERT_EQ((Rgb{c.r, c.g, c.b}), reference.pixels[i]) << what << " pixel " << i;
        ASSERT_EQ(c.a, 255) << what;
    }
}

// The file must be one the reader's subset covers: 8 bits, one plane.
void expectEightBitOnePlane(const fs::path& file, const std::string& what) {
    std::string bytes = test::readFile(file);
    // The checks below read up to offset 65, so a shorter file has to stop here.
    ASSERT_GT(bytes.size(), 66u) << what;
    if (bytes[0] == 'B') {
        // Two-byte little-endian fields: planes at 26, bits per pixel at 28. The casts matter
        // where char is signed, since a byte of 0x80 or more would otherwise set the upper bits
        // too.
        EXPECT_EQ(uint8_t(bytes[26]) | uint8_t(bytes[27]) << 8, 1) << what;
        EXPECT_EQ(uint8_t(bytes[28]) | uint8_t(bytes[29]) << 8, 8) << what;
    } else {
        // A PCX holds the bits per plane at 3 and the number of planes at 65. True colour stored
        // as three planes of 8 bits passes the first check and fails the second.
        EXPECT_EQ(uint8_t(bytes[3]), 8) << what;
        EXPECT_EQ(uint8_t(bytes[65]), 1) << what;
    }
}

PalettedImage readWithOurReader(const fs::path& file, const std::string& what) {
    PalettedImage image;
    std::vector<std::string> log;
    // The reader is given the file's directory and asked for the bare file name. Its log lines
    // land in the local vector, which must stay empty even when reading succeeds.
    AssetContext context{nullptr, file.parent_path(), [&](const std::string& line) { log.push_back(line); }};
    EXPECT_TRUE(readImageFile(context, file.filename().string(), image)) << what;
    EXPECT_TRUE(log.empty()) << what << ": " << (log.empty() ? "" : log[0]);
    return image;
}

// A tool writes the file from the source picture and decodes it again.
struct ToolFormat {
    // Labels the failure messages; extension below names the file that the tool writes.
    const char* what;
    const char* extension;
    std::string encode; // {in} and {out} are replaced
    std::string decode;
};

// Replaces the first occurrence of each placeholder, so a command may use each one once. "bmptopnm
// {in} >{out}" becomes "bmptopnm 'tool.bmp' >'decoded.ppm'", with the full paths in the quotes.
std::string expand(std::string command, const fs::path& in, const fs::path& out) {
    for (auto [key, path] : {std::pair<std::string, fs::path>{"{in}", in}, {"{out}", out}}) {
        size_t at = command.find(key);
        if (at != std::string::npos) command.replace(at, key.size(), quoted(path));
    }
    return command;
}

void checkToolFiles(const std::vector<ToolFormat>& formats) {
    // Both sizes have sides that are powers of two, which the reader demands. The width of 1
    // exercises row padding: a BMP row of one byte is stored as four.
    for (auto [width, height] : {std::pair{64u, 32u}, std::pair{1u, 32u}}) {
        fs::path source = writeSourcePpm(width, height);
        for (const ToolFormat& format : formats) {
            std::string what =
                std::string(format.what) + " " + std::to_string(width) + "x" + std::to_string(height);
            fs::path file = test::sandboxDir() / (std::string("tool.") + format.extension);
            fs::path decoded = test::sandboxDir() / "decoded.ppm";
            ASSERT_TRUE(run(expand(format.encode, source, file) + " 2>/dev/null")) << what;
            // Checked before decoding, so a tool that chose another depth or plane count is
            // reported as such and not just as a reader failure.
            expectEightBitOnePlane(file, what);
            ASSERT_TRUE(run(expand(format.decode, file, decoded) + " 2>/dev/null")) << what;
            expectSameColours(readWithOurReader(file, what), readPnm(decoded), what);
        }
    }
}

PalettedImage ourImage(uint32_t width, uint32_t height) {
    PalettedImage image;
    image.width = width;
    image.height = height;
    // Indices cover 50 to 249. Those from 192 up need a run marker in PCX even when they stand
    // alone; i = 13 gives 143 + 50 = 193.
    for (uint32_t i = 0; i < width * height; ++i)
        image.pixels.push_back(uint8_t((i * 11) % 200 + 50));
    // Green differs in every entry, so a wrong index shows up as a wrong colour. Alpha is 0 here,
    // unlike the 255 that expectSameColours requires.
    for (int i = 0; i < 256; ++i)
        image.palette[size_t(i)] = {uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 29), 0};
    return image;
}

// Our writers' files, decoded by each tool command.
struct ToolDecoder {
    const char* what;
    // Selects both the writer and the file extension in checkOurFiles.
    bool bmp;
    std::string decode;
};

void checkOurFiles(const std::vector<ToolDecoder>& decoders) {
    for (auto [width, height] : {std::pair{64u, 32u}, std::pair{1u, 32u}}) {
        PalettedImage image = ourImage(width, height);
        // The copy differs from the written image only in its alpha of 255, to satisfy
        // expectSameColours.
        PalettedImage expected = image;
        for (auto& c : expected.palette)
            c.a = 255;
        for (const ToolDecoder& decoder : decoders) {
            fs::path file = test::sandboxDir() / (decoder.bmp ? "ours.bmp" : "ours.pcx");
            std::vector<uint8_t> bytes = decoder.bmp ? writeBmp(image) : writePcx(image);
            test::writeFile(file,
                            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            fs::path decoded = test::sandboxDir() / "decoded.ppm";
            std::string what =
                std::string(decoder.what) + " " + std::to_string(width) + "x" + std::to_string(height);
            ASSERT_TRUE(run(expand(decoder.decode, file, decoded) + " 2>/dev/null")) << what;
            expectSameColours(expected, readPnm(decoded), what);
        }
    }
}

TEST(ImageCrossCheck, NetpbmFilesReadAsNetpbmDecodesThem) {
    if (!haveNetpbm()) GTEST_SKIP() << "netpbm is not installed";
    // Both encoders are told to use 8 bits, the depth expectEightBitOnePlane insists on.
    checkToolFiles({{"ppmtobmp", "bmp", "ppmtobmp -bpp=8 {in} >{out}", "bmptopnm {in} >{out}"},
                    {"ppmtopcx", "pcx", "ppmtopcx -8bit {in} >{out}", "pcxtoppm {in} >{out}"}});
}

TEST(ImageCrossCheck, ImageMagickFilesReadAsImageMagickDecodesThem) {
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed";
    // The depth of 8 gives the maximum of 255 that readPnm expects.
    const std::string decode = "convert {in} -depth 8 ppm:{out}";
    // Compression is turned off for BMP because the reader refuses RLE. The second entry leaves
    // out the BMP3 prefix, so the tool picks its own header variant.
    checkToolFiles({{"BMP3", "bmp", "convert {in} -type Palette -compress None BMP3:{out}", decode},
                    {"default BMP", "bmp", "convert {in} -type Palette -compress None {out}", decode},
                    {"PCX", "pcx", "convert {in} -type Palette {out}", decode}});
}

TEST(ImageCrossCheck, OurFilesDecodeInBothToolSets) {
    bool netpbm = haveNetpbm(), magick = haveImageMagick();
    if (!netpbm && !magick) GTEST_SKIP() << "neither netpbm nor ImageMagick is installed";
    // One installed tool set is enough; the list holds the decoders of those found.
    std::vector<ToolDecoder> decoders;
    if (netpbm) {
        decoders.push_back({"bmptopnm", true, "bmptopnm {in} >{out}"});
        decoders.push_back({"pcxtoppm", false, "pcxtoppm {in} >{out}"});
    }
    if (magick) {
        decoders.push_back({"ImageMagick BMP", true, "convert {in} -depth 8 ppm:{out}"});
        decoders.push_back({"ImageMagick PCX", false, "convert {in} -depth 8 ppm:{out}"});
    }
    checkOurFiles(decoders);
}

// A tool's file imported as a texture and exported again decodes in the same
// tool to the colours of the picture it was made from.
class ToolRoundTrip : public test::TextureSandboxTest {};

TEST_F(ToolRoundTrip, ImportedAndExportedFilesDecodeAsTheOriginal) {
    std::vector<ToolFormat> formats;
    if (haveNetpbm()) {
        formats.push_back({"netpbm BMP", "bmp", "ppmtobmp -bpp=8 {in} >{out}", "bmptopnm {in} >{out}"});
        formats.push_back({"netpbm PCX", "pcx", "ppmtopcx -8bit {in} >{out}", "pcxtoppm {in} >{out}"});
    }
    if (haveImageMagick()) {
        formats.push_back({"ImageMagick BMP", "bmp", "convert {in} -type Palette -compress None BMP3:{out}",
                           "convert {in} -depth 8 ppm:{out}"});
        formats.push_back({"ImageMagick PCX", "pcx", "convert {in} -type Palette {out}",
                           "convert {in} -depth 8 ppm:{out}"});
    }
    if (formats.empty()) GTEST_SKIP() << "neither netpbm nor ImageMagick is installed";
    const fs::path source = writeSourcePpm(64, 32);
    // The reference comes straight from the source picture, not from a tool's decoding, so a
    // colour lost while encoding is noticed as well.
    const RgbImage original = readPnm(source);
    fs::create_directories(directory);
    for (const ToolFormat& format : formats) {
        const std::string file = std::string("Tool.") + format.extension;
        const std::string line = "TEXTURE IMPORT FILE=" + file + " MIPS=Off";
        // Qualified because the plain name run means the fixture's own function inside this test;
        // that one takes the import line below.
        ASSERT_TRUE(compiler::run(expand(format.encode, source, directory / file) + " 2>/dev/null"))
            << format.what;
        ASSERT_TRUE(run(line)) << format.what;
        // With the imported file gone, the file decoded below can only be the one the export
        // wrote.
        fs::remove(directory / file);
        ASSERT_TRUE(exportTextureSources(context(), line)) << format.what;
        const fs::path decoded = test::sandboxDir() / "decoded.ppm";
        ASSERT_TRUE(compiler::run(expand(format.decode, directory / file, decoded) + " 2>/dev/null"))
            << format.what;
        const RgbImage back = readPnm(decoded);
        EXPECT_EQ(back.width, original.width) << format.what;
        EXPECT_EQ(back.height, original.height) << format.what;
        EXPECT_EQ(back.pixels, original.pixels) << format.what;
    }
}

} // namespace
} // namespace vc::compiler
