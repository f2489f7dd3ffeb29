// The lightmap atlas on the recording device: shelf packing, page contents,
// zone entries, animated relighting, fog pages and hostile entries.

#include "engine/render/lightmap_atlas.h"

#include "engine/render/light_model_state.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/render/fixtures/lightmap_fixture.h"
#include "tests/render/fixtures/sample_engine_test.h"
#include "tests/render/recording_render_device.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace vc {
namespace {

using test::makeLight;
using Placement = LightmapAtlas::Placement;

class LightmapAtlasTest : public test::SampleEngineTest {
protected:
    // A floor surface with a lightmap of its own; returns the surface.
    int32_t surface(int32_t u, int32_t v, float spacing = 16.0f, const Vector& pan = {}) {
        const int32_t s = test::addFloorSurface(model);
        test::addLightmap(model, s, u, v, spacing, pan);
        return s;
    }

    void build(LightmapAtlas& atlas, const std::vector<LightRgb>& ambients = {},
               const std::vector<UObject*>* lights = nullptr,
               const std::vector<LightmapAtlas::ZoneAmbient>* zones = nullptr) {
        atlas.build(model, ambients, identityModelTransform(), lights, zones, 0.0f);
    }

    // RGBA of page texel (x, y) on the device.
    std::array<int, 4> texel(uint32_t texture, int x, int y) {
        const std::vector<uint8_t>& page = device.lightmapPages.at(texture);
        const size_t at = (size_t(y) * size_t(device.lightmapPageSizes.at(texture)) + size_t(x)) * 4;
        return {page[at], page[at + 1], page[at + 2], page[at + 3]};
    }

    size_t calls(const char* name) const { return device.log()->named(name).size(); }

