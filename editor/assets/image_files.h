#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vc::compiler {

struct AssetContext;

// An 8-bit indexed image, as texture and font import and export exchange it.
struct PalettedImage {
    struct Color {
        uint8_t r = 0, g = 0, b = 0, a = 0;
        friend bool operator==(const Color&, const Color&) = default;
    };

    uint32_t width = 0;
    uint32_t height = 0;
    // width × height palette indices, row-major, top row first.
    std::vector<uint8_t> pixels;
    std::array<Color, 256> palette{};
};

// Sides above this are refused before anything is allocated.
constexpr uint32_t MaxImageSide = 8192;

// Reads an uncompressed 8-bit BMP or an 8-bit single-plane PCX with
// power-of-two sides. The file name is resolved below the context's directory
// whatever its letter case. On any failure exactly one "Warning: ..." line
// goes to the context's log and the result is false; the image may then hold
// partial data.
bool readImageFile(const AssetContext& context, const std::string& fileName, PalettedImage& image);

// The decoding step of readImageFile on bytes in memory: the failure message
// without "Warning: " and the path, or an empty text when the image was read.
std::string decodeImageFile(std::span<const uint8_t> bytes, PalettedImage& image);

// The complete bytes of an uncompressed 8-bit BMP with 256 palette entries.
// Any sides are written.
std::vector<uint8_t> writeBmp(const PalettedImage& image);

// The complete bytes of an 8-bit single-plane run-length PCX with its
// 256-colour palette at the end. Any sides are written.
std::vector<uint8_t> writePcx(const PalettedImage& image);

} // namespace vc::compiler
