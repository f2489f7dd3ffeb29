// The fog and detail layers over level batches on the recording device: fog
// maps computed once per view and reused while eye and volumes stay, their
// bytes, the overlay's side and node tests and state, and the detail layer's
// distance tests, state and render modes.

#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/render/level_cache.h"
#include "engine/render/light_model.h"
#include "engine/render/scene_renderer.h"
#include "engine/render/surface_lightmap.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/render/fixtures/lightmap_fixture.h"
#include "tests/render/fixtures/render_objects.h"
#include "tests/render/fixtures/sample_engine_test.h"
#include "tests/render/recording_render_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vc {
namespace {

using vector_ops::operator+;
using vector_ops::operator-;
using View = SceneRenderer::View;

constexpr uint32_t kFogTwoSided = 0x100;
constexpr uint8_t kPlainZone = 1;
constexpr uint8_t kFogZone = 2;
constexpr int64_t kWhite = 65536;

// Entry i of a call list, or "none" past its end.
std::string nth(const std::vector<std::string>& calls, size_t i) {
    return i < calls.size() ? calls[i] : "none";
}

// A fog zone beside a plain zone: the fog zone's floor (two nodes, a 5 x 5
// lightmap of spacing 16, solid below), a floor of one lightmap sample, a
// two-sided surface at x = 100 with the fog zone behind it and the plain
// zone in front, and a floor in the plain zone far along +y (three squares
// along x); both floors carry a detail texture.
class SurfaceFogTest : public test::SampleEngineTest {
protected:
    void SetUp() override {
        SampleEngineTest::SetUp();
        auto owned = std::make_unique<test::RecordingRenderDevice>(log);
        device = owned.get();
        renderer = std::make_unique<SceneRenderer>(std::move(owned));
        renderer->setClock(1.0);
        levelInfo = test::makeObject("Engine.LevelInfo");
        level.model = &model;
        zone(kPlainZone, false);
        zone(kFogZone, true);

        detail = texture();
        detailed = texture();
        writeField<UObject*>(detailed, offsets::Texture::DetailTexture, detail);

        floor = floorSurface(detailed);
        test::addLightmap(model, floor, 5, 5, 16.0f);
        floorA = node(floor, square(0, 0, 0), 0, kFogZone);
        floorB = node(floor, square(0, 64, 0), 0, kFogZone);
        single = floorSurface(nullptr);
        test::addLightmap(model, single, 1, 1, 16.0f);
        singleNode = node(single, square(200, 0, 0), 0, kFogZone);
        wall = test::addSurface(model, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {100, 0, 0});
        model.surfaces[size_t(wall)].polyFlags = kFogTwoSided;
        test::addLightmap(model, wall, 5, 5, 16.0f);
        wallNode = node(wall, {{100, 0, 0}, {100, 64, 0}, {100, 64, 64}, {100, 0, 64}}, kFogZone, kPlainZone);
        plain = floorSurface(detailed);
        for (float x : {0.0f, 300.0f, 600.0f})
            plainNodes.push_back(node(plain, square(x, 500, 0), kPlainZone, kPlainZone));
        renderer->buildLevelCache(&level, {nullptr, levelInfo});
        ASSERT_NE(cache().levelMesh, 0u);
        renderer->fogHash = 99;
        log->clear();
    }
    void TearDown() override { renderer.reset(); }

    SceneRenderer::LevelCache& cache() { return renderer->levelCache; }

    void zone(uint8_t z, bool fog) {
        UObject* info = test::makeObject("Engine.ZoneInfo");
        writeBoolField(info, offsets::ZoneInfo::bFogZone, fog);
        model.zones[z].zoneActor = info;
    }
    static UTexture* texture() {
        auto* t = static_cast<UTexture*>(test::makeObject("Engine.Texture"));
        t->mips.push_back({64, 64, 0, 0, {}});
        writeField<float>(t, offsets::Texture::DrawScale, 1.0f);
        return t;
    }
    int32_t floorSurface(UTexture* tex) {
        const int32_t s = test::addSurface(model, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0});
        model.surfaces[size_t(s)].texture = tex;
        return s;
    }
    static std::vector<Vector> square(float x, float y, float z) {
        return {{x, y, z}, {x + 64, y, z}, {x + 64, y + 64, z}, {x, y + 64, z}};
    }
    int32_t node(int32_t s, const std::vector<Vector>& points, uint8_t back, uint8_t front) {
        return test::addPolygonNode(model, s, points, back, front);
    }