    UModel model;
    test::RecordingRenderDevice device;
};

void expectPlaced(const Placement& p, int32_t page, int32_t x, int32_t y) {
    EXPECT_EQ(p.page, page);
    EXPECT_EQ(p.x, x);
    EXPECT_EQ(p.y, y);
}

TEST_F(LightmapAtlasTest, ShelfPacking) {
    struct Case {
        int32_t pageSize;
        std::vector<std::array<int32_t, 2>> sizes;
        std::vector<std::array<int32_t, 3>> placements;
    };
    const Case cases[] = {
        {1024, {{1020, 1020}, {1021, 1}}, {{0, 2, 2}, {-1, 0, 0}}},
        {256, {{10, 10}, {10, 10}}, {{0, 2, 2}, {0, 16, 2}}},
        {256, {{100, 100}, {100, 100}, {100, 100}}, {{0, 2, 2}, {0, 106, 2}, {0, 2, 106}}},
        {256, {{200, 200}, {100, 100}, {10, 10}}, {{0, 2, 2}, {1, 2, 2}, {1, 106, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pageSize);
        UModel m;
        for (auto [w, h] : c.sizes)
            test::addLightmap(m, test::addFloorSurface(m), w, h, 16.0f);
        LightmapAtlas atlas(device, c.pageSize);
        // The packing alone: a megatexel is more work than these few bytes allow.
        atlas.workFloor = INT64_MAX;
        atlas.build(m, {}, identityModelTransform(), nullptr, nullptr, 0.0f);
        EXPECT_TRUE(atlas.isBuilt());
        ASSERT_EQ(atlas.placements.size(), c.placements.size());
        for (size_t i = 0; i < c.placements.size(); ++i) {
            SCOPED_TRACE(i);
            expectPlaced(atlas.placements[i], c.placements[i][0], c.placements[i][1], c.placements[i][2]);
            float u = 0, v = 0;
            int32_t page = 0;
            EXPECT_EQ(atlas.lightmapCoords(m, int32_t(i), {}, u, v, page, -1), c.placements[i][0] >= 0);
        }
    }
}

TEST_F(LightmapAtlasTest, PagesHoldTheBlocksOnWhite) {
    surface(10, 10);
    const int32_t second = test::addFloorSurface(model);
    model.surfaces[size_t(second)].lightMap = 0;
    surface(10, 10);
    LightmapAtlas atlas(device, 256);
    // Two surfaces share entry 0: it is packed once, with the first ambient.
    build(atlas, {{1, 1, 1}, {0.5f, 0.5f, 0.5f}, {0.25f, 0.5f, 1}});
    expectPlaced(atlas.placements[1], 0, 16, 2);
    ASSERT_EQ(atlas.pageTextures.size(), 1u);
    EXPECT_TRUE(atlas.pages[0].pixels.empty());
    const uint32_t page = atlas.pageTexture(0);
    EXPECT_EQ(calls("createLightmapPage"), 1u);
    // Border and inner texels of the first block, then of the second; the rest white.
    for (auto [x, y] : {std::pair{0, 0}, {2, 2}, {11, 11}, {13, 13}})
        EXPECT_EQ(texel(page, x, y), (std::array<int, 4>{128, 128, 128, 255})) << x << "," << y;
    EXPECT_EQ(texel(page, 18, 5), (std::array<int, 4>{32, 64, 128, 255}));
    for (auto [x, y] : {std::pair{28, 0}, {0, 14}, {100, 100}, {255, 255}})
        EXPECT_EQ(texel(page, x, y), (std::array<int, 4>{255, 255, 255, 255})) << x << "," << y;
}

// Pages go to the device as they fill; each holds its own blocks on white, none a block of a page before it.
TEST_F(LightmapAtlasTest, EveryPageHoldsItsOwnBlocks) {
    // A 40 x 40 block with its border fills most of a 64 page: one block per page.
    for (int i = 0; i < 3; ++i)
        surface(40, 40);
    LightmapAtlas atlas(device, 64);
    build(atlas, {{1, 1, 1}, {0.5f, 0.5f, 0.5f}, {0.25f, 0.5f, 1}});
    ASSERT_EQ(atlas.pageTextures.size(), 3u);
    EXPECT_EQ(calls("createLightmapPage"), 3u);
    const std::array<int, 4> colours[] = {{128, 128, 128, 255}, {64, 64, 64, 255}, {32, 64, 128, 255}};
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        expectPlaced(atlas.placements[size_t(i)], i, 2, 2);
        EXPECT_TRUE(atlas.pages[size_t(i)].pixels.empty());
        const uint32_t page = atlas.pageTexture(i);
        EXPECT_EQ(texel(page, 0, 0), colours[i]);
        EXPECT_EQ(texel(page, 43, 43), colours[i]);
        for (auto [x, y] : {std::pair{44, 0}, {0, 44}, {63, 63}})
            EXPECT_EQ(texel(page, x, y), (std::array<int, 4>{255, 255, 255, 255})) << x << "," << y;
    }
}

TEST_F(LightmapAtlasTest, CoordinatesOfSampleZero) {
    const int32_t s = test::addSurface(model, {2, 0, 0}, {0, 1, 0.5f}, {0, -0.4f, 0.8f}, {30, -20, 10});
    test::addLightmap(model, s, 8, 6, 12.0f, {7, -3, 0});
    surface(20, 20);
    LightmapAtlas atlas(device, 128);
    build(atlas);
    const Placement a = atlas.placements[0];
    const Vector sample0 = texelWorldPosition(model, s, 0, 0);
    float u = 0, v = 0;
    int32_t page = -1;
    ASSERT_TRUE(atlas.lightmapCoords(model, s, sample0, u, v, page, -1));
    EXPECT_EQ(page, 0);
    EXPECT_NEAR(u, (float(a.x) + 0.5f) / 128, 1e-4f);
    EXPECT_NEAR(v, (float(a.y) + 0.5f) / 128, 1e-4f);
    // The second surface's sample 0 lies at its own block.
    ASSERT_TRUE(atlas.lightmapCoords(model, 1, {0, 0, 0}, u, v, page, -1));
    EXPECT_FLOAT_EQ(u, (float(atlas.placements[1].x) + 0.5f) / 128);
}

class AnimatedAtlasTest : public LightmapAtlasTest {
protected:
    // Surface 0 lit by a flickering light, surface 1 by a steady cached one,
    // seen from zones 2 and 70 (= 6) and 5; surface 0 also has a zone entry
    // for zone 3.
    void SetUp() override {
        LightmapAtlasTest::SetUp();
        surface(4, 4);
        surface(4, 4);
        test::setSurfaceLights(model, 0, {makeLight({.location = {16, 16, 8}, .effect = 1})});
        test::setSurfaceLights(model, 1, {makeLight({.location = {16, 16, 8}, .effect = 7})});
        test::fillMask(model, 0, 0);
        test::fillMask(model, 1, 0);
        for (auto [s, zone] : {std::pair{0, 2}, {0, 70}, {1, 5}}) {
            BspNode node;
            node.surface = s;
            node.zone[1] = uint8_t(zone);
            model.nodes.push_back(node);
        }
        zones = {{0, 3, {0.5f, 0.5f, 0.5f}}};
    }

    void flickerTo(float value) {
        for (float& slot : lightModelState().raw)
            slot = value;
    }

    std::vector<LightmapAtlas::ZoneAmbient> zones;
};

TEST_F(AnimatedAtlasTest, ZoneEntriesAndMasks) {
    zones.push_back({0, 3, {1, 1, 1}});
    zones.push_back({99, 3, {1, 1, 1}});
    LightmapAtlas atlas(device, 64);
    build(atlas, {}, nullptr, &zones);
    ASSERT_EQ(atlas.zoneEntries.size(), 2u);
    EXPECT_EQ(atlas.zoneEntryIndex.at(3), 1u);
    expectPlaced(atlas.zoneEntries[0].placement, 0, 18, 2);
    expectPlaced(atlas.zoneEntries[1].placement, 0, 26, 2);
    const auto z3 = atlas.entryFor(0, 3);
    ASSERT_TRUE(z3);
    EXPECT_EQ(z3->x, 26);
    // A zone without an entry, and the zone taken mod 256.
    EXPECT_EQ(atlas.entryFor(0, 4)->x, 2);
    EXPECT_EQ(atlas.entryFor(0, 259)->x, 26);
    EXPECT_EQ(atlas.entryFor(1, -1)->x, 10);
    EXPECT_FALSE(atlas.entryFor(2, -1));
    EXPECT_FALSE(atlas.entryFor(-1, -1));

    ASSERT_EQ(atlas.animatedSurfaces.size(), 4u);
    EXPECT_EQ(atlas.animatedSurfaces[0].zoneMask, (uint64_t(1) << 2) | (uint64_t(1) << 6));
    EXPECT_EQ(atlas.animatedSurfaces[1].zoneMask, uint64_t(1) << 5);
    EXPECT_EQ(atlas.animatedSurfaces[2].zoneEntry, 0);
    EXPECT_EQ(atlas.animatedSurfaces[2].zoneMask, uint64_t(1) << 3);
    EXPECT_EQ(atlas.animatedSurfaces[3].zoneMask, uint64_t(1) << 3);
}

TEST_F(AnimatedAtlasTest, RelightsOncePerStampAndUploadsChanges) {
    flickerTo(0.0f);
    LightmapAtlas atlas(device, 64);
    build(atlas, {}, nullptr, &zones);
    ASSERT_EQ(atlas.animatedSurfaces.size(), 3u);
    const uint32_t page = atlas.pageTexture(0);
    device.log()->clear();

    // Nothing changed: relit, nothing sent.
    atlas.updateAnimated(model, 1, nullptr, 0.0f);
    EXPECT_EQ(calls("updateLightmapPage"), 0u);
    for (const auto& r : atlas.animatedSurfaces)
        EXPECT_EQ(r.lastStamp, 1u);
    EXPECT_TRUE(atlas.animatedSurfaces[1].lighting.animatedLights[0].valuesCached);

    // The flicker changes: the flickering surface and its zone entry are sent.
    flickerTo(1.0f);
    atlas.updateAnimated(model, 2, nullptr, 0.0f);
    std::vector<std::string> sent;
    for (const test::DeviceCall* call : device.log()->named("updateLightmapPage"))
        sent.push_back(call->args);
    EXPECT_EQ(sent, (std::vector<std::string>{std::to_string(page) + ",0,0,8,8",
                                              std::to_string(page) + ",16,0,8,8"}));
    std::vector<uint8_t> block;
    expandLightmapBlock(atlas.animatedSurfaces[0].currentTexels, 4, 4, block);
    EXPECT_EQ(atlas.animatedSurfaces[0].uploadBlock, block);
    EXPECT_EQ(texel(page, 3, 3)[0], block[(3 + 3 * 8) * 4]);

    // The same stamp again relights nothing; a filter that says no skips.
    flickerTo(0.5f);
    device.log()->clear();
    atlas.updateAnimated(model, 2, nullptr, 0.0f);
    EXPECT_EQ(calls("updateLightmapPage"), 0u);
    std::vector<uint64_t> asked;
    atlas.updateAnimated(
        model, 3,
        [&](uint64_t s, uint64_t mask) {
            asked.push_back(s);
            return (mask & (uint64_t(1) << 3)) != 0;
        },
        0.0f);
    EXPECT_EQ(asked, (std::vector<uint64_t>{0, 1, 0}));
    EXPECT_EQ(atlas.animatedSurfaces[0].lastStamp, 2u);
    EXPECT_EQ(atlas.animatedSurfaces[2].lastStamp, 3u);
    ASSERT_EQ(calls("updateLightmapPage"), 1u);
    EXPECT_EQ(device.log()->named("updateLightmapPage")[0]->args, std::to_string(page) + ",16,0,8,8");
}

TEST_F(AnimatedAtlasTest, FogPages) {
    surface(200, 40);
    LightmapAtlas atlas(device, 64);
    build(atlas, {}, nullptr, &zones);
    ASSERT_EQ(atlas.pageTextures.size(), 1u);
    EXPECT_EQ(atlas.placements[2].page, -1);
    EXPECT_EQ(atlas.fogPageTexture(0), 0u);

    // An unplaced lightmap and a surface without one store nothing.
    device.log()->clear();
    BspSurf none;
    atlas.storeFogMap(none, 4, 4, std::vector<uint8_t>(48, 1));
    EXPECT_TRUE(device.log()->calls.empty());
    atlas.storeFogMap(model.surfaces[2], 200, 40, std::vector<uint8_t>(200 * 40 * 3, 1));
    EXPECT_EQ(calls("updateLightmapPage"), 0u);

    const std::vector<uint8_t> fog(4 * 4 * 3, 20);
    atlas.storeFogMap(model.surfaces[0], 4, 4, fog);
    ASSERT_EQ(atlas.fogPageTextures.size(), 1u);
    EXPECT_EQ(calls("createLightmapPage"), 1u);
    const uint32_t fogPage = atlas.fogPageTexture(0);
    // The surface's own block and its zone entry's; alpha 0 everywhere.
    for (auto [x, y] : {std::pair{0, 0}, {7, 7}, {16, 0}, {23, 7}})
        EXPECT_EQ(texel(fogPage, x, y), (std::array<int, 4>{40, 40, 40, 0})) << x << "," << y;
    for (auto [x, y] : {std::pair{8, 0}, {0, 8}, {63, 63}})
        EXPECT_EQ(texel(fogPage, x, y), (std::array<int, 4>{0, 0, 0, 0})) << x << "," << y;
    // A second fog map makes no new pages.
    atlas.storeFogMap(model.surfaces[1], 4, 4, fog);
    EXPECT_EQ(calls("createLightmapPage"), 1u);
    // Sizes other than the placement's would spill over the neighbours'
    // blocks; a size no memory holds is not even expanded.
    device.log()->clear();
    for (auto [w, h] : {std::pair{8, 4}, {4, 8}, {4, 3}})
        atlas.storeFogMap(model.surfaces[1], w, h, std::vector<uint8_t>(size_t(w * h * 3), 20));
    atlas.storeFogMap(model.surfaces[1], 1 << 20, 1 << 20, fog);
    EXPECT_EQ(calls("updateLightmapPage"), 0u);
    EXPECT_EQ(texel(fogPage, 8, 9), (std::array<int, 4>{0, 0, 0, 0}));

    for (int32_t p : {-1, 1, 1000}) {
        EXPECT_EQ(atlas.pageTexture(p), 0u);
        EXPECT_EQ(atlas.fogPageTexture(p), 0u);
    }
    const std::string ids = "[" + std::to_string(atlas.pageTexture(0)) + "]";
    const std::string fogIds = "[" + std::to_string(fogPage) + "]";
    device.log()->clear();
    atlas.releaseTextures();
    EXPECT_FALSE(atlas.isBuilt());
    EXPECT_EQ(device.log()->texts(),
              (std::vector<std::string>{"destroyTextures(" + ids + ")", "destroyTextures(" + fogIds + ")"}));
    EXPECT_TRUE(device.lightmapPages.empty());
    EXPECT_TRUE(atlas.placements.empty() && atlas.zoneEntries.empty() && atlas.animatedSurfaces.empty());
}

TEST_F(LightmapAtlasTest, HostileEntriesLeaveTheSurfaceWithoutALightmap) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Huge counts (no texels are made: 10^10 of them would not fit memory),
    // unusable spacings, then basis indices past their lists.
    surface(100000, 100000);
    for (float spacing : {0.0f, -16.0f, nan, std::numeric_limits<float>::infinity()})
        surface(4, 4, spacing);
    for (int field = 0; field < 4; ++field) {
        const int32_t s = surface(4, 4);
        BspSurf& b = model.surfaces[size_t(s)];
        int32_t* index[] = {&b.normal, &b.base, &b.textureU, &b.textureV};
        *index[field] = field % 2 ? -1 : 1000;
    }
    const int32_t good = surface(4, 4);
    UObject* light = makeLight({.location = {16, 16, 8}, .effect = 5});
    const std::vector<UObject*> lights{light};
    LightmapAtlas atlas(device, 64);
    build(atlas, {}, &lights);
    for (int32_t s = 0; s < good; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(atlas.placements[size_t(s)].page, -1);
        float u = 0, v = 0;
        int32_t page = 0;
        EXPECT_FALSE(atlas.lightmapCoords(model, s, {}, u, v, page, -1));
    }
    expectPlaced(atlas.placements[size_t(good)], 0, 2, 2);
    ASSERT_EQ(atlas.animatedSurfaces.size(), 1u);
    // A model that lost the surface's normal after the build relights nothing.
    model.surfaces[size_t(good)].normal = 5000;
    device.log()->clear();
    atlas.updateAnimated(model, 1, nullptr, 1.0f);
    EXPECT_EQ(calls("updateLightmapPage"), 0u);
}

TEST_F(LightmapAtlasTest, TexelBudgetAndPageCap) {
    UObject* pulsing = makeLight({.location = {16, 16, 8}, .effect = 5});
    struct Case {
        const char* name;
        int64_t budget;
        int32_t maxPages;
        // Per 100 x 100 surface: how often its run names the pulsing light.
        std::vector<size_t> named;
        std::vector<int32_t> pages;
        int64_t used;
        int64_t refused;
    };
    const Case cases[] = {
        {"all fit", 1 << 20, INT32_MAX, {0, 0, 0}, {0, 1, 2}, 30000, 0},
        {"the budget stops the third", 25000, INT32_MAX, {0, 0, 0}, {0, 1, -1}, 20000, 1},
        {"an animated light counts the texels again", 25000, INT32_MAX, {1, 0, 0}, {0, -1, -1}, 20000, 2},
        {"a light named 64 times counts once", 30000, INT32_MAX, {64, 0, 0}, {0, 1, -1}, 30000, 1},
        {"the page cap", 1 << 20, 2, {0, 0, 0}, {0, 1, -1}, 20000, 1},
        {"no pages", 1 << 20, 0, {0}, {-1}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UModel m;
        for (size_t named : c.named) {
            const int32_t e = test::addLightmap(m, test::addFloorSurface(m), 100, 100, 16.0f);
            if (named > 0) test::setSurfaceLights(m, e, std::vector<UObject*>(named, pulsing));
        }
        // One 100 x 100 block fills a 128 page.
        LightmapAtlas atlas(device, 128);
        atlas.texelBudget = c.budget;
        atlas.maxPages = c.maxPages;
        atlas.build(m, {}, identityModelTransform(), nullptr, nullptr, 0.0f);
        for (size_t i = 0; i < c.pages.size(); ++i)
            EXPECT_EQ(atlas.placements[i].page, c.pages[i]) << i;
        EXPECT_EQ(atlas.texelsUsed, c.used);
        EXPECT_EQ(atlas.lightmapsRefused, c.refused);
        EXPECT_LE(int64_t(atlas.pageTextures.size()), std::min<int64_t>(c.maxPages, 3));
    }
}

TEST_F(LightmapAtlasTest, TexelsPlacedGrowWithTheModelsBytesNotWithItsEntries) {
    // Entries of 50 x 50 texels, each on a surface of its own, with the floor
    // lowered to four of them: however many entries a model of few bytes
    // names, a build places the floor's worth; the light bits a model stores
    // raise it by two texels a byte (a surface and its entry store 93 bytes
    // more), up to the atlas's cap.
    constexpr int64_t kEntry = 50 * 50;
    struct Case {
        size_t entries;
        size_t bytes;
        int64_t cap;
        size_t placed;
    };
    const Case cases[] = {
        {1, 0, LightmapAtlas::kTexelBudget, 1},
        {4, 0, LightmapAtlas::kTexelBudget, 4},
        {16, 0, LightmapAtlas::kTexelBudget, 4},
        {64, 0, LightmapAtlas::kTexelBudget, 4},
        // (10000 + 64 x 93) x 2 texels: twelve entries.
        {64, 10000, LightmapAtlas::kTexelBudget, 12},
        {64, 40000, LightmapAtlas::kTexelBudget, 36},
        {64, 40000, 8 * kEntry, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.entries << " entries, " << c.bytes << " bytes, cap " << c.cap);
        UModel m;
        for (size_t i = 0; i < c.entries; ++i)
            test::addLightmap(m, test::addFloorSurface(m), 50, 50, 16.0f);
        m.lightBits.assign(c.bytes, 0);
        LightmapAtlas atlas(device, 512);
        atlas.texelFloor = 4 * kEntry;
        atlas.texelBudget = c.cap;
        atlas.build(m, {}, identityModelTransform(), nullptr, nullptr, 0.0f);
        size_t placed = 0;
        for (const Placement& p : atlas.placements)
            placed += p.page >= 0 ? 1 : 0;
        EXPECT_EQ(placed, c.placed);
        EXPECT_EQ(atlas.texelsUsed, int64_t(c.placed) * kEntry);
        EXPECT_EQ(atlas.lightmapsRefused, int64_t(c.entries - c.placed));
    }
}

TEST_F(LightmapAtlasTest, LightingWorkIsChargedBeforeAnythingIsLit) {
    // Three surfaces name one 300 x 300 lightmap, whose texels cost four
    // units each; steady lights, baked into its static texels, each cost its
    // texels once more.
    constexpr int64_t kTexels = 300 * 300;
    struct Case {
        const char* name;
        size_t lights;
        // How often the list names each light.
        size_t times;
        // Light bits the model stores besides.
        size_t bytes;
        int64_t workLimit;
        int32_t page;
        int64_t work;
    };
    const Case cases[] = {
        {"within the floor", 7, 1, 0, INT64_MAX, 0, kTexels * 11 + 7},
        // The walk stops at the 8th light.
        {"past the floor", 9, 1, 0, INT64_MAX, -1, 8},
        {"past the floor in a model of more bytes", 9, 1, 20000, INT64_MAX, 0, kTexels * 13 + 9},
        {"past a cap", 7, 1, 0, kTexels * 11, -1, 7},
        {"one light named 200 times is lit once", 1, 200, 0, kTexels * 6, 0, kTexels * 5 + 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UModel m;
        const int32_t e = test::addLightmap(m, test::addFloorSurface(m), 300, 300, 16.0f);
        for (int i = 0; i < 2; ++i)
            m.surfaces[size_t(test::addFloorSurface(m))].lightMap = e;
        m.lightBits.assign(c.bytes, 0);
        std::vector<UObject*> lights;
        for (size_t i = 0; i < c.lights; ++i) {
            UObject* light = makeLight({.location = {16, 16, 8}, .brightness = 8});
            lights.insert(lights.end(), c.times, light);
        }
        LightmapAtlas atlas(device, 512);
        atlas.workLimit = c.workLimit;
        atlas.build(m, {}, identityModelTransform(), &lights, nullptr, 0.0f);
        EXPECT_EQ(atlas.placements[size_t(e)].page, c.page);
        // A refused entry is walked for its first surface alone.
        EXPECT_EQ(atlas.lightmapsRefused, c.page < 0 ? 1 : 0);
        EXPECT_EQ(atlas.workUsed, c.work);
    }
}

TEST_F(LightmapAtlasTest, ReleasedPositionsAndShadowsComeBackAsTheyWere) {
    // A flickering light keeps its values, so its surface keeps neither
    // texel positions nor a filtered shadow. Turned into a pulse, it needs
    // them again: they must be the ones of the build, even after the level's
    // mask bits changed, on a moved model whose positions are not the grid's.
    const int32_t s = surface(6, 5, 8.0f, {3, -2, 0});
    UObject* light = makeLight({.location = {40, 50, 40}, .effect = 1, .radius = 255});
    test::setSurfaceLights(model, 0, {light});
    for (auto [x, y] : {std::pair{0, 0}, {2, 1}, {3, 3}, {5, 4}, {4, 2}, {1, 3}})
        test::setMaskBit(model, 0, 0, x, y);
    const ModelTransform moved = makeModelTransform({10, 20, 30}, Rotator{1000, 2000, 300}, {1, 2, 1}, {5, 5, 5});
    LightmapAtlas atlas(device, 64);
    atlas.build(model, {}, moved, nullptr, nullptr, 0.0f);
    ASSERT_EQ(atlas.animatedSurfaces.size(), 1u);
    const SurfaceLighting& kept = atlas.animatedSurfaces[0].lighting;
    EXPECT_TRUE(kept.texelPositions.empty());
    EXPECT_TRUE(kept.animatedLights[0].shadow.empty());

    SurfaceLighting fresh = computeSurfaceLightmap(model, s, {}, moved, nullptr);
    std::fill(model.lightBits.begin(), model.lightBits.end(), uint8_t(0xFF));
    writeField<uint8_t>(light, offsets::Actor::LightEffect, 4);
    writeField<uint8_t>(light, offsets::Actor::LightPeriod, 40);
    uint64_t stamp = 1;
    bool reached = false;
    for (float t : {0.5f, 1.25f}) {
        SCOPED_TRACE(t);
        atlas.updateAnimated(model, stamp++, nullptr, t);
        std::vector<uint8_t> expected;
        relightSurface(fresh, model, s, expected, t);
        reached = reached || expected != fresh.staticTexels;
        EXPECT_EQ(atlas.animatedSurfaces[0].currentTexels, expected);
    }
    EXPECT_TRUE(reached);
    ASSERT_EQ(kept.texelPositions.size(), fresh.texelPositions.size());
    for (size_t i = 0; i < fresh.texelPositions.size(); ++i) {
        const Vector& a = kept.texelPositions[i];
        const Vector& b = fresh.texelPositions[i];
        EXPECT_TRUE(a.X == b.X && a.Y == b.Y && a.Z == b.Z) << "texel " << i;
    }
    EXPECT_EQ(kept.animatedLights[0].shadow, fresh.animatedLights[0].shadow);
}

TEST_F(LightmapAtlasTest, NegativeMaskOffsetReadsUnlit) {
    const int32_t s = surface(4, 4);
    test::setSurfaceLights(model, 0, {makeLight({.location = {16, 16, 8}})});
    test::fillMask(model, 0, 0);
    model.lightBits.insert(model.lightBits.begin(), 8, 0xFF);
    for (auto [offset, lit] : {std::pair{8, true}, {0, true}, {-1, false}, {-8, false}}) {
        SCOPED_TRACE(offset);
        model.lightMaps[0].dataOffset = offset;
        const SurfaceLighting l = computeSurfaceLightmap(model, s, {}, identityModelTransform(), nullptr);
        EXPECT_EQ(l.staticTexels[(1 + 4) * 3] == 127, lit);
        EXPECT_EQ(l.staticTexels[(1 + 4) * 3] == 0, !lit);
    }
}

} // namespace
} // namespace vc
