#pragma once

// The TrueType replacement of the interface fonts: text drawn with a bitmap
// font of the packages UWindowFonts or LadderFonts is drawn, when the option
// is on, with glyphs rasterised from two built-in TrueType faces at the pixel
// size it really has on screen, fitted into the bitmap font's layout.

#include <stb/stb_truetype.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace vc {

class UFont;
class UTexture;

struct TrueTypeFontCache {
    struct Face {
        stbtt_fontinfo info{};
        // Top of the box of "H", in font units.
        float capHeight = 0.0f;
        bool usable = false;
    };
    struct FontInfo {
        bool valid = false;
        bool bold = false;
        // Rows from the first to the last inked row of the bitmap "H".
        int32_t inkHeight = 0;
        // The last inked row + 1, from the glyph's top row.
        int32_t inkBottom = 0;
        // Cap height of the TrueType glyphs per face, in canvas units; 0 until computed.
        std::array<float, 2> pixelHeight{};
    };
    struct GlyphEntry {
        bool present = false;
        int32_t X = 0;
        int32_t Y = 0;
        int32_t width = 0;
        int32_t height = 0;
        // Glyph box from the pen on the baseline, pixels, Y downwards.
        int32_t offsetX = 0;
        int32_t offsetY = 0;
        float advance = 0.0f;
    };
    struct GlyphAtlas {
        // Null when creating it failed; then every draw at that size falls back.
        UTexture* texture = nullptr;
        std::array<GlyphEntry, 256> entries{};
    };

    // Opens both faces once; a face that fails stays unusable.
    void loadFaces();

    bool enabled = false;
    bool facesLoaded = false;
    std::array<Face, 2> faces{};
    std::map<const UFont*, FontInfo> fontInfo;
    // By (face, lroundf(pixel size × 64)).
    std::map<std::pair<int32_t, int64_t>, std::unique_ptr<GlyphAtlas>> atlases;
    // How many font pages were decoded to measure a font; tests read it.
    uint32_t decodes = 0;
};

// The process's cache, created on first call.
TrueTypeFontCache& trueTypeFontCache();
void setTrueTypeFonts(bool enabled);
// Drops the cache (the atlas textures stay with the object registry), so that
// a test starts from a fresh one.
void resetTrueTypeFontCache();

// Widest atlas built: an atlas is px × 24 wide at most, so larger text falls
// back to the bitmap font rather than ask for an image no device takes.
constexpr int32_t kMaxTrueTypeAtlasWidth = 4096;

} // namespace vc