    // A lit view from the eye that sees the nodes, made current: the marks
    // of the view and a new fog view counter.
    View see(const Vector& eye, const std::vector<int32_t>& nodes, const Vector& forward = {1, 0, 0}) {
        View v;
        v.eye = eye;
        v.forward = forward;
        v.lightsEnabled = true;
        v.visibility = std::make_shared<SceneRenderer::ViewVisibility>();
        for (size_t i = 0; i < nodes.size(); ++i) {
            v.visibility->visibleNodes.push_back(nodes[i]);
            v.visibility->visibleNodeOrder.push_back(int32_t(i) + 1);
        }
        v.visibility->orderCount = int32_t(nodes.size()) + 1;
        renderer->markVisibleGeometry(v);
        renderer->fogGeneration += 1;
        return v;
    }
    // The view's fog volumes: (world location, VolumeRadius byte, colour key), the same key for r, g and b.
    struct Volume {
        Vector at;
        uint8_t radius;
        int64_t colour;
    };
    void volumes(const View& v, const std::vector<Volume>& list) {
        renderer->fogVolumes.clear();
        renderer->fogColorKeys.clear();
        for (const Volume& volume : list) {
            renderer->fogVolumes.push_back(makeFogVolume(volume.at - v.eye, volume.radius, 255, 1.0f));
            renderer->fogColorKeys.push_back({volume.colour, volume.colour, volume.colour});
        }
    }
    void counts(const std::vector<int32_t>& nodes, int32_t n) {
        for (int32_t node : nodes)
            cache().nodeFogLights[size_t(node)] = n;
    }
    int64_t densities() const { return renderer->surfaceFogDensityCount; }
    int uploads() const { return int(log->named("updateLightmapPage").size()); }
    // The batch holding the surface's fog spans (or detail spans).
    template <typename Spans>
    const SceneRenderer::LevelBatch& batchWith(Spans SceneRenderer::LevelBatch::*spans, int32_t surface) {
        for (const auto& b : cache().batches)
            for (const auto& span : b.*spans)
                if (span.surface == surface) return b;
        ADD_FAILURE() << "no batch with a span of surface " << surface;
        return cache().batches.front();
    }
    const SceneRenderer::LevelBatch& fogBatchOf(int32_t surface) {
        return batchWith(&SceneRenderer::LevelBatch::fogSpans, surface);
    }
    const SceneRenderer::LevelBatch& detailBatchOf(int32_t surface) {
        return batchWith(&SceneRenderer::LevelBatch::detailSpans, surface);
    }
    // The log's calls of those names, as text.
    std::vector<std::string> calls(const std::vector<std::string>& names) const {
        std::vector<std::string> out;
        for (const auto& call : log->calls)
            for (const auto& name : names)
                if (call.name == name) out.push_back(call.text());
        return out;
    }
    std::string mesh(uint32_t id, int32_t first, int32_t count) const {
        return "drawStaticMesh(" + std::to_string(id) + "," + std::to_string(first) + "," +
               std::to_string(count) + ")";
    }

    std::shared_ptr<test::DeviceLog> log = std::make_shared<test::DeviceLog>();
    test::RecordingRenderDevice* device = nullptr;
    std::unique_ptr<SceneRenderer> renderer;
    UObject* levelInfo = nullptr;
    ULevel level;
    UModel model;
    UTexture* detail = nullptr;
    UTexture* detailed = nullptr;
    int32_t floor = -1, floorA = -1, floorB = -1, single = -1, singleNode = -1, wall = -1, wallNode = -1,
            plain = -1;
    std::vector<int32_t> plainNodes;
};

