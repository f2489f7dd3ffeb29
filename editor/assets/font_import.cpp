/*
 * Builds Font objects in two ways: from one image whose grid is cut into 256 glyphs, or from a
 * text of glyph rectangles with one image per page. Both read their first input before dropping a
 * font of the same name, so a line that fails there leaves the old font alone. Page textures are
 * made inside the font, which lets one call remove a font with what it holds, and a finished
 * texture is queued in pendingDefaultResets once its property names are complete.
 */
#include "editor/assets/font_import.h"

#include "editor/assets/glyph_grid.h"
#include "editor/assets/image_files.h"
#include "editor/assets/texture_import.h"
#include "editor/assets/texture_objects.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/command_grammar.h"
#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/core/object_paths.h"
#include "engine/core/registry.h"
#include "engine/core/whole_file.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <unordered_set>

namespace fs = std::filesystem;

namespace vc::compiler {
namespace {

constexpr uint32_t FontFlags = 0x80004;
constexpr uint32_t PaletteFlags = 0x4;
constexpr uint32_t MaskedFlags = 2;

// A live font of exactly the class Font with that name in the outer is
// replaced: it and what it holds go.
void dropReplacedFont(UObject* outer, Name name) {
    for (UObject* object : objects::allObjects())
        if (object && !object->pendingKill && object->outer == outer && object->name == name &&
            object->objectClass && object->objectClass->name == Name("Font")) {
            markPendingKillWithInner(object);
            return;
        }
}

PalettedImage mipImage(const Mip& mip) {
    PalettedImage image;
    image.width = mip.USize;
    image.height = mip.VSize;
    image.pixels = mip.data;
    // Makes the buffer exactly width times height: short data is padded with zeros, long data is
    // cut. The cast widens the first factor before the multiplication.
    image.pixels.resize(size_t(mip.USize) * mip.VSize);
    return image;
}

uint32_t grey(uint8_t level) {
    // Four equal bytes give the same packed value in either byte order.
    const uint8_t bytes[4] = {level, level, level, level};
    uint32_t packed;
    std::memcpy(&packed, bytes, sizeof packed);
    return packed;
}

// The text of Fonts/<Name>.txt below the directory, if it can be read and
// is not above the cap.
bool readFontText(const fs::path& directory, const std::string& name, std::string& text) {
    std::vector<uint8_t> bytes;
    if (!readWholeFile(resolvePathNoCase(directory, "Fonts/" + name + ".txt"), bytes, MaxFontTextBytes + 1))
        return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

// One page of the TrueType factory from its image, or null when the texture
// cannot be made.
UTexture* factoryPage(UFont& font, UPalette* palette, const PalettedImage& image) {
    UClass* textureClass = findTextureClass();
    if (!textureClass) return nullptr;
    // The font is the outer, so the caller's markPendingKillWithInner reaches the texture even
    // when this function gives up halfway.
    auto* texture = dynamic_cast<UTexture*>(
        objects::constructObject(textureClass, &font, uniqueObjectName(&font, "Texture"), 0));
    if (!texture) return nullptr;
    RecordedNames names;
    textureSizeProperties(*texture, image.width, image.height, names);
    resetTextureState(*texture, names);
    std::vector<uint8_t>& pixels = texture->mips.front().data;
    // The shorter of the two sizes bounds the copy. Only size and pixels come from the image; the
    // colours are those of the palette that the font's pages share.
    std::copy_n(image.pixels.begin(), std::min(pixels.size(), image.pixels.size()), pixels.begin());
    applyTextureFlags(*texture, MaskedFlags, names);
    setObjectProperty(texture, Name("Palette"), palette);
    names.push_back(Name("Palette"));
    pendingDefaultResets().push_back({texture, std::move(names)});
    return texture;
}

} // namespace

fs::path fontPagePath(const fs::path& directory, const std::string& name, uint32_t page) {
    return directory / "Fonts" / (name + "_" + std::to_string(page) + ".pcx");
}

fs::path fontTextPath(const fs::path& directory, const std::string& name) {
    return directory / "Fonts" / (name + ".txt");
}

bool fontFileNameAllowed(std::string_view name) {
    // The length is given because the set contains a NUL, which would otherwise end it. A name
    // such as "a..b" passes, as it stays one file name.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

UClass* fontClass() {
    if (UClass* cls = objects::findClass("Engine.Font")) return cls;
    return objects::findOrCreateIntrinsicClass(Name("Font"));
}

void markPendingKillWithInner(UObject* object) {
    if (!object) return;
    std::unordered_set<const UObject*> dropped{object};
    objects::markPendingKill(object);
    // Outers are made before what they hold, but the list is walked until
    // nothing more joins, whatever its order.
    for (bool grew = true; grew;) {
        grew = false;
        for (UObject* candidate : objects::allObjects()) {
            if (!candidate || dropped.contains(candidate)) continue;
            for (const UObject* outer = candidate->outer; outer; outer = outer->outer) {
                if (!dropped.contains(outer)) continue;
                // Objects already marked still join the set, without being marked again, so that
                // what they hold is found. Each further pass needs a new member, so the loop ends.
                dropped.insert(candidate);
                if (!candidate->pendingKill) objects::markPendingKill(candidate);
                grew = true;
                break;
            }
        }
    }
}

void importFont(const AssetContext& context, const std::string& line) {
    std::string file;
    if (!parseString(line, "FILE=", file) || file.empty()) {
        context.log("Warning: Font import missing FILE=");
        return;
    }
    const std::string name = importObjectName(line, file);
    seedUniqueNameCounters(context.package);
    UObject* outer = resolvePackageGroupParams(context.package, line, false);
    const std::string failed = "Warning: Failed factoring: FONT IMPORT " + line;

    PalettedImage image;
    if (!readImageFile(context, file, image)) {
        context.log(failed);
        return;
    }
    const Name fontName = Name::intern(name);
    // The old font goes first because the new one takes the same outer and name.
    dropReplacedFont(outer, fontName);
    auto* font = dynamic_cast<UFont*>(objects::constructObject(fontClass(), outer, fontName, FontFlags));
    if (!font) {
        context.log(failed);
        return;
    }
    font->charsPerPage = 256;
    font->pages.assign(1, FontPage{});

    RecordedNames names;
    UTexture* texture = createTextureFromImage(font, Name(), 0, image, names);
    if (!texture) {
        context.log(failed);
        return;
    }
    FontPage& page = font->pages.front();
    page.texture = texture;
    applyTextureFlags(*texture, MaskedFlags, names);
    // Must run before the replacement below: value 255 marks the grid lines that bound the glyphs.
    const std::array<Glyph, 256> glyphs = parseGlyphGrid(mipImage(texture->mips.front()));
    page.glyphs.assign(glyphs.begin(), glyphs.end());
    // The grid lines become the transparent colour.
    for (Mip& mip : texture->mips)
        std::replace(mip.data.begin(), mip.data.end(), uint8_t(255), uint8_t(0));
    pendingDefaultResets().push_back({texture, std::move(names)});
}

void trueTypeFontFactory(const AssetContext& context, const std::string& line) {
    std::string name;
    parseString(line, "NAME=", name);
    int32_t perPage = 64;
    parseInt(line, "CHARACTERSPERPAGE=", perPage);
    bool antiAlias = false;
    parseBool(line, "ANTIALIAS=", antiAlias);
    const std::string refused = "Warning: TrueTypeFontFactory needs the glyphs of " + name + " in " +
                                fontTextPath(context.directory, name).string() + ", font was not created";

    std::string text;
    // The name becomes a file name: one that could leave the folder is not read.
    if (!fontFileNameAllowed(name) || perPage <= 0 || !readFontText(context.directory, name, text)) {
        context.log(refused);
        return;
    }
    seedUniqueNameCounters(context.package);
    UObject* outer = resolvePackageGroupParams(context.package, line, false);
    const Name fontName = Name::intern(name);
    dropReplacedFont(outer, fontName);
    UObject* made = objects::constructObject(fontClass(), outer, fontName, FontFlags);
    // `made` is kept apart because an object of another native kind yields a null font, yet must
    // still be removed.
    auto* font = dynamic_cast<UFont*>(made);
    UPalette* palette = font ? newPalette(font, PaletteFlags) : nullptr;
    if (!palette) {
        context.log(refused);
        markPendingKillWithInner(made);
        return;
    }
    font->charsPerPage = uint32_t(perPage);
    font->pages.clear();
    // Index 0 stays zero. With antialiasing index 128 becomes 0x80808080; without it each index
    // above 0 becomes 0xFFFFFFFF.
    palette->colors.assign(256, 0);
    for (size_t i = 1; i < 256; ++i)
        palette->colors[i] = antiAlias ? grey(uint8_t(i)) : grey(255);

    std::istringstream in(text);
    for (uint64_t g = 0;; ++g) {
        Glyph glyph;
        // Four numbers make a glyph. The end of the text, or anything that is no number, stops the
        // reading, and a group left incomplete is dropped.
        if (!(in >> glyph.X >> glyph.Y >> glyph.width >> glyph.height)) break;
        // With 64 per page, glyphs 0 to 63 go to page 0 and glyph 64 opens page 1. As g grows by
        // one, the page number never exceeds the number of pages, so adding one page is enough.
        const uint64_t pageNumber = g / uint64_t(perPage);
        if (pageNumber >= font->pages.size()) {
            PalettedImage image;
            const std::string file = "Fonts/" + name + "_" + std::to_string(pageNumber) + ".pcx";
            if (!readImageFile(context, file, image)) {
                // The font goes with its palette and the pages already made, so no font with
                // missing pages stays behind.
                markPendingKillWithInner(font);
                return;
            }
            UTexture* texture = factoryPage(*font, palette, image);
            if (!texture) {
                context.log(refused);
                markPendingKillWithInner(font);
                return;
            }
            font->pages.push_back(FontPage{texture, {}});
        }
        font->pages.back().glyphs.push_back(glyph);
    }
}

} // namespace vc::compiler
