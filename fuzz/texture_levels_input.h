/*
 * Prepares textures for the mip-level walk and aborts when a level breaks the walk's contract.
 * `Setup` owns the palette that prepared textures point to, so it must outlive them. `prepare`
 * leaves the mip arrays to the caller, and `walk` then compares each level with the mip it came
 * from.
 */
#pragma once

// The texture of the mip-level fuzz targets: a texture class with the
// properties the level walk reads, a palette, and a check that every level
// handed over is sound.

#include "engine/core/class.h"
#include "engine/render/texture_levels.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"
#include "tests/support/type_builder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzz_levels {

struct Setup {
    vc::test::TypeBuilder types{"FuzzLevelTypes"};
    vc::UClass* textureClass = nullptr;
    vc::UPalette palette;

    Setup() {
        using PT = vc::PropertyType;
        textureClass = types.cls("Texture")
                           .prop(PT::ByteProperty, "Format")
                           .prop(PT::ObjectProperty, "Palette")
                           .prop(PT::BoolProperty, "bMasked")
                           .prop(PT::ByteProperty, "CompFormat")
                           .link();
        // Gives each entry its own colour, with entry 0 all zero. Only k = 255 exceeds 32 bits,
        // and it wraps to 0x010100FC.
        for (uint32_t k = 0; k < 256; ++k) palette.colors.push_back(k * 0x01020304u);
    }

    // A texture of the class with the given Format, mask and palette.
    void prepare(vc::UTexture& texture, uint8_t format, bool masked, bool withPalette) const {
        texture.name = vc::Name("FuzzLevels");
        texture.objectClass = textureClass;
        texture.values = vc::allocateValueBlock(textureClass->size);
        textureClass->initializeValues(texture.values);
        // Copies as many bytes as the argument's type has, so each call must pass the property's
        // stored width. A name the class lacks is skipped.
        auto put = [&](const char* name, auto value) {
            if (uint8_t* at = texture.propertyValue(vc::Name(name), 0)) std::memcpy(at, &value, sizeof value);
        };
        put("Format", format);
        put("CompFormat", uint8_t(vc::TextureFormat::DXT1));
        put("bMasked", uint32_t(masked));
        if (withPalette) put("Palette", static_cast<vc::UObject*>(const_cast<vc::UPalette*>(&palette)));
    }
};

// Walks the levels and checks what the walk promises.
inline void walk(const vc::UTexture& texture, bool masked, bool compressed, size_t maxSide) {
    const std::vector<vc::Mip>& source = compressed ? texture.compressedMips : texture.mips;
    int32_t expected = 0;
    const int32_t count = vc::forEachTextureLevel(
        texture, masked, compressed, maxSide,
        [&](int32_t level, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
            // Levels must arrive as 0, 1, 2 without gaps and stay within the source mips.
            if (level != expected++ || size_t(level) >= source.size()) std::abort();
            const vc::Mip& mip = source[size_t(level)];
            if (width != mip.USize || height != mip.VSize || width == 0 || height == 0) std::abort();
            // Level 0 must also have the first mip's size, so an 8 × 8 texture with a `maxSide` of
            // 4 must yield no level at all.
            if (level == 0 && (width > maxSide || height > maxSide)) std::abort();
            if (rgba.size() != size_t(width) * size_t(height) * 4) std::abort();
            // In a masked texture a fully transparent texel must be black as well. For
            // uncompressed mips this is asked of format 0 only.
            if (masked)
                for (size_t i = 0; i + 3 < rgba.size(); i += 4)
                    if (rgba[i + 3] == 0 && (rgba[i] | rgba[i + 1] | rgba[i + 2]) != 0 &&
                        (compressed || vc::textureFormat(texture) == 0))
                        std::abort();
        });
    // The returned count must equal the number of levels handed over, zero included.
    if (count != expected) std::abort();
}

} // namespace fuzz_levels