TEST_F(SurfaceFogTest, FogMapsAreComputedOncePerViewAndReusedWhileEyeAndVolumesStay) {
    const Vector eye{32, 32, 64};
    const Vector light{32, 32, 16};
    View v = see(eye, {floorA, floorB});
    volumes(v, {{light, 3, kWhite}, {light, 3, kWhite}});
    counts({floorA}, 1);
    counts({floorB}, 2);

    // n is the largest count over the surface's visible nodes: both volumes, 25 samples each.
    ASSERT_TRUE(renderer->updateSurfaceFog(floor, v));
    EXPECT_EQ(densities(), 50);
    EXPECT_EQ(uploads(), 1);
    EXPECT_EQ(cache().surfaceFog[size_t(floor)].volumeCount, 2);
    EXPECT_EQ(cache().surfaceHasFog[size_t(floor)], 1);
    ASSERT_EQ(cache().surfaceSamples[floor].size(), 25u);
    EXPECT_EQ(renderer->fogScratch.size(), 75u);

    // The same view counter: nothing computed, the same answer.
    EXPECT_TRUE(renderer->updateSurfaceFog(floor, v));
    // A later view with the same eye, hash and count: the stored map is reused.
    v = see(eye, {floorA, floorB});
    EXPECT_TRUE(renderer->updateSurfaceFog(floor, v));
    EXPECT_EQ(densities(), 50);
    EXPECT_EQ(uploads(), 1);

    // Only node A seen: one volume concerns the surface, so it is computed again.
    v = see(eye, {floorA});
    EXPECT_TRUE(renderer->updateSurfaceFog(floor, v));
    EXPECT_EQ(densities(), 75);
    EXPECT_EQ(cache().surfaceFog[size_t(floor)].volumeCount, 1);
    // Another volume set (hash) recomputes as well.
    v = see(eye, {floorA});
    renderer->fogHash = 100;
    EXPECT_TRUE(renderer->updateSurfaceFog(floor, v));
    EXPECT_EQ(densities(), 100);

    // The eye moved by 0.01: recomputed, from the samples made the first time.
    const Vector* samples = cache().surfaceSamples[floor].data();
    v = see(eye + Vector{0.01f, 0, 0}, {floorA});
    volumes(v, {{light, 3, kWhite}});
    EXPECT_TRUE(renderer->updateSurfaceFog(floor, v));
    EXPECT_EQ(densities(), 125);
    EXPECT_EQ(uploads(), 4);
    EXPECT_EQ(cache().surfaceSamples[floor].data(), samples);
    // Samples moved onto the eye by hand stay there: empty rays, no fog.
    for (Vector& p : cache().surfaceSamples[floor])
        p = eye;
    v = see(eye, {floorA});
    EXPECT_FALSE(renderer->updateSurfaceFog(floor, v));
    EXPECT_EQ(cache().surfaceHasFog[size_t(floor)], 0);
    EXPECT_EQ(uploads(), 4);

    // No node of the surface seen: no volume concerns it.
    v = see(eye, {singleNode});
    const int64_t before = densities();
    EXPECT_FALSE(renderer->updateSurfaceFog(floor, v));
    EXPECT_EQ(cache().surfaceFog[size_t(floor)].volumeCount, 0);
    EXPECT_EQ(densities(), before);

    // A surface without a lightmap entry, or with one beyond the list, and indices outside the cache.
    for (int32_t entry : {-1, 99}) {
        model.surfaces[size_t(single)].lightMap = entry;
        v = see(eye, {singleNode});
        counts({singleNode}, 2);
        EXPECT_FALSE(renderer->updateSurfaceFog(single, v)) << entry;
        EXPECT_EQ(densities(), before) << entry;
    }
    EXPECT_FALSE(renderer->updateSurfaceFog(-1, v));
    EXPECT_FALSE(renderer->updateSurfaceFog(int32_t(model.surfaces.size()), v));
}

