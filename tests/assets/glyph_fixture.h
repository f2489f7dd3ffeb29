#pragma once

// Glyph-grid images drawn here, apart from the code under test: frames of
// index 255 around small blocks of glyph ink, cells laid out left to right in
// bands that share their border lines.

#include "editor/assets/image_files.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

namespace vc {

// Equality and printing for the tests' expectations.
inline bool operator==(const Glyph& a, const Glyph& b) {
    return a.X == b.X && a.Y == b.Y && a.width == b.width && a.height == b.height;
}
inline void PrintTo(const Glyph& g, std::ostream* out) {
    *out << "(" << g.X << ", " << g.Y << ", " << g.width << ", " << g.height << ")";
}

} // namespace vc

namespace vc::test {

inline compiler::PalettedImage blankImage(uint32_t width, uint32_t height) {
    compiler::PalettedImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(size_t(width) * height, 0);
    for (int i = 0; i < 256; ++i)
        image.palette[size_t(i)] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 255};
    return image;
}

inline void setPixel(compiler::PalettedImage& image, int x, int y, uint8_t index) {
    image.pixels.at(size_t(y) * image.width + size_t(x)) = index;
}

// The frame whose top-left border pixel is (x, y) around an interior of w × h.
inline void drawFrame(compiler::PalettedImage& image, int x, int y, int w, int h) {
    for (int i = x; i <= x + w + 1; ++i) {
        setPixel(image, i, y, 255);
        setPixel(image, i, y + h + 1, 255);
    }
    for (int j = y; j <= y + h + 1; ++j) {
        setPixel(image, x, j, 255);
        setPixel(image, x + w + 1, j, 255);
    }
}

// Ink of the colour in every other pixel of the interior's left half.
inline void inkGlyph(compiler::PalettedImage& image, const Glyph& cell, uint8_t colour) {
    for (int y = cell.Y; y < cell.Y + cell.height; ++y)
        for (int x = cell.X; x < cell.X + (cell.width + 1) / 2; ++x)
            if ((x + y) % 2 == 0) setPixel(image, x, y, colour);
}

struct GlyphGridFixture {
    compiler::PalettedImage image;
    // The interior of cell 32 + i.
    std::vector<Glyph> cells;
};

// `count` cells of the sizes given by cell index, each inked in a colour of
// 1 … 254; a band ends where the next cell would reach the last column.
inline GlyphGridFixture glyphGrid(uint32_t width, uint32_t height, int count,
                                  const std::function<std::pair<int, int>(int)>& size) {
    GlyphGridFixture grid{blankImage(width, height), {}};
    int x = 0, y = 0, tallest = 0;
    for (int n = 0; n < count; ++n) {
        const auto [w, h] = size(n);
        // The last column stays free: the scan steps from it onto the next row.
        if (x + w + 1 >= int(width) - 1) {
            y += tallest + 1;
            x = 0;
            tallest = 0;
        }
        drawFrame(grid.image, x, y, w, h);
        grid.cells.push_back(Glyph{x + 1, y + 1, w, h});
        inkGlyph(grid.image, grid.cells.back(), uint8_t(1 + n % 254));
        tallest = std::max(tallest, h);
        x += w + 1;
    }
    return grid;
}

// The 224 cells of a full grid, 6 to 9 wide and 10 high, as a font is drawn.
inline GlyphGridFixture fullGlyphGrid(uint32_t width = 256, uint32_t height = 256) {
    return glyphGrid(width, height, 224, [](int n) { return std::pair{6 + n % 4, 10}; });
}

} // namespace vc::test
