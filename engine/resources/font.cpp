// Native data of bitmap fonts (both directions) and the glyph lookup.

#include "engine/core/linker.h"
#include "engine/core/package_reader.h"
#include "engine/core/package_writer.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"

namespace vc {

namespace {

// A page at its smallest: a one-byte reference and a one-byte glyph count.
constexpr size_t SmallestPage = 2;
// Four 32-bit integers, as load reads them and writeFontData writes them.
constexpr size_t GlyphSize = 16;
constexpr size_t PairSize = 4;

} // namespace

void UFont::load(PackageReader& reader, Linker& linker) {
    pages.resize(readCount(reader, SmallestPage));
    for (FontPage& page : pages) {
        // A reference to an object of another class gives a null texture; the page keeps its
        // glyphs all the same.
        page.texture = dynamic_cast<UTexture*>(linker.readObject(reader));
        page.glyphs.resize(readCount(reader, GlyphSize));
        for (Glyph& glyph : page.glyphs) {
            glyph.X = reader.readI32();
            glyph.Y = reader.readI32();
            glyph.width = reader.readI32();
            glyph.height = reader.readI32();
        }
    }
    charsPerPage = reader.readU32();
    // Packages up to version 68 have no code pairs, so reading them there would consume whatever
    // follows.
    if (packageVersion(linker) > 68) {
        codePairs.resize(readCount(reader, PairSize));
        for (auto& [first, second] : codePairs) {
            first = reader.readU16();
            second = reader.readU16();
        }
        codePairsValue = reader.readU32();
    }
    // A stored 0 is replaced by the size of the first page, since glyph divides by this value. It
    // stays 0 if that page is empty.
    if (charsPerPage == 0 && !pages.empty()) charsPerPage = uint32_t(pages[0].glyphs.size());
}

// Mirrors the field order of load, and always writes the code pairs, so the result suits package
// versions above 68 only.
void writeFontData(PackageWriter& package, Writer& out, const UFont& font) {
    out.writeCompactIndex(int32_t(font.pages.size()));
    for (const FontPage& page : font.pages) {
        package.writeObjectRef(out, page.texture);
        out.writeCompactIndex(int32_t(page.glyphs.size()));
        for (const Glyph& glyph : page.glyphs) {
            out.writeI32(glyph.X);
            out.writeI32(glyph.Y);
            out.writeI32(glyph.width);
            out.writeI32(glyph.height);
        }
    }
    out.writeU32(font.charsPerPage);
    out.writeCompactIndex(int32_t(font.codePairs.size()));
    for (const auto& [first, second] : font.codePairs) {
        out.writeU16(first);
        out.writeU16(second);
    }
    out.writeU32(font.codePairsValue);
}

const Glyph* UFont::glyph(uint32_t code, UTexture** pageTexture) const {
    // Only the low eight bits count: code 0x141 finds the same glyph as 0x41.
    uint32_t c = code & 0xFF;
    if (pages.empty() || charsPerPage == 0) return nullptr;
    // With 128 characters per page, code 200 is entry 72 of page 1.
    size_t p = c / charsPerPage;
    size_t e = c % charsPerPage;
    if (p >= pages.size() || e >= pages[p].glyphs.size()) return nullptr;
    // Written only when a glyph is found, so a caller should set its pointer beforehand.
    if (pageTexture) {
        *pageTexture = pages[p].texture;
        if (*pageTexture) objects::ensureLoaded(*pageTexture);
    }
    return &pages[p].glyphs[e];
}

} // namespace vc
