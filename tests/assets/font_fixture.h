#pragma once

// Font sources made by test code: glyph-grid images (glyph_fixture.h) and
// the files of the TrueType factory, pages rasterised here from the built-in
// Liberation Sans face with stb_truetype and their text of rectangles.

#include "editor/assets/image_files.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/truetype_faces.h"
#include "tests/assets/audio_fixture.h"
#include "tests/assets/glyph_fixture.h"

#include <stb/stb_truetype.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vc::test {

struct FactoryFont {
    std::vector<compiler::PalettedImage> pages;
    std::vector<Glyph> glyphs;
    std::string text;
};

// `count` glyphs of the printable characters at 12 pixels, `perPage` to a
// 64 × 128 page (smaller glyphs than the page holds: perPage ≤ 64), each in a
// cell of 8 × 16 from the page's corner; coverage becomes the pixel index.
inline FactoryFont rasterisedFont(int count, int perPage) {
    stbtt_fontinfo info{};
    const std::span<const unsigned char> face = trueTypeFaceData(0);
    EXPECT_TRUE(stbtt_InitFont(&info, face.data(), stbtt_GetFontOffsetForIndex(face.data(), 0)));
    const float scale = stbtt_ScaleForPixelHeight(&info, 12.0f);
    FactoryFont font;
    for (int g = 0; g < count; ++g) {
        if (g % perPage == 0) font.pages.push_back(blankImage(64, 128));
        compiler::PalettedImage& page = font.pages.back();
        const int slot = g % perPage;
        const int cellX = (slot % 8) * 8, cellY = (slot / 8) * 16;
        const int codepoint = 33 + g % 94;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetCodepointBitmapBox(&info, codepoint, scale, scale, &x0, &y0, &x1, &y1);
        const int width = std::min(x1 - x0, 8), height = std::min(y1 - y0, 16);
        std::vector<unsigned char> coverage(size_t(std::max(width * height, 1)));
        stbtt_MakeCodepointBitmap(&info, coverage.data(), width, height, width, scale, scale, codepoint);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                setPixel(page, cellX + x, cellY + y, coverage[size_t(y * width + x)]);
        font.glyphs.push_back(Glyph{cellX, cellY, width, height});
        font.text += std::to_string(cellX) + " " + std::to_string(cellY) + " " + std::to_string(width) + " " +
                     std::to_string(height) + "\n";
    }
    return font;
}

// Fonts/<name>.txt and Fonts/<name>_<n>.pcx below the directory.
inline void writeFactoryFont(const std::filesystem::path& directory, const std::string& name,
                             const FactoryFont& font) {
    writeFile(directory / "Fonts" / (name + ".txt"), font.text);
    for (size_t n = 0; n < font.pages.size(); ++n)
        writeBytes(directory / "Fonts" / (name + "_" + std::to_string(n) + ".pcx"),
                   compiler::writePcx(font.pages[n]));
}

} // namespace vc::test
