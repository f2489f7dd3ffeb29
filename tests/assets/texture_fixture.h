/*
 * Lets a test import textures from real files on disk and read the results off live objects. SetUp
 * fixes a folder and a package, both called MyTextures; writeImage puts a bitmap in that folder,
 * run executes one command line against the pair, and texture, get and ref then look at what it
 * left behind. Messages gather in log, which nothing here empties between runs, so a test that
 * counts lines has to clear it first.
 */
#pragma once

// A sandbox for the texture handler: the generated Engine and Fire packages,
// a package folder MyTextures to write images into, and readers of the
// properties the commands set.

#include "editor/assets/asset_handlers.h"
#include "editor/assets/image_files.h"
#include "editor/assets/texture_objects.h"
#include "engine/core/class.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "tests/assets/audio_fixture.h"
#include "tests/resources/resource_fixture.h"

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vc::test {

// An image whose pixel (x, y) is index(x, y) over a palette of distinct,
// opaque colours.
inline compiler::PalettedImage patternImage(uint32_t width, uint32_t height,
                                            const std::function<uint8_t(uint32_t, uint32_t)>& index,
                                            uint8_t shift = 0) {
    compiler::PalettedImage image;
    image.width = width;
    image.height = height;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image.pixels.push_back(index(x, y));
    // Red is i + shift modulo 256, which keeps the 256 entries distinct under any shift, while
    // another shift gives another palette. With shift 3, entry 0 is (3, 3, 255, 255) and entry 255
    // is (2, 0, 0, 255).
    for (int i = 0; i < 256; ++i)
        image.palette[size_t(i)] = {uint8_t(i + shift), uint8_t(i * 3 + shift), uint8_t(255 - i), 255};
    return image;
}

class TextureSandboxTest : public ResourceTest {
protected:
    void SetUp() override {
        ResourceTest::SetUp();
        directory = sandboxDir() / "root" / "MyTextures";
        package = objects::findOrCreatePackage(Name("MyTextures"));
    }

    bool run(const std::string& line) { return compiler::runAssetCommand(package, directory, line, log); }
    compiler::AssetContext context() {
        return {package, directory, [this](const std::string& line) { log.push_back(line); }};
    }
    void writeImage(const std::string& file, const compiler::PalettedImage& image) {
        writeBytes(directory / file, compiler::writeBmp(image));
    }

    static UObject* find(UObject* outer, const char* name, const char* cls = "Texture") {
        return findLive(outer, name, cls);
    }
    UTexture* texture(const char* name, UObject* outer = nullptr) {
        return dynamic_cast<UTexture*>(find(outer ? outer : package, name));
    }

    // Copies sizeof(T) raw bytes from the property's storage, so T must have the stored width: the
    // tests read bools as int32_t and byte properties as uint8_t. An unknown property fails the
    // test and yields a zeroed value instead of a crash.
    template <typename T> static T get(const UObject* object, const char* property, int element = 0) {
        T value{};
        const uint8_t* at = object->propertyValue(Name(property), element);
        EXPECT_NE(at, nullptr) << property;
        if (at) std::memcpy(&value, at, sizeof value);
        return value;
    }
    static UObject* ref(const UObject* object, const char* property) { return get<UObject*>(object, property); }
    static std::array<uint8_t, 4> color(const UObject* object, const char* property) {
        return get<std::array<uint8_t, 4>>(object, property);
    }
    static std::array<uint8_t, 4> paletteColor(const UPalette* palette, size_t i) {
        std::array<uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &palette->colors.at(i), 4);
        return bytes;
    }

    std::filesystem::path directory;
    UObject* package = nullptr;
    std::vector<std::string> log;
};

} // namespace vc::test
