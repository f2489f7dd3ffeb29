#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The mip levels a texture object uploads as, decoded to RGBA8 without any
// graphics API, so the GL texture cache and its fuzz target share one walk.
namespace vc {

class UTexture;

// Receives level `level` (width x height RGBA8 texels, rows from the top).
using TextureLevelSink = std::function<void(int32_t level, uint32_t width, uint32_t height,
                                            const std::vector<uint8_t>& rgba)>;

// Walks the compressed mips (compressed set) or the ordinary ones from level
// 0 and hands each usable level to the sink: the chain ends at a level of
// width or height 0, at a level whose size is not (max(1, w0 >> i),
// max(1, h0 >> i)), at a level that fails to decode and after a 1 x 1 level.
// Palette levels get alpha 0 at index 0 and 255 elsewhere; when masked, the
// colour is black wherever alpha is 0 (palette and compressed levels). A
// first level wider or higher than maxSide is refused. Returns the number
// of levels handed over (0: nothing usable).
int32_t forEachTextureLevel(const UTexture& texture, bool masked, bool compressed, size_t maxSide,
                            const TextureLevelSink& sink);

// Black colour wherever alpha is 0, in RGBA8 texels.
void blackenTransparent(std::vector<uint8_t>& rgba);

} // namespace vc
