/*
 * Works out what the texture views show, apart from any drawing, and fills the browser's list from
 * a package. textureList loads the package's linker, walks its exports, keeps the textures sorted
 * by name and derives the group list from them. The description lines are built separately for one
 * object, reading named properties through typedValue, which yields a value only when the class
 * declares the property with the expected type. Group paths serve both sides: they name an
 * object's group in the description and give the distinct groups of the list.
 */
#include "editor/panels/texture_browser.h"

#include "editor/geometry/poly.h"
#include "editor/panels/content_panels.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>

namespace vc::editor {
namespace {

// Flag names in the order the window lists them, each with its property.
constexpr std::array<std::pair<const char*, const char*>, 20> textureFlagNames = {{
    {"Invisible", "bInvisible"},     {"Masked", "bMasked"},         {"Transparent", "bTransparent"},
    {"NotSolid", "bNotSolid"},       {"Environment", "bEnvironment"}, {"Semisolid", "bSemisolid"},
    {"Modulate", "bModulate"},       {"FakeBackdrop", "bFakeBackdrop"}, {"TwoSided", "bTwoSided"},
    {"AutoUPan", "bAutoUPan"},       {"AutoVPan", "bAutoVPan"},     {"NoSmooth", "bNoSmooth"},
    {"BigWavy", "bBigWavy"},         {"SmallWavy", "bSmallWavy"},   {"WaterWavy", "bWaterWavy"},
    {"CloudWavy", "bCloudWavy"},     {"Unlit", "bUnlit"},           {"Mirrored", "bMirrored"},
    {"Realtime", "bRealtime"},       {"Parametric", "bParametric"},
}};

// Element 0 of the named property when the object's class declares it with that type.
const uint8_t* typedValue(const UObject& object, const char* name, PropertyType type) {
    // The callers copy raw bytes out of the result, so a property of the same name but another
    // type must give null; otherwise its bytes would be read as a pointer or a float.
    if (!object.objectClass || !object.values) return nullptr;
    UProperty* property = object.objectClass->findProperty(Name(name));
    if (!property || property->propertyType != type) return nullptr;
    return object.propertyValue(Name(name), 0);
}

// A property that is undeclared, of another type or holding null all read "None".
std::string referenceText(const UObject& object, const char* name) {
    const uint8_t* value = typedValue(object, name, PropertyType::ObjectProperty);
    UObject* target = nullptr;
    // Copied bytewise because the value lies in raw property storage.
    if (value) std::memcpy(&target, value, sizeof target);
    return target ? target->pathName() : "None";
}


} // namespace

std::string objectGroupPath(const UObject* object) {
    std::string path;
    // The walk stops at the outer that has no outer itself, which is the package, so its name is
    // left out. Going inside out, each name is put in front: for Base.Brick.Old.Wall the path is
    // first "Old", then "Brick.Old".
    for (const UObject* outer = object ? object->outer : nullptr; outer && outer->outer; outer = outer->outer)
        path = path.empty() ? outer->name.toString() : outer->name.toString() + "." + path;
    return path;
}

std::vector<std::string> textureGroupsOfPackage(const std::vector<UObject*>& objects) {
    std::set<std::string> groups;
    for (const UObject* object : objects)
        groups.insert(objectGroupPath(object));
    return {groups.begin(), groups.end()};
}

std::int32_t thumbnailColumns(float availableWidth, std::int32_t size) {
    // A width of 300 with size 64 gives 300 / 72 = 4.17, so 4 columns. The range is tested before
    // the cast because converting a float that does not fit an int32 is undefined; NaN fails both
    // comparisons and also ends at 1.
    const float columns = availableWidth / float(size + 8);
    return columns >= 1.0f && columns < 1e6f ? std::int32_t(columns) : 1;
}

const char* textureFormatName(std::uint8_t format) {
    static constexpr std::array<const char*, 5> names = {"P8", "RGB32", "RGB64", "DXT1", "RGB24"};
    // The byte comes from package data, so it is checked against the table before it is used as an
    // index.
    return format < names.size() ? names[format] : "Unknown";
}

std::vector<std::string> textureInfoLines(UObject* object) {
    if (!object) return {};
    const std::string group = objectGroupPath(object);
    std::vector<std::string> lines = {"Name: " + object->pathName(), "Group: " + (group.empty() ? "(none)" : group)};
    const auto* texture = dynamic_cast<const UTexture*>(object);
    // Objects that are no UTexture, or have no property values, end with the two lines above;
    // everything below reads the values.
    if (!texture || !texture->values) return lines;
    std::array<char, 160> text{};
    std::snprintf(text.data(), text.size(), "Size: %u x %u, %zu mips", textureWidth(*texture),
                  textureHeight(*texture), texture->mips.size());
    lines.emplace_back(text.data());
    lines.push_back(std::string("Format: ") + textureFormatName(textureFormat(*texture)));
    const UPalette* palette = texturePalette(*texture);
    lines.push_back("Palette: " + (palette ? palette->name.toString() : std::string("None")) + " (" +
                    std::to_string(palette ? palette->colors.size() : 0) + " colors)");
    lines.push_back("Detail: " + referenceText(*texture, "DetailTexture"));
    lines.push_back("Macro: " + referenceText(*texture, "MacroTexture"));
    // Stays 0, shown as "Scale: 0.000", when the class declares no float of that name.
    float scale = 0;
    if (const uint8_t* value = typedValue(*texture, "DrawScale", PropertyType::FloatProperty))
        std::memcpy(&scale, value, sizeof scale);
    std::snprintf(text.data(), text.size(), "Scale: %.3f", double(scale));
    lines.emplace_back(text.data());
    std::string flags;
    for (const auto& [label, property] : textureFlagNames)
        if (textureFlag(*texture, property)) flags += (flags.empty() ? "" : " ") + std::string(label);
    lines.push_back("Flags: " + (flags.empty() ? std::string("None") : flags));
    return lines;
}

PreviewSize texturePreviewSize(std::uint32_t width, std::uint32_t height) {
    const float larger = float(std::max(width, height));
    // 1024 x 512 gives a factor of 0.25 and a preview of 256 x 128, while 64 x 32 keeps its size.
    // The division happens only above 256, so a size of 0 x 0 causes no division by zero.
    const float scale = larger > 256.0f ? 256.0f / larger : 1.0f;
    return {float(width) * scale, float(height) * scale};
}

// A package that cannot be loaded leaves the texture list empty; when the loader threw, its
// message is in the status line.
void ContentPanels::textureList(const std::string& packageName) {
    browserTextures.clear();
    Linker* linker = nullptr;
    try {
        linker = objects::loadPackageLinker(Name(packageName));
    } catch (const std::exception& error) {
        statusText = error.what();
    }
    if (!linker) return;
    texturePackage = packageName;
    const size_t count = linker->packageFile().exports().size();
    for (size_t i = 0; i < count; ++i) {
        UObject* object = nullptr;
        try {
            // Exports are numbered from 1 here, so export i is asked for as i + 1. The try block
            // sits inside the loop so that one export that fails to load is skipped and the rest
            // are still listed.
            object = linker->objectAt(int32_t(i + 1));
        } catch (const std::exception& error) {
            statusText = error.what();
        }
        if (object && object->objectClass && object->isAName(Name("Texture"))) browserTextures.push_back(object);
    }
    // Compares by bytes, so upper case comes before lower case. Textures of the same name in
    // different groups keep their export order.
    std::stable_sort(browserTextures.begin(), browserTextures.end(), [](const UObject* a, const UObject* b) {
        return a->name.toString() < b->name.toString();
    });
    textureGroups = textureGroupsOfPackage(browserTextures);
    // The old index referred to the previous package's groups, so no group is chosen now.
    textureGroupIndex = -1;
}

} // namespace vc::editor