TEST_F(SurfaceFogTest, FogBytesFromDensityAndColour) {
    const Vector p = texelWorldPosition(model, single, 0, 0);
    const Vector eye = p + Vector{-100, 0, 50};
    const Vector middle = p + Vector{-50, 0, 25};
    // A volume of radius 50 about the segment's middle; the density scale is set by hand below.
    auto fogOf = [&](const std::vector<Volume>& list, const std::vector<float>& scales) {
        View v = see(eye, {singleNode});
        volumes(v, list);
        renderer->fogHash += 1;
        for (size_t k = 0; k < scales.size(); ++k)
            renderer->fogVolumes[k].densityScale = scales[k];
        counts({singleNode}, int32_t(list.size()));
        const bool stored = renderer->updateSurfaceFog(single, v);
        return std::make_pair(stored, renderer->fogScratch);
    };
    // The density byte of the middle volume at a scale.
    auto densityByte = [&](float scale) {
        FogVolume volume = makeFogVolume(middle - eye, 1, 255, 1.0f);
        volume.densityScale = scale;
        return int(std::nearbyint(fogVolumeDensity(volume, p - eye) * 255.0f));
    };
    FogVolume unit = makeFogVolume(middle - eye, 1, 255, 1.0f);
    // Small enough not to be clamped: the density is linear in the scale.
    unit.densityScale = 0.001f;
    const float half = 128.0f / 255.0f / (fogVolumeDensity(unit, p - eye) / 0.001f);
    ASSERT_EQ(densityByte(1000.0f), 255);
    ASSERT_EQ(densityByte(half), 128);

    struct Case {
        const char* name;
        std::vector<Volume> list;
        std::vector<float> scales;
        bool stored;
        int byte;
        int64_t densities;
    };
    const Volume far{p + Vector{0, 500, 0}, 1, kWhite};
    const Case cases[] = {
        {"colour 1.0 at density 255 saturates", {{middle, 1, kWhite}}, {1000.0f}, true, 127, 1},
        {"colour 0.25 at density 128", {{middle, 1, kWhite / 4}}, {half}, true, 32, 1},
        {"two such volumes combine",
         {{middle, 1, kWhite / 4}, {middle, 1, kWhite / 4}},
         {half, half},
         true,
         combineFog(32, 32),
         2},
        {"a volume that cannot reach the samples is skipped",
         {far, {middle, 1, kWhite / 4}},
         {1000.0f, half},
         true,
         32,
         1},
        {"colour 0 stores nothing", {{middle, 1, 0}}, {1000.0f}, false, 0, 1},
        {"a negative colour adds nothing", {{middle, 1, -kWhite}}, {1000.0f}, false, 0, 1},
        {"a colour past any product saturates", {{middle, 1, INT64_MAX}}, {1000.0f}, true, 127, 1},
    };
    for (const Case& c : cases) {
        const int64_t before = densities();
        const int uploadsBefore = uploads();
        const auto [stored, bytes] = fogOf(c.list, c.scales);
        EXPECT_EQ(stored, c.stored) << c.name;
        EXPECT_EQ(bytes, std::vector<uint8_t>(3, uint8_t(c.byte))) << c.name;
        EXPECT_EQ(densities() - before, c.densities) << c.name;
        EXPECT_EQ(uploads() - uploadsBefore, c.stored ? 1 : 0) << c.name;
        EXPECT_EQ(cache().surfaceHasFog[size_t(single)], c.stored ? 1 : 0) << c.name;
    }
    EXPECT_EQ(combineFog(32, 32), 56);
}

