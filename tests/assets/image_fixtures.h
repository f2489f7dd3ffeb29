#pragma once

#include "editor/assets/image_files.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace vc::test {

inline void putLe(std::vector<uint8_t>& out, size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// A BMP laid out field by field: the 14-byte file header, an info header of
// `infoSize` bytes (the 40-byte fields written whatever that size says), the
// palette quads and the pixel area.
struct BmpFixture {
    uint32_t infoSize = 40;
    uint32_t width = 2;
    uint32_t height = 2;
    uint16_t planes = 1;
    uint16_t bits = 8;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    // B, G, R, 0 per entry.
    std::vector<uint8_t> quads;
    std::vector<uint8_t> data;
    // Defaults to right behind the quads.
    std::optional<uint32_t> dataOffset;

    std::vector<uint8_t> build() const {
        // A header under 40 bytes still gets the 40-byte fields.
        std::vector<uint8_t> out(std::max<size_t>(14 + infoSize, 54), 0);
        out.insert(out.end(), quads.begin(), quads.end());
        uint32_t offset = dataOffset.value_or(uint32_t(out.size()));
        out.insert(out.end(), data.begin(), data.end());
        out[0] = 'B';
        out[1] = 'M';
        putLe(out, 2, out.size(), 4);
        putLe(out, 10, offset, 4);
        putLe(out, 14, infoSize, 4);
        putLe(out, 18, width, 4);
        putLe(out, 22, height, 4);
        putLe(out, 26, planes, 2);
        putLe(out, 28, bits, 2);
        putLe(out, 30, compression, 4);
        putLe(out, 46, coloursUsed, 4);
        return out;
    }
};

// A PCX: the 128-byte header, the run-length data as given, then the 0x0C
// marker and 768 palette bytes unless `palette` is cleared.
struct PcxFixture {
    uint16_t xMin = 0, yMin = 0, xMax = 1, yMax = 1;
    uint8_t bits = 8, planes = 1;
    uint16_t bytesPerLine = 2;
    std::vector<uint8_t> data;
    bool palette = true;

    std::vector<uint8_t> build() const {
        std::vector<uint8_t> out(128, 0);
        out[0] = 0x0A;
        out[1] = 5;
        out[2] = 1;
        out[3] = bits;
        putLe(out, 4, xMin, 2);
        putLe(out, 6, yMin, 2);
        putLe(out, 8, xMax, 2);
        putLe(out, 10, yMax, 2);
        out[65] = planes;
        putLe(out, 66, bytesPerLine, 2);
        out.insert(out.end(), data.begin(), data.end());
        if (palette) {
            out.push_back(0x0C);
            for (int i = 0; i < 768; ++i)
                out.push_back(uint8_t(i * 7));
        }
        return out;
    }
};

// A small image with a palette of distinct colours whose A is not 255.
inline compiler::PalettedImage sampleImage(uint32_t width, uint32_t height) {
    compiler::PalettedImage image;
    image.width = width;
    image.height = height;
    for (uint32_t i = 0; i < width * height; ++i)
        image.pixels.push_back(uint8_t(i * 37 + i / 3));
    for (int i = 0; i < 256; ++i)
        image.palette[size_t(i)] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 9};
    return image;
}

} // namespace vc::test
