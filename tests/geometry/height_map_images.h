#pragma once
// Height-map images built byte by byte for the reader's tests, its fuzz
// seeds and its benchmark: 8- and 24-bit BMP both ways up, and PCX with runs.

#include "tests/assets/image_fixtures.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vc::test {

// An 8-bit BMP whose palette entry k is grey k; data holds the stored rows.
inline BmpFixture greyBmp(int32_t width, int32_t height, std::vector<uint8_t> data) {
    BmpFixture bmp;
    bmp.width = uint32_t(width);
    bmp.height = uint32_t(height);
    for (int k = 0; k < 256; ++k)
        bmp.quads.insert(bmp.quads.end(), {uint8_t(k), uint8_t(k), uint8_t(k), 0});
    bmp.data = std::move(data);
    return bmp;
}

// A 24-bit BMP; data holds the stored rows, blue, green, red per pixel.
inline BmpFixture colourBmp(int32_t width, int32_t height, std::vector<uint8_t> data) {
    BmpFixture bmp;
    bmp.width = uint32_t(width);
    bmp.height = uint32_t(height);
    bmp.bits = 24;
    bmp.data = std::move(data);
    return bmp;
}

// One small image of every kind the reader takes.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> sampleHeightMaps() {
    BmpFixture twoColours = greyBmp(5, -2, {0, 1, 2, 1, 0, 0, 0, 0, 1, 1, 0, 0, 255, 0, 0, 0});
    twoColours.coloursUsed = 2;
    twoColours.quads = {255, 255, 255, 0, 0, 0, 255, 0};
    BmpFixture wideHeader = greyBmp(3, 2, {10, 20, 30, 0, 40, 50, 60, 0});
    wideHeader.infoSize = 124;
    PcxFixture runs;
    runs.xMax = 3;
    runs.yMax = 2;
    runs.bytesPerLine = 5;
    runs.data = {0xC0, 0x77, 0xC3, 0x05, 0x09, 0xC7, 0x40, 0x01, 0xC2, 0xC8, 0x02, 0x03};
    return {
        {"grey_bottom_up.bmp", greyBmp(3, 3, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}).build()},
        {"two_colours_top_down.bmp", twoColours.build()},
        {"info124.bmp", wideHeader.build()},
        {"colour_bottom_up.bmp",
         colourBmp(2, 2, {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0}).build()},
        // The last row ends at the end of the file, without its padding.
        {"colour_top_down_unpadded.bmp", colourBmp(1, -2, {9, 99, 199, 0, 30, 60, 90}).build()},
        {"runs.pcx", runs.build()},
        {"no_data.pcx", PcxFixture{}.build()},
    };
}

} // namespace vc::test