TEST_F(SurfaceFogTest, FogOverlayDrawsTheSpansSeenFromTheFogSide) {
    const std::vector<std::string> state = {"setBlendMode", "setSurfaceFlags", "bindLightmap", "setDepthFunc",
                                            "drawStaticMesh"};
    const Vector light{32, 32, 16};
    const auto& floorBatch = fogBatchOf(floor);
    ASSERT_EQ(floorBatch.fogSpans.size(), 2u);
    const auto& a = floorBatch.fogSpans[0];
    const auto& b = floorBatch.fogSpans[1];
    EXPECT_EQ((std::vector<int32_t>{a.node, a.fogBack, a.fogFront}), (std::vector<int32_t>{floorA, 0, 1}));
    const uint32_t level = cache().levelMesh;

    auto overlay = [&](const SceneRenderer::LevelBatch& batch, const View& v, int32_t filter) {
        log->clear();
        renderer->drawFogOverlay(batch, v, filter);
        return calls(state);
    };
    View v = see({32, 32, 64}, {floorA, floorB});
    volumes(v, {{light, 3, kWhite}});
    counts({floorA, floorB}, 1);
    const std::vector<std::string> drawn = overlay(floorBatch, v, -1);
    const std::string fogPage =
        "bindLightmap(" + std::to_string(renderer->levelAtlas.fogPageTexture(0)) + ")";
    ASSERT_NE(renderer->levelAtlas.fogPageTexture(0), 0u);
    EXPECT_EQ(drawn, (std::vector<std::string>{"setBlendMode(5)", "setSurfaceFlags(64)", fogPage,
                                               mesh(level, a.first, a.count), mesh(level, b.first, b.count),
                                               "setDepthFunc(0)"}));
    // A masked batch receives fog only where its own texels were drawn.
    SceneRenderer::LevelBatch masked = floorBatch;
    masked.polyFlags |= polyflags::Masked;
    EXPECT_EQ(overlay(masked, v, -1),
              (std::vector<std::string>{"setBlendMode(5)", "setSurfaceFlags(64)", fogPage, "setDepthFunc(1)",
                                        mesh(level, a.first, a.count), mesh(level, b.first, b.count),
                                        "setDepthFunc(0)"}));
    // The node filter, and nodes this view does not see.
    EXPECT_EQ(overlay(floorBatch, v, floorB).size(), 5u);
    EXPECT_EQ(nth(overlay(floorBatch, v, floorB), 3), mesh(level, b.first, b.count));
    EXPECT_TRUE(overlay(floorBatch, v, wallNode).empty());
    View onlyB = see({32, 32, 64}, {floorB});
    volumes(onlyB, {{light, 3, kWhite}});
    EXPECT_EQ(nth(overlay(floorBatch, onlyB, -1), 3), mesh(level, b.first, b.count));

    // Each gate alone keeps the layer off.
    v = see({32, 32, 64}, {floorA, floorB});
    volumes(v, {{light, 3, kWhite}});
    SceneRenderer::LevelBatch noFog = floorBatch, noPage = floorBatch;
    noFog.touchesFogZone = 0;
    noPage.lightmapPage = -1;
    EXPECT_TRUE(overlay(noFog, v, -1).empty());
    EXPECT_TRUE(overlay(noPage, v, -1).empty());
    View dark = v;
    dark.lightsEnabled = false;
    EXPECT_TRUE(overlay(floorBatch, dark, -1).empty());
    renderer->fogVolumes.clear();
    EXPECT_TRUE(overlay(floorBatch, v, -1).empty());
    // Seen from below the floor (behind it, where no zone is fogged): none.
    v = see({32, 32, -64}, {floorA, floorB});
    volumes(v, {{light, 3, kWhite}});
    EXPECT_TRUE(overlay(floorBatch, v, -1).empty());

    // The two-sided wall: fog behind it, a plain zone in front.
    int wallBatches = 0;
    for (const auto& batch : cache().batches) {
        if (batch.fogSpans.empty() || batch.fogSpans[0].surface != wall) continue;
        wallBatches += 1;
        EXPECT_EQ(batch.fogSpans[0].fogBack, 1);
        EXPECT_EQ(batch.fogSpans[0].fogFront, 0);
        const Vector wallLight{90, 32, 32};
        View front = see({140, 32, 32}, {wallNode});
        volumes(front, {{wallLight, 3, kWhite}});
        counts({wallNode}, 1);
        EXPECT_TRUE(overlay(batch, front, -1).empty()) << "seen from the plain zone";
        View back = see({60, 32, 32}, {wallNode});
        volumes(back, {{wallLight, 3, kWhite}});
        const auto fromFog = overlay(batch, back, -1);
        ASSERT_EQ(fromFog.size(), 5u) << "seen from the fog zone";
        EXPECT_EQ(fromFog[3], mesh(level, batch.fogSpans[0].first, batch.fogSpans[0].count));
    }
    EXPECT_GE(wallBatches, 1);
}

