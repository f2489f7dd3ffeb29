#include "engine/render/gl/gl_texture_cache.h"
#include "tests/support/png_files.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Builds a well-formed PNG from the fuzz bytes (any colour type and bit
// depth, any filter bytes, the scanlines from the input) and requires it to
// decode at its size; 8-bit RGBA rows without filters must come back as
// they went in.
namespace {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : uint8_t(at++ * 31); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in{data, size};
    const uint32_t width = 1 + in.next() % 64, height = 1 + in.next() % 64;
    struct Kind {
        uint8_t colourType, channels;
        std::vector<uint8_t> depths;
    };
    static const Kind kinds[] = {{0, 1, {1, 2, 4, 8, 16}}, {2, 3, {8, 16}}, {3, 1, {1, 2, 4, 8}},
                                 {4, 2, {8, 16}},          {6, 4, {8, 16}}};
    const Kind& kind = kinds[in.next() % 5];
    const uint8_t depth = kind.depths[in.next() % kind.depths.size()];
    const bool unfiltered = in.next() & 1;

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    vc::test::appendBigEndian(header, width);
    vc::test::appendBigEndian(header, height);
    header.insert(header.end(), {depth, kind.colourType, 0, 0, 0});
    vc::test::appendPngChunk(png, "IHDR", header);
    if (kind.colourType == 3) {
        std::vector<uint8_t> palette(256 * 3);
        for (uint8_t& entry : palette) entry = in.next();
        vc::test::appendPngChunk(png, "PLTE", palette);
    }
    const size_t rowBytes = (size_t(width) * kind.channels * depth + 7) / 8;
    std::vector<uint8_t> raw, rows;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(unfiltered ? 0 : in.next() % 5);
        for (size_t x = 0; x < rowBytes; ++x) {
            raw.push_back(in.next());
            rows.push_back(raw.back());
        }
    }
    vc::test::appendPngChunk(png, "IDAT", vc::test::zlibCompress(raw));
    vc::test::appendPngChunk(png, "IEND", {});

    vc::DecodedImage image;
    if (!vc::decodeImage(png, image, 4096)) __builtin_trap();
    if (image.width != int32_t(width) || image.height != int32_t(height)) __builtin_trap();
    if (image.pixels.size() != size_t(width) * height * 4) __builtin_trap();
    if (kind.colourType == 6 && depth == 8 && unfiltered && image.pixels != rows) __builtin_trap();
    // Refused above the limit, before decoding.
    if (width > 1 && vc::decodeImage(png, image, width - 1)) __builtin_trap();
    return 0;
}
