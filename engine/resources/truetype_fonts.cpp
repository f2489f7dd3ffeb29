// The TrueType replacement of the interface fonts: measuring the bitmap
// fonts, building glyph atlases per face and pixel size, and drawing.

#include "engine/resources/truetype_fonts.h"

#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/resources/canvas_2d.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"
#include "engine/resources/truetype_faces.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vc {

namespace {

// The slot is apart from trueTypeFontCache() so that forgetErased and resetTrueTypeFontCache can
// look at it without creating a cache.
std::unique_ptr<TrueTypeFontCache>& cacheSlot() {
    static std::unique_ptr<TrueTypeFontCache> cache;
    return cache;
}

// The cache holds fonts and atlas textures by address: an erased font is
// forgotten (a new font at its address is measured afresh), and an atlas whose
// texture was erased keeps no texture, so draws at its size fall back rather
// than hand the canvas a freed texture.
void forgetErased(const std::unordered_set<UObject*>& erased) {
    std::unique_ptr<TrueTypeFontCache>& cache = cacheSlot();
    if (!cache) return;
    // The set holds UObject addresses, so the key is converted to its base class before the
    // lookup.
    std::erase_if(cache->fontInfo, [&](const auto& entry) {
        return erased.count(const_cast<UObject*>(static_cast<const UObject*>(entry.first))) != 0;
    });
    for (auto& [key, atlas] : cache->atlases)
        if (atlas->texture && erased.count(atlas->texture)) atlas->texture = nullptr;
}

// Letters and digits only: each byte is its own code point here, so computePixelHeight can look it
// up in the face unmapped.
constexpr const char* kSample = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Code points of bytes 128 to 159 in code page 1252; 0 where it defines none.
constexpr uint16_t kCodePage1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool startsWithIgnoreCase(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreCase(std::string_view(text).substr(0, prefix.size()), prefix);
}

// Finds the inked rows of the bitmap "H" on its decoded page. Every early return leaves valid
// false, and drawTrueTypeText stores that result too, so a refused font is not decoded again on
// the next draw.
TrueTypeFontCache::FontInfo measureFont(TrueTypeFontCache& cache, const UFont& font) {
    TrueTypeFontCache::FontInfo info;
    UObject* package = const_cast<UFont&>(font).outermost();
    const std::string& packageName = package->name.toString();
    if (!equalsIgnoreCase(packageName, "UWindowFonts") && !equalsIgnoreCase(packageName, "LadderFonts"))
        return info;
    UTexture* page = nullptr;
    const Glyph* glyph = font.glyph('H', &page);
    if (!glyph || !page || glyph->width <= 0 || glyph->height <= 0 || !textureHasData(*page)) return info;

    std::vector<uint8_t> rgba;
    // Counted before decoding, so a page that the decoder refuses counts as well.
    ++cache.decodes;
    try {
        rgba = decodeMip(*page, 0);
    } catch (const std::exception&) {
        // A page the decoder refuses leaves the font to its bitmap glyphs.
        return info;
    }
    const int64_t W = textureWidth(*page);
    const int64_t H = textureHeight(*page);
    // Checks that the decoded data really covers W × H texels before the scan indexes it. Dividing
    // avoids an overflowing product: 262144 bytes at W 256 give 256 full rows. The max keeps a
    // zero width from dividing by zero.
    if (uint64_t(rgba.size()) / 4 / uint64_t(std::max<int64_t>(W, 1)) < uint64_t(H)) return info;

    // Rectangles reaching outside the page are cut to it on every side.
    const int64_t x0 = std::max<int64_t>(glyph->X, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(glyph->X) + glyph->width, W);
    int64_t first = -1;
    int64_t last = -1;
    // Rows above the page are skipped without a step each: Y may lie far below 0.
    for (int64_t i = std::max<int64_t>(0, -int64_t(glyph->Y)); i < glyph->height && int64_t(glyph->Y) + i < H;
         ++i) {
        // With Y at -3 the loop starts at i = 3, which is row 0 of the page; i itself still counts
        // from the glyph's top row.
        const int64_t row = int64_t(glyph->Y) + i;
        for (int64_t column = x0; column < x1; ++column) {
            const uint8_t* texel = &rgba[size_t((row * W + column) * 4)];
            // Ink is a texel with some alpha and at least one colour channel of 128 or more, so
            // dark opaque texels do not count. One such texel settles the row.
            if (texel[3] != 0 && std::max({texel[0], texel[1], texel[2]}) >= 128) {
                if (first < 0) first = i;
                last = i;
                break;
            }
        }
    }
    if (first < 0) return info;
    info.valid = true;
    // Ink in rows 2 to 10 gives inkHeight 9 and inkBottom 11. Gaps between the first and last row
    // count as height.
    info.inkHeight = int32_t(last - first + 1);
    info.inkBottom = int32_t(last + 1);
    info.bold = startsWithIgnoreCase(font.name.toString(), "TahomaB");
    return info;
}

// Starts from a cap height equal to the bitmap's and corrects it by how wide the sample runs in
// each font. With widths of 300 (bitmap) and 320 (TrueType) the ratio is 0.9375, so an inkHeight
// of 9 becomes 8.4375. The face must be usable, since capHeight is a divisor.
float computePixelHeight(const TrueTypeFontCache::Face& face, const TrueTypeFontCache::FontInfo& info,
                         const UFont& font) {
    float sumB = 0.0f;
    float sumT = 0.0f;
    for (const char* c = kSample; *c; ++c) {
        const Glyph* glyph = font.glyph(uint8_t(*c));
        if (!glyph) continue;
        const int index = stbtt_FindGlyphIndex(&face.info, uint8_t(*c));
        // A character missing from either font is left out of both sums, so they compare the same
        // characters.
        if (index == 0) continue;
        int advance = 0;
        int bearing = 0;
        stbtt_GetGlyphHMetrics(&face.info, index, &advance, &bearing);
        sumB += float(glyph->width);
        sumT += float(advance) * float(info.inkHeight) / face.capHeight;
    }
    // The limits keep the height within 12 percent of the bitmap's, 7.92 to 10.08 for 9 rows.
    // Without a shared character the ratio stays 1.
    const float ratio = sumT > 0.0f ? std::clamp(sumB / sumT, 0.88f, 1.12f) : 1.0f;
    return float(info.inkHeight) * ratio;
}

// Rounds down, which is exact for the powers of two that buildAtlas passes: 512 gives 9.
int32_t log2Of(int32_t value) {
    int32_t bits = 0;
    while ((1 << (bits + 1)) <= value)
        ++bits;
    return bits;
}

// Works in two passes, because the atlas height is known only once every glyph has its place: the
// first places and rasterises each glyph into its own buffer, the second copies the buffers into
// one image. If no texture can be made, atlas.texture stays null.
void buildAtlas(TrueTypeFontCache& cache, TrueTypeFontCache::GlyphAtlas& atlas,
                const TrueTypeFontCache::Face& face, float px) {
    // px is the height of a capital, not the em size, so the scale divides by capHeight.
    const float scale = px / face.capHeight;
    int32_t width = 256;
    // Doubles up to a power of two: px 10 needs 240 and stays at 256, px 12 needs 288 and gets
    // 512. The caller's limit on px bounds the loop.
    while (px * 24.0f > float(width))
        width *= 2;

    struct Placed {
        int32_t code;
        std::vector<uint8_t> coverage;
    };
    std::vector<Placed> placed;
    // Starting at 1 and stepping one texel past each glyph keeps a blank texel around all of them.
    int32_t penX = 1;
    int32_t penY = 1;
    int32_t shelf = 0;
    for (int32_t code = 32; code <= 255; ++code) {
        int32_t codePoint = code;
        if (code >= 128 && code < 160) {
            codePoint = kCodePage1252[code - 128];
            if (codePoint == 0) continue;
        }
        const int index = stbtt_FindGlyphIndex(&face.info, codePoint);
        // Index 0 means that the face lacks the character. The entry stays absent, and drawing
        // steps over it by the bitmap glyph's width.
        if (index == 0) continue;
        TrueTypeFontCache::GlyphEntry& entry = atlas.entries[size_t(code)];
        entry.present = true;
        int advance = 0;
        int bearing = 0;
        stbtt_GetGlyphHMetrics(&face.info, index, &advance, &bearing);
        entry.advance = float(advance) * scale;
        int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
        stbtt_GetGlyphBitmapBox(&face.info, index, scale, scale, &bx0, &by0, &bx1, &by1);
        // A glyph without a picture, such as the space, keeps its advance but takes no room in the
        // atlas.
        if (bx1 <= bx0 || by1 <= by0) continue;
        entry.width = bx1 - bx0;
        entry.height = by1 - by0;
        entry.offsetX = bx0;
        entry.offsetY = by0;
        // Starts a new shelf below the tallest glyph of the current one. The >= keeps the last
        // column blank: at width 256 and penX 250, a glyph 5 wide fits and one 6 wide wraps.
        if (penX + entry.width >= width) {
            penY += shelf + 1;
            penX = 1;
            shelf = 0;
        }
        entry.X = penX;
        entry.Y = penY;
        penX += entry.width + 1;
        shelf = std::max(shelf, entry.height);
        Placed glyph{code, std::vector<uint8_t>(size_t(entry.width) * size_t(entry.height))};
        stbtt_MakeGlyphBitmap(&face.info, glyph.coverage.data(), entry.width, entry.height, entry.width, scale,
                              scale, index);
        placed.push_back(std::move(glyph));
    }
    int32_t height = 1;
    // Ends above penY + shelf, so at least one blank row remains at the bottom: a sum of 128 gives
    // 256.
    while (height <= penY + shelf)
        height *= 2;

    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 0);
    for (const Placed& glyph : placed) {
        const TrueTypeFontCache::GlyphEntry& entry = atlas.entries[size_t(glyph.code)];
        for (int32_t row = 0; row < entry.height; ++row)
            for (int32_t column = 0; column < entry.width; ++column) {
                const uint8_t c = glyph.coverage[size_t(row) * size_t(entry.width) + size_t(column)];
                uint8_t* texel = &pixels[(size_t(entry.Y + row) * size_t(width) + size_t(entry.X + column)) * 4];
                // Coverage goes into all four channels, which makes the texel white already
                // multiplied by its alpha.
                texel[0] = texel[1] = texel[2] = texel[3] = c;
            }
    }
    placed.clear();

