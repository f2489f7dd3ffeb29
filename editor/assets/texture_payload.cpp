/*
 * Chooses how one object's native data goes to `out`: palettes and fonts by exact class name
 * followed by a cast, textures by the cast alone, so a texture subclass is taken whatever its
 * class is called. On a false return nothing has been written here, because each branch settles
 * the kind before it calls a writer.
 */
#include "editor/assets/texture_payload.h"

#include "engine/core/class.h"
#include "engine/core/package_writer.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"

namespace vc::compiler {

bool writeTexturePayload(PackageWriter& writer, UObject* object, Writer& out) {
    if (!object || !object->objectClass) return false;
    const Name className = object->objectClass->name;
    if (className == Name("Palette")) {
        auto* palette = dynamic_cast<UPalette*>(object);
        if (palette) writePaletteData(writer, out, *palette);
        return palette != nullptr;
    }
    if (auto* texture = dynamic_cast<UTexture*>(object)) {
        auto* fire = dynamic_cast<UFireTexture*>(texture);
        if (!textureFlag(*texture, "bParametric")) {
            if (fire)
                writeFireTextureData(writer, out, *fire);
            else
                writeTextureData(writer, out, *texture);
            return true;
        }
        // The levels' sizes only: a parametric texture draws its data itself.
        std::vector<Mip> levels;
        // New entries are filled, so the texture itself keeps its mip data.
        levels.reserve(texture->mips.size());
        for (const Mip& mip : texture->mips)
            levels.push_back(Mip{.USize = mip.USize, .VSize = mip.VSize, .UBits = mip.UBits, .VBits = mip.VBits, .data = {}});
        // These calls fix the order: the empty levels, then the compressed mips as they stand if
        // flagged, then a fire texture's sparks.
        writeMipList(writer, out, levels);
        if (textureFlag(*texture, "bHasComp")) writeMipList(writer, out, texture->compressedMips);
        if (fire)
            writeList(out, fire->sparks,
                      [&out](const UFireTexture::Spark& spark) { out.writeBytes(spark.bytes, sizeof spark.bytes); });
        return true;
    }
    if (className == Name("Font"))
        if (auto* font = dynamic_cast<UFont*>(object)) {
            writeFontData(writer, out, *font);
            return true;
        }
    return false;
}

} // namespace vc::compiler
