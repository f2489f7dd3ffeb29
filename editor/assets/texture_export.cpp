/*
 * Writes the files that texture and font command lines read, made from the live objects. The
 * line's verb selects one of two paths, and both look the object up through the line's own name
 * and package parameters. A texture is written as one image; a grid font gets its glyph frames
 * drawn back in and is rescanned as proof before it is written. A TrueType font becomes one image
 * per page plus a text file of glyph rectangles. Objects are loaded before their mips or pages are
 * read.
 */
#include "editor/assets/texture_export.h"

#include "editor/assets/font_import.h"
#include "editor/assets/glyph_grid.h"
#include "editor/assets/texture_objects.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/command_grammar.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/object_paths.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace fs = std::filesystem;

namespace vc::compiler {
namespace {

enum class SourceKind { Texture, GridFont };

// The first live texture or font of that outer and name, in registry order.
UObject* findTextureOrFont(const UObject* outer, Name name) {
    // Without this test a null outer would match objects that have no outer themselves.
    // exportImportLine relies on the null result when a group is missing.
    if (!outer) return nullptr;
    for (UObject* object : objects::allObjects())
        if (object && !object->pendingKill && object->outer == outer && object->name == name &&
            (dynamic_cast<UTexture*>(object) || dynamic_cast<UFont*>(object)))
            return object;
    return nullptr;
}

// An image that could not be made and a file that could not be written end in the same warning, so
// callers may pass an empty image straight on.
bool writeOrWarn(const AssetContext& context, const std::optional<PalettedImage>& image,
                 const fs::path& target) {
    if (image && writeImageFile(*image, target)) return true;
    context.log("Warning: cannot write " + target.string());
    return false;
}

bool exportTexture(const AssetContext& context, UObject* found, const std::string& name,
                   const fs::path& target) {
    if (auto* texture = dynamic_cast<UTexture*>(found)) {
        objects::ensureLoaded(texture);
        // The import reads 8-bit images only, and the texels of another format
        // read as palette indices would make a different picture: such a
        // texture has no source file, as it has no object export.
        std::optional<PalettedImage> image;
        if (textureFormat(*texture) == uint8_t(TextureFormat::P8)) image = textureImage(*texture);
        return writeOrWarn(context, image, target);
    }
    // Reached when no live texture was found, also when the name belongs to a font. If the package
    // file lists an object of that name, its absence is a failure; if not, the line counts as
    // done.
    if (packageFileListsObject(context.package, name)) {
        context.log("Warning: texture " + name + " not found");
        return false;
    }
    context.log("Skipping texture " + name + ": not in the package");
    return true;
}

// The page image with its frames drawn, or the reason it cannot be made.
std::optional<PalettedImage> framedFontPage(UObject* found, std::string& reason) {
    auto* font = dynamic_cast<UFont*>(found);
    if (!font) {
        reason = "not found";
        return std::nullopt;
    }
    objects::ensureLoaded(font);
    // A grid font line names a single file, so only a font with exactly one page can be written
    // back to it.
    if (font->pages.size() != 1 || !font->pages.front().texture) {
        reason = "font has " + std::to_string(font->pages.size()) + " pages";
        return std::nullopt;
    }
    const FontPage& page = font->pages.front();
    std::optional<PalettedImage> image = textureImage(*page.texture);
    std::vector<GlyphFrame> frames;
    // Tested on the page as stored, before drawGlyphFrames changes the image.
    if (image && std::find(image->pixels.begin(), image->pixels.end(), uint8_t(255)) != image->pixels.end()) {
        reason = "font texture contains color 255";
        return std::nullopt;
    }
    // A page whose image could not be made skips the colour test above and is reported here, under
    // the same reason as a failed reconstruction.
    if (!image || !reconstructGlyphGrid(*image, page.glyphs, frames)) {
        reason = "cannot reconstruct the glyph grid";
        return std::nullopt;
    }
    drawGlyphFrames(*image, frames);
    // Reads the framed image back with the grid parser and compares all 256 rectangles by position
    // and size. The four-iterator form of std::equal also fails when the page holds a different
    // number of glyphs, so a shorter list cannot pass as a match.
    const std::array<Glyph, 256> rescanned = parseGlyphGrid(*image);
    const auto same = [](const Glyph& a, const Glyph& b) {
        return a.X == b.X && a.Y == b.Y && a.width == b.width && a.height == b.height;
    };
    if (!std::equal(rescanned.begin(), rescanned.end(), page.glyphs.begin(), page.glyphs.end(), same)) {
        reason = "reconstructed glyph grid does not rescan identically";
        return std::nullopt;
    }
    return image;
}

bool exportImportLine(const AssetContext& context, std::string_view line, SourceKind kind) {
    std::string file;
    if (!parseString(line, "FILE=", file)) return false;
    // importTexture derives the name with the same function, so a line without a usable NAME=
    // leads both directions to the same object.
    const std::string name = importObjectName(line, file);
    UObject* outer = resolvePackageGroupParams(context.package, line, false);
    std::string group;
    // Only texture lines look one level deeper, into the package that GROUP= names. When that
    // group does not exist, outer becomes null and the search below finds nothing, rather than a
    // texture of the same name outside the group.
    if (kind == SourceKind::Texture && parseString(line, "GROUP=", group) &&
        !equalsIgnoreCase(group, "None")) {
        const Name groupName = Name::intern(group);
        outer = groupName.isNone()
                    ? outer
                    : findChildObject(outer, groupName, objects::findOrCreateIntrinsicClass(Name("Package")));
    }
    UObject* found = findTextureOrFont(outer, Name::intern(name));
    // Where an import of the line reads it.
    fs::path target;
    // Settled before any image is built, so a name that leads outside the package folders writes
    // nothing.
    if (!assetFilePath(context.directory, context.package, file, target)) {
        context.log(outsidePackagesWarning(file));
        return false;
    }
    if (kind == SourceKind::Texture) return exportTexture(context, found, name, target);

    std::string reason;
    const std::optional<PalettedImage> framed = framedFontPage(found, reason);
    if (!framed) {
        context.log("Warning: font " + name + ": " + reason);
        return false;
    }
    return writeOrWarn(context, framed, target);
}

bool exportTrueTypeFont(const AssetContext& context, std::string_view line) {
    std::string name;
    parseString(line, "NAME=", name);
    // The font the factory of this line makes: in Package=, else the context's package.
    UObject* outer = resolvePackageGroupParams(context.package, line, false);
    // The name becomes a file name: one that could leave the folder names no font.
    UFont* font = nullptr;
    // The null class sets no limit on the kind of object, so the cast is what turns away an object
    // of this name that is not a font.
    if (fontFileNameAllowed(name)) font = dynamic_cast<UFont*>(findChildObject(outer, Name::intern(name), nullptr));
    if (!font) {
        context.log("Warning: font " + name + " not found");
        return false;
    }
    objects::ensureLoaded(font);
    // The pages and the rectangles are read back together: every file is made
    // first and all replace the old ones or none does, so a failure never
    // leaves a set mixing two versions of the font.
    std::vector<fs::path> paths;
    std::vector<std::vector<uint8_t>> contents;
    std::string text;
    for (size_t n = 0; n < font->pages.size(); ++n) {
        const FontPage& page = font->pages[n];
        std::optional<PalettedImage> image;
        // A page texture without a palette is treated like a missing one, as its indices alone
        // make no picture. One such page ends the export before any file is written.
        if (page.texture && paletteProperty(page.texture)) image = textureImage(*page.texture);
        if (!image) {
            context.log("Warning: font " + name + " page " + std::to_string(n) + " has no texture");
            return false;
        }
        paths.push_back(fontPagePath(context.directory, name, uint32_t(n)));
        // The path just added decides the encoding, through its extension.
        contents.push_back(imageFileBytes(*image, paths.back()));
        // One line per glyph, as X, Y, width and height: a glyph at 16, 0 sized 8 by 12 gives "16
        // 0 8 12". Nothing marks the page or the character, so the order of pages and glyphs is
        // the only link back to them.
        for (const Glyph& glyph : page.glyphs)
            text += std::to_string(glyph.X) + ' ' + std::to_string(glyph.Y) + ' ' +
                    std::to_string(glyph.width) + ' ' + std::to_string(glyph.height) + '\n';
    }
    paths.push_back(fontTextPath(context.directory, name));
    contents.emplace_back(text.begin(), text.end());
    // `paths` and `contents` run in parallel, pages first and the text file last, and both are
    // complete before they are paired here.
    std::vector<FileBytes> files;
    for (size_t i = 0; i < paths.size(); ++i)
        files.push_back({paths[i], contents[i]});
    // The text path is always in the list, so index 0 is valid even for a font without pages.
    size_t failed = 0;
    if (writeFilesBytes(files, &failed)) return true;
    context.log("Warning: cannot write " + paths[failed].string());
    return false;
}

} // namespace

bool exportTextureObject(UObject* object, const std::string& type, const fs::path& path) {
    auto* texture = dynamic_cast<UTexture*>(object);
    if (!texture || (type != "pcx" && type != "bmp")) return false;
    objects::ensureLoaded(texture);
    // Tested after ensureLoaded, because a texture not yet read from its file may still have no
    // mips.
    if (texture->mips.empty() || textureFormat(*texture) != uint8_t(TextureFormat::P8)) return false;
    const std::optional<PalettedImage> image = textureImage(*texture);
    if (!image) return false;
    return writeFileBytes(path, type == "bmp" ? writeBmp(*image) : writePcx(*image));
}

std::vector<uint8_t> imageFileBytes(const PalettedImage& image, const fs::path& path) {
    // fs::path gives a name whose only '.' leads it no extension.
    const bool bmp = equalsIgnoreCase(path.filename().extension().string(), ".bmp");
    return bmp ? writeBmp(image) : writePcx(image);
}

bool writeImageFile(const PalettedImage& image, const fs::path& path) {
    return writeFileBytes(path, imageFileBytes(image, path));
}

// The && keeps a TEXTURE or FONT line with another verb from reaching the export: it gives false
// without a message. FONT IMPORT and NEW FONTFACTORY share the grid font path, just as they share
// importFont on the way in.
bool exportTextureSources(const AssetContext& context, const std::string& line) {
    const std::string_view whole = line;
    std::string_view view = whole;
    if (parseCommand(view, "TEXTURE"))
        return parseCommand(view, "IMPORT") && exportImportLine(context, view, SourceKind::Texture);
    view = whole;
    if (parseCommand(view, "FONT"))
        return parseCommand(view, "IMPORT") && exportImportLine(context, view, SourceKind::GridFont);
    view = whole;
    if (!parseCommand(view, "NEW")) return false;
    if (std::string_view rest = view; parseCommand(rest, "FONTFACTORY"))
        return exportImportLine(context, rest, SourceKind::GridFont);
    if (parseCommand(view, "TRUETYPEFONTFACTORY")) return exportTrueTypeFont(context, view);
    return false;
}

} // namespace vc::compiler
