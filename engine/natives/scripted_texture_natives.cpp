/*
 * Lets scripts draw text and tiles into the first mip of a palettized texture, and refreshes such
 * textures as level time moves on. Each drawing native reads its whole argument list, gets a
 * writable mip from scriptedTarget and a readable one from scriptedSource, and writes palette
 * indices translated by paletteRemap. updateScriptedTexture, installed as the update hook at
 * registration, first copies the source texture in and then fires RenderTexture, whose script can
 * call the drawing natives. The natives share one static cache of remap tables, so a table
 * reference lasts only until its slot is reused.
 */
#include "engine/natives/scripted_texture_natives.h"

#include "engine/core/frame.h"
#include "engine/core/object.h"
#include "engine/core/object_services.h"
#include "engine/core/saturating.h"
#include "engine/natives/actor_natives.h"
#include "engine/natives/native_params.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"
#include "engine/vm/field_access.h"
#include "engine/vm/native_args.h"
#include "engine/vm/offsets.h"
#include "engine/vm/out_params.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace vc {

namespace {

using Colours = std::array<uint32_t, 256>;

// The colour search, the cache comparison and the cache copies all read 256 entries without a
// bounds check, so palettes have to pass this test first.
bool fullPalette(const UPalette* palette) {
    return palette && palette->colors.size() >= 256;
}

// Compares the three low bytes and leaves the top one out. The channels are made signed before
// subtracting, and the largest sum, 3 * 255 * 255 = 195075, fits easily.
int32_t squaredDistance(uint32_t a, uint32_t b) {
    int32_t sum = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int32_t d = int32_t((a >> shift) & 0xFF) - int32_t((b >> shift) & 0xFF);
        sum += d * d;
    }
    return sum;
}

// Red, green and blue are the first three bytes in memory, whatever the byte order.
uint32_t packedColour(uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t bytes[4] = {r, g, b, 0};
    uint32_t packed;
    std::memcpy(&packed, bytes, sizeof packed);
    return packed;
}

// Index 0 is never the answer, because drawing treats it as transparent. The strict comparison
// gives ties to the lower index: if entries 3 and 7 hold the same nearest colour, 3 is returned.
// An exact match ends the search early.
uint8_t nearestIndex(const uint32_t* colours, uint32_t colour) {
    uint8_t best = 1;
    int32_t bestDistance = squaredDistance(colours[1], colour);
    for (int j = 2; j < 256 && bestDistance > 0; ++j) {
        const int32_t d = squaredDistance(colours[j], colour);
        if (d < bestDistance) best = uint8_t(j), bestDistance = d;
    }
    return best;
}

const PaletteRemap& identityRemap() {
    static const PaletteRemap identity = [] {
        PaletteRemap table;
        std::iota(table.begin(), table.end(), uint8_t(0));
        return table;
    }();
    return identity;
}

// Built tables by pair of palettes. The colours are kept beside each table:
// a palette edited, or another one made at a freed address, rebuilds it.
struct CachedRemap {
    const UPalette* source = nullptr;
    const UPalette* destination = nullptr;
    Colours sourceColours{};
    Colours destinationColours{};
    PaletteRemap table{};
};

// Slots are reused in turn, so building a table for a seventeenth pair overwrites the oldest one.
constexpr size_t kCachedRemaps = 16;
struct RemapCache {
    std::array<CachedRemap, kCachedRemaps> entries;
    size_t next = 0;
};

// Compares all four bytes of every entry, so a change in the byte that squaredDistance ignores
// also causes a rebuild. The palette must have passed fullPalette.
bool sameColours(const Colours& kept, const UPalette* palette) {
    return std::memcmp(kept.data(), palette->colors.data(), sizeof kept) == 0;
}

float readFloat(Frame& frame) {
    return vm::readArg<float>(frame);
}

} // namespace

uint8_t nearestPaletteIndex(const UPalette* palette, uint8_t r, uint8_t g, uint8_t b) {
    return fullPalette(palette) ? nearestIndex(palette->colors.data(), packedColour(r, g, b)) : 0;
}