    // The caller has inserted this atlas already, so the count includes it and the first name ends
    // in 1.
    const std::string name = "TrueTypeAtlas" + std::to_string(cache.atlases.size());
    UObject* object = objects::constructObject(objects::findClass("Engine.Texture"),
                                               objects::findOrCreatePackage(Name("Transient")), Name(name), 0x4000);
    auto* texture = dynamic_cast<UTexture*>(object);
    if (!texture) return;
    // Made here, never read from a package.
    texture->loaded = true;
    if (uint8_t* format = texture->propertyValue(Name("Format"), 0)) *format = uint8_t(TextureFormat::RGBA8);
    Mip mip;
    mip.USize = uint32_t(width);
    mip.VSize = uint32_t(height);
    // UBits and VBits must be the logarithms of the sizes, which is why both sizes are powers of
    // two.
    mip.UBits = uint8_t(log2Of(width));
    mip.VBits = uint8_t(log2Of(height));
    mip.data = std::move(pixels);
    texture->mips.push_back(std::move(mip));
    atlas.texture = texture;
}

} // namespace

void TrueTypeFontCache::loadFaces() {
    if (facesLoaded) return;
    // Set before the attempt, so a face that fails is not tried again on every draw; only a fresh
    // cache tries anew.
    facesLoaded = true;
    for (int i = 0; i < 2; ++i) {
        Face& face = faces[size_t(i)];
        const std::span<const unsigned char> data = trueTypeFaceData(i);
        if (data.empty()) continue;
        const int offset = stbtt_GetFontOffsetForIndex(data.data(), 0);
        if (offset < 0 || !stbtt_InitFont(&face.info, data.data(), offset)) continue;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // The top of "H" must lie above the baseline, because capHeight later serves as a divisor.
        if (stbtt_GetCodepointBox(&face.info, 'H', &x0, &y0, &x1, &y1) && y1 > 0) {
            face.capHeight = float(y1);
            face.usable = true;
        }
    }
}

