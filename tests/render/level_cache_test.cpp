// The level render cache on the recording device: batches and their keys,
// the split of two-sided and portal polygons, vertices, fog, detail and
// mirror records, the draw records per node and the cache's state.

#include "engine/render/level_cache.h"

#include "engine/core/linker.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/geometry/scenes.h"
#include "tests/render/fixtures/lightmap_fixture.h"
#include "tests/render/fixtures/render_objects.h"
#include "tests/render/fixtures/sample_engine_test.h"
#include "tests/render/recording_render_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vc {
namespace {

using Batch = SceneRenderer::LevelBatch;
using Cache = SceneRenderer::LevelCache;

// Bits of a surface's polyFlags that change how its polygon is filed: the first two can give it a
// second batch entry for the back zone, the third a mirror record.
constexpr uint32_t kTwoSided = 0x100;
constexpr uint32_t kPortal = 0x4000000;
constexpr uint32_t kMirror = 0x8000000;

Vector position(const SceneVertex& v) {
    return {v.position[0], v.position[1], v.position[2]};
}

// Compares without tolerance. The expected points are small whole numbers, which a float holds
// exactly, or values taken from the data under test.
bool same(const Vector& a, const Vector& b) {
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}

// A square of side 64 at height z, counter-clockwise seen from above.
std::vector<Vector> square(float z = 0.0f, float x = 0.0f) {
    return {{x, 0, z}, {x + 64, 0, z}, {x + 64, 64, z}, {x, 64, z}};
}

// Gives each test a new renderer on a recording device, with a level whose model the test fills by
// hand. The usual order is zones, surfaces, nodes, then build(), after which the test reads the
// renderer's cache and atlas and the meshes the device was given.
class LevelCacheTest : public test::SampleEngineTest {
protected:
    void SetUp() override {
        SampleEngineTest::SetUp();
        // The renderer takes ownership of the device; the raw pointer kept here is good only as
        // long as the renderer lives.
        auto owned = std::make_unique<test::RecordingRenderDevice>(log);
        device = owned.get();
        renderer = std::make_unique<SceneRenderer>(std::move(owned));
        // TheAtlasIsBuiltWithTheSurfaceAmbients relights a surface at this same time to compare
        // texels, so the two values must change together.
        renderer->setClock(5.0);
        levelInfo = make("Engine.LevelInfo");
        // The level refers to the fixture's model, so a change a test makes to `model` is what the
        // next build sees.
        level.model = &model;
    }
    // Members are destroyed in reverse order, which would end the model and the level before the
    // renderer built from them. Resetting it here puts the renderer first.
    void TearDown() override { renderer.reset(); }

    static UObject* make(const char* cls) {
        UClass* c = objects::findClass(cls);
        EXPECT_NE(c, nullptr) << cls;
        return objects::constructObject(c, nullptr, Name(), 0);
    }
    // A texture of that mip size (none for 0) and DrawScale.
    static UTexture* texture(uint32_t w, uint32_t h, float drawScale = 1.0f, const char* cls = "Engine.Texture") {
        // The cast is unchecked, so `cls` must name a texture class. With w = 0 the mip list stays
        // empty, which sends the size lookup to its other sources.
        auto* t = static_cast<UTexture*>(make(cls));
        if (w) t->mips.push_back({w, h, 0, 0, {}});
        writeField<float>(t, offsets::Texture::DrawScale, drawScale);
        return t;
    }
    // Zone z with a ZoneInfo of that ambient brightness.
    UObject* zone(uint8_t z, uint8_t brightness, bool fog = false) {
        UObject* info = make("Engine.ZoneInfo");
        writeField<uint8_t>(info, offsets::ZoneInfo::AmbientBrightness, brightness);
        writeBoolField(info, offsets::ZoneInfo::bFogZone, fog);
        model.zones[z].zoneActor = info;
        return info;
    }
    // A floor surface (U = x, V = y, N = z, base 0).
    int32_t surface(uint32_t flags, UObject* tex = nullptr, const Vector& n = {0, 0, 1}) {
        // The unit axes make texel coordinates equal to x and y, so on a 64-wide texture the
        // corner at x = 64 has u = 1.
        const int32_t s = test::addSurface(model, {1, 0, 0}, {0, 1, 0}, n, {0, 0, 0});
        model.surfaces[size_t(s)].polyFlags = flags;
        model.surfaces[size_t(s)].texture = tex;
        return s;
    }
    // The back zone comes before the front zone: node(s, square(), 2, 1) has zone 2 behind it and
    // zone 1 in front. Left out, both are zone 0.
    int32_t node(int32_t s, const std::vector<Vector>& points, uint8_t back = 0, uint8_t front = 0) {
        return test::addPolygonNode(model, s, points, back, front);
    }
    // The actor list starts with a null entry, so the search for the LevelInfo has to step over
    // it.
    void build() { renderer->buildLevelCache(&level, {nullptr, levelInfo}); }
    // Back to an empty model.
    void resetModel() {
        // The cache holds indices into the arrays cleared below, so it is dropped along with them.
        renderer->invalidateCaches();
        model.nodes.clear();
        model.surfaces.clear();
        model.points.clear();
        model.vectors.clear();
        model.vertexPool.clear();
        model.lightMaps.clear();
        model.lightBits.clear();
        model.lights.clear();
        model.leaves.clear();
        model.zones = {};
    }
    Cache& cache() { return renderer->levelCache; }
    // The vertices given to the device for a mesh id.
    const std::vector<SceneVertex>& mesh(uint32_t id) { return device->staticMeshes.at(id); }

