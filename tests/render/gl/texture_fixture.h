#pragma once

#include "engine/resources/resource_classes.h"
#include "tests/render/gl/gl_harness.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vc::test {

using Rgba = std::array<uint8_t, 4>;

// GL tests on texture objects of the generated Engine and Fire classes, made
// in memory: palettes, P8, RGBA8 and DXT1 textures with mip chains.
class TextureGLTest : public GLTest {
protected:
    void SetUp() override;

public:
    // A registered object of the class ("Engine.Texture", "Fire.FireTexture" ...).
    static UTexture* makeTexture(const std::string& cls, const std::string& name);
    // 256 colours: entry i is (i, 2i, 255 - i) with alpha 17 (never read).
    static UPalette* makePalette(const std::string& name);
    static Rgba paletteColour(uint8_t index);
    // A P8 texture whose levels have the given sizes; texel p of a level is
    // index(p) (masked by the bMasked flag).
    static UTexture* p8Texture(const std::string& name, std::vector<std::array<uint32_t, 2>> levels,
                               std::vector<uint8_t> firstLevelIndices = {}, bool masked = false);
    // An RGBA8 texture whose levels have the given sizes, every texel the colour.
    static UTexture* rgbaTexture(const std::string& name, std::vector<std::array<uint32_t, 2>> levels,
                                 Rgba colour = {200, 100, 50, 255});
    // DXT1 compressed mips of a solid colour (compressed with stb_dxt) for
    // every level of the sizes; marks the texture's compressed format DXT1.
    static void addCompressedMips(UTexture& texture, std::vector<std::array<uint32_t, 2>> levels, Rgba colour);
    // A DXT1 mip whose texels are all transparent black.
    static Mip transparentDxt1(uint32_t width, uint32_t height);

    template <typename T> static void set(UObject* object, const char* property, T value);

    // Level `level` of a GL texture, RGBA8, rows from the top.
    static std::vector<uint8_t> texels(uint32_t texture, int level = 0);
    static Rgba texel(const std::vector<uint8_t>& image, size_t index);
    static int parameter(uint32_t texture, uint32_t name);
    static float floatParameter(uint32_t texture, uint32_t name);
    static int levelParameter(uint32_t texture, int level, uint32_t name);
};

void setPropertyBytes(UObject* object, const char* property, const void* value, size_t size);

template <typename T> void TextureGLTest::set(UObject* object, const char* property, T value) {
    setPropertyBytes(object, property, &value, sizeof value);
}

} // namespace vc::test