TEST_F(SurfaceFogTest, DetailLayerCoversTheSpansNearerThanTheDetailDistance) {
    const std::vector<std::string> state = {"setBlendMode", "setSurfaceFlags",  "setTexturePan", "setEye",
                                            "bindTexture",  "setPolygonOffset", "drawStaticMesh"};
    GLTextureRecord record;
    record.glTexture = 77;
    record.width = record.height = 64;
    device->textureRecords[detail] = record;
    const auto& batch = detailBatchOf(plain);
    ASSERT_EQ(batch.detailSpans.size(), 3u);
    ASSERT_EQ(renderer->settings.detailDistance, 380.0f);
    const uint32_t detailMesh = cache().detailMesh;
    auto layer = [&](const SceneRenderer::LevelBatch& b, const View& v, int32_t filter) {
        log->clear();
        renderer->drawDetailTextures(b, v, filter);
        return calls(state);
    };
    auto spanDraw = [&](size_t i) {
        return mesh(detailMesh, batch.detailSpans[i].first, batch.detailSpans[i].count);
    };

    // Squares at x 0, 300 and 600 (64 wide): from x = -20 the second has one corner 320 ahead.
    const Vector eye{-20, 532, 100};
    View v = see(eye, plainNodes);
    EXPECT_EQ(layer(batch, v, -1),
              (std::vector<std::string>{"setBlendMode(3)", "setSurfaceFlags(32)", "setTexturePan(0,0)",
                                        "setEye((-20 532 100),(1 0 0))", "bindTexture(77)",
                                        "setPolygonOffset(true,-1,-1)", spanDraw(0), spanDraw(1),
                                        "setPolygonOffset(false,0,0)"}));
    // The nearest corner 380 or more ahead: nothing at all, not even the texture lookup.
    struct Case {
        float eyeX;
        bool drawn;
    };
    for (const Case c : {Case{-380.0f, false}, Case{-379.5f, true}, Case{-1000.0f, false}}) {
        v = see({c.eyeX, 532, 100}, plainNodes);
        log->clear();
        const auto drawn = layer(batch, v, -1);
        EXPECT_EQ(!drawn.empty(), c.drawn) << c.eyeX;
        if (!c.drawn) {
            EXPECT_TRUE(log->named("textureFor").empty()) << c.eyeX;
        } else {
            ASSERT_EQ(drawn.size(), 8u) << c.eyeX;
            EXPECT_EQ(drawn[6], spanDraw(0)) << c.eyeX;
        }
    }
    // Looking along -x from beyond the far square: the nearest corner is the box's largest x.
    v = see({700, 532, 100}, plainNodes, {-1, 0, 0});
    const auto back = layer(batch, v, -1);
    ASSERT_EQ(back.size(), 9u);
    EXPECT_EQ(back[6], spanDraw(1));
    EXPECT_EQ(back[7], spanDraw(2));
    // Node filter and visibility.
    v = see(eye, plainNodes);
    EXPECT_EQ(nth(layer(batch, v, plainNodes[1]), 6), spanDraw(1));
    EXPECT_TRUE(layer(batch, v, plainNodes[2]).empty()) << "beyond the distance";
    v = see(eye, {plainNodes[1]});
    EXPECT_EQ(nth(layer(batch, v, -1), 6), spanDraw(1));

    // A detail texture without a record draws nothing.
    device->textureRecords[detail].glTexture = 0;
    v = see(eye, plainNodes);
    EXPECT_TRUE(layer(batch, v, -1).empty());
    device->textureRecords[detail].glTexture = 77;

    // A surface fogged in this lit view gets no detail layer; unlit, or unfogged, it does.
    const auto& fogFloor = detailBatchOf(floor);
    ASSERT_TRUE(fogFloor.touchesFogZone);
    View lit = see({32, 32, 64}, {floorA, floorB});
    volumes(lit, {{{32, 32, 16}, 3, kWhite}});
    counts({floorA, floorB}, 1);
    ASSERT_TRUE(renderer->updateSurfaceFog(floor, lit));
    EXPECT_TRUE(layer(fogFloor, lit, -1).empty());
    View unlit = lit;
    unlit.lightsEnabled = false;
    EXPECT_EQ(layer(fogFloor, unlit, -1).size(), 9u);
    lit = see({32, 32, 64}, {floorA, floorB});
    EXPECT_EQ(layer(fogFloor, lit, -1).size(), 9u) << "its fog belongs to an earlier view";
}

TEST_F(SurfaceFogTest, OnlyTheTexturedModeDrawsTheLayers) {
    device->textureRecords[detail].glTexture = 77;
    const auto& fogFloor = fogBatchOf(floor);
    const auto& plainBatch = detailBatchOf(plain);
    for (uint8_t mode = 0; mode <= SceneRenderer::Unlit; ++mode) {
        renderer->setRenderMode(mode);
        View v = see({32, 32, 64}, {floorA, floorB, plainNodes[0]});
        volumes(v, {{{32, 32, 16}, 3, kWhite}});
        counts({floorA, floorB}, 1);
        log->clear();
        uint32_t lights = 0xFFFFFFFFu;
        const int32_t first = 0, count = 3;
        renderer->drawSurfaceBatch(fogFloor, v, &first, &count, 1, -1, lights);
        const int fog = int(log->named("drawStaticMesh").size());
        log->clear();
        v = see({-20, 532, 100}, plainNodes);
        renderer->drawSurfaceBatch(plainBatch, v, &first, &count, 1, -1, lights);
        const int detailDraws = int(log->named("drawStaticMesh").size());
        EXPECT_EQ(fog, mode == SceneRenderer::Textured ? 2 : 0) << int(mode);
        EXPECT_EQ(detailDraws, mode == SceneRenderer::Textured ? 2 : 0) << int(mode);
    }
}

} // namespace
} // namespace vc
