#pragma once

// What the Textures tab, the texture verbs and the Texture Properties window
// compute apart from drawing: group paths, the grid's columns, the window's
// description lines and preview size.

#include <cstdint>
#include <string>
#include <vector>

namespace vc {
class UObject;
} // namespace vc

namespace vc::editor {

// The names of the object's outers below its top-level package, outermost
// first, joined by "."; empty when the object lies directly in its package.
std::string objectGroupPath(const UObject* object);
// The distinct group paths of the objects in byte order (the empty path first
// when an object lies directly in its package).
std::vector<std::string> textureGroupsOfPackage(const std::vector<UObject*>& objects);
// Thumbnails of `size` pixels (8 pixels apart) that fit the width; at least 1.
std::int32_t thumbnailColumns(float availableWidth, std::int32_t size);
// The name of a texture's Format byte; "Unknown" for a value without one.
const char* textureFormatName(std::uint8_t format);
// The Texture Properties window's description: the name and group lines, and
// for a texture with property values also its size, format, palette, detail,
// macro, scale and flags lines.
std::vector<std::string> textureInfoLines(UObject* object);

struct PreviewSize {
    float width = 0;
    float height = 0;
};
// The preview of a texture of that size: scaled so that the larger side is at
// most 256 pixels, never enlarged.
PreviewSize texturePreviewSize(std::uint32_t width, std::uint32_t height);

} // namespace vc::editor
