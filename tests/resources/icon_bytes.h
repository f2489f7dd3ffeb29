#pragma once

// Builds ICO files byte by byte for the icon reader's tests and fuzz target.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vc::test {

struct IconEntrySpec {
    std::uint32_t width = 16;
    std::uint32_t height = 16;
    std::uint16_t bits = 32;
    std::uint32_t coloursUsed = 0; // palette entries written for 4 and 8 bits (0: 2^bits)
    std::vector<std::uint8_t> palette; // 4 bytes a colour (B, G, R, unused); padded with zeros
    std::vector<std::uint8_t> colour;  // the colour bitmap, bottom row first; padded with zeros
    std::vector<std::uint8_t> mask;    // the mask, bottom row first; padded with zeros
    bool png = false;                  // store a PNG signature in place of the header
    std::int64_t sizeDelta = 0;        // added to the stored image size
    std::int64_t offsetDelta = 0;      // added to the stored image offset
    std::uint32_t headerSize = 40;     // the bitmap header's stored size; the header takes at least 40 bytes
    std::uint32_t compression = 0;     // 0 uncompressed, 3 bit-field masks, ...
};

inline void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    out[at] = std::uint8_t(value);
    out[at + 1] = std::uint8_t(value >> 8);
}
inline void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    put16(out, at, value & 0xffff);
    put16(out, at + 2, value >> 16);
}

inline std::size_t colourRowBytes(const IconEntrySpec& e) {
    return (std::size_t(e.width) * e.bits + 31) / 32 * 4;
}
inline std::size_t maskRowBytes(const IconEntrySpec& e) {
    return e.bits == 32 ? 0 : (std::size_t(e.width) + 31) / 32 * 4;
}

inline std::vector<std::uint8_t> imageBytes(const IconEntrySpec& e) {
    if (e.png) {
        std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
        png.resize(64, 0);
        return png;
    }
    const std::size_t paletteCount =
        e.bits <= 8 ? (e.coloursUsed ? e.coloursUsed : (std::size_t(1) << e.bits)) : 0;
    const std::size_t header = std::max<std::size_t>(e.headerSize, 40);
    std::vector<std::uint8_t> out(header + paletteCount * 4 + e.height * (colourRowBytes(e) + maskRowBytes(e)), 0);
    put32(out, 0, e.headerSize);
    put32(out, 4, e.width);
    put32(out, 8, e.height * 2);
    put16(out, 12, 1);
    put16(out, 14, e.bits);
    put32(out, 16, e.compression);
    put32(out, 32, e.coloursUsed);
    for (std::size_t i = 0; i < e.palette.size() && i < paletteCount * 4; ++i) out[header + i] = e.palette[i];
    const std::size_t colourStart = header + paletteCount * 4;
    const std::size_t colourSize = e.height * colourRowBytes(e);
    for (std::size_t i = 0; i < e.colour.size() && i < colourSize; ++i) out[colourStart + i] = e.colour[i];
    const std::size_t maskStart = colourStart + colourSize;
    for (std::size_t i = 0; i < e.mask.size() && maskStart + i < out.size(); ++i) out[maskStart + i] = e.mask[i];
    return out;
}

// The file: header, directory, then the images in entry order. `type` 2
// makes a cursor file.
inline std::vector<std::uint8_t> iconFile(const std::vector<IconEntrySpec>& entries, std::uint16_t type = 1) {
    std::vector<std::uint8_t> out(6 + 16 * entries.size(), 0);
    put16(out, 2, type);
    put16(out, 4, std::uint32_t(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::vector<std::uint8_t> image = imageBytes(entries[i]);
        const std::size_t at = 6 + 16 * i;
        out[at] = std::uint8_t(entries[i].width);
        out[at + 1] = std::uint8_t(entries[i].height);
        put16(out, at + 4, 1);
        put16(out, at + 6, entries[i].bits);
        put32(out, at + 8, std::uint32_t(std::int64_t(image.size()) + entries[i].sizeDelta));
        put32(out, at + 12, std::uint32_t(std::int64_t(out.size()) + entries[i].offsetDelta));
        out.insert(out.end(), image.begin(), image.end());
    }
    return out;
}

} // namespace vc::test