// The order of the tests decides the fallback: without a full source palette the indices pass
// unchanged, even if the destination is missing too, while a full source with no full destination
// maps everything to 0. Otherwise the pair is looked up and built on a miss. The returned
// reference points into the cache, so use it before asking for many other pairs.
const PaletteRemap& paletteRemap(const UPalette* source, const UPalette* destination) {
    if (!fullPalette(source) || source == destination) return identityRemap();
    if (!fullPalette(destination)) {
        static const PaletteRemap zeros{};
        return zeros;
    }
    static RemapCache cache;
    // The colours are compared only after both addresses match, which keeps unrelated and still
    // empty slots cheap to reject.
    for (CachedRemap& entry : cache.entries)
        if (entry.source == source && entry.destination == destination && sameColours(entry.sourceColours, source) &&
            sameColours(entry.destinationColours, destination))
            return entry.table;
    CachedRemap& entry = cache.entries[cache.next];
    cache.next = (cache.next + 1) % kCachedRemaps;
    entry.source = source;
    entry.destination = destination;
    std::memcpy(entry.sourceColours.data(), source->colors.data(), sizeof entry.sourceColours);
    std::memcpy(entry.destinationColours.data(), destination->colors.data(), sizeof entry.destinationColours);
    // Index 0 maps to itself whatever its colour, so transparent texels stay transparent after the
    // remap.
    entry.table[0] = 0;
    for (int i = 1; i < 256; ++i) entry.table[size_t(i)] = nearestIndex(destination->colors.data(), source->colors[size_t(i)]);
    return entry.table;
}

// Returns null unless the object is a P8 texture with a mip of at most kMaxScriptedTexels. Short
// data is grown with zeros and existing bytes are kept, so callers may index all USize * VSize
// texels.
Mip* scriptedTarget(UObject* object) {
    auto* texture = dynamic_cast<UTexture*>(object);
    if (!texture || texture->mips.empty() || textureFormat(*texture) != uint8_t(TextureFormat::P8)) return nullptr;
    Mip& mip = texture->mips[0];
    // Widened to 64 bits before multiplying, so huge sizes cannot wrap around and slip under the
    // limit.
    const uint64_t texels = uint64_t(mip.USize) * mip.VSize;
    if (texels > kMaxScriptedTexels) return nullptr;
    if (mip.data.size() < texels) mip.data.resize(size_t(texels), 0);
    return &mip;
}

const Mip* scriptedSource(UObject* object) {
    loadIfNeeded(object);
    auto* texture = dynamic_cast<UTexture*>(object);
    if (!texture || texture->mips.empty() || textureFormat(*texture) != uint8_t(TextureFormat::P8)) return nullptr;
    const Mip& mip = texture->mips[0];
    // Unlike a target, a source is not grown: short data makes it unusable. Zero sizes are refused
    // as well, since drawScriptedTile subtracts one from them to form its masks.
    if (mip.USize == 0 || mip.VSize == 0 || mip.data.size() < uint64_t(mip.USize) * mip.VSize) return nullptr;
    return &mip;
}

void drawScriptedTile(Mip& target, const Mip& source, const PaletteRemap& remap, const ScriptedTile& tile,
                      bool masked) {
    const double values[] = {tile.X, tile.Y, tile.XL, tile.YL, tile.U, tile.V, tile.UL, tile.VL};
    // NaN and infinity are turned away before they reach the rounding and the divisions below.
    for (double value : values)
        if (!std::isfinite(value)) return;
    // Written as a negated test of greater than zero; the sizes are divisors further down.
    if (!(tile.XL > 0.0f) || !(tile.YL > 0.0f)) return;
    const double X = tile.X, Y = tile.Y, XL = tile.XL, YL = tile.YL;
    // The rectangle is clipped to the target, with the right and bottom edges exclusive. For X =
    // -2.5 and XL = 10 the edges floor to -3 and 7, so columns 0 to 6 are drawn.
    const int64_t x0 = std::max<int64_t>(0, saturatingInt(std::floor(X)));
    const int64_t y0 = std::max<int64_t>(0, saturatingInt(std::floor(Y)));
    const int64_t x1 = std::min<int64_t>(target.USize, saturatingInt(std::floor(X + XL)));
    const int64_t y1 = std::min<int64_t>(target.VSize, saturatingInt(std::floor(Y + YL)));
    if (x0 >= x1 || y0 >= y1) return;
    // Masking repeats the source when its sizes are powers of two: with a width of 64, column 64
    // becomes 0 and column -1 becomes 63. For other sizes the result still stays below the size,
    // so the read is in range, but the pattern is not a plain repeat.
    const uint32_t uMask = source.USize - 1, vMask = source.VSize - 1;
    const double uScale = double(tile.UL) / XL, vScale = double(tile.VL) / YL;
    for (int64_t y = y0; y < y1; ++y) {
        // Measured from the unclipped Y, so cutting off the top does not shift the image. With VL
        // = 8 and YL = 4 the scale is 2, and the third row below a whole-number Y samples V + 6. A
        // negative VL walks the source upwards.
        const uint32_t sy = uint32_t(saturatingInt(std::floor((double(y) - Y) * vScale + tile.V))) & vMask;
        const uint8_t* sourceRow = source.data.data() + size_t(sy) * source.USize;
        uint8_t* targetRow = target.data.data() + size_t(y) * target.USize;
        for (int64_t x = x0; x < x1; ++x) {
            const uint32_t sx = uint32_t(saturatingInt(std::floor((double(x) - X) * uScale + tile.U))) & uMask;
            const uint8_t c = sourceRow[sx];
            // The test is on the source index, before the remap: masked drawing leaves the target
            // as it was under index 0.
            if (c != 0 || !masked) targetRow[x] = remap[c];
        }
    }
}