TrueTypeFontCache& trueTypeFontCache() {
    // The static registers the listener once per process. It outlives resets, as forgetErased
    // looks up the current cache itself.
    static const bool listening = [] {
        objects::addEraseListener(forgetErased);
        return true;
    }();
    static_cast<void>(listening);
    std::unique_ptr<TrueTypeFontCache>& cache = cacheSlot();
    if (!cache) cache = std::make_unique<TrueTypeFontCache>();
    return *cache;
}

void setTrueTypeFonts(bool enabled) {
    // The option lives in the cache, so it falls back to off when the cache is reset.
    trueTypeFontCache().enabled = enabled;
}

void resetTrueTypeFontCache() {
    // References returned by trueTypeFontCache() before this call dangle afterwards.
    cacheSlot().reset();
}

// Every false comes before the first tile is drawn, so the caller can still draw the whole text
// another way. The text is laid out in runs of spaces and of other characters, each fitted to the
// width that the bitmap font gives it.
bool Canvas2D::drawTrueTypeText(const UFont* font, size_t length, const char* text, uint8_t style, float x,
                                float y, const CanvasColor& color, float spacing) {
    TrueTypeFontCache& cache = trueTypeFontCache();
    if (!cache.enabled || !font || style < 1 || style > 3) return false;
    cache.loadFaces();
    auto found = cache.fontInfo.find(font);
    if (found == cache.fontInfo.end()) found = cache.fontInfo.emplace(font, measureFont(cache, *font)).first;
    TrueTypeFontCache::FontInfo& info = found->second;
    if (!info.valid) return false;
    // A bold font falls back to the regular face when the bold one did not open.
    const int32_t faceIndex = info.bold && cache.faces[1].usable ? 1 : 0;
    const TrueTypeFontCache::Face& face = cache.faces[size_t(faceIndex)];
    if (!face.usable) return false;

    const float s = scale();
    // Kept in canvas units, so it is computed once per font and face and holds at any scale.
    float& pixelHeight = info.pixelHeight[size_t(faceIndex)];
    if (!(pixelHeight > 0.0f)) pixelHeight = computePixelHeight(face, info, *font);
    const float px = pixelHeight * s;
    // Written so that a scale that is not a number falls back too.
    if (!(px >= 10.0f)) return false;
    if (!(px * 24.0f <= float(kMaxTrueTypeAtlasWidth))) return false;

    // Sizes are told apart in steps of 1/64 pixel: 18.0 and 18.005 both give 1152 and share an
    // atlas, built at whichever came first.
    const std::pair<int32_t, int64_t> key{faceIndex, int64_t(lroundf(px * 64.0f))};
    auto atlasAt = cache.atlases.find(key);
    if (atlasAt == cache.atlases.end()) {
        // Inserted first, so that a failed build is remembered.
        atlasAt = cache.atlases.emplace(key, std::make_unique<TrueTypeFontCache::GlyphAtlas>()).first;
        buildAtlas(cache, *atlasAt->second, face, px);
    }
    const TrueTypeFontCache::GlyphAtlas& atlas = *atlasAt->second;
    if (!atlas.texture) return false;

    uint8_t drawStyle = style;
    CanvasColor drawColor = color;
    // The atlas colours are already multiplied by coverage, so for styles 1 and 2 the colour is
    // multiplied by its alpha to match.
    if (style != 3) {
        drawStyle = 5;
        drawColor = {color.R * color.A, color.G * color.A, color.B * color.A, color.A};
    }
    // Puts the baseline just below the bitmap's last inked row, on a whole pixel: y 10, inkBottom
    // 11 and scale 2 give 42.
    const float baseline = roundf((y + float(info.inkBottom)) * s);

    size_t start = 0;
    while (start < length) {
        const bool spaces = text[start] == ' ';
        size_t end = start;
        while (end < length && (text[end] == ' ') == spaces)
            ++end;

        // B is the run's bitmap width in canvas units, T its TrueType width in screen pixels. Both
        // loops must skip and count the same glyphs, or the run would not fill its width.
        float B = 0.0f;
        float T = 0.0f;
        for (size_t i = start; i < end; ++i) {
            const uint8_t code = uint8_t(text[i]);
            const Glyph* glyph = font->glyph(code);
            if (!glyph) continue;
            B += float(glyph->width) + spacing;
            const TrueTypeFontCache::GlyphEntry& entry = atlas.entries[code];
            T += (entry.present ? entry.advance : float(glyph->width) * s) + s * spacing;
        }
        const float target = B * s;
        float ratio = 1.0f;
        float slack = target - T;
        if (T > 0.0f) {
            // The advances stretch by at most a tenth and the rest becomes slack. For a target of
            // 100, a T of 105 fits with ratio 0.952 and no slack; a T of 125 stops at 0.9, takes
            // 112.5 and leaves -12.5.
            ratio = std::clamp(target / T, 0.9f, 1.1f);
            slack = target - T * ratio;
        }
        // Half the slack goes before the run, which centres it; a slack of -12.5 starts it 6.25
        // pixels early.
        float pen = s * x + slack * 0.5f;
        for (size_t i = start; i < end; ++i) {
            const uint8_t code = uint8_t(text[i]);
            const Glyph* glyph = font->glyph(code);
            if (!glyph) continue;
            const TrueTypeFontCache::GlyphEntry& entry = atlas.entries[code];
            if (!entry.present) {
                pen += (float(glyph->width) * s + s * spacing) * ratio;
                continue;
            }
            const float adv = s * spacing + entry.advance;
            const float step = ratio * adv;
            if (entry.width > 0) {
                // The ratio changes the step, not the picture, so the glyph is shifted by half the
                // difference. Rounding puts its texels on whole pixels.
                const float gx = roundf(pen + 0.5f * (step - adv)) + float(entry.offsetX);
                const float gy = baseline + float(entry.offsetY);
                // Dividing by s returns to canvas units; the source size equals the size in screen
                // pixels, so the glyph is not resampled to another size.
                drawTile(atlas.texture, drawStyle, false, gx / s, gy / s, float(entry.width) / s,
                         float(entry.height) / s, float(entry.X), float(entry.Y), float(entry.width),
                         float(entry.height), drawColor);
            }
            // The pen keeps its fraction, so the rounding of one glyph does not move the next.
            pen += step;
        }
        // Advancing by the bitmap width starts each run where the bitmap font would, so misfits do
        // not add up along the line.
        x += B;
        start = end;
    }
    return true;
}

} // namespace vc
