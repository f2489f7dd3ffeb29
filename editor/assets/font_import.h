#pragma once

// Bitmap fonts from source files: FONT IMPORT (and NEW FONTFACTORY) scans a
// glyph-grid image into a font of one page; NEW TRUETYPEFONTFACTORY
// assembles a font from page images and a text file of glyph rectangles in
// the folder Fonts of the source directory.

#include "editor/assets/asset_context.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vc {
class UClass;
class UObject;
} // namespace vc

namespace vc::compiler {

// A Name.txt above this is treated as one that cannot be opened.
constexpr uint64_t MaxFontTextBytes = uint64_t(1) << 20;

// directory/Fonts/<name>_<page>.pcx and directory/Fonts/<name>.txt.
std::filesystem::path fontPagePath(const std::filesystem::path& directory, const std::string& name,
                                   uint32_t page);
std::filesystem::path fontTextPath(const std::filesystem::path& directory, const std::string& name);

// Whether a font name can stand in a file name: not empty, not "." or "..",
// and without '/', '\' or NUL.
bool fontFileNameAllowed(std::string_view name);

// Engine's Font class, else the intrinsic one.
UClass* fontClass();

// Marks the object pending kill, and every object whose outer chain reaches
// it, so that nothing made inside a dropped font stays live.
void markPendingKillWithInner(UObject* object);

// The rest of a FONT IMPORT or NEW FONTFACTORY line (after the verbs);
// problems go to the context's log.
void importFont(const AssetContext& context, const std::string& line);
// The rest of a NEW TRUETYPEFONTFACTORY line.
void trueTypeFontFactory(const AssetContext& context, const std::string& line);

} // namespace vc::compiler
