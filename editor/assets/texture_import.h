#pragma once

// TEXTURE IMPORT: an 8-bit image becomes a texture with its own (or a shared)
// palette and, unless Mips= says otherwise, a chain of mips requantised to
// that palette down to 1 × 1.

#include "editor/assets/asset_context.h"
#include "editor/assets/image_files.h"
#include "editor/assets/texture_objects.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vc {
class UObject;
class UTexture;
struct Mip;
} // namespace vc

namespace vc::compiler {

// Runs the rest of a TEXTURE IMPORT line; problems go to the context's log.
void importTexture(const AssetContext& context, const std::string& line);

// The texture of that name in the outer (an existing one of the texture
// class is reused and reset) with the image as mip 0 and a palette of the
// image's colours, shared with an identical palette of the same outer; the
// Fire_A01 naming links animation frames. Null without a texture class.
UTexture* createTextureFromImage(UObject* outer, Name name, uint32_t flags, const PalettedImage& image,
                                 RecordedNames& names);

// Once per package name: numbers generated Texture and Palette names from the
// lowest ones in the game's own file of that package. The reason when that
// file cannot be read (nothing set then, and the next call tries again);
// empty otherwise.
std::string seedUniqueNameCounters(UObject* package);

// Fills every mip after the first from the one before it: 2 × 2 blocks
// averaged and mapped to the nearest palette colour (weights 4, 8, 1 for R,
// G, B); when masked, index 0 stays transparent and is left out of averages.
void buildMipChain(std::vector<Mip>& mips, const std::vector<uint32_t>& palette, bool masked);

} // namespace vc::compiler
