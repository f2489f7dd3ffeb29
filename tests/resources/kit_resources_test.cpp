#include "engine/core/registry.h"
#include "engine/resources/texture.h"
#include "tests/resources/resource_fixture.h"

namespace vc::test {
namespace {

// The same checks on the classes the sample game data compiles. Its Engine
// package holds no Mesh or LodMesh class yet, so those are checked only on
// the generated packages.
class KitResourceTest : public ResourceTest {
protected:
    void SetUp() override {
        ASSERT_FALSE(kitGameDataDir().empty()) << "KELVOX_GAME_DATA is not set";
        initEngine(kitGameDataDir().string());
    }
};

TEST_F(KitResourceTest, KitClassesLoadAsTheirNativeKinds) {
    const std::pair<const char*, const std::type_info*> kinds[] = {
        {"Engine.Palette", &typeid(UPalette)},
        {"Engine.Texture", &typeid(UTexture)},
        {"Engine.Font", &typeid(UFont)},
        {"Engine.Sound", &typeid(USound)},
        {"Engine.Music", &typeid(UMusic)},
        {"Engine.Polys", &typeid(UPolys)},
        {"Engine.Model", &typeid(UModel)},
        {"Engine.Level", &typeid(ULevel)},
        {"Engine.ScriptedTexture", &typeid(UTexture)},
        {"Fire.FireTexture", &typeid(UFireTexture)},
        {"Fire.WaterTexture", &typeid(UTexture)},
    };
    for (auto [path, type] : kinds) {
        SCOPED_TRACE(path);
        UClass* cls = objects::findClass(path);
        ASSERT_NE(cls, nullptr);
        UObject* object = objects::constructObject(cls, nullptr, Name(), 0);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(typeOf(object), *type);
    }
}

TEST_F(KitResourceTest, MaskedP8TextureRoundTripsAndDecodes) {
    auto* texture = make<UTexture>("Texture", "Tex");
    auto* palette = make<UPalette>("Palette", "Pal");
    palette->colors.assign(256, 0x00302010);
    set<uint8_t>(texture, "Format", 0);
    set<UObject*>(texture, "Palette", palette);
    set<uint32_t>(texture, "bMasked", 1);
    set<uint32_t>(texture, "bHasComp", 1);
    set<uint8_t>(texture, "CompFormat", 3);
    texture->mips.push_back({.USize = 2, .VSize = 1, .data = {0, 1}});
    texture->compressedMips.push_back({.USize = 4, .VSize = 4, .data = std::vector<uint8_t>(8)});

    objects::loadProblems().clear();
    std::vector<UObject*> back = roundTrip({texture, palette});
    EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
    auto* t = dynamic_cast<UTexture*>(back[0]);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(textureMasked(*t));
    EXPECT_EQ(texturePalette(*t), back[1]);
    EXPECT_TRUE(textureHasData(*t));
    EXPECT_TRUE(textureHasCompressedMips(*t));
    EXPECT_EQ(decodeMip(*t, 0), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0, 0x10, 0x20, 0x30, 255}));
}

} // namespace
} // namespace vc::test
