#pragma once

#include "engine/core/class_lookup.h"
#include "engine/resources/procedural/procedural.h"
#include "tests/resources/resource_fixture.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vc::test {

// Procedural textures made in memory from the sample game data's Fire
// classes, with P8 mips and palettes the test sets.
class ProceduralTest : public ResourceTest {
protected:
    void SetUp() override {
        ASSERT_FALSE(kitGameDataDir().empty()) << "KELVOX_GAME_DATA is not set";
        initEngine(kitGameDataDir().string());
        setProceduralRandomScript({});
    }
    void TearDown() override { setProceduralRandomScript({}); }

    // An object of the Fire (or Engine) class with a zeroed w x h P8 mip.
    UTexture* texture(const std::string& cls, uint32_t w, uint32_t h, const std::string& name = "",
                      const std::string& package = "Src") {
        UClass* c = objects::findClass(cls.find('.') == std::string::npos ? "Fire." + cls : cls);
        EXPECT_NE(c, nullptr) << cls;
        const std::string objectName = name.empty() ? cls + std::to_string(++made_) : name;
        auto* t = dynamic_cast<UTexture*>(
            objects::constructObject(c, objects::findOrCreatePackage(Name(package)), Name(objectName), 0));
        EXPECT_NE(t, nullptr) << cls;
        set<uint8_t>(t, "Format", 0);
        t->mips.push_back({.USize = w, .VSize = h, .data = std::vector<uint8_t>(size_t(w) * h)});
        return t;
    }
    // Colour k is (k, k + 1, k + 2).
    UPalette* palette(size_t colors, const std::string& package = "Src") {
        auto* p = dynamic_cast<UPalette*>(objects::constructObject(
            engineClass("Palette"), objects::findOrCreatePackage(Name(package)), Name("Pal" + std::to_string(++made_)), 0));
        EXPECT_NE(p, nullptr);
        for (size_t k = 0; k < colors; ++k)
            p->colors.push_back(uint32_t(k & 255) | uint32_t((k + 1) & 255) << 8 | uint32_t((k + 2) & 255) << 16);
        return p;
    }

    // Updates and returns whether an image came back.
    bool update(UTexture* t, double time) {
        rgba.clear();
        return table.update(t, rgba, outWidth, outHeight, time);
    }

    ProceduralTextures table;
    std::vector<uint8_t> rgba;
    int32_t outWidth = 0;
    int32_t outHeight = 0;
    int made_ = 0;
};

// A bare state of the kind and size, as set-up leaves one, for driving the
// steps directly.
inline FireSimulation bareState(uint8_t kind, int32_t width, int32_t height) {
    FireSimulation s;
    s.kind = kind;
    s.width = width;
    s.height = height;
    while ((1 << s.uBits) < width)
        ++s.uBits;
    while ((1 << s.vBits) < height)
        ++s.vBits;
    s.uMask = width - 1;
    s.vMask = height - 1;
    s.valid = true;
    s.image.assign(size_t(width) * size_t(height), 0);
    return s;
}

} // namespace vc::test
