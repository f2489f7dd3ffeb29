/*
 * Decodes a BMP or PCX picture into one grey byte per pixel, top row first and without row
 * padding. decodeHeightMap picks the decoder from the first bytes and checks the minimum size that
 * the decoders' fixed header reads depend on. Both decoders turn palette colours into a 256-entry
 * grey table once, then look pixels up in it. The result is built in a local image and moved to
 * the caller only on success, so a failure leaves the caller's image as it was.
 */
#include "editor/geometry/height_map.h"

#include "engine/core/whole_file.h"

#include <array>
#include <cstdlib>
#include <utility>

namespace vc {
namespace {

const char* const NotAnImage = "Height maps must be BMP or PCX files";
const char* const BadBmp = "Height maps must be uncompressed 8 or 24 bit BMP files";
const char* const PaletteTruncated = "BMP palette truncated";
const char* const DataTruncated = "BMP data truncated";
const char* const BadPcx = "Height maps must be 256 color PCX files";
const char* const TooLarge = "Height map is too large";

constexpr uint64_t BmpMinimumSize = 54;
constexpr uint64_t PcxHeaderSize = 128;
constexpr uint64_t PcxPaletteSize = 768;
// The header, the palette and its marker byte.
constexpr uint64_t PcxMinimumSize = PcxHeaderSize + PcxPaletteSize + 1;
// The largest PCX decode buffer: far more than the 129 × 129 pixels of the
// largest floor grid, far less than a declared size could otherwise ask for.
constexpr uint64_t MaxPcxBuffer = uint64_t(1) << 26;

bool fail(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

// Little-endian read without a bounds check; the caller makes sure the bytes exist.
uint16_t u16(std::span<const uint8_t> b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}

uint32_t u32(std::span<const uint8_t> b, size_t at) {
    // Each byte is widened before its shift, so a high top byte does not run into the sign bit of
    // an int.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

bool decodeBmp(std::span<const uint8_t> b, HeightMapImage& image, std::string* error) {
    const uint64_t size = b.size();
    const uint64_t dataOffset = u32(b, 10);
    const uint64_t infoSize = u32(b, 14);
    const int32_t width = int32_t(u32(b, 18));
    const int32_t height = int32_t(u32(b, 22));
    const uint16_t bits = u16(b, 28);
    const int32_t compression = int32_t(u32(b, 30));
    const int32_t coloursUsed = int32_t(u32(b, 46));
    // A negative height is valid and means rows stored top first. INT32_MIN is refused because its
    // magnitude does not fit the image's int32_t height.
    if (compression != 0 || (bits != 8 && bits != 24) || width <= 0 || height == 0 || height == INT32_MIN)
        return fail(error, BadBmp);

    // Starts at zero, so a pixel index beyond a short palette reads as grey 0.
    std::array<uint8_t, 256> table{};
    if (bits == 8) {
        const uint64_t start = 14 + infoSize;
        // A count outside 1 to 256, zero included, means a full palette of 256.
        const int32_t entries = coloursUsed >= 1 && coloursUsed <= 256 ? coloursUsed : 256;
        for (int32_t k = 0; k < entries; ++k) {
            const uint64_t at = start + uint64_t(k) * 4;
            // The red byte must be there; a missing reserved byte is no matter.
            if (at + 2 >= size) return fail(error, PaletteTruncated);
            // Palette entries are stored blue, green, red, as are the 24 bit pixels below.
            table[size_t(k)] = greyLevel(b[at + 2], b[at + 1], b[at]);
        }
    }

    const uint64_t rows = uint64_t(std::abs(int64_t(height)));
    const uint64_t pixelBytes = bits / 8;
    const uint64_t unpadded = uint64_t(width) * pixelBytes;
    // Stored rows are rounded up to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes,
    // padded to 16. The last row may lack its padding, so the check below counts it unpadded.
    const uint64_t padded = (unpadded + 3) & ~uint64_t(3);
    // Rows lie at rising offsets, so when the last one fits, all do; checked
    // before allocating, so the image is never larger than the file.
    if (dataOffset > size || unpadded > size - dataOffset ||
        rows - 1 > (size - dataOffset - unpadded) / padded)
        return fail(error, DataTruncated);

    image.width = width;
    image.height = int32_t(rows);
    image.grey.resize(size_t(uint64_t(width) * rows));
    uint8_t* out = image.grey.data();
    for (uint64_t i = 0; i < rows; ++i) {
        // With a positive height the file holds the bottom row first, so output row 0 reads the
        // last stored row.
        const uint64_t stored = height < 0 ? i : rows - 1 - i;
        const uint8_t* in = b.data() + dataOffset + stored * padded;
        if (bits == 8) {
            for (int32_t c = 0; c < width; ++c)
                *out++ = table[in[c]];
        } else {
            for (int32_t c = 0; c < width; ++c, in += 3)
                *out++ = greyLevel(in[2], in[1], in[0]);
        }
    }
    return true;
}

bool decodePcx(std::span<const uint8_t> b, HeightMapImage& image, std::string* error) {
    const uint64_t size = b.size();
    // The header gives inclusive corner coordinates, so 0 to 128 is 129 pixels.
    const int32_t width = int32_t(u16(b, 8)) - int32_t(u16(b, 4)) + 1;
    const int32_t height = int32_t(u16(b, 10)) - int32_t(u16(b, 6)) + 1;
    const int32_t bytesPerLine = u16(b, 66);
    // Requires 8 bits per pixel and one colour plane. A line may be longer than the width but not
    // shorter, since the copy below reads width bytes from each.
    if (b[3] != 8 || b[65] != 1 || width <= 0 || height <= 0 || bytesPerLine < width)
        return fail(error, BadPcx);
    // Taken in 64 bits because both factors can be near 65536.
    const uint64_t total = uint64_t(bytesPerLine) * uint64_t(height);
    if (total > MaxPcxBuffer) return fail(error, TooLarge);

    std::array<uint8_t, 256> table{};
    // The palette is the last 768 bytes of the file, found from the end because the length of the
    // packed data is not known beforehand.
    const uint8_t* palette = b.data() + size - PcxPaletteSize;
    for (size_t k = 0; k < 256; ++k)
        table[k] = greyLevel(palette[3 * k], palette[3 * k + 1], palette[3 * k + 2]);

    // The run-length data ends at the palette's marker byte; runs go on
    // across line ends.
    std::vector<uint8_t> buffer(size_t(total), 0);
    const uint64_t end = size - PcxPaletteSize - 1;
    uint64_t at = PcxHeaderSize, filled = 0;
    // Data that ends early is no failure: the rest of the buffer keeps index 0 and takes that
    // palette entry's grey.
    while (at < end && filled < total) {
        uint64_t run = 1;
        uint8_t value = b[at];
        if (value >= 0xC0) {
            // The low six bits are the count: C5 20 writes five bytes of 20. A literal of C0 or
            // above therefore has to be packed as a run, and a count of 0 writes nothing.
            run = value & 0x3F;
            // For a run byte just before the end this reads the marker byte, which is still inside
            // the file.
            value = b[at + 1];
            at += 2;
        } else {
            at += 1;
        }
        // The second condition cuts off a run that would pass the end of the buffer.
        for (; run > 0 && filled < total; --run)
            buffer[filled++] = value;
    }

    image.width = width;
    image.height = height;
    image.grey.resize(size_t(width) * size_t(height));
    uint8_t* out = image.grey.data();
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* line = buffer.data() + size_t(r) * size_t(bytesPerLine);
        for (int32_t c = 0; c < width; ++c)
            *out++ = table[line[c]];
    }
    return true;
}

} // namespace

// The weights add up to 1000 and the 500 rounds to nearest, so white stays 255 and pure red gives
// 76.
uint8_t greyLevel(uint8_t red, uint8_t green, uint8_t blue) {
    return uint8_t((299 * red + 587 * green + 114 * blue + 500) / 1000);
}

bool decodeHeightMap(std::span<const uint8_t> bytes, HeightMapImage& image, std::string* error) {
    if (bytes.size() < BmpMinimumSize) return fail(error, NotAnImage);
    HeightMapImage read;
    bool ok = false;
    if (bytes[0] == 'B') {
        if (bytes[1] != 'M') return fail(error, NotAnImage);
        ok = decodeBmp(bytes, read, error);
    } else {
        // The size check guarantees header, marker and palette, so decodePcx can subtract the
        // palette size without wrapping.
        if (bytes.size() < PcxMinimumSize || bytes[0] != 0x0A) return fail(error, NotAnImage);
        ok = decodePcx(bytes, read, error);
    }
    if (ok) image = std::move(read);
    return ok;
}

bool readHeightMap(const std::string& path, HeightMapImage& image, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes)) {
        if (error) *error = "Cannot open " + path;
        return false;
    }
    return decodeHeightMap(bytes, image, error);
}

} // namespace vc