// Walks the text with a pen that starts at the floored position. A colour of 0 or more is written
// as a palette index for each glyph texel that is not 0, and a negative one keeps the page's own
// colours through the remap. Positions are 64-bit, so adding glyph sizes to a saturated start does
// not overflow.
void drawScriptedText(Mip& target, const UPalette* targetPalette, const UFont& font, std::string_view text, float X,
                      float Y, int32_t colour) {
    if (!std::isfinite(X) || !std::isfinite(Y)) return;
    int64_t penX = saturatingInt(std::floor(double(X)));
    const int64_t penY = saturatingInt(std::floor(double(Y)));
    const int64_t targetWidth = target.USize, targetHeight = target.VSize;
    // Fonts keep most glyphs on one page: its source and remap are looked up
    // again only when the page changes.
    UTexture* lastPage = nullptr;
    const Mip* source = nullptr;
    const PaletteRemap* remapOfPage = nullptr;
    for (const char c : text) {
        UTexture* page = nullptr;
        const Glyph* glyph = font.glyph(uint8_t(c), &page);
        // A character without a glyph takes no room: the pen does not move.
        if (!glyph) continue;
        if (page != lastPage || !lastPage) {
            lastPage = page;
            source = scriptedSource(page);
            // The table stays valid while the page is unchanged, because no other remap is
            // requested in between.
            remapOfPage = source ? &paletteRemap(texturePalette(*page), targetPalette) : nullptr;
        }
        if (source) {
            const PaletteRemap& remap = *remapOfPage;
            const int64_t gx = glyph->X, gy = glyph->Y;
            // Only the rows and columns inside both the target and the page.
            const int64_t j0 = std::max<int64_t>({0, -penY, -gy});
            // With penY = -3 and a glyph 10 rows high on a tall enough page and target, j runs
            // from 3 to 9. If the glyph lies wholly outside, the end is not above the start and
            // nothing is drawn.
            const int64_t j1 = std::min<int64_t>({glyph->height, targetHeight - penY, int64_t(source->VSize) - gy});
            const int64_t k0 = std::max<int64_t>({0, -penX, -gx});
            const int64_t k1 = std::min<int64_t>({glyph->width, targetWidth - penX, int64_t(source->USize) - gx});
            // Row starts may lie left of their rows; only in-range sums index.
            for (int64_t j = j0; j < j1; ++j) {
                const int64_t pageRow = (gy + j) * int64_t(source->USize) + gx;
                const int64_t targetRow = (penY + j) * targetWidth + penX;
                for (int64_t k = k0; k < k1; ++k)
                    if (const uint8_t p = source->data[size_t(pageRow + k)])
                        target.data[size_t(targetRow + k)] = colour >= 0 ? uint8_t(colour) : remap[p];
            }
        }
        // The pen moves on even when the page could not be used, so the following glyphs keep
        // their places.
        penX += glyph->width;
    }
}

namespace {

UFont* readFont(Frame& frame) {
    UObject* object = vm::readArg<UObject*>(frame);
    loadIfNeeded(object);
    return dynamic_cast<UFont*>(object);
}

const UPalette* paletteOf(UObject* texture) {
    auto* t = dynamic_cast<UTexture*>(texture);
    return t ? texturePalette(*t) : nullptr;
}

// The arguments are read in the script's order and the list is ended before any early return, so
// the frame is left past the call even when nothing is drawn. The colour is read only for the
// coloured native, as the plain one has no such argument.
void drawText(UObject* self, Frame& frame, bool coloured) {
    const float X = readFloat(frame);
    const float Y = readFloat(frame);
    const std::string text = vm::readArg<std::string>(frame);
    UFont* font = readFont(frame);
    std::array<uint8_t, 4> colour{};
    if (coloured) colour = vm::readArg<std::array<uint8_t, 4>>(frame);
    frame.endParms();
    Mip* target = scriptedTarget(self);
    if (!target || !font) return;
    const UPalette* palette = paletteOf(self);
    // -1 asks drawScriptedText for the font's own colours. The fourth colour byte plays no part.
    const int32_t index = coloured ? nearestPaletteIndex(palette, colour[0], colour[1], colour[2]) : -1;
    drawScriptedText(*target, palette, *font, text, X, Y, index);
}

// Every target byte becomes the remapped source byte of the same place.
void copyThroughRemap(Mip& target, const Mip& source, const PaletteRemap& remap) {
    // Both mips must hold this many bytes; replaceWith makes sure of it by requiring equal sizes.
    const size_t count = size_t(target.USize) * target.VSize;
    for (size_t i = 0; i < count; ++i) target.data[i] = remap[source.data[i]];
}

// Copies the whole source when it has the target's size.
void replaceWith(UObject* self, UObject* sourceTexture) {
    Mip* target = scriptedTarget(self);
    const Mip* source = scriptedSource(sourceTexture);
    if (!target || !source || source->USize != target->USize || source->VSize != target->VSize) return;
    copyThroughRemap(*target, *source, paletteRemap(paletteOf(sourceTexture), paletteOf(self)));
}

} // namespace

