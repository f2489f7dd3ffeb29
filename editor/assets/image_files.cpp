/*
 * Turns 8-bit paletted BMP and PCX files into a PalettedImage and writes such images back out in
 * either format. Reading goes from a file name to a path, to the whole file in memory, then to the
 * decoder chosen by the first bytes. The decoders check header fields and sides before they size
 * the pixel array, and report a refusal as message text, with an empty string for success. Pixels
 * are held top row first, so the BMP code flips rows both ways while the PCX code keeps their
 * order.
 */
#include "editor/assets/image_files.h"

#include "editor/assets/asset_context.h"
#include "engine/core/object_paths.h"
#include "engine/core/whole_file.h"

#include <algorithm>

namespace vc::compiler {
namespace {

// Refusal texts the decoders return as they are; readImageFile adds the warning prefix and the
// path.
const char* const BadFormat = "Bad image format for texture import";
const char* const NotPowerOfTwo = "Texture dimensions are not powers of two";
const char* const TooLarge = "Texture dimensions are too large";
const char* const Compressed = "RLE compression of BMP images not supported";
const char* const Truncated = "BMP data truncated";

constexpr size_t BmpHeaderSize = 54;
// 54 + 1024 = 1078, which is also where writeBmp starts the pixel rows.
constexpr size_t BmpPaletteEnd = BmpHeaderSize + 256 * 4;
constexpr size_t PcxHeaderSize = 128;
constexpr size_t PcxPaletteSize = 768;
// A PCX must hold at least its header and its palette.
constexpr size_t PcxMinimumSize = PcxHeaderSize + PcxPaletteSize;

// Little-endian, with no bounds check: the caller must know that the bytes at this offset exist.
uint16_t readU16(std::span<const uint8_t> bytes, size_t at) {
    return uint16_t(bytes[at] | bytes[at + 1] << 8);
}

uint32_t readU32(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

void putU16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = uint8_t(value);
    out[at + 1] = uint8_t(value >> 8);
}

// Keeps the low 32 bits of the value.
void putU32(std::vector<uint8_t>& out, size_t at, uint64_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// 64 & 63 is 0 and passes, 96 & 95 is 64 and fails; 0 passes too, so the decoders must cope with
// an empty image.
bool isPowerOfTwoOrZero(uint32_t side) {
    return (side & (side - 1)) == 0;
}

// The side checks that both formats share, run before anything is allocated.
const char* checkSides(const PalettedImage& image) {
    if (!isPowerOfTwoOrZero(image.width) || !isPowerOfTwoOrZero(image.height)) return NotPowerOfTwo;
    if (image.width > MaxImageSide || image.height > MaxImageSide) return TooLarge;
    return nullptr;
}

std::string unsupported(const char* format, unsigned planes, unsigned bits) {
    return std::string(format) + " uses an unsupported format (" + std::to_string(planes) + "/" +
           std::to_string(bits) + ")";
}

std::string decodeBmp(std::span<const uint8_t> bytes, PalettedImage& image) {
    // The palette follows the info header, whatever its version; anything
    // shorter than the 40-byte header lacks the fields read below.
    uint64_t infoSize = readU32(bytes, 14);
    if (infoSize < 40) return BadFormat;
    uint64_t dataOffset = readU32(bytes, 10);
    image.width = readU32(bytes, 18);
    image.height = readU32(bytes, 22); // a top-down file's negative height fails the side test
    if (const char* refused = checkSides(image)) return refused;
    if (readU32(bytes, 30) != 0) return Compressed;
    unsigned planes = readU16(bytes, 26), bits = readU16(bytes, 28);
    if (planes != 1 || bits != 8) return unsupported("BMP", planes, bits);

    uint32_t colours = readU32(bytes, 46);
    // A count of 0 means the full table, and a larger one is cut to the 256 entries the image can
    // hold.
    if (colours == 0 || colours > 256) colours = 256;
    uint64_t quads = 14 + infoSize;
    // With a 40-byte info header and 16 colours the table runs from 54 to 118, so the file needs
    // at least 118 bytes.
    if (quads + 4 * uint64_t(colours) > bytes.size()) return Truncated;
    for (uint32_t i = 0; i < 256; ++i) {
        if (i < colours) {
            const uint8_t* quad = bytes.data() + quads + 4 * i;
            // Table entries are stored blue, green, red; the fourth byte is ignored and every
            // colour becomes opaque.
            image.palette[i] = {quad[2], quad[1], quad[0], 255};
        } else {
            // Pixels may still use indices beyond a short table, so those entries become opaque
            // black.
            image.palette[i] = {0, 0, 0, 255};
        }
    }

    uint64_t width = image.width, height = image.height;
    // File rows are padded to a multiple of 4 bytes: a width of 2 takes 4, a width of 8 stays 8.
    uint64_t stride = (width + 3) & ~uint64_t(3);
    // Rows lie at rising offsets, so when the last one fits they all do.
    if (width > 0 && height > 0 && dataOffset + (height - 1) * stride + width > bytes.size())
        return Truncated;
    image.pixels.assign(width * height, 0);
    // The file's first row is the bottom of the picture, so row r lands at height - 1 - r.
    for (uint64_t r = 0; r < height; ++r)
        std::copy_n(bytes.data() + dataOffset + r * stride, width,
                    image.pixels.data() + (height - 1 - r) * width);
    return {};
}

std::string decodePcx(std::span<const uint8_t> bytes, PalettedImage& image) {
    // The header holds inclusive corners: 0 and 255 give 256. A last column further left than one
    // before the first wraps to a huge number, which checkSides refuses.
    image.width = uint32_t(readU16(bytes, 8)) - readU16(bytes, 4) + 1;
    image.height = uint32_t(readU16(bytes, 10)) - readU16(bytes, 6) + 1;
    if (const char* refused = checkSides(image)) return refused;
    unsigned bits = bytes[3], planes = bytes[65];
    if (planes != 1 || bits != 8) return unsupported("PCX", planes, bits);

    uint64_t width = image.width, height = image.height;
    // A stream that ends first leaves the rest 0, as real files with short
    // streams need. The side cap bounds what a header alone can ask for.
    image.pixels.assign(width * height, 0);
    // Padded lines (bytes per line above the width) are decoded whole and
    // their padding dropped; otherwise the rows are one continuous stream.
    uint64_t lineLength = std::max<uint64_t>(width, readU16(bytes, 66));
    uint64_t total = height * lineLength, position = 0, column = 0, row = 0;
    // Stores one decoded byte and moves on, wrapping at lineLength rather than width. With width 4
    // and lineLength 6, columns 4 and 5 are counted but not stored.
    auto put = [&](uint8_t value) {
        if (column < width) image.pixels[row * width + column] = value;
        if (++column == lineLength) {
            column = 0;
            ++row;
        }
    };
    size_t in = PcxHeaderSize;
    while (position < total && in < bytes.size()) {
        uint8_t b = bytes[in];
        // A run byte that ends the file has no value behind it: a literal.
        if (b >= 0xC0 && in + 1 < bytes.size()) {
            uint64_t count = b & 0x3F;
            // The run is clipped to what is left of the image, so put never writes past the last
            // row. Adding the full count afterwards may push position beyond total, which just
            // ends the loop.
            for (uint64_t k = std::min(count, total - position); k > 0; --k)
                put(bytes[in + 1]);
            position += count;
            in += 2;
        } else {
            put(b);
            ++position;
            ++in;
        }
    }

    // The minimum size checked in decodeImageFile keeps this start at or after the end of the
    // header.
    const uint8_t* palette = bytes.data() + bytes.size() - PcxPaletteSize;
    for (size_t i = 0; i < 256; ++i)
        image.palette[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 255};
    return {};
}

} // namespace

std::string decodeImageFile(std::span<const uint8_t> bytes, PalettedImage& image) {
    // The 54 bytes cover every fixed header field decodeBmp reads, so it can use them unchecked.
    if (bytes.size() < BmpHeaderSize) return BadFormat;
    if (bytes[0] == 'B') {
        if (bytes[1] != 'M') return BadFormat;
        return decodeBmp(bytes, image);
    }
    if (bytes.size() < PcxMinimumSize || bytes[0] != 0x0A) return BadFormat;
    return decodePcx(bytes, image);
}

// Every failure is logged here, so a caller needs only the result. The image may already have
// changed when this returns false, since the decoders set its sides before their checks.
bool readImageFile(const AssetContext& context, const std::string& fileName, PalettedImage& image) {
    std::filesystem::path path;
    if (!assetFilePath(context.directory, context.package, fileName, path)) {
        context.log("Warning: Can't open file " + fileName);
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes)) {
        context.log("Warning: Can't open file " + path.string());
        return false;
    }
    std::string message = decodeImageFile(bytes, image);
    if (message.empty()) return true;
    context.log("Warning: " + message + " (" + path.string() + ")");
    return false;
}

std::vector<uint8_t> writeBmp(const PalettedImage& image) {
    uint64_t width = image.width, height = image.height;
    uint64_t stride = (width + 3) & ~uint64_t(3);
    // Zero-filled, so row padding, reserved palette bytes and the header fields not set below need
    // no writing.
    std::vector<uint8_t> out(BmpPaletteEnd + height * stride, 0);
    out[0] = 'B';
    out[1] = 'M';
    putU32(out, 2, out.size());
    putU32(out, 10, BmpPaletteEnd);
    putU32(out, 14, 40);
    putU32(out, 18, width);
    putU32(out, 22, height);
    putU16(out, 26, 1);
    putU16(out, 28, 8);
    putU32(out, 34, height * stride);
    putU32(out, 46, 256);
    putU32(out, 50, 256);
    for (size_t i = 0; i < 256; ++i) {
        const PalettedImage::Color& c = image.palette[i];
        out[BmpHeaderSize + 4 * i] = c.b;
        out[BmpHeaderSize + 4 * i + 1] = c.g;
        out[BmpHeaderSize + 4 * i + 2] = c.r;
    }
    for (uint64_t y = 0; y < height; ++y) {
        // Rows the pixel list does not hold are written as index 0.
        uint64_t start = y * width;
        if (start >= image.pixels.size()) continue;
        // The last row held may be partial: with width 8 and 20 pixels, row 2 starts at 16 and
        // copies 4.
        uint64_t count = std::min<uint64_t>(width, image.pixels.size() - start);
        std::copy_n(image.pixels.data() + start, count,
                    out.data() + BmpPaletteEnd + (height - 1 - y) * stride);
    }
    return out;
}

std::vector<uint8_t> writePcx(const PalettedImage& image) {
    uint64_t width = image.width, height = image.height;
    std::vector<uint8_t> out(PcxHeaderSize, 0);
    out[0] = 0x0A;
    out[1] = 5;
    out[2] = 1;
    out[3] = 8;
    putU16(out, 8, uint32_t(width - 1));
    putU16(out, 10, uint32_t(height - 1));
    putU16(out, 12, uint32_t(width));
    // Bytes per line equal the width, so decodePcx finds no padding to drop.
    putU16(out, 14, uint32_t(height));
    out[65] = 1;
    putU16(out, 66, uint32_t(width));
    for (uint64_t y = 0; y < height; ++y) {
        auto pixel = [&](uint64_t x) -> uint8_t {
            uint64_t at = y * width + x;
            return at < image.pixels.size() ? image.pixels[at] : 0;
        };
        // Runs stop at the row end and at 63, the largest count a run byte holds.
        for (uint64_t x = 0; x < width;) {
            uint8_t value = pixel(x);
            uint64_t n = 1;
            while (x + n < width && n < 63 && pixel(x + n) == value)
                ++n;
            // A lone value from 0xC0 up would read back as a run byte, so it is written as a run
            // of one: 200 becomes 0xC1 0xC8. A lone 5 stays one byte, and 100 equal pixels become
            // runs of 63 and 37.
            if (n >= 2 || value >= 0xC0) out.push_back(uint8_t(0xC0 | n));
            out.push_back(value);
            x += n;
        }
    }
    // Marker byte ahead of the palette, which must be the last 768 bytes because decodePcx counts
    // back from the end.
    out.push_back(0x0C);
    for (const PalettedImage::Color& c : image.palette) {
        out.push_back(c.r);
        out.push_back(c.g);
        out.push_back(c.b);
    }
    return out;
}

} // namespace vc::compiler
