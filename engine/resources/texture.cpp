// Native data of textures, fire textures and palettes: both directions.

#include "engine/resources/texture.h"
#include "engine/core/linker.h"
#include "engine/core/package_reader.h"
#include "engine/core/package_writer.h"
#include "engine/resources/native_data.h"
#include "engine/resources/procedural/procedural.h"

#include <stdexcept>
#include <string>

namespace vc {

namespace {

// Moves mip lists, sparks and palette colours between the package and the resource objects, with
// each writer giving the fields in the order its load method takes them. The texture's property
// values must be in place before load runs, since bHasComp decides whether a second mip list
// follows and Format how much data each mip needs. A fire texture adds its sparks after the whole
// texture part.
bool hasCompressedList(const UTexture& texture) {
    return textureFlag(texture, "bHasComp");
}

// The smallest stored mip: offset (later versions), a one-byte length, the
// two sizes and the two bit counts.
size_t smallestMip(uint16_t fileVersion) {
    // Counts a mip with no data, whose length takes one byte: 15 bytes above version 61, 11
    // before.
    return (fileVersion > 61 ? 4 : 0) + 1 + 4 + 4 + 1 + 1;
}

} // namespace

void readMipList(PackageReader& reader, std::vector<Mip>& mips, uint16_t fileVersion) {
    size_t count = reader.readU8();
    requireEntries(reader, count, smallestMip(fileVersion));
    mips.resize(count);
    for (Mip& mip : mips) {
        if (fileVersion > 61) reader.readU32();
        // Needs its own check, since the one for the whole list allowed for empty mips only.
        size_t length = readCount(reader, 1);
        mip.data.resize(length);
        reader.readBytes(mip.data.data(), length);
        // The sizes come after the bytes they describe, so they can be compared only once the mip
        // is read; requireMipData does that.
        mip.USize = reader.readU32();
        mip.VSize = reader.readU32();
        mip.UBits = reader.readU8();
        mip.VBits = reader.readU8();
    }
}

void writeMipList(PackageWriter& package, Writer& out, const std::vector<Mip>& mips) {
    // The count has one byte, so a list may hold at most 255 mips; one that readMipList filled
    // always fits.
    out.writeU8(uint8_t(mips.size()));
    for (const Mip& mip : mips) {
        size_t offsetField = package.reserveI32(out);
        out.writeCompactIndex(int32_t(mip.data.size()));
        out.writeBytes(mip.data.data(), mip.data.size());
        package.addOffsetFixup(out, offsetField);
        out.writeU32(mip.USize);
        out.writeU32(mip.VSize);
        out.writeU8(mip.UBits);
        out.writeU8(mip.VBits);
    }
}

// Sizes that the data cannot back would have later readers walk or allocate
// for texels that are not there. A procedural texture may come without its
// pixels, which it makes itself.
void requireMipData(const UTexture& texture, const std::vector<Mip>& mips, uint8_t format) {
    // A 256 x 256 P8 mip must bring 65536 bytes. Only a mip that falls short is put to
    // proceduralGrowsMip.
    for (const Mip& mip : mips)
        if (mip.data.size() < mipBytesNeeded(format, mip) && !proceduralGrowsMip(&texture, mip))
            throw std::runtime_error("mip data shorter than its size in " + texture.name.toString());
}

void UTexture::load(PackageReader& reader, Linker& linker) {
    uint16_t version = packageVersion(linker);
    readMipList(reader, mips, version);
    requireMipData(*this, mips, textureFormat(*this));
    if (hasCompressedList(*this)) {
        readMipList(reader, compressedMips, version);
        // The second list is measured as DXT1 whatever Format says about the first.
        requireMipData(*this, compressedMips, uint8_t(TextureFormat::DXT1));
    }
}

void writeTextureData(PackageWriter& package, Writer& out, const UTexture& texture) {
    writeMipList(package, out, texture.mips);
    // Tests the flag that load tests, not whether the list is empty: with the flag set, an empty
    // list must still write its zero count.
    if (hasCompressedList(texture)) writeMipList(package, out, texture.compressedMips);
}

void UFireTexture::load(PackageReader& reader, Linker& linker) {
    UTexture::load(reader, linker);
    size_t count = readCount(reader, sizeof(Spark), NegativeInMesh);
    sparks.resize(count);
    for (Spark& spark : sparks)
        reader.readBytes(spark.bytes, sizeof spark.bytes);
}

void writeFireTextureData(PackageWriter& package, Writer& out, const UFireTexture& texture) {
    writeTextureData(package, out, texture);
    out.writeCompactIndex(int32_t(texture.sparks.size()));
    for (const UFireTexture::Spark& spark : texture.sparks)
        out.writeBytes(spark.bytes, sizeof spark.bytes);
}

// Accepts any count the data backs, even 0; the demand for 256 colours is made where a P8 texture
// is decoded.
void UPalette::load(PackageReader& reader, Linker&) {
    size_t count = readCount(reader, sizeof(uint32_t));
    colors.resize(count);
    for (uint32_t& color : colors)
        color = reader.readU32();
}

void writePaletteData(PackageWriter&, Writer& out, const UPalette& palette) {
    out.writeCompactIndex(int32_t(palette.colors.size()));
    for (uint32_t color : palette.colors)
        out.writeU32(color);
}

} // namespace vc