void nativeScriptedDrawText(UObject* self, Frame& frame, void*) {
    drawText(self, frame, false);
}

void nativeScriptedDrawColoredText(UObject* self, Frame& frame, void*) {
    drawText(self, frame, true);
}

void nativeScriptedDrawTile(UObject* self, Frame& frame, void*) {
    ScriptedTile tile{};
    // The order of this list is the order in which the arguments are read from the frame, so it
    // must not be rearranged.
    for (float* value : {&tile.X, &tile.Y, &tile.XL, &tile.YL, &tile.U, &tile.V, &tile.UL, &tile.VL})
        *value = readFloat(frame);
    UObject* texture = vm::readArg<UObject*>(frame);
    const bool masked = frame.readBool();
    frame.endParms();
    Mip* target = scriptedTarget(self);
    const Mip* source = scriptedSource(texture);
    if (!target || !source) return;
    drawScriptedTile(*target, *source, paletteRemap(paletteOf(texture), paletteOf(self)), tile, masked);
}

void nativeScriptedReplaceTexture(UObject* self, Frame& frame, void*) {
    UObject* texture = vm::readArg<UObject*>(frame);
    frame.endParms();
    replaceWith(self, texture);
}

// Widths add up and the tallest glyph gives the height: glyphs of 6 by 10 and 8 by 12 measure 14
// by 12. The width matches the pen's advance in drawScriptedText. Without a font, or for an empty
// text, both results are 0.
void nativeScriptedTextSize(UObject*, Frame& frame, void*) {
    const std::string text = vm::readArg<std::string>(frame);
    float& xl = readOutParam<float>(frame);
    float& yl = readOutParam<float>(frame);
    const UFont* font = readFont(frame);
    frame.endParms();
    int64_t width = 0;
    int32_t height = 0;
    if (font)
        for (const char c : text)
            if (const Glyph* glyph = font->glyph(uint8_t(c))) {
                width += glyph->width;
                height = std::max(height, glyph->height);
            }
    xl = float(width);
    yl = float(height);
}

// Returns true only when the texture was redrawn. That takes a live notify actor, a usable target
// and a level time different from the one stored at the last update; without a level the time
// counts as 0.
bool updateScriptedTexture(UTexture* texture) {
    namespace so = offsets::ScriptedTexture;
    UObject* notify = asActor(readField<UObject*>(texture, so::NotifyActor));
    if (!notify || notify->pendingKill || !scriptedTarget(texture)) return false;
    static const Name levelInfo("LevelInfo");
    UObject* level = readField<UObject*>(notify, offsets::Actor::Level);
    const float now = level && level->isAName(levelInfo) ? readField<float>(level, offsets::LevelInfo::TimeSeconds) : 0.0f;
    if (now == readField<float>(texture, so::LocalTime)) return false;
    // Stored before the script runs, so another update at the same time, even one requested from
    // within RenderTexture, stops at the test above.
    writeField<float>(texture, so::LocalTime, now);
    // The copy comes before the event so that the script draws on top of it. If the source is
    // unusable or differs in size, the previous picture stays underneath.
    replaceWith(texture, readField<UObject*>(texture, so::SourceTexture));
    static const Name renderTexture("RenderTexture");
    ScriptCall::forEvent(notify, renderTexture).addObject(texture).invoke();
    return true;
}

// Compiled scripts call natives by number, so each number has to stay with its function.
void registerScriptedTextureNatives() {
    scriptedTextureUpdate() = updateScriptedTexture;
    vm::registerNative(472, nativeScriptedDrawText);
    vm::registerNative(473, nativeScriptedDrawTile);
    vm::registerNative(474, nativeScriptedDrawColoredText);
    vm::registerNative(475, nativeScriptedReplaceTexture);
    vm::registerNative(476, nativeScriptedTextSize);
}

} // namespace vc
