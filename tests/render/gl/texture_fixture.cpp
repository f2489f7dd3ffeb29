/*
 * Builds texture and palette objects in memory for GL tests and reads GL textures back for
 * comparison. The engine starts on packages written for the tests once the GL set-up has gone
 * through, since the objects are constructed from classes looked up by name. A texture maker
 * constructs the object, writes its properties by name as raw bytes and then appends mip levels.
 * The read-back helpers bind the given texture to GL_TEXTURE_2D on the active unit and leave it
 * bound, so a test that depends on a binding must set it again afterwards.
 */
#include "tests/render/gl/texture_fixture.h"

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/vm/startup.h"
#include "tests/support/engine_packages.h"

#include <epoxy/gl.h>

#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

#include <cstring>

namespace vc::test {

void TextureGLTest::SetUp() {
    GLTest::SetUp();
    // A skip or fatal failure in the base set-up only returns from that function, so it is asked
    // for here before the engine is started.
    if (IsSkipped() || HasFatalFailure()) return;
    initEngine(writeEnginePackages().string());
}

// The copy trusts `size`: the type given to set() must be as wide as the property, which is why
// flags are written as uint32_t. A missing property records a fatal failure and returns from this
// function only, so the caller carries on.
void setPropertyBytes(UObject* object, const char* property, const void* value, size_t size) {
    uint8_t* at = object->propertyValue(Name(property), 0);
    ASSERT_NE(at, nullptr) << property;
    std::memcpy(at, value, size);
}

UTexture* TextureGLTest::makeTexture(const std::string& cls, const std::string& name) {
    UObject* object = objects::constructObject(objects::findClass(cls), objects::findOrCreatePackage(Name("Src")),
                                               Name(name), 0);
    // A class that is no texture gives null here, with the failure recorded under the class name.
    auto* texture = dynamic_cast<UTexture*>(object);
    EXPECT_NE(texture, nullptr) << cls;
    return texture;
}

Rgba TextureGLTest::paletteColour(uint8_t index) {
    // The doubled component wraps at 256: index 200 gives (200, 144, 55, 17).
    return {index, uint8_t(index * 2), uint8_t(255 - index), 17};
}

UPalette* TextureGLTest::makePalette(const std::string& name) {
    auto* palette = dynamic_cast<UPalette*>(objects::constructObject(
        objects::findClass("Engine.Palette"), objects::findOrCreatePackage(Name("Src")), Name(name), 0));
    EXPECT_NE(palette, nullptr);
    // The counter is an int because a uint8_t would wrap to 0 before reaching 256.
    for (int i = 0; i < 256; ++i) {
        Rgba c = paletteColour(uint8_t(i));
        uint32_t packed;
        // Copying the bytes keeps red first in memory whatever the byte order of the machine.
        std::memcpy(&packed, c.data(), 4);
        palette->colors.push_back(packed);
    }
    return palette;
}

UTexture* TextureGLTest::p8Texture(const std::string& name, std::vector<std::array<uint32_t, 2>> levels,
                                   std::vector<uint8_t> firstLevelIndices, bool masked) {
    UTexture* texture = makeTexture("Engine.Texture", name);
    set<uint8_t>(texture, "Format", uint8_t(TextureFormat::P8));
    set<UObject*>(texture, "Palette", makePalette(name + "Palette"));
    set<uint32_t>(texture, "bMasked", masked ? 1u : 0u);
    for (size_t i = 0; i < levels.size(); ++i) {
        auto [w, h] = levels[i];
        std::vector<uint8_t> data(size_t(w) * h);
        // Generated indices run from 1 to 200 and start again, so texel 200 has index 1 again.
        // Index 0 does not occur; a test that wants it passes firstLevelIndices.
        for (size_t p = 0; p < data.size(); ++p) data[p] = uint8_t(1 + p % 200);
        // The given indices replace the whole first level, so their count has to be width times
        // height. Smaller levels keep the generated pattern.
        if (i == 0 && !firstLevelIndices.empty()) data = firstLevelIndices;
        texture->mips.push_back({.USize = w, .VSize = h, .data = data});
    }
    return texture;
}

UTexture* TextureGLTest::rgbaTexture(const std::string& name, std::vector<std::array<uint32_t, 2>> levels,
                                     Rgba colour) {
    UTexture* texture = makeTexture("Engine.Texture", name);
    set<uint8_t>(texture, "Format", uint8_t(TextureFormat::RGBA8));
    for (auto [w, h] : levels) {
        std::vector<uint8_t> data;
        // Stored blue, green, red, alpha.
        for (size_t p = 0; p < size_t(w) * h; ++p) data.insert(data.end(), {colour[2], colour[1], colour[0], colour[3]});
        texture->mips.push_back({.USize = w, .VSize = h, .data = data});
    }
    return texture;
}

void TextureGLTest::addCompressedMips(UTexture& texture, std::vector<std::array<uint32_t, 2>> levels, Rgba colour) {
    set<uint8_t>(&texture, "CompFormat", uint8_t(TextureFormat::DXT1));
    set<uint32_t>(&texture, "bHasComp", 1u);
    std::array<uint8_t, 64> block{};
    // A solid colour makes all blocks alike, so one block of 4 x 4 texels is compressed and then
    // repeated.
    for (size_t p = 0; p < 16; ++p) std::memcpy(&block[p * 4], colour.data(), 4);
    uint8_t packed[8];
    stb_compress_dxt_block(packed, block.data(), 0, STB_DXT_NORMAL);
    for (auto [w, h] : levels) {
        Mip mip{.USize = w, .VSize = h, .data = {}};
        // Sizes round up to whole blocks of 8 bytes: a 1 x 1 level still takes one block, a 6 x 4
        // level two.
        for (size_t b = 0; b < size_t((w + 3) / 4) * ((h + 3) / 4); ++b) mip.data.insert(mip.data.end(), packed, packed + 8);
        texture.compressedMips.push_back(mip);
    }
}

Mip TextureGLTest::transparentDxt1(uint32_t width, uint32_t height) {
    // Colour 0 below colour 1 selects the three-colour mode, where code 3 is transparent.
    const uint8_t block[8] = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Mip mip{.USize = width, .VSize = height, .data = {}};
    for (size_t b = 0; b < size_t((width + 3) / 4) * ((height + 3) / 4); ++b) mip.data.insert(mip.data.end(), block, block + 8);
    return mip;
}

std::vector<uint8_t> TextureGLTest::texels(uint32_t texture, int level) {
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
    std::vector<uint8_t> image(size_t(w) * size_t(h) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // A level that does not exist reports size 0 and comes back as an empty vector.
    if (!image.empty()) glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
    return image;
}

Rgba TextureGLTest::texel(const std::vector<uint8_t>& image, size_t index) {
    // Past the end the result is transparent black: a 2 x 2 image has 16 bytes, so index 3 reads
    // bytes 12 to 15 and index 4 is out of range.
    if (index * 4 + 3 >= image.size()) return {0, 0, 0, 0};
    return {image[index * 4], image[index * 4 + 1], image[index * 4 + 2], image[index * 4 + 3]};
}

int TextureGLTest::parameter(uint32_t texture, uint32_t name) {
    glBindTexture(GL_TEXTURE_2D, texture);
    // GL leaves the output alone when a query fails, so the starting value is what the caller then
    // gets.
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    return value;
}

float TextureGLTest::floatParameter(uint32_t texture, uint32_t name) {
    glBindTexture(GL_TEXTURE_2D, texture);
    GLfloat value = 0;
    glGetTexParameterfv(GL_TEXTURE_2D, name, &value);
    return value;
}

int TextureGLTest::levelParameter(uint32_t texture, int level, uint32_t name) {
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint value = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, name, &value);
    return value;
}

} // namespace vc::test
