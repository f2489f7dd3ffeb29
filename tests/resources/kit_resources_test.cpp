/*
 * Checks that the classes compiled into the kit's game data produce the engine's native resource
 * types, and that objects made from them keep their contents through a save and reload. The
 * fixture starts the engine on the kit's data directory before each test. The texture and level
 * tests clear the shared list of load problems, send a group of linked objects through roundTrip
 * and compare the copies. The copies come back in argument order, so a reference is right when it
 * leads to the copy at the matching index.
 */
#include "engine/core/registry.h"
#include "engine/resources/texture.h"
#include "tests/resources/resource_fixture.h"

namespace vc::test {
namespace {

// The same checks on the classes the sample game data compiles. Its mesh
// classes are checked here only when they make meshes; the generated
// packages cover them always.
class KitResourceTest : public ResourceTest {
protected:
    // A fatal failure here returns before initEngine and keeps the test body from running, so a
    // missing directory gives one clear message per test.
    void SetUp() override {
        ASSERT_FALSE(kitGameDataDir().empty()) << "KELVOX_GAME_DATA is not set";
        initEngine(kitGameDataDir().string());
    }
};

TEST_F(KitResourceTest, KitClassesLoadAsTheirNativeKinds) {
    // Engine.ScriptedTexture and Fire.WaterTexture are expected as plain UTexture, while
    // Fire.FireTexture has a native class of its own.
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
        // Compares the exact dynamic type, so an object of a derived class fails where its base is
        // listed.
        EXPECT_EQ(typeOf(object), *type);
    }
}

TEST_F(KitResourceTest, MaskedP8TextureRoundTripsAndDecodes) {
    auto* texture = make<UTexture>("Texture", "Tex");
    auto* palette = make<UPalette>("Palette", "Pal");
    // All 256 entries share one colour, so the two decoded texels can differ in alpha alone.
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
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
    auto* t = dynamic_cast<UTexture*>(back[0]);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(textureMasked(*t));
    EXPECT_EQ(texturePalette(*t), back[1]);
    EXPECT_TRUE(textureHasData(*t));
    EXPECT_TRUE(textureHasCompressedMips(*t));
    // Colour 0x00302010 decodes from its low byte up to 10, 20, 30. Index 0 of a masked texture
    // gets alpha 0, index 1 gets 255.
    EXPECT_EQ(decodeMip(*t, 0), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0, 0x10, 0x20, 0x30, 255}));
}

TEST_F(KitResourceTest, LevelAndModelRoundTrip) {
    auto* texture = make<UTexture>("Texture", "Floor");
    auto* model = make<UModel>("Model", "Bsp");
    model->points = {{1, 2, 3}};
    model->surfaces.resize(1);
    model->surfaces[0].texture = texture;
    model->nodes.resize(2);
    model->nodes[1].zone[1] = 7;
    model->zones[7].connectivity = 1u << 7;
    model->leafHulls = {1, -1};
    auto* level = make<ULevel>("Level", "MyLevel");
    level->model = model;
    level->url = "Entry?Game=Kit#Start";
    // The texture fills an actor slot, and the null before it must keep its place in the list.
    level->actors = {nullptr, texture};
    level->reachSpecs.push_back({.distance = 64, .start = texture, .moveFlags = 1});

    objects::loadProblems().clear();
    std::vector<UObject*> back = roundTrip({texture, model, level});
    EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
    auto* m = dynamic_cast<UModel*>(back[1]);
    auto* l = dynamic_cast<ULevel*>(back[2]);
    ASSERT_TRUE(m && l);
    ASSERT_EQ(m->surfaces.size(), 1u);
    EXPECT_EQ(m->surfaces[0].texture, back[0]);
    ASSERT_EQ(m->nodes.size(), 2u);
    EXPECT_EQ(m->nodes[1].zone[1], 7);
    EXPECT_EQ(m->zones[7].connectivity, 1u << 7);
    EXPECT_EQ(m->leafHulls, model->leafHulls);
    EXPECT_EQ(l->model, m);
    EXPECT_EQ(l->url, level->url);
    EXPECT_EQ(l->actors, (std::vector<UObject*>{nullptr, back[0]}));
    ASSERT_EQ(l->reachSpecs.size(), 1u);
    EXPECT_EQ(l->reachSpecs[0].start, back[0]);
    EXPECT_EQ(l->reachSpecs[0].distance, 64);
}

TEST_F(KitResourceTest, LodMeshRoundTrip) {
    // The kit's mesh classes are not always compiled as exports yet.
    UClass* cls = engineClass("LodMesh");
    // The null check comes first because an object can't be constructed without a class.
    if (!cls || typeOf(objects::constructObject(cls, nullptr, Name(), 0)) != typeid(ULodMesh))
        GTEST_SKIP() << "Engine.LodMesh of the game data does not make a LOD mesh";
    auto* mesh = make<ULodMesh>("LodMesh", "Guy");
    mesh->vertices = {{1, 2, 3}, {4, 5, 6}};
    // Two vertices at one per frame make two frames.
    mesh->frameVertexCount = 1;
    mesh->sequences = {{Name("Wave"), Name(), 1, 1, 5.0f, {{0.5f, Name("Step")}}}};
    mesh->wedges = {{0, 1, 2}, {1, 3, 4}};
    mesh->faces = {{{0, 1, 1}, 0}};
    mesh->materials = {{0, 0}};
    auto* back = reload(mesh);
    ASSERT_NE(back, nullptr);
    const MeshSequence* wave = back->findSequence(Name("Wave"));
    ASSERT_NE(wave, nullptr);
    std::vector<Vector> pose;
    EXPECT_TRUE(back->decodeFrame(wave, pose, 0.0f));
    ASSERT_EQ(pose.size(), 1u);
    // Wave starts at frame 1, which holds {4, 5, 6}. A lost start frame would give 3.
    EXPECT_EQ(pose[0].Z, 6.0f);
    EXPECT_EQ(back->buildTriangles(), mesh->buildTriangles());
}

} // namespace
} // namespace vc::test
