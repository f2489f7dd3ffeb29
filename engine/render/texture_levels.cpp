/*
 * Decodes a texture's mip chain level by level into one reused buffer and passes that buffer to
 * the caller's sink. Between decoding and handing over, palette levels get their alpha rewritten
 * from the raw indices, and masked compressed levels go through blackenTransparent. The walk ends
 * at the first level that does not fit, so the sink sees an unbroken run from level 0. The next
 * level overwrites the buffer, so a sink must copy what it wants to keep.
 */
#include "engine/render/texture_levels.h"

#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"

#include <algorithm>
#include <exception>

namespace vc {

void blackenTransparent(std::vector<uint8_t>& rgba) {
    // Comparing i + 3 with the size skips an incomplete last texel and avoids the wrap that size()
    // - 3 would give on an empty buffer.
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        if (rgba[i + 3] == 0) rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;
}

int32_t forEachTextureLevel(const UTexture& texture, bool masked, bool compressed, size_t maxSide,
                            const TextureLevelSink& sink) {
    const std::vector<Mip>& source = compressed ? texture.compressedMips : texture.mips;
    if (source.empty()) return 0;
    const bool palette = !compressed && textureFormat(texture) == uint8_t(TextureFormat::P8);
    const uint32_t width0 = source[0].USize;
    const uint32_t height0 = source[0].VSize;
    // The driver refuses such a first level without a word: fail instead.
    if (size_t(width0) > maxSide || size_t(height0) > maxSide) return 0;
    int32_t uploaded = 0;
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < source.size(); ++i) {
        const Mip& mip = source[i];
        if (mip.USize == 0 || mip.VSize == 0) break;
        if (i > 0) {
            // Beyond 31 halvings every side is 1.
            const uint32_t shift = uint32_t(std::min<size_t>(i, 31));
            // For a 256 x 64 first level, level 7 must be 2 x 1: 64 >> 7 is 0 and is raised to 1.
            if (mip.USize != std::max(1u, width0 >> shift) || mip.VSize != std::max(1u, height0 >> shift)) break;
        }
        try {
            rgba = compressed ? decodeCompressedMip(texture, i) : decodeMip(texture, i);
        } catch (const std::exception&) {
            // Levels already handed over still count.
            break;
        }
        if (palette) {
            // The decoder gives index 0 an alpha by the texture's own mask;
            // the cache wants it transparent either way.
            const size_t count = std::min(mip.data.size(), rgba.size() / 4);
            for (size_t p = 0; p < count; ++p) {
                uint8_t* texel = &rgba[p * 4];
                if (mip.data[p] != 0) {
                    texel[3] = 255;
                } else {
                    texel[3] = 0;
                    if (masked) texel[0] = texel[1] = texel[2] = 0;
                }
            }
        } else if (compressed && masked) {
            blackenTransparent(rgba);
        }
        sink(int32_t(i), mip.USize, mip.VSize, rgba);
        ++uploaded;
        if (mip.USize == 1 && mip.VSize == 1) break;
    }
    return uploaded;
}

} // namespace vc