    std::shared_ptr<test::DeviceLog> log = std::make_shared<test::DeviceLog>();
    test::RecordingRenderDevice* device = nullptr;
    std::unique_ptr<SceneRenderer> renderer;
    UObject* levelInfo = nullptr;
    ULevel level;
    UModel model;
};

// A polygon between two zones needs an entry for each side only when the zones' colours differ and
// the polygon takes its light from them. The front zone has brightness 100 in each row, so a back
// zone of 100 expects one batch and one of 200 expects two. The unlit and modulated rows are white
// from either side and stay one batch despite the difference.
TEST_F(LevelCacheTest, TwoSidedAndPortalPolygonsSplitWhenTheirZonesDiffer) {
    struct Case {
        const char* name;
        uint32_t flags;
        uint8_t backBrightness;
        int entries;
        bool white;
    };
    const Case cases[] = {
        {"two-sided, equal", kTwoSided, 100, 1, false},
        {"two-sided, different", kTwoSided, 200, 2, false},
        {"zone portal, different", kPortal, 200, 2, false},
        {"two-sided unlit", kTwoSided | 0x400000, 200, 1, true},
        {"two-sided modulated", kTwoSided | 0x40, 200, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetModel();
        zone(1, 100);
        UObject* back = zone(2, c.backBrightness);
        const int32_t s = surface(c.flags);
        test::addLightmap(model, s, 2, 2, 32.0f);
        node(s, square(), 2, 1);
        build();
        // The back zone's colour reaches the atlas once when it differs, self-lit or not.
        LightmapAtlas& atlas = renderer->levelAtlas;
        ASSERT_EQ(atlas.zoneEntries.size(), c.backBrightness == 100 ? 0u : 1u);
        if (!atlas.zoneEntries.empty()) {
            EXPECT_EQ(atlas.zoneEntries[0].key, 2u);
            const LightmapAtlas::Placement& p = atlas.zoneEntries[0].placement;
            const std::vector<uint8_t>& page = device->lightmapPages.at(atlas.pageTexture(p.page));
            // Finds the placement's first texel in a page 1024 texels wide with 4 bytes each. A
            // colour component is stored in steps of 1/64, doubled: 0.5 becomes floor(32) = 32,
            // then 64.
            EXPECT_EQ(int(page[(size_t(p.y) * 1024 + size_t(p.x)) * 4]),
                      int(std::floor(zoneAmbientColor(back).r * 64.0f)) * 2);
        }
        ASSERT_EQ(cache().batches.size(), size_t(c.entries));
        const auto& vertices = cache().levelVertices;
        // A square is a fan of two triangles, so 6 vertices for one side and 12 for both.
        ASSERT_EQ(vertices.size(), size_t(6 * c.entries));
        if (c.entries == 1) {
            EXPECT_EQ(cache().batches[0].polyFlags, c.flags);
            EXPECT_EQ(cache().batches[0].zone, 1);
            EXPECT_TRUE(same(position(vertices[0]), {0, 0, 0}));
            // The fan's first triangle takes corners 0, 1 and 2, so vertex 2 is the far corner.
            EXPECT_TRUE(same(position(vertices[2]), {64, 64, 0}));
            // Page -1 means no lightmap. The white vertex colour is expected in both situations,
            // since a lightmapped polygon leaves the shading to its page.
            EXPECT_EQ(cache().batches[0].lightmapPage, c.white ? -1 : 0);
            EXPECT_EQ(vertices[0].color[0], 1.0f);
            continue;
        }
        // Front then back: both lose 0x100; the back is built for zone 2, reversed.
        const Batch& front = cache().batches[0];
        const Batch& backSide = cache().batches[1];
        EXPECT_EQ(front.zone, 1);
        // For the portal row the mask changes nothing, as 0x100 is not set there; the portal bit
        // stays on both sides.
        EXPECT_EQ(front.polyFlags, c.flags & ~kTwoSided);
        EXPECT_EQ(backSide.polyFlags, c.flags & ~kTwoSided);
        EXPECT_EQ(backSide.zone, 2);
        EXPECT_TRUE(same(position(vertices[size_t(front.firstVertex)]), {0, 0, 0}));
        // Reversed, the corners run (0, 64), (64, 64), (64, 0), (0, 0), so the triangles face the
        // other way.
        EXPECT_TRUE(same(position(vertices[size_t(backSide.firstVertex)]), {0, 64, 0}));
        EXPECT_TRUE(same(position(vertices[size_t(backSide.firstVertex) + 1]), {64, 64, 0}));
        // The back side has a page of its own right: the zone 2 variant of the lightmap was placed
        // on page 0 too.
        EXPECT_EQ(backSide.lightmapPage, 0);
    }
}

// The atlas gets each surface's ambient (front zone of the first node naming
// it, zone 0 when none does), each (surface, zone) variant once, the identity
// transform and the renderer's clock.
TEST_F(LevelCacheTest, TheAtlasIsBuiltWithTheSurfaceAmbients) {
    UObject* zero = zone(0, 30);
    zone(1, 100);
    zone(2, 200);
    const int32_t two = surface(kTwoSided);
    // No node uses this surface, so its lightmap must take the ambient of zone 0, which is checked
    // through placements[1] below.
    const int32_t unnamed = surface(0);
    test::addLightmap(model, two, 2, 2, 32.0f);
    test::addLightmap(model, unnamed, 2, 2, 32.0f);
    // The effect makes the lighting change with time, which puts the surface among
    // animatedSurfaces.
    UObject* light = test::makeLight({.location = {32, 32, 16}, .effect = 5});
    test::setSurfaceLights(model, 0, {light});
    node(two, {{0, 0, 0}, {64, 0, 0}}, 2, 1);  // too few vertices: still the first to name it
    // The first node fixed the surface's ambient to zone 1 and asked for zone 2. This one adds
    // zone 0 through its front and finds zone 2 already there; the next brings nothing new, which
    // leaves two variants.
    node(two, square(), 2, 0);
    node(two, square(8), 2, 1);
    build();
    LightmapAtlas& atlas = renderer->levelAtlas;
    ASSERT_EQ(atlas.zoneEntries.size(), 2u);
    // The key combines the lightmap entry with the zone; for entry 0 it is just the zone number.
    EXPECT_EQ(atlas.zoneEntries[0].key, 2u);  // entry 0, zone 2 (the first node's back)
    EXPECT_EQ(atlas.zoneEntries[1].key, 0u);  // entry 0, zone 0 (the second node's front)
    auto texelOf = [&](const LightmapAtlas::Placement& p) {
        const std::vector<uint8_t>& page = device->lightmapPages.at(atlas.pageTexture(p.page));
        // The added 1 selects the green byte, which is why the comparison below uses the zone
        // colour's g.
        return int(page[(size_t(p.y) * 1024 + size_t(p.x)) * 4 + 1]);
    };
    EXPECT_EQ(texelOf(atlas.placements[1]), int(std::floor(zoneAmbientColor(zero).g * 64.0f)) * 2);
    ASSERT_GE(atlas.animatedSurfaces.size(), 1u);
    EXPECT_EQ(atlas.animatedSurfaces[0].zoneEntry, -1);
    // Works on a copy, so that relighting below leaves the atlas's own record as it was built.
    SurfaceLighting lighting = atlas.animatedSurfaces[0].lighting;
    EXPECT_TRUE(lighting.transform.identity);
    EXPECT_EQ(lighting.transform.scale.X, 1.0f);
    std::vector<uint8_t> at5;
    relightSurface(lighting, model, two, at5, 5.0f);
    // Equal texels show that the atlas was lit at the renderer's clock of 5 and not at time 0.
    EXPECT_EQ(atlas.animatedSurfaces[0].currentTexels, at5);
}

TEST_F(LevelCacheTest, InvisibleAndDegeneratePolygons) {
    zone(1, 100);
    zone(2, 200);
    // Bit 0x1 keeps the polygon out of the batches, yet it still has to give wireframe lines and
    // portal triangles.
    const int32_t hidden = surface(0x1 | kPortal);
    const int32_t tiny = surface(kTwoSided);
    test::addLightmap(model, tiny, 2, 2, 32.0f);
    node(hidden, {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {32, 80, 0}, {0, 64, 0}}, 2, 1);
    // With two points there is no triangle. The node must add nothing to draw, no lines either,
    // but it stays in the surface's node list.
    node(tiny, {{0, 0, 0}, {64, 0, 0}}, 2, 1);
    build();
    EXPECT_TRUE(cache().batches.empty());
    EXPECT_EQ(cache().levelMesh, 0u);
    // Five edges with two ends each, all from the hidden pentagon. Points 8 and 9 are the edge
    // that closes it back to the first corner.
    ASSERT_EQ(cache().wireframeLines.size(), 10u);
    EXPECT_TRUE(same(position(cache().wireframeLines[8]), {0, 64, 0}));
    EXPECT_TRUE(same(position(cache().wireframeLines[9]), {0, 0, 0}));
    EXPECT_EQ(cache().wireframeLines[0].color[3], 1.0f);
    EXPECT_EQ(cache().wireframeLines[0].normal[2], 1.0f);
    // A pentagon is a fan of three triangles, so 9 vertices; the first two triangles are spelled
    // out below.
    ASSERT_EQ(cache().portalTriangles.size(), 9u);
    const Vector fan[] = {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 0, 0}, {64, 64, 0}, {32, 80, 0}};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(same(position(cache().portalTriangles[i]), fan[i])) << i;
    EXPECT_EQ(cache().surfaceNodes[size_t(tiny)], std::vector<int32_t>{1});
    // The two-vertex node still asked for its back zone's colour.
    ASSERT_EQ(renderer->levelAtlas.zoneEntries.size(), 1u);
    EXPECT_EQ(renderer->levelAtlas.zoneEntries[0].key, 2u);
    // One offset per node and a final end offset. Equal neighbours mean that a node has no draw
    // records.
    EXPECT_EQ(cache().nodeDrawOffsets, (std::vector<int32_t>{0, 0, 0}));
}

// Checks that polygon and wireframe vertices are drawn from one shared budget, and that a model's
// own size limits it even when levelVertexBudget is huge.
TEST_F(LevelCacheTest, NodesSharingAVertexPoolStopAtTheVertexBudget) {
    // Nodes over one 255-point polygon of the pool: 759 polygon and 510
    // wireframe vertices each, from a few bytes of node apiece.
    constexpr int64_t kFan = 3 * 253, kLines = 2 * 255;
    std::vector<Vector> circle;
    for (int i = 0; i < 255; ++i) {
        const double a = 2.0 * M_PI * i / 255.0;
        circle.push_back({float(100.0 * std::cos(a)), float(100.0 * std::sin(a)), 0.0f});
    }
    node(surface(0), circle);
    struct Case {
        const char* name;
        int64_t budget;
        int64_t nodes;
        // Light bits the model stores besides.
        size_t bytes;
        int64_t polygons;
        int64_t lines;
        // Nodes refused for polygons and for lines are counted separately, so one node can count
        // twice: with a budget of 0 the 40 nodes give 80.
        int64_t over;
    };
    // With a cap of 10000, 13 nodes make 9867 vertices and the 14th takes them to 10626; the other
    // 26 are refused, then all 40 outlines. With 1000 to spare after the polygons, the second
    // outline makes 1020 and is the last. At the floor of 65536, 60 fans take 45540 and 39
    // outlines reach 65430, so the 40th is still filed and 20 are refused. The extra light bits
    // raise the limit enough for all 76140.
    const Case cases[] = {
        {"all fit", INT64_MAX, 40, 0, 40 * kFan, 40 * kLines, 0},
        // Filed while under: the node that crosses it is the last.
        {"a small cap", 10000, 40, 0, 14 * kFan, 0, 26 + 40},
        {"the lines cross it", 40 * kFan + 1000, 40, 0, 40 * kFan, 2 * kLines, 40 - 2},
        {"no vertices", 0, 40, 0, 0, 0, 2 * 40},
        // 2^16 vertices for a model of a few kilobytes.
        {"a small model's floor", INT64_MAX, 60, 0, 60 * kFan, 40 * kLines, 60 - 40},
        {"a model of more bytes", INT64_MAX, 60, 20000, 60 * kFan, 60 * kLines, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renderer->invalidateCaches();
        // Cuts back to the original node before copying it, so that each case has exactly its own
        // node count. The copies refer to the same pool vertices, so the pool does not grow.
        model.nodes.resize(1, model.nodes[0]);
        model.nodes.insert(model.nodes.end(), size_t(c.nodes - 1), model.nodes[0]);
        model.lightBits.assign(c.bytes, 0);
        renderer->levelVertexBudget = c.budget;
        build();
        EXPECT_EQ(int64_t(cache().levelVertices.size()), c.polygons);
        EXPECT_EQ(int64_t(cache().wireframeLines.size()), c.lines);
        EXPECT_EQ(renderer->levelNodesOverBudget, c.over);
    }
}

TEST_F(LevelCacheTest, TextureCoordinatesAndSizes) {
    UTexture* fallback = texture(32, 16);
    struct Case {
        const char* name;
        UTexture* texture;
        int16_t panU;
        float width, height;
        float u1;  // u of the vertex at x = 64
        bool useDefault = false;
    };
    // This texture has no mips, so its size must come from the clamp fields; a VClamp of 0 counts
    // as height 1.
    UTexture* fire = texture(0, 0, 1.0f, "Fire.FireTexture");
    writeField<int32_t>(fire, offsets::Bitmap::UClamp, 32);
    writeField<int32_t>(fire, offsets::Bitmap::VClamp, 0);
    // Here the clamp disagrees with the mip: the expected width of 128 shows that the mip wins.
    UTexture* bigFire = texture(128, 64, 1.0f, "Fire.FireTexture");
    writeField<int32_t>(bigFire, offsets::Bitmap::UClamp, 32);
    // The expected u is (64 + pan) / width, where width is the texture's width times DrawScale. A
    // pan of 16 gives 80 / 64 = 1.25 and a scale of 2 gives 64 / 128 = 0.5. A scale of zero or
    // below counts as 1, and a plain texture without mips, or no texture at all, counts as 64 x
    // 64.
    const Case cases[] = {
        {"plain", texture(64, 64), 0, 64, 64, 1.0f},
        {"pan 16", texture(64, 64), 16, 64, 64, 1.25f},
        {"scale 2", texture(64, 64, 2.0f), 0, 128, 128, 0.5f},
        {"scale 0", texture(64, 64, 0.0f), 0, 64, 64, 1.0f},
        {"scale -1", texture(64, 64, -1.0f), 0, 64, 64, 1.0f},
        {"no mips", texture(0, 0), 0, 64, 64, 1.0f},
        {"procedural without mips", fire, 0, 32, 1, 2.0f},
        {"procedural with a mip", bigFire, 0, 128, 64, 0.5f},
        {"default texture", nullptr, 0, 32, 16, 2.0f, true},
        {"no texture", nullptr, 0, 64, 64, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetModel();
        // Written on each turn, null included, because resetModel leaves the LevelInfo alone and
        // the fallback would otherwise carry over into the last case.
        writeField<UObject*>(levelInfo, offsets::LevelInfo::DefaultTexture, c.useDefault ? fallback : nullptr);
        const int32_t s = surface(0, c.texture);
        model.surfaces[size_t(s)].panU = c.panU;
        node(s, square());
        build();
        ASSERT_EQ(cache().batches.size(), 1u);
        const Batch& b = cache().batches[0];
        // The batch holds the texture that is really used, so the fallback takes the place of null
        // here.
        EXPECT_EQ(b.texture, c.useDefault ? fallback : c.texture);
        EXPECT_EQ(b.textureWidth, c.width);
        EXPECT_EQ(b.textureHeight, c.height);
        // Vertices 0 and 1 are the corners at x = 0 and x = 64.
        EXPECT_EQ(cache().levelVertices[0].uv[0], float(c.panU) / c.width);
        EXPECT_EQ(cache().levelVertices[1].uv[0], c.u1);
        EXPECT_EQ(cache().levelVertices[2].uv[1], 64.0f / c.height);
    }
}

// Calls buildSurfaceVertices directly instead of build(), so that the zone colour can be chosen
// freely. What a full build would prepare, the atlas and the cache's model, is set up by hand
// first.
TEST_F(LevelCacheTest, VertexColoursAndLightmapCoordinates) {
    const int32_t s = surface(0);
    node(s, square());
    const int32_t lit = surface(0);
    test::addLightmap(model, lit, 3, 3, 32.0f);
    node(lit, square());
    renderer->levelAtlas.build(model, {}, identityModelTransform(), nullptr, nullptr, 0.0f);
    // Set by hand for the direct calls and cleared again at the end of the test.
    renderer->levelCache.levelModel = &model;

    SceneRenderer::SurfaceContext c;
    c.model = &model;
    c.surfaceIndex = s;
    c.normal = {0, 0, 1};
    c.textureU = {1, 0, 0};
    c.textureV = {0, 1, 0};
    SceneRenderer::LevelCacheFilings filings;
    // Colours are floored to steps of 1/64 and scaled by 4/255: 0.5 gives 32 and 128/255, 0.99
    // gives 63 and 252/255. For 1.0 the result would be 256/255 and is capped at 1.
    renderer->buildSurfaceVertices(c, 0, {0.5f, 0.99f, 1.0f}, ~0u, false, filings);
    ASSERT_EQ(filings.keys.size(), 1u);
    EXPECT_EQ(filings.keys.begin()->first.lightmapPage, -1);
    const SceneVertex& v = filings.keys.begin()->second.vertices[0];
    EXPECT_EQ(v.color[0], 32.0f * 4.0f / 255.0f);
    EXPECT_EQ(v.color[1], 63.0f * 4.0f / 255.0f);
    EXPECT_EQ(v.color[2], 1.0f);
    EXPECT_EQ(v.color[3], 1.0f);

    // Self-lit: white, no page, no light coordinates.
    filings = {};
    c.selfLit = true;
    c.surfaceIndex = lit;
    // The surface and the node have to change together: node 1 is the square made on the surface
    // with the lightmap.
    c.nodeIndex = 1;
    // The zone colour of 0.5 must have no effect on a self-lit surface, although this one has a
    // lightmap in the atlas.
    renderer->buildSurfaceVertices(c, 0, {0.5f, 0.5f, 0.5f}, ~0u, false, filings);
    EXPECT_EQ(filings.keys.begin()->first.lightmapPage, -1);
    for (const SceneVertex& w : filings.keys.begin()->second.vertices) {
        EXPECT_EQ(w.color[0], 1.0f);
        EXPECT_EQ(w.lightUV[0], 0.0f);
        EXPECT_EQ(w.lightUV[1], 0.0f);
    }

    // A placed lightmap: the atlas's coordinates and page, colours white.
    filings = {};
    c.selfLit = false;
    renderer->buildSurfaceVertices(c, 0, {0.5f, 0.5f, 0.5f}, ~0u, false, filings);
    EXPECT_EQ(filings.keys.begin()->first.lightmapPage, 0);
    // Vertex 1 is the corner at (64, 0, 0), the point for which the atlas is asked below.
    const SceneVertex& corner = filings.keys.begin()->second.vertices[1];
    float u = 0, w = 0;
    int32_t page = -1;
    ASSERT_TRUE(renderer->levelAtlas.lightmapCoords(model, lit, {64, 0, 0}, u, w, page, 0));
    EXPECT_EQ(corner.lightUV[0], u);
    EXPECT_EQ(corner.lightUV[1], w);
    EXPECT_EQ(corner.color[0], 1.0f);
    renderer->levelCache.levelModel = nullptr;
}

// Checks the cache's indexes against one another on a larger model: batch order, vertex ranges,
// bounds, and the two views of the same spans, by batch and by node.
TEST_F(LevelCacheTest, BatchesAndDrawRecordsOfABuiltRoom) {
    UPolys polys;
    polys.polys = test::boxFaces({0, 0, 0}, {256, 256, 128}, true);
    polys.polys[0].polyFlags = kTwoSided;
    // The polygons are lent for the scene build only. The pointer is cleared afterwards because
    // the model outlives this local object.
    model.polys = &polys;
    test::buildScene(model);
    model.polys = nullptr;
    // One surface cut into three nodes, with a texture of its own.
    UTexture* stone = texture(64, 64);
    UTexture* wood = texture(64, 64);
    const int32_t split = surface(0, stone);
    for (float x : {0.0f, 64.0f, 128.0f})
        node(split, square(-1, x));
    node(surface(0, wood), square(-2));
    build();

    const Cache& c = cache();
    ASSERT_GE(c.batches.size(), 3u);
    // The strict comparison of neighbours proves the order and also that no two batches share a
    // key.
    for (size_t b = 1; b < c.batches.size(); ++b) {
        const Batch& x = c.batches[b - 1];
        const Batch& y = c.batches[b];
        EXPECT_TRUE((SceneRenderer::BatchKey{x.texture, x.polyFlags, x.lightmapPage, x.zone} <
                     SceneRenderer::BatchKey{y.texture, y.polyFlags, y.lightmapPage, y.zone}));
    }
    // Textures by registry index, null first.
    EXPECT_EQ(c.batches.front().texture, nullptr);
    // The stone texture was made before the wood one and each fills a single batch, so they are
    // the last two.
    const size_t stoneBatch = c.batches.size() - 2;
    EXPECT_EQ(c.batches[stoneBatch].texture, stone);
    EXPECT_EQ(c.batches.back().texture, wood);
    ASSERT_EQ(c.batches[stoneBatch].nodeSpans.size(), 3u);

    // The extra offset closes the last node, so node n's records run from offset n up to offset n
    // + 1.
    EXPECT_EQ(c.nodeDrawOffsets.size(), model.nodes.size() + 1);
    EXPECT_EQ(c.nodeDrawOffsets.front(), 0);
    EXPECT_EQ(size_t(c.nodeDrawOffsets.back()), c.nodeDrawRecords.size());
    int32_t vertices = 0;
    for (size_t b = 0; b < c.batches.size(); ++b) {
        const Batch& batch = c.batches[b];
        // The batches lie one after another without gaps: each starts where the counts so far add
        // up to.
        EXPECT_EQ(batch.firstVertex, vertices);
        vertices += batch.vertexCount;
        Vector lo = position(c.levelVertices[size_t(batch.firstVertex)]), hi = lo;
        for (int32_t i = batch.firstVertex; i < batch.firstVertex + batch.vertexCount; ++i) {
            const Vector p = position(c.levelVertices[size_t(i)]);
            lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
            hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
        }
        EXPECT_TRUE(same(batch.boundsMin, lo) && same(batch.boundsMax, hi)) << b;
        for (const auto& span : batch.nodeSpans) {
            EXPECT_EQ(span.count % 3, 0);
            EXPECT_GE(span.count, 3);
            // Each span is one of its node's records.
            const auto begin = c.nodeDrawRecords.begin() + c.nodeDrawOffsets[size_t(span.node)];
            const auto end = c.nodeDrawRecords.begin() + c.nodeDrawOffsets[size_t(span.node) + 1];
            // The batch's span list and the node's record list have to agree, since a span missing
            // from one would be drawn by one route and not by the other.
            EXPECT_TRUE(std::any_of(begin, end, [&](const SceneRenderer::NodeDrawRecord& r) {
                return r.batch == int32_t(b) && r.first == span.first && r.count == span.count;
            }));
        }
    }
    // Within a node the records are ordered by batch and then by first vertex. The inner loop
    // starts at the node's second record, so nodes with fewer than two are skipped.
    for (size_t n = 0; n < model.nodes.size(); ++n)
        for (int32_t r = c.nodeDrawOffsets[n] + 1; r < c.nodeDrawOffsets[n + 1]; ++r) {
            const auto& a = c.nodeDrawRecords[size_t(r) - 1];
            const auto& b = c.nodeDrawRecords[size_t(r)];
            EXPECT_TRUE(a.batch < b.batch || (a.batch == b.batch && a.first < b.first));
        }
    EXPECT_EQ(size_t(vertices), c.levelVertices.size());
    ASSERT_NE(c.levelMesh, 0u);
    const auto& given = mesh(c.levelMesh);
    ASSERT_EQ(given.size(), c.levelVertices.size());
    // Compares bytes, so a difference in any vertex field shows, not only in those the tests read
    // by name.
    EXPECT_EQ(std::memcmp(given.data(), c.levelVertices.data(), given.size() * sizeof(SceneVertex)), 0);
}

TEST_F(LevelCacheTest, FogSpansOfBatchesThatTouchAFogZone) {
    zone(1, 100);
    zone(2, 100, true);
    node(surface(0), square(), 0, 1);
    node(surface(0), square(8), 0, 1);  // same batch, no fog zone
    node(surface(0), square(16), 2, 1);
    node(surface(0), square(24), 1, 2);
    node(surface(0), square(32), 0, 3);  // zone 3 has no actor: the LevelInfo stands in
    UTexture* other = texture(64, 64);
    node(surface(0, other), square(40), 0, 1);
    build();
    ASSERT_EQ(cache().batches.size(), 4u);  // zones 1, 2 and 3, and the other texture
    const Batch& b = cache().batches[0];
    EXPECT_EQ(b.zone, 1);
    EXPECT_EQ(b.touchesFogZone, 1);
    ASSERT_EQ(b.fogSpans.size(), 3u);
    // Each row is first, count, surface, fogBack, fogFront, node. The second node touches no fog
    // zone but still has a span, because the batch as a whole does; only the third has fog, behind
    // it.
    const int32_t expected[3][6] = {{0, 6, 0, 0, 0, 0}, {6, 6, 1, 0, 0, 1}, {12, 6, 2, 1, 0, 2}};
    for (size_t i = 0; i < 3; ++i) {
        const auto& f = b.fogSpans[i];
        EXPECT_EQ((std::vector<int32_t>{f.first, f.count, f.surface, f.fogBack, f.fogFront, f.node}),
                  std::vector<int32_t>(expected[i], expected[i] + 6))
            << i;
    }
    // A span's first vertex counts from the start of the level mesh, not from the start of the
    // batch.
    EXPECT_EQ(cache().batches[1].fogSpans[0].first, cache().batches[1].firstVertex);
    EXPECT_EQ(cache().batches[1].fogSpans[0].fogFront, 1);
    for (size_t b : {2, 3}) {
        EXPECT_EQ(cache().batches[b].touchesFogZone, 0);
        EXPECT_TRUE(cache().batches[b].fogSpans.empty());
    }

    // The LevelInfo is a fog zone for the zones without actor.
    writeBoolField(levelInfo, offsets::ZoneInfo::bFogZone, true);
    renderer->invalidateCaches();
    build();
    EXPECT_TRUE(renderer->isFogZone(3));
    EXPECT_TRUE(renderer->isFogZone(200));
    EXPECT_FALSE(renderer->isFogZone(1));
    // The batch of zone 3 has zones 0 and 3, both without an actor, and is now foggy on both
    // sides. In the last batch zone 1 keeps its own clear ZoneInfo, so only the back changes.
    ASSERT_EQ(cache().batches[2].fogSpans.size(), 1u);
    EXPECT_EQ(cache().batches[2].fogSpans[0].fogBack, 1);
    EXPECT_EQ(cache().batches[2].fogSpans[0].fogFront, 1);
    ASSERT_EQ(cache().batches[3].fogSpans.size(), 1u);
    EXPECT_EQ(cache().batches[3].fogSpans[0].fogBack, 1);
    EXPECT_EQ(cache().batches[3].fogSpans[0].fogFront, 0);
}

TEST_F(LevelCacheTest, DetailLayer) {
    UTexture* detail = texture(0, 0, 2.0f);  // no mips: 1 x 1 times its scale
    UTexture* base = texture(64, 64);
    writeField<UObject*>(base, offsets::Texture::DetailTexture, detail);
    UTexture* sized = texture(16, 8);
    UTexture* base2 = texture(64, 64);
    writeField<UObject*>(base2, offsets::Texture::DetailTexture, sized);
    const int32_t s = surface(0, base);
    model.surfaces[size_t(s)].panU = 16;
    node(s, square());
    node(s, {{0, 0, 4}, {64, 0, 4}, {64, 64, 4}});
    // Same texture as before, but a portal gets no detail layer. Its 6 vertices separate the two
    // detailed batches in the level mesh and must be missing from the detail mesh.
    node(surface(kPortal, base), square(8));
    node(surface(0, base2), square(12));
    build();
    const Cache& c = cache();
    ASSERT_EQ(c.batches.size(), 3u);
    const Batch& b = c.batches[0];
    EXPECT_EQ(b.detailTexture, detail);
    ASSERT_EQ(b.detailSpans.size(), 2u);
    EXPECT_EQ(b.detailSpans[0].first, 0);
    EXPECT_EQ(b.detailSpans[0].count, 6);
    EXPECT_EQ(b.detailSpans[1].first, 6);
    EXPECT_EQ(b.detailSpans[1].count, 3);
    EXPECT_EQ(b.detailSpans[1].node, 1);
    EXPECT_TRUE(c.batches[1].detailSpans.empty());  // the zone portal
    EXPECT_EQ(c.batches[1].detailTexture, nullptr);
    ASSERT_EQ(c.batches[2].detailSpans.size(), 1u);
    // Spans count within the detail mesh: 6 + 3 vertices come before this one. In the level mesh
    // the same batch starts at 15, after the portal.
    EXPECT_EQ(c.batches[2].detailSpans[0].first, 9);
    ASSERT_NE(c.detailMesh, 0u);
    const auto& vertices = mesh(c.detailMesh);
    ASSERT_EQ(vertices.size(), 15u);
    ASSERT_EQ(c.detailPositions.size(), 15u);
    // The corner at (64, 64): no pan, divided by 1 x 2 and by 16 x 1.
    EXPECT_EQ(vertices[2].uv[0], 32.0f);
    EXPECT_EQ(vertices[2].uv[1], 32.0f);
    // Vertex 11 is the third one of the second detailed batch, its corner at (64, 64): 64 / 16 = 4
    // and 64 / 8 = 8.
    EXPECT_EQ(vertices[11].uv[0], 4.0f);
    EXPECT_EQ(vertices[11].uv[1], 8.0f);
    EXPECT_TRUE(same(c.detailPositions[2], {64, 64, 0}));
    // The level vertex keeps its panned coordinates.
    EXPECT_EQ(c.levelVertices[2].uv[0], 80.0f / 64.0f);
}

TEST_F(LevelCacheTest, Mirrors) {
    zone(1, 100);
    zone(2, 200);
    UTexture* flagged = texture(64, 64);
    writeBoolField(flagged, offsets::Texture::bMasked, true);
    UTexture* fallback = texture(64, 64);
    writeBoolField(fallback, offsets::Texture::bTransparent, true);
    writeField<UObject*>(levelInfo, offsets::LevelInfo::DefaultTexture, fallback);
    // A quad on the plane z = 10 with a point on one edge, split in two nodes,
    // and a two-sided mirror whose sides differ.
    const int32_t quad = surface(kMirror, flagged);
    // The helper puts the base at the origin. It is moved onto the polygon's plane because the
    // expected mirror distance of 10 follows from it.
    model.points[size_t(model.surfaces[size_t(quad)].base)] = {0, 0, 10};
    // Both (32, 0) and (64, 32) lie on the square's outer edges, so the hull of the two nodes
    // together must drop them and keep four corners.
    node(quad, {{0, 0, 10}, {32, 0, 10}, {64, 0, 10}, {64, 32, 10}}, 0, 1);
    node(quad, {{0, 0, 10}, {64, 32, 10}, {64, 64, 10}, {0, 64, 10}}, 0, 1);
    const int32_t twoSided = surface(kMirror | kTwoSided);
    node(twoSided, square(20), 2, 1);
    build();
    const Cache& c = cache();
    ASSERT_EQ(c.mirrors.size(), 2u);
    const auto& m = c.mirrors[0];
    EXPECT_TRUE(same(m.normal, {0, 0, 1}));
    EXPECT_EQ(m.distance, 10.0f);
    EXPECT_EQ(m.zone, 1);
    // The 0x2 comes from the masked texture set on the surface, whose flags join the surface's
    // own.
    EXPECT_EQ(m.polyFlags, int32_t(kMirror | 0x2));
    EXPECT_EQ(m.firstVertex, 0);
    EXPECT_EQ(m.vertexCount, 12);
    ASSERT_EQ(m.hull.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const Vector& a = m.hull[i];
        const Vector& b = m.hull[(i + 1) % 4];
        const Vector& d = m.hull[(i + 2) % 4];
        // The cross product of two successive edges: above zero means a left turn, so the hull is
        // convex and counter-clockwise. A point left on a straight edge would give exactly 0 and
        // fail.
        const float z = (b.X - a.X) * (d.Y - b.Y) - (b.Y - a.Y) * (d.X - b.X);
        EXPECT_GT(z, 0.0f) << i;
        EXPECT_FALSE(same(a, {32, 0, 10}));
    }
    // Not the LevelInfo's DefaultTexture's flags.
    EXPECT_EQ(c.mirrors[1].polyFlags, int32_t(kMirror | kTwoSided));
    EXPECT_EQ(c.mirrors[1].zone, 1);
    EXPECT_EQ(c.mirrors[1].firstVertex, 12);
    // Maps each node to its mirror. The first two share mirror 0 because they lie on the same
    // surface.
    EXPECT_EQ(c.nodeMirror, (std::vector<int32_t>{0, 0, 1}));
    // The flipped back side is no mirror but keeps the bit.
    bool backSeen = false;
    for (const Batch& b : c.batches)
        if (b.zone == 2) {
            backSeen = true;
            EXPECT_TRUE(b.polyFlags & kMirror);
        }
    EXPECT_TRUE(backSeen);
    ASSERT_NE(c.mirrorMesh, 0u);
    // 12 vertices of the quad and 6 of the front of the two-sided square; its back side adds none.
    EXPECT_EQ(mesh(c.mirrorMesh).size(), 18u);
}

TEST_F(LevelCacheTest, CacheState) {
    // An empty model.
    build();
    EXPECT_EQ(cache().cachedLevel, &level);
    EXPECT_EQ(cache().levelModel, &model);
    EXPECT_EQ(cache().levelInfo, levelInfo);
    EXPECT_TRUE(cache().batches.empty());
    EXPECT_EQ(cache().levelMesh + cache().detailMesh + cache().mirrorMesh, 0u);
    EXPECT_TRUE(cache().nodeMirror.empty() && cache().nodeVisibleStamp.empty());
    // Even without nodes the closing offset is there, which tells an empty model from a level with
    // no model, where the list is empty.
    EXPECT_EQ(cache().nodeDrawOffsets, std::vector<int32_t>{0});
    EXPECT_FALSE(cache().hasVolumetricLeaves);

    // No model: only the level and its LevelInfo.
    ULevel bare;
    renderer->buildLevelCache(&bare, {levelInfo});
    EXPECT_EQ(cache().cachedLevel, &bare);
    EXPECT_EQ(cache().levelModel, nullptr);
    EXPECT_EQ(cache().levelInfo, levelInfo);
    EXPECT_TRUE(cache().nodeDrawOffsets.empty());

    // Volumetric leaves and the per-view arrays.
    node(surface(0), square());
    model.leaves.resize(3);
    // Index 0 is a valid first light; the value for none is -1, as set further down.
    model.leaves[1].firstVolumeLight = 0;
    build();
    EXPECT_TRUE(cache().hasVolumetricLeaves);
    EXPECT_EQ(cache().leafVisibleStamp.size(), 3u);
    EXPECT_EQ(renderer->leafOrderKey.size(), 3u);
    EXPECT_EQ(renderer->nodeOrderKey.size(), 1u);
    EXPECT_EQ(cache().batchVisibleSpans.size(), 1u);
    EXPECT_EQ(cache().surfaceFog[0].sphereRadius, -1.0f);
    EXPECT_EQ(cache().surfaceFlags, std::vector<uint32_t>{0});
    // Changed while the level is cached, so the flag can only turn false once the cache has been
    // rebuilt.
    model.leaves[1].firstVolumeLight = -1;

    // Drawing the same level again rebuilds nothing; after invalidating it does.
    renderer->beginFrame(64, 32);
    auto builds = [&] { return log->named("createStaticMesh").size(); };
    // The build() above already cached this level, so the two renders below have to find it and
    // create no mesh.
    const size_t before = builds();
    renderer->render(&level, {levelInfo}, {32, 32, 64}, {}, nullptr, 90);
    renderer->render(&level, {levelInfo}, {32, 32, 64}, {}, nullptr, 90);
    EXPECT_EQ(builds(), before);
    renderer->invalidateCaches();
    renderer->render(&level, {levelInfo}, {32, 32, 64}, {}, nullptr, 90);
    // One mesh more and not three: the square has neither a detail texture nor a mirror.
    EXPECT_EQ(builds(), before + 1);
    EXPECT_FALSE(cache().hasVolumetricLeaves);
}

TEST(LevelCacheFunctions, SmallFunctions) {
    // A vector this short counts as having no direction. The NaN further down must give zero as
    // well and not spread.
    EXPECT_TRUE(same(normalizedOrZero(1e-5f, 0, 0), {0, 0, 0}));
    const Vector n = normalizedOrZero(3, 4, 0);
    EXPECT_EQ(n.X, 0.6f);
    EXPECT_EQ(n.Y, 0.8f);
    EXPECT_EQ(n.Z, 0.0f);
    EXPECT_TRUE(same(normalizedOrZero(NAN, 0, 0), {0, 0, 0}));
    const BoundingSphere none = boundingSphere({});
    EXPECT_TRUE(same(none.centre, {0, 0, 0}));
    EXPECT_EQ(none.radius, 0.0f);
    const BoundingSphere two = boundingSphere({{0, 0, 0}, {2, 0, 0}});
    EXPECT_TRUE(same(two.centre, {1, 0, 0}));
    // Each point is 1 away from the centre but the expected radius is 2, so the sphere is wider
    // than the tightest one.
    EXPECT_EQ(two.radius, 2.0f);
    EXPECT_EQ(texturePolyFlags(nullptr), 0u);
    EXPECT_EQ(loadedTexture(nullptr), nullptr);
    // An object that is no texture must give null, just like a null pointer.
    UObject plain;
    EXPECT_EQ(loadedTexture(&plain), nullptr);
}

TEST_F(LevelCacheTest, TextureFlagsJoinTheSurfaceFlags) {
    UTexture* t = texture(64, 64);
    const int64_t fields[] = {offsets::Texture::bMasked, offsets::Texture::bTransparent, offsets::Texture::bModulate,
                              offsets::Texture::bTwoSided, offsets::Texture::bUnlit};
    for (int64_t f : fields)
        writeField<uint32_t>(t, f, 7);  // any non-zero word
    // One bit for each of the five fields: 0x2, 0x4, 0x40, 0x100 and 0x400000.
    EXPECT_EQ(texturePolyFlags(t), 0x400146u);
    node(surface(0x80, t), square());
    build();
    // The surface's own 0x80 joined to the texture's 0x400146.
    EXPECT_EQ(cache().surfaceFlags, std::vector<uint32_t>{0x4001C6u});
    EXPECT_TRUE(cache().skyFlag);
    // The two-sided bit does not split the polygon here, since zone 0 is on both sides.
    ASSERT_EQ(cache().batches.size(), 1u);
    EXPECT_EQ(cache().levelVertices[0].color[0], 1.0f);  // self-lit through its texture
}

// A damaged model ends the build: the cache stays as for a level without a
// model, one line is printed, and the level is not tried again.
TEST_F(LevelCacheTest, ABadIndexLeavesAnEmptyCache) {
    const int32_t s = surface(kMirror);
    node(s, square());
    node(s, square(4));
    // The pool has 8 entries from two squares, so the node now starts at 6 and reads 6, 7, 8 and
    // 9. Index 8 is the first one outside, which is the number expected in the message.
    model.nodes[1].firstVertex = int32_t(model.vertexPool.size()) - 2;
    renderer->beginFrame(64, 32);
    ::testing::internal::CaptureStderr();
    renderer->render(&level, {levelInfo}, {32, 32, 64}, {}, nullptr, 90);
    renderer->beginFrame(64, 32);
    renderer->render(&level, {levelInfo}, {32, 32, 64}, {}, nullptr, 90);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Two frames were drawn but one line was printed: the second must not try the level again.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_NE(printed.find("vertex-pool index 8"), std::string::npos) << printed;
    EXPECT_TRUE(log->named("createStaticMesh").empty());
    // The level stays marked as cached although nothing was built, and this is what holds off
    // another attempt.
    EXPECT_EQ(cache().cachedLevel, &level);
    EXPECT_EQ(cache().levelInfo, levelInfo);
    EXPECT_EQ(cache().levelModel, nullptr);
    EXPECT_TRUE(cache().batches.empty() && cache().mirrors.empty() && cache().nodeDrawOffsets.empty());
    EXPECT_FALSE(renderer->levelAtlas.isBuilt());
    // Mended, it is built once the cache is emptied.
    model.nodes[1].firstVertex = 4;
    renderer->invalidateCaches();
    renderer->render(&level, {levelInfo}, {32, 32, 64}, {}, nullptr, 90);
    // Both squares lie on one surface in the same zone, so the mended level has a single batch.
    EXPECT_EQ(cache().batches.size(), 1u);
}

} // namespace
} // namespace vc
