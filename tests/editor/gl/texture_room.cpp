/*
 * Adds two texture packages to the surface room and lists them in the editor. Groups, a palette
 * and textures are constructed in scratch packages, filled through their reflected properties,
 * then written under the names TestTex and OtherTex and registered with their paths. Tests fetch
 * them back through load, which reads the saved files and not the scratch objects. A failed
 * assertion leaves just the function it stands in, so SetUp tests HasFatalFailure after the steps
 * it depends on.
 */
#include "tests/editor/texture_room.h"

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/linker.h"
#include "engine/core/package_writer.h"
#include "engine/core/registry.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"

#include <cstring>

namespace vc::test {
namespace {

// Copies the raw bytes over the property, so the argument's type must have the property's size and
// layout. That is why callers cast to int32_t, uint32_t or UObject* first.
void setValue(UObject* object, const char* property, auto value) {
    uint8_t* at = object->propertyValue(Name(property), 0);
    ASSERT_NE(at, nullptr) << property;
    std::memcpy(at, &value, sizeof value);
}

// A texture of one mip of that size and format; texels as the format needs
// (RGBA8 a diagonal pattern, P8 indices, DXT1 blocks, others one byte each).
UTexture* makeTexture(const char* cls, UObject* outer, const char* name, uint8_t format, uint32_t width,
                      uint32_t height) {
    auto* texture = dynamic_cast<UTexture*>(
        objects::constructObject(objects::findClass(cls), outer, Name(name), 0x70004));
    if (!texture) return nullptr;
    // Gives the smallest power of two that reaches the size: 64 gives 6, 128 gives 7 and 512 gives
    // 9.
    auto bits = [](uint32_t size) {
        uint8_t bits = 0;
        while ((1u << bits) < size)
            ++bits;
        return bits;
    };
    setValue(texture, "Format", format);
    setValue(texture, "DrawScale", 1.0f);
    setValue(texture, "USize", int32_t(width));
    setValue(texture, "VSize", int32_t(height));
    setValue(texture, "UBits", bits(width));
    setValue(texture, "VBits", bits(height));
    const size_t texels = size_t(width) * height;
    // For 64 by 64 texels, format 5 takes 16384 bytes, format 3 takes 2048 and the others 4096.
    std::vector<uint8_t> data(format == 5 ? texels * 4 : format == 3 ? texels / 2 : texels);
    // In format 5, i / 4 is the texel, so its four bytes are equal and x + y picks diagonal bands
    // eight texels wide. In the others i * 7 wraps to a byte.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(format == 5 ? (i / 4 % width + i / 4 / width) % 16 < 8 ? 220 : 40 : i * 7);
    texture->mips.push_back(
        {.USize = width, .VSize = height, .UBits = bits(width), .VBits = bits(height), .data = std::move(data)});
    return texture;
}

UObject* makeGroup(UObject* outer, const char* name) {
    return objects::constructObject(objects::findClass("Core.Package"), outer, Name(name), 0x70004);
}

void save(PackageWriter& writer, const std::filesystem::path& path) {
    writer.setNativeWriter(writeResourceNativeData);
    std::string error;
    ASSERT_TRUE(writer.save(path, &error)) << error;
    // Registered after the save succeeds, so that loading by package name finds the file.
    objects::setPackagePath(writer.packageName(), path);
}

} // namespace

void TextureRoomFixture::SetUp() {
    SurfaceRoomFixture::SetUp();
    if (HasFatalFailure()) return;
    // Made in scratch packages and written under other names, so that
    // loading reads the files.
    UObject* scratch = objects::findOrCreatePackage(Name("TexScratch"));
    UObject* walls = makeGroup(scratch, "Walls");
    UObject* wallsBrick = makeGroup(walls, "Brick");
    auto* palette = dynamic_cast<UPalette*>(
        objects::constructObject(objects::findClass("Engine.Palette"), scratch, Name("Pal"), 0x70004));
    ASSERT_NE(palette, nullptr);
    // A grey ramp: entry 128 becomes 0xff808080.
    for (uint32_t i = 0; i < 256; ++i)
        palette->colors.push_back(0xff000000u | i * 0x010101u);
    struct Made {
        const char* cls;
        UObject* outer;
        const char* name;
        uint8_t format;
        uint32_t width, height;
    };
    // The table holds the cases the tests look for: a lower case name for the sort order, two
    // textures called Red in different groups, and a Brick that is both a texture and a group.
    const Made made[] = {
        {"Engine.Texture", scratch, "Zebra", 0, 64, 64},      {"Engine.Texture", scratch, "quartz", 1, 512, 128},
        {"Engine.Texture", scratch, "Brick", 5, 64, 64},      {"Engine.Texture", scratch, "Odd", 7, 64, 64},
        {"Engine.Texture", walls, "Red", 2, 64, 64},          {"Engine.Texture", walls, "Plain", 4, 64, 64},
        {"Engine.Texture", wallsBrick, "Red", 3, 64, 64},     {"Fire.FireTexture", scratch, "Flame", 0, 64, 64},
    };
    PackageWriter writer{Name("TestTex")};
    // Groups go in before the textures that name them as outer. The scratch package is not
    // exported, so its direct children get a null outer and end up as TestTex.Brick.
    writer.addExport(walls, nullptr);
    writer.addExport(wallsBrick, walls);
    writer.addExport(palette, nullptr);
    for (const Made& m : made) {
        UTexture* texture = makeTexture(m.cls, m.outer, m.name, m.format, m.width, m.height);
        ASSERT_NE(texture, nullptr) << m.name;
        // The cast makes setValue copy a UObject pointer, whatever the address of the derived type
        // would be.
        if (m.format == 0) setValue(texture, "Palette", static_cast<UObject*>(palette));
        if (m.format == 3) {
            setValue(texture, "bMasked", uint32_t(1));
            setValue(texture, "bTwoSided", uint32_t(1));
        }
        writer.addExport(texture, m.outer == scratch ? nullptr : m.outer);
    }
    save(writer, gameData / "Textures" / "TestTex.vtx");
    if (HasFatalFailure()) return;

    UObject* otherScratch = objects::findOrCreatePackage(Name("OtherScratch"));
    UObject* rock = makeGroup(otherScratch, "Rock");
    PackageWriter other{Name("OtherTex")};
    other.addExport(rock, nullptr);
    other.addExport(makeTexture("Engine.Texture", rock, "Stone", 5, 64, 64), rock);
    save(other, gameData / "Textures" / "OtherTex.vtx");
    editor->texturePackages = {"OtherTex", "TestTex"};
}

UObject* TextureRoomFixture::load(const std::string& path) const {
    UObject* object = objects::loadObject(path, nullptr);
    // Finishes the queued loads, so that the caller can read the object at once.
    objects::flushLoadQueue();
    return object;
}

} // namespace vc::test
