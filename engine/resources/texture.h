#pragma once

// Reading a texture's script properties and decoding its mips to RGBA8.

#include "engine/resources/resource_classes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vc {

// The Format byte; 0 when absent.
uint8_t textureFormat(const UTexture& texture);
// The palette the Palette property names (loaded first), or null when there
// is no such value or the object is not a palette.
UPalette* texturePalette(const UTexture& texture);
// A bool property of the texture (bMasked, bHasComp); false when absent or
// not declared as a bool.
bool textureFlag(const UTexture& texture, const char* name);
bool textureMasked(const UTexture& texture);
// The size of mip 0; 0 without mips.
uint32_t textureWidth(const UTexture& texture);
uint32_t textureHeight(const UTexture& texture);
// The fewest data bytes a mip of the format can hold: one a texel for P8,
// four for RGBA8, half of one for DXT1 and for the formats not decoded here
// (none packs a texel into fewer bits); the maximum when that overflows.
uint64_t mipBytesNeeded(uint8_t format, const Mip& mip);
// Whether mip 0 holds enough data in a decodable format (and, for P8, has a
// full palette) to be decoded.
bool textureHasData(const UTexture& texture);
// Whether the compressed mips are DXT1, complete and cover mip 0.
bool textureHasCompressedMips(const UTexture& texture);

// Mip n as RGBA8 rows from the top. Throws std::out_of_range for a mip that
// does not exist and std::runtime_error for data that cannot be decoded; the
// output is allocated only after the data was found to back it.
std::vector<uint8_t> decodeMip(const UTexture& texture, size_t n);
// Compressed mip n, always as DXT1.
std::vector<uint8_t> decodeCompressedMip(const UTexture& texture, size_t n);
// Decodes DXT1 blocks into an RGBA8 output of at least USize x VSize x 4
// bytes, leaving texels outside the mip untouched; throws for too little
// data or too small an output.
void decodeDxt1(const Mip& mip, std::span<uint8_t> output);

// "ScriptedTexture", interned before main.
extern const Name scriptedTextureName;
// Whether the object's class or one of its superclasses is named ScriptedTexture.
bool isScriptedTexture(const UObject* object);
// Runs a ScriptedTexture's once-per-level-time update before a texture cache
// uploads it; true when it ran. The gameplay natives install it at start-up;
// while it is empty the texture uploads as it stands.
std::function<bool(UTexture* texture)>& scriptedTextureUpdate();

} // namespace vc
