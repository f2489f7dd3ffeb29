#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vc {

// A grey-level picture whose pixels become the heights of a floor grid.
struct HeightMapImage {
    int32_t width = 0;
    int32_t height = 0;
    // width × height grey levels, row-major, top row of the picture first.
    std::vector<uint8_t> grey;
};

// (299·R + 587·G + 114·B + 500) / 1000 in integers.
uint8_t greyLevel(uint8_t red, uint8_t green, uint8_t blue);

// Reads an uncompressed 8- or 24-bit BMP or an 8-bit single-plane PCX as grey
// levels. False with a one-line message in error (when given) otherwise; the
// image is then left as it was.
bool readHeightMap(const std::string& path, HeightMapImage& image, std::string* error);

// The decoding step of readHeightMap on the file's bytes in memory.
bool decodeHeightMap(std::span<const uint8_t> bytes, HeightMapImage& image, std::string* error);

} // namespace vc
