#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The ScriptedTexture natives (472 to 476): script code paints the first mip
// of a palette texture with text, tiles and whole-texture copies, every
// pixel taken from another texture translated into the target's palette by
// nearest colour. registerScriptedTextureNatives is declared in
// engine/natives/actor_natives.h; it also installs updateScriptedTexture as
// the update a texture cache runs (engine/resources/texture.h).
namespace vc {

class UFont;
class UObject;
class UPalette;
class UTexture;
struct Frame;
struct Mip;

// The most texels a target may have: its header comes from a package, and a
// target is grown to the size it claims.
constexpr uint64_t kMaxScriptedTexels = 4096ull * 4096ull;

// Palette indices of a source texture mapped to those of a destination.
using PaletteRemap = std::array<uint8_t, 256>;

// Entry 0 is 0. When the source palette is full (256 colours) and is not
// the destination's own object, entry i is the destination index 1 to 255
// of the nearest colour (lowest index on ties), or 0 without a full
// destination palette; otherwise the indices stay. Tables are cached per
// pair of palettes and rebuilt when either palette's colours change.
const PaletteRemap& paletteRemap(const UPalette* source, const UPalette* destination);
// The index 1 to 255 of the palette's colour nearest to (r, g, b), lowest on
// ties; 0 without a full palette.
uint8_t nearestPaletteIndex(const UPalette* palette, uint8_t r, uint8_t g, uint8_t b);

// The first mip of a ScriptedTexture to draw into: a texture with a first
// mip in the palette format of at most kMaxScriptedTexels, its data grown
// with zeros to width x height. Null otherwise.
Mip* scriptedTarget(UObject* texture);
// The first mip of a texture to draw from (loaded first): palette format,
// non-zero size, with the data for it. Null otherwise.
const Mip* scriptedSource(UObject* texture);

// The area of the source (U, V, UL, VL) drawn over the target area (X, Y,
// XL, YL).
struct ScriptedTile {
    float X, Y, XL, YL, U, V, UL, VL;
};
// Native 473's copy: clipped to the target, source coordinates wrapped by
// the source size minus one; a non-finite number draws nothing.
void drawScriptedTile(Mip& target, const Mip& source, const PaletteRemap& remap, const ScriptedTile& tile,
                      bool masked);
// Natives 472 and 474: the glyphs of the text from (X, Y), in the font's own
// colours translated to the target palette, or all in `colour` when it is 0
// to 255.
void drawScriptedText(Mip& target, const UPalette* targetPalette, const UFont& font, std::string_view text,
                      float X, float Y, int32_t colour);

void nativeScriptedDrawText(UObject* self, Frame& frame, void* result);
void nativeScriptedDrawTile(UObject* self, Frame& frame, void* result);
void nativeScriptedDrawColoredText(UObject* self, Frame& frame, void* result);
void nativeScriptedReplaceTexture(UObject* self, Frame& frame, void* result);
void nativeScriptedTextSize(UObject* self, Frame& frame, void* result);

// A ScriptedTexture's once-per-level-time update: the notify actor's
// RenderTexture event draws on the source texture's copy; true when it ran.
bool updateScriptedTexture(UTexture* texture);

} // namespace vc
