#pragma once

// Textures and fonts written back out: one texture as an image file (the
// texture handler's object export), and the source files of the texture
// and font command lines (its source export).

#include "editor/assets/asset_context.h"
#include "editor/assets/image_files.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vc {
class UObject;
} // namespace vc

namespace vc::compiler {

// A P8 texture with mips as a "pcx" or "bmp" file (the type compared
// exactly); false for anything else, nothing logged.
bool exportTextureObject(UObject* object, const std::string& type, const std::filesystem::path& path);

// The image encoded by the path's name: BMP when the file name's extension
// is ".bmp" in any case, else PCX.
std::vector<uint8_t> imageFileBytes(const PalettedImage& image, const std::filesystem::path& path);
// Writes imageFileBytes to the path.
bool writeImageFile(const PalettedImage& image, const std::filesystem::path& path);

// Writes the files that a TEXTURE IMPORT, FONT IMPORT, NEW FONTFACTORY or
// NEW TRUETYPEFONTFACTORY line reads, from the objects as they now are, below
// the context's directory. False for other lines and after any failure,
// which is logged; true for a texture skipped as not in the package.
bool exportTextureSources(const AssetContext& context, const std::string& line);

} // namespace vc::compiler
