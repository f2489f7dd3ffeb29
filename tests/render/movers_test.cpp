// Movers drawn on the recording device: their placement, the polygon path's
// cache, geometry, light and lists, the lightmapped path's model copy,
// atlas, rebuilds and lists, and the life of the cache entries.

#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/render/gl_texture_record.h"
#include "engine/render/level_cache.h"
#include "engine/render/light_model.h"
#include "engine/render/render_settings.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/natives_vector.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"
#include "tests/render/fixtures/lightmap_fixture.h"
#include "tests/render/fixtures/mover_fixture.h"
#include "tests/render/fixtures/ref_room.h"
#include "tests/render/fixtures/render_objects.h"
#include "tests/render/fixtures/sample_engine_test.h"
#include "tests/render/recording_render_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vc::test {
namespace {

namespace A = offsets::Actor;
using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;
using MoverEntry = SceneRenderer::MoverCache;
using DrawList = SceneRenderer::DrawList;

// Hands out the frame a test sets for a texture, as an animated texture's
// chain would.
class AnimatingDevice : public RecordingRenderDevice {
public:
    explicit AnimatingDevice(std::shared_ptr<DeviceLog> log) : RecordingRenderDevice(std::move(log)) {}
    UTexture* animationFrameOf(UTexture* texture) override {
        const auto found = frames.find(texture);
        return found != frames.end() ? found->second : RecordingRenderDevice::animationFrameOf(texture);
    }
    // Maps the texture a polygon names to the frame to draw in its place; a texture without an
    // entry gets the base device's answer. Changing it between two draws shows whether a cached
    // list notices.
    std::unordered_map<UTexture*, UTexture*> frames;
};

Vector at(const SceneVertex& v) {
    return {v.position[0], v.position[1], v.position[2]};
}

void expectNear(const Vector& got, const Vector& want, float tolerance = 1e-3f) {
    EXPECT_NEAR(got.X, want.X, tolerance);
    EXPECT_NEAR(got.Y, want.Y, tolerance);
    EXPECT_NEAR(got.Z, want.Z, tolerance);
}

// Looks at position, normal, lightmap coordinates and the red, green and blue of the colour. The
// texture coordinates and the alpha are not covered, so a passing check says nothing about them.
bool finite(const SceneVertex& v) {
    for (float f : {v.position[0], v.position[1], v.position[2], v.normal[0], v.normal[1], v.normal[2],
                    v.lightUV[0], v.lightUV[1], v.color[0], v.color[1], v.color[2]})
        if (!std::isfinite(f)) return false;
    return true;
}

// A renderer over a recording device with a level of three leaves along X
// in zone 0, whose ZoneInfo has a dim ambient light, and a 16 x 16 texture.
class Movers : public SampleEngineTest {
protected:
    void SetUp() override {
        SampleEngineTest::SetUp();
        threeLeavesAlongX(level);
        auto owned = std::make_unique<AnimatingDevice>(log);
        // The raw pointer is taken before the move, because the renderer owns the device from then
        // on. It is valid only until TearDown resets the renderer.
        device = owned.get();
        renderer = std::make_unique<SceneRenderer>(std::move(owned));
        renderer->levelCache.levelModel = &level;
        renderer->levelCache.levelInfo = makeObject("Engine.LevelInfo");
        zone = makeObject("Engine.ZoneInfo");
        writeField<uint8_t>(zone, offsets::ZoneInfo::AmbientBrightness, 40);
        writeField<uint8_t>(zone, offsets::ZoneInfo::AmbientSaturation, 255);
        level.zones[0].zoneActor = zone;
        renderer->beginFrame(640, 480);
        texture = solidP8Texture(50, 50, false);
    }
    void TearDown() override {
        // Some tests make a World on their own stack the current one. It is gone by the time this
        // runs, so the global pointer is cleared before the renderer goes.
        setCurrentWorld(nullptr);
        renderer->levelCache = {};
        renderer.reset();
    }

    // Draws the mover and returns a copy of its entry.
    MoverEntry draw(UObject* mover) {
        // Batches and the translucent count are emptied so that afterwards they hold this draw's
        // output alone. beginFrame is not called here: two draws in a row belong to one frame,
        // which the animated-light test depends on. The returned entry is a copy, but its model
        // copy is held by a shared pointer and stays the same object as the cache's. A mover
        // without an entry gives an empty one.
        renderer->moverBatches.clear();
        renderer->translucentCount = 0;
        renderer->drawMover(mover);
        const auto found = renderer->moverCache.find(mover);
        return found != renderer->moverCache.end() ? found->second : MoverEntry{};
    }
    // One draw list of the entry by key.
    static const DrawList* listOf(const MoverEntry& e, uint64_t key) {
        // The result points into the given entry and lasts no longer than it does, so a list found
        // in a temporary from draw() must be used up within the same expression. No match gives
        // null.
        for (const DrawList& list : e.drawLists)
            if (list.key == key) return &list;
        return nullptr;
    }
    uint32_t glId(UTexture* t) { return device->textureFor(t)->glTexture; }
    // A light the mover's sphere reaches, not static, radius 800.
    UObject* lamp(const Vector& where, uint8_t effect = 0) {
        LightSpec spec{where};
        spec.radius = 31;
        spec.effect = effect;
        spec.isStatic = false;
        return makeLight(spec);
    }
    std::pair<int64_t, int64_t> counts() const {
        return {renderer->moverListBuildCount, renderer->moverAtlasBuildCount};
    }
    // The square quad (0, 0, 0) .. (size, size, 0) facing +Z.
    Poly floorQuad(float size = 16.0f, UObject* t = nullptr) {
        return quadPoly({0, 0, 0}, {size, 0, 0}, {size, size, 0}, {0, size, 0}, t ? t : texture);
    }

    UModel level;
    UObject* zone = nullptr;
    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    AnimatingDevice* device = nullptr;
    std::unique_ptr<SceneRenderer> renderer;
    UTexture* texture = nullptr;
};

TEST_F(Movers, PlacementOnBothPaths) {
    struct Row {
        const char* what;
        Vector scale;
        Rotator rotation;
        Vector prePivot;
        // Where vertex 0 (0, 0, 0) and vertex 1 (16, 0, 0) land from (100, 0, 0).
        Vector v0, v1;
    };
    // A point lands at location + rotation · scale · (point - pre-pivot). In the second row that
    // is 100 + 2 · (0 - 4) = 92 for vertex 0 and 100 + 2 · (16 - 4) = 124 for vertex 1. A scale of
    // zero in all three components counts as no scaling, and a yaw of 65536 + 16384 is the same
    // quarter turn as 16384.
    const Row rows[] = {
        {"MainScale 0 is scale 1", {0, 0, 0}, {}, {}, {100, 0, 0}, {116, 0, 0}},
        {"x doubled about the pre-pivot", {2, 1, 1}, {}, {4, 0, 0}, {92, 0, 0}, {124, 0, 0}},
        {"pitch a quarter turn lifts X", {1, 1, 1}, {16384, 0, 0}, {}, {100, 0, 0}, {100, 0, 16}},
        {"yaw a whole turn more", {1, 1, 1}, {0, 65536 + 16384, 0}, {}, {100, 0, 0}, {100, 16, 0}},
    };
    Poly quad = floorQuad();
    // Not the quad's real normal, which is +Z and would come through a scale in X unchanged.
    // Leaning it into X lets the doubled row show the inverse scale: (1, 1, 0) turns into the
    // direction (0.5, 1, 0) / √1.25, the 0.447 and 0.894 expected below.
    quad.normal = unitVector(Vector{1, 1, 0});
    UModel* plain = brushModel({quad});
    UModel* lit = brushModel({quad});
    addPolyLightmap(*lit, 0, 2, 2, 16.0f, {});
    for (UModel* brush : {plain, lit}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (brush == lit ? ", lightmapped" : ", polygons"));
            UObject* mover = moverActor(brush, {100, 0, 0});
            writeField(mover, offsets::Brush::MainScale, row.scale);
            writeField(mover, A::Rotation, row.rotation);
            writeField(mover, A::PrePivot, row.prePivot);
            const MoverEntry e = draw(mover);
            ASSERT_EQ(e.drawLists.size(), 1u);
            const std::vector<SceneVertex>& v = e.drawLists[0].vertices;
            ASSERT_EQ(v.size(), 6u) << "one quad as two triangles";
            expectNear(at(v[0]), row.v0);
            expectNear(at(v[1]), row.v1);
            if (brush == lit && row.scale.X == 2.0f)
                expectNear({v[0].normal[0], v[0].normal[1], v[0].normal[2]}, {0.4472136f, 0.8944272f, 0});
        }
    }
}

TEST_F(Movers, PolygonPathReusesItsListsUntilSomethingChanges) {
    UModel* brush = brushModel({floorQuad(), floorQuad(32)});
    UObject* mover = moverActor(brush, {100, 0, 0});
    renderer->collectLights({lamp({108, 8, 100})});
    const MoverEntry first = draw(mover);
    ASSERT_EQ(first.lights.lights.size(), 1u);
    ASSERT_TRUE(first.valid);
    // Makes the change, draws once and checks how many times the lists were rebuilt. A reused
    // entry must not light any vertex either. The steps build on one another: each is compared
    // with the entry the step before it left, so their order is part of the test.
    auto step = [&](const char* what, const std::function<void()>& change, int64_t builds) {
        SCOPED_TRACE(what);
        change();
        const int64_t before = renderer->moverListBuildCount;
        const int64_t lit = renderer->lightVertexCount;
        draw(mover);
        EXPECT_EQ(renderer->moverListBuildCount - before, builds);
        if (builds == 0) {
            EXPECT_EQ(renderer->lightVertexCount, lit);
        }
    };
    step(
        "nothing", [] {}, 0);
    step(
        "location",
        [&] {
            // Half a unit is enough, as is a single rotation unit below: a small change of
            // placement must not be taken for none.
            writeField(mover, A::Location, Vector{100.5f, 0, 0});
        },
        1);
    step(
        "rotation",
        [&] {
            writeField(mover, A::Rotation, Rotator{0, 1, 0});
        },
        1);
    step(
        "MainScale",
        [&] {
            writeField(mover, offsets::Brush::MainScale, Vector{1, 1, 2});
        },
        1);
    step(
        "pre-pivot",
        [&] {
            writeField(mover, A::PrePivot, Vector{0, 0, 1});
        },
        1);
    step(
        "brush", [&] { writeField<UObject*>(mover, A::Brush, brushModel({floorQuad()})); }, 1);
    step(
        "still again", [] {}, 0);
    step(
        "the zone ambient", [&] { writeField<uint8_t>(zone, offsets::ZoneInfo::AmbientBrightness, 80); }, 1);
    step(
        "the light moves",
        [&] {
            renderer->collectLights({lamp({108, 8, 90})});
        },
        1);

    UTexture* next = solidP8Texture(51, 51, false);
    step(
        "an animated texture's next frame", [&] { device->frames[texture] = next; }, 1);
    // The polygon still names the same texture; only the frame the device returns for it is new,
    // so the frame has to be part of what decides on reuse.
    EXPECT_EQ(renderer->moverCache[mover].drawLists[0].texture, glId(next));
    step(
        "and no further", [] {}, 0);

    for (uint8_t effect : {5, 6}) {
        // The first draw after collectLights would rebuild anyway, since the light set has
        // changed. The second, with nothing changed, shows that these two effects turn reuse off
        // for as long as such a light reaches the mover.
        renderer->collectLights({lamp({108, 8, 100}, effect)});
        step(
            "a reaching light of effect 5 or 6", [] {}, 1);
        step(
            "rebuilds every draw", [] {}, 1);
    }
    renderer->collectLights({});
    step(
        "no light", [] {}, 1);
    step(
        "a NaN location never matches",
        [&] {
            // NaN is not equal to itself, so an entry built at this location fails its own
            // comparison at the next draw, and the lists are built again although nothing moved.
            writeField(mover, A::Location, Vector{std::numeric_limits<float>::quiet_NaN(), 0, 0});
        },
        1);
    step(
        "still NaN", [] {}, 1);
}

TEST_F(Movers, PolygonPathGeometry) {
    UTexture* second = solidP8Texture(60, 60, false);
    UTexture* tiny = solidP8Texture(70, 70, false);
    // This lies below the 0.01 floor. The divisor becomes 16 · 0.01 = 0.16, so the expected u is
    // 40 / 0.16 = 250 and the expected v is 32 / 0.16 = 200.
    writeField(tiny, offsets::Texture::DrawScale, 0.001f);
    Poly line = floorQuad();
    line.vertices = {{5, 5, 5}, {6, 6, 6}};
    std::vector<Poly> polys = {line, floorQuad()};
    auto flagged = [&](uint32_t flags, UTexture* t) {
        Poly p = floorQuad(16, t);
        p.polyFlags = flags;
        return p;
    };
    polys.push_back(flagged(polyflags::Invisible, texture));
    polys.push_back(flagged(polyflags::ZonePortal, texture));
    polys.push_back(flagged(polyflags::Translucent, texture));
    polys.push_back(flagged(polyflags::Modulated, texture));
    polys.push_back(flagged(polyflags::Unlit, second));
    polys.push_back(flagged(polyflags::Masked, second));
    Poly panned = floorQuad(32, tiny);
    panned.panU = 8;
    polys.push_back(panned);
    polys.push_back(quadPoly({0, 0, 4}, {16, 0, 4}, {16, 16, 4}, {0, 16, 4}, texture));
    UObject* mover = moverActor(brushModel(polys), {100, 0, 0});
    UObject* dim = lamp({108, 8, 50});
    // At this brightness the lit colour stays below 1, which lets the checks tell a lit vertex
    // from one that was left white.
    writeField<uint8_t>(dim, A::LightBrightness, 32);
    renderer->collectLights({dim});
    const MoverEntry e = draw(mover);

    const uint32_t t1 = glId(texture), t2 = glId(second), t3 = glId(tiny);
    struct Want {
        const char* what;
        uint64_t key;
        uint32_t flags;
        uint8_t translucent;
        size_t vertices;
        bool white;
    };
    // The key is the texture id shifted left by 8, with the low bits telling the blend: 0 opaque,
    // 1 translucent, 2 modulated, 3 masked. Of the ten polygons three are dropped and the two
    // plain quads of one texture share a list, which leaves six. Unlit does not enter the key or
    // the list's flags; it shows only in the white vertices.
    const Want wants[] = {
        {"the plain quads, in order", uint64_t(t1) << 8, 0, 0, 12, false},
        {"translucent", uint64_t(t1) << 8 | 1, polyflags::Translucent, 1, 6, true},
        {"modulated", uint64_t(t1) << 8 | 2, polyflags::Modulated, 1, 6, true},
        {"unlit", uint64_t(t2) << 8, 0, 0, 6, true},
        {"masked", uint64_t(t2) << 8 | 3, polyflags::Masked, 0, 6, false},
        {"scaled and panned", uint64_t(t3) << 8, 0, 0, 6, false},
    };
    ASSERT_EQ(e.drawLists.size(), std::size(wants))
        << "invisible, zone portal and 2-vertex polygons add none";
    const LightRgb ambient = zoneAmbientColor(zone);
    for (const Want& want : wants) {
        SCOPED_TRACE(want.what);
        const DrawList* list = listOf(e, want.key);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->flags, want.flags);
        EXPECT_EQ(list->translucent, want.translucent);
        EXPECT_EQ(list->state.lightmap, 0u);
        EXPECT_EQ(list->state.cull, 0);
        ASSERT_EQ(list->vertices.size(), want.vertices);
        for (const SceneVertex& v : list->vertices) {
            EXPECT_EQ(v.normal[2], 1.0f);
            const LightRgb c = want.white
                                   ? LightRgb{1, 1, 1}
                                   : renderer->lightVertex(mover, at(v), {0, 0, 1}, ambient, nullptr, 1.0f);
            EXPECT_EQ(v.color[0], c.r);
            EXPECT_EQ(v.color[1], c.g);
            EXPECT_EQ(v.color[3], 1.0f);
        }
    }
    const DrawList& plain = *listOf(e, uint64_t(t1) << 8);
    expectNear(at(plain.vertices[0]), {100, 0, 0});
    // The 2-vertex polygon still advanced the index; the last quad follows the first.
    expectNear(at(plain.vertices[1]), {116, 0, 0});
    expectNear(at(plain.vertices[6]), {100, 0, 4});
    EXPECT_NE(plain.vertices[0].color[0], 1.0f) << "lit, not white";
    // u = ((v - base)·U + panU) / (width · max(DrawScale, 0.01)).
    const DrawList& scaled = *listOf(e, uint64_t(t3) << 8);
    EXPECT_FLOAT_EQ(scaled.vertices[1].uv[0], (32.0f + 8.0f) / (16.0f * 0.01f));
    EXPECT_FLOAT_EQ(scaled.vertices[2].uv[1], 32.0f / (16.0f * 0.01f));
    EXPECT_GT(renderer->moverBatches.count(uint64_t(t1) << 8), 0u) << "opaque lists go to the mover batches";
    EXPECT_EQ(renderer->translucentCount, 2u) << "translucent and modulated lists become items";

    // The local player's Sprite replaces every polygon's texture.
    World world;
    setCurrentWorld(&world);
    UTexture* sprite = solidP8Texture(90, 90, false);
    world.localPlayer = makeObject("Engine.PlayerPawn");
    writeField<UObject*>(world.localPlayer, A::Sprite, sprite);
    for (const DrawList& list : draw(mover).drawLists)
        EXPECT_EQ(list.texture, glId(sprite));
}

TEST_F(Movers, LightsInTheSphereAreTakenOnlyWhenStrictlyInReach) {
    UObject* lights[3] = {lamp({}), lamp({}), lamp({})};
    // The three arrays run in parallel and are filled by hand, so light, colour and record of one
    // index belong together. The gathered arrays must keep that pairing after light 0 is left out:
    // index 0 is then light 1, and index 1 is light 2 with its blue colour.
    renderer->frameLights = {lights[0], lights[1], lights[2]};
    renderer->frameLightColors = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    SpatialLight record;
    record.radius = 100.0f;
    renderer->frameLightRecords.assign(3, record);
    // Reach is compared by squares: 150² is 22500 for light 0, equal to (100 + 50)² and therefore
    // out; 149.5² is 22350.25 and in; 120² is 14400 and in, though on another axis.
    renderer->frameLightRecords[0].location = {150, 0, 0};
    renderer->frameLightRecords[1].location = {149.5f, 0, 0};
    renderer->frameLightRecords[2].location = {0, -120, 0};
    renderer->gatherLightsInSphere({0, 0, 0}, 50.0f);
    EXPECT_EQ(renderer->actorLights, (std::vector<UObject*>{lights[1], lights[2]}))
        << "(100 + 50)² is not > 150²";
    ASSERT_EQ(renderer->actorLightColors.size(), 2u);
    EXPECT_EQ(renderer->actorLightColors[1].b, 1.0f);
    EXPECT_EQ(renderer->actorLightRecords[0].location.X, 149.5f);
}

TEST_F(Movers, ModelCopy) {
    Poly line = floorQuad();
    line.vertices.resize(2);
    std::vector<Poly> polys = {floorQuad(), line, floorQuad(), floorQuad()};
    polys[0].panU = 3;
    polys[2].polyFlags = polyflags::Masked;
    UModel* brush = brushModel(polys);
    addPolyLightmap(*brush, 0, 2, 2, 16.0f, {});
    addPolyLightmap(*brush, 1, 2, 2, 16.0f, {});
    // Polygon 2 gets an index past the two lightmaps added and polygon 3 a negative one. Neither
    // may be used to reach into the arrays, so both surfaces come out with lightmap -1.
    brush->polys->polys[2].brushPoly = 2;
    brush->polys->polys[3].brushPoly = -1;
    UObject* mover = moverActor(brush, {100, 0, 0});
    const MoverEntry e = draw(mover);
    ASSERT_TRUE(e.modelCopy);
    const UModel& copy = *e.modelCopy;
    ASSERT_EQ(copy.surfaces.size(), 4u) << "one surface per polygon, also below 3 vertices";
    const int32_t entries[] = {0, 1, -1, -1};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const BspSurf& s = copy.surfaces[i];
        EXPECT_EQ(s.lightMap, entries[i]);
        EXPECT_EQ(s.brushPoly, -1);
        EXPECT_EQ(s.actor, nullptr);
        EXPECT_EQ(s.texture, polys[i].texture);
        EXPECT_EQ(s.polyFlags, polys[i].polyFlags);
        EXPECT_EQ(s.panU, polys[i].panU);
        EXPECT_EQ(copy.points.at(size_t(s.base)).X, polys[i].base.X);
        EXPECT_EQ(s.textureU, s.normal + 1);
        EXPECT_EQ(s.textureV, s.normal + 2);
        EXPECT_EQ(copy.vectors.at(size_t(s.textureV)).Y, polys[i].textureV.Y);
    }
    EXPECT_EQ(copy.lightMaps.size(), brush->lightMaps.size());
    EXPECT_EQ(copy.lights, brush->lights);
    EXPECT_EQ(copy.lightBits, brush->lightBits);
    EXPECT_TRUE(copy.nodes.empty() && copy.leaves.empty() && !copy.polys);

    // Surfaces without a lightmap show the quantised ambient of the zone at their probe point.
    const LightRgb c = zoneAmbientColor(zone);
    ASSERT_GT(c.r, 0.0f);
    const DrawList* unlitList = nullptr;
    for (const DrawList& list : e.drawLists)
        if (list.state.lightmap == 0 && !(list.flags & polyflags::Masked)) unlitList = &list;
    ASSERT_NE(unlitList, nullptr);
    // The ambient is cut to 64 steps and shown as steps · 4 / 255: 0.1 gives floor(6.4) = 6 and so
    // 24 / 255. A full 1 would give 256 / 255, which is why the result is capped.
    EXPECT_FLOAT_EQ(unlitList->vertices[0].color[0],
                    std::min(1.0f, std::floor(64.0f * c.r) * (4.0f / 255.0f)));
    EXPECT_FLOAT_EQ(unlitList->vertices[0].color[2],
                    std::min(1.0f, std::floor(64.0f * c.b) * (4.0f / 255.0f)));

    // Two movers of one brush share its copy; each has an atlas of its own.
    UObject* twin = moverActor(brush, {300, 0, 0});
    const MoverEntry t = draw(twin);
    EXPECT_EQ(t.modelCopy, e.modelCopy);
    EXPECT_EQ(t.copySource, brush);
    EXPECT_NE(t.atlas, e.atlas);

    // A new brush: a new copy, a new atlas and new geometry.
    const auto before = counts();
    UModel* other = brushModel({floorQuad()});
    addPolyLightmap(*other, 0, 2, 2, 16.0f, {});
    // The local e still holds the old model copy, so its address cannot be reused and a different
    // pointer means a different object. The brush change costs one list build and one atlas build,
    // no more.
    writeField<UObject*>(mover, A::Brush, other);
    const MoverEntry changed = draw(mover);
    EXPECT_NE(changed.modelCopy, e.modelCopy);
    EXPECT_NE(changed.atlas, e.atlas);
    EXPECT_EQ(changed.modelCopy->surfaces.size(), 1u);
    EXPECT_EQ(counts(), std::make_pair(before.first + 1, before.second + 1));
}

TEST_F(Movers, MoversOfOneBrushShareItsLightDataAndCapTheirAtlases) {
    // Six polygons whose 130 x 130 lightmaps each fill a mover atlas page,
    // over a megabyte of light bits.
    std::vector<Poly> polys(6, floorQuad(64));
    UModel* brush = brushModel(polys);
    for (size_t i = 0; i < polys.size(); ++i)
        addPolyLightmap(*brush, i, 130, 130, 16.0f, {});
    brush->lightBits.resize(size_t(1) << 20, 0xFF);
    std::vector<UObject*> movers;
    for (int i = 0; i < 4; ++i)
        movers.push_back(moverActor(brush, {100.0f + float(i), 0, 0}));
    for (UObject* mover : movers)
        draw(mover);
    const std::shared_ptr<UModel> shared = renderer->moverCache.at(movers[0]).modelCopy;
    ASSERT_TRUE(shared);
    // Four cache entries and the local variable: one copy for the four movers, with no further
    // owner. Were each mover to copy the brush, the megabyte of light bits would be held four
    // times.
    EXPECT_EQ(shared.use_count(), 5);
    for (UObject* mover : movers) {
        const MoverEntry& e = renderer->moverCache.at(mover);
        EXPECT_EQ(e.modelCopy, shared);
        ASSERT_TRUE(e.atlas);
        // Six lightmaps of a page each are asked for, an atlas stops at four pages, and the
        // remaining two are refused.
        EXPECT_EQ(e.atlas->pageTextures.size(), 4u);
        EXPECT_EQ(e.atlas->lightmapsRefused, 2);
    }
    // The copy outlives the mover that made it.
    objects::markPendingKill(movers[0]);
    renderer->beginFrame(640, 480);
    EXPECT_EQ(renderer->moverCache.count(movers[0]), 0u);
    EXPECT_EQ(renderer->moverCache.at(movers[1]).modelCopy, shared);
}

TEST_F(Movers, TheMoverAtlasesOfALevelShareItsBudgets) {
    // One 130 x 130 lightmap a mover, a page of its atlas, without lights.
    constexpr int64_t kTexels = 130 * 130;
    UModel* brush = brushModel({floorQuad(64)});
    addPolyLightmap(*brush, 0, 130, 130, 16.0f, {});
    struct Case {
        const char* name;
        int64_t pages;
        int64_t texels;
        int64_t work;
        int lit;
    };
    // One budget at a time is tight and the other two are left practically unlimited. Six movers
    // ask for one page of 130 · 130 = 16900 texels each: three pages light three of them, 33800
    // texels light two, and work for four lightmaps lights four.
    const Case cases[] = {
        {"pages", 3, INT64_MAX, INT64_MAX, 3},
        {"texels", INT64_MAX, 2 * kTexels, INT64_MAX, 2},
        {"work", INT64_MAX, INT64_MAX, 4 * kSurfaceTexelWork * kTexels, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renderer->moverCache.clear();
        renderer->moverAtlasPages = c.pages;
        renderer->moverAtlasTexels = c.texels;
        renderer->moverAtlasWork = c.work;
        int lit = 0;
        for (int i = 0; i < 6; ++i) {
            const MoverEntry e = draw(moverActor(brush, {100.0f + float(i), 0, 0}));
            // A refused lightmap has a negative page. The mover still gets an entry with an atlas
            // object, so running out of budget does not leave a null to guard against here.
            lit += e.atlas->placements[0].page >= 0 ? 1 : 0;
            EXPECT_LE(e.atlas->pageTextures.size(), 1u);
        }
        EXPECT_EQ(lit, c.lit);
    }
}

TEST_F(Movers, AMovingDynamicLightMoverIsRelitAsTheFramesAllow) {
    UModel* brush = brushModel({floorQuad(64)});
    addPolyLightmap(*brush, 0, 16, 16, 4.0f, {});
    setLeafLights(level, 1, {makeLight({{132, 32, 40}})});
    auto dynamicMover = [&](const Vector& where) {
        UObject* mover = moverActor(brush, where);
        // This is leaf 1 of zone 0, the leaf whose lights were set above; a dynamic-light mover
        // takes its lights from there.
        writeField(mover, A::Region, PointRegion{nullptr, 1, 0});
        writeBoolField(mover, offsets::Mover::bDynamicLightMover, true);
        return mover;
    };
    // What one build costs: its lighting and the leaf's one entry.
    const int64_t build = draw(dynamicMover({100, 0, 0})).atlas->workUsed + 1;
    struct Case {
        const char* name;
        int64_t perFrame;
        int64_t whileMoving;
        int64_t atRest;
    };
    // An allowance of a full build relights the mover in each of the 8 moving frames and leaves
    // nothing to do at rest. With a third, the allowance adds up over the frames: 8 / 3 pays for 2
    // builds on the way, and the one still owed follows in the 4 frames at rest.
    const Case cases[] = {
        {"a build a frame", build, 8, 0},
        {"a third of a build a frame", build / 3, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renderer->moverRelightWorkPerFrame = c.perFrame;
        renderer->moverRelightCredit = 0;
        UObject* mover = dynamicMover({100, 0, 0});
        renderer->beginFrame(640, 480);
        draw(mover);
        // Taken after the first draw, which has to build the atlas in any case, so that only
        // relights are counted.
        const int64_t first = counts().second;
        for (int frame = 1; frame <= 8; ++frame) {
            renderer->beginFrame(640, 480);
            writeField(mover, A::Location, Vector{100.0f + 4.0f * float(frame), 0, 0});
            draw(mover);
        }
        EXPECT_EQ(counts().second - first, c.whileMoving);
        for (int frame = 0; frame < 4; ++frame) {
            renderer->beginFrame(640, 480);
            draw(mover);
        }
        EXPECT_EQ(counts().second - first, c.whileMoving + c.atRest);
        // At rest it shows what a mover that stood there from the start shows.
        const MoverEntry still = draw(dynamicMover({132, 0, 0}));
        // Eight steps of 4 units end at 132, where the second mover is built from scratch. Equal
        // page bytes show that the deferred relight used the final position; without it the
        // lightmap would stay that of an earlier one.
        const MoverEntry& moved = renderer->moverCache.at(mover);
        EXPECT_EQ(device->lightmapPages.at(moved.atlas->pageTexture(0)),
                  device->lightmapPages.at(still.atlas->pageTexture(0)));
    }
}

TEST_F(Movers, LightmappedRebuilds) {
    UModel* brush = brushModel({floorQuad(64)});
    addPolyLightmap(*brush, 0, 5, 5, 16.0f, {});
    UObject* mover = moverActor(brush, {100, 0, 0});
    writeField(mover, A::Region, PointRegion{nullptr, 1, 0});
    // The last two parameters are the expected list builds and atlas builds. They differ when an
    // ordinary mover moves: its lightmap goes along with it, so a new location needs new vertices
    // but no new light.
    auto step = [&](const char* what, const std::function<void()>& change, int64_t lists, int64_t atlases) {
        SCOPED_TRACE(what);
        change();
        const auto before = counts();
        draw(mover);
        EXPECT_EQ(counts().first - before.first, lists);
        EXPECT_EQ(counts().second - before.second, atlases);
    };
    step(
        "the first draw", [] {}, 1, 1);
    step(
        "standing still", [] {}, 0, 0);
    step(
        "an ordinary mover moves",
        [&] {
            writeField(mover, A::Location, Vector{110, 0, 0});
        },
        1, 0);

    // The leaf's lights of the mover's special-lit kind light a dynamic-light mover.
    LightSpec spec{{132, 32, 40}};
    spec.brightness = 255;
    spec.radius = 4;
    UObject* ordinary = makeLight(spec);
    UObject* special = makeLight(spec);
    writeBoolField(special, A::bSpecialLit, true);
    writeBoolField(mover, offsets::Mover::bDynamicLightMover, true);
    // Adds up the bytes of the mover's first atlas page as a measure of its brightness. It reads
    // the live cache entry, so it tells about the latest draw.
    auto pageSum = [&] {
        const MoverEntry& e = renderer->moverCache[mover];
        int64_t sum = 0;
        for (uint8_t b : device->lightmapPages.at(e.atlas->pageTexture(0)))
            sum += b;
        return sum;
    };
    // With no light in the leaf, the next step yields the dark sum that the later ones are
    // compared with. The steps after it change the leaf's lights and also move the mover by a
    // unit, and that move alone is worth one rebuild of both kinds.
    setLeafLights(level, 1, {});
    step(
        "a dynamic-light mover moves",
        [&] {
            writeField(mover, A::Location, Vector{100, 0, 0});
        },
        1, 1);
    const int64_t dark = pageSum();
    setLeafLights(level, 1, {special});
    step(
        "and again, its leaf holding a special-lit light",
        [&] {
            writeField(mover, A::Location, Vector{101, 0, 0});
        },
        1, 1);
    EXPECT_EQ(pageSum(), dark) << "a light of the other kind";
    setLeafLights(level, 1, {ordinary, special});
    step(
        "its leaf holding both kinds",
        [&] {
            writeField(mover, A::Location, Vector{100, 0, 0});
        },
        1, 1);
    const int64_t lit = pageSum();
    EXPECT_GT(lit, dark);
    // From here the mover is of the special-lit kind itself, and the light that added nothing two
    // steps before now lights it.
    writeBoolField(mover, A::bSpecialLit, true);
    setLeafLights(level, 1, {special});
    step(
        "a special-lit mover",
        [&] {
            writeField(mover, A::Location, Vector{101, 0, 0});
        },
        1, 1);
    EXPECT_GT(pageSum(), dark);
    step(
        "standing still", [] {}, 0, 0);

    // Gaining or losing the player's Sprite rebuilds the geometry.
    World world;
    setCurrentWorld(&world);
    world.localPlayer = makeObject("Engine.PlayerPawn");
    step(
        "the Sprite appears", [&] { writeField<UObject*>(world.localPlayer, A::Sprite, texture); }, 1, 1);
    step(
        "and stays", [] {}, 0, 0);
    step(
        "the Sprite goes", [&] { writeField<UObject*>(world.localPlayer, A::Sprite, nullptr); }, 1, 1);
}

TEST_F(Movers, AnimatedLightmapsAreRelitOncePerFrame) {
    UModel* brush = brushModel({floorQuad(64)});
    LightSpec spec{{32, 32, 40}};
    spec.type = 2;
    spec.radius = 4;
    addPolyLightmap(*brush, 0, 5, 5, 16.0f, {makeLight(spec)});
    UObject* mover = moverActor(brush, {0, 0, 0});
    auto uploads = [&] { return log->named("updateLightmapPage").size(); };
    renderer->setClock(0.25);
    draw(mover);
    ASSERT_EQ(renderer->moverCache[mover].atlas->animatedSurfaces.size(), 1u);
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        // The pulse runs 35 times a second: these times give distinct phases.
        renderer->setClock(frame == 0 ? 0.501 : 0.807);
        renderer->beginFrame(640, 480);
        const size_t before = uploads();
        draw(mover);
        EXPECT_EQ(uploads(), before + 1);
        // The clock moves on but no new frame begins. The relight is tied to the frame, so views
        // drawn in one frame show the same light and cost one upload.
        renderer->setClock(frame == 0 ? 0.604 : 0.913);
        draw(mover);
        EXPECT_EQ(uploads(), before + 1) << "a second view in the same frame";
    }
}

TEST_F(Movers, LightmappedLists) {
    UTexture* zero = solidP8Texture(70, 70, false);
    writeField(zero, offsets::Texture::DrawScale, 0.0f);
    std::vector<Poly> polys(6, floorQuad());
    polys[1].polyFlags = polyflags::TwoSided;
    polys[2].polyFlags = 0x100000;
    polys[3].polyFlags = polyflags::Unlit;
    polys[4].polyFlags = polyflags::Modulated;
    polys[5].polyFlags = polyflags::Translucent;
    polys.push_back(floorQuad(32, zero));
    polys.back().vertices[2] = {32, 32, 8};
    UModel* brush = brushModel(polys);
    for (size_t i = 0; i < polys.size(); ++i)
        addPolyLightmap(*brush, i, 2, 2, 16.0f, {});
    UObject* mover = moverActor(brush, {100, 0, 0});
    const MoverEntry e = draw(mover);
    // Keys of the lightmapped path have bit 63 set, the texture id from bit 32, the atlas page
    // from bit 8 and the kind in the low bits: 1 translucent, 2 modulated, 4 two-sided, 8
    // special-lit. Polygon-path keys hold a 32-bit id shifted by 8 and so stay below bit 40, which
    // keeps the two sets apart.
    const uint64_t high = uint64_t(1) << 63;
    const uint64_t t1 = uint64_t(glId(texture)) << 32, t2 = uint64_t(glId(zero)) << 32;
    const uint64_t page = uint64_t(e.atlas->pageTexture(0)) << 8;
    // A page of 0 would make the keys of the one-sided and the unlit list the same.
    ASSERT_NE(e.atlas->pageTexture(0), 0u);
    struct Want {
        const char* what;
        uint64_t key;
        uint32_t flags;
        uint8_t cull;
        bool lightmapped;
    };
    // Unlit and modulated polygons lose their lightmap and have page 0 in the key, while a
    // translucent one keeps it, unlike on the polygon path, where it is plain white. Two-sided
    // changes the cull state and the key but is not kept in the list's flags.
    const Want wants[] = {
        {"one-sided", high | t1 | page, 0, 1, true},
        {"two-sided", high | t1 | page | 4, 0, 0, true},
        {"special lit", high | t1 | page | 8, 0x100000, 1, true},
        {"unlit", high | t1, 0, 1, false},
        {"modulated", high | t1 | 2, polyflags::Modulated, 1, false},
        {"transparent", high | t1 | page | 1, polyflags::Translucent, 1, true},
        {"DrawScale 0", high | t2 | page, 0, 1, true},
    };
    ASSERT_EQ(e.drawLists.size(), std::size(wants));
    for (const Want& want : wants) {
        SCOPED_TRACE(want.what);
        const DrawList* list = listOf(e, want.key);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->flags, want.flags);
        EXPECT_EQ(list->state.cull, want.cull);
        EXPECT_EQ(list->state.lightmap, want.lightmapped ? e.atlas->pageTexture(0) : 0u);
        for (const SceneVertex& v : list->vertices) {
            EXPECT_EQ(v.color[0], 1.0f) << "white: lightmapped or self-lit";
            // Both coordinates at 0 stand for no lightmap, so a lightmapped vertex, even at the
            // quad's corner, needs at least one that is not 0.
            EXPECT_EQ(v.lightUV[0] != 0.0f || v.lightUV[1] != 0.0f, want.lightmapped);
        }
    }
    // DrawScale 0 counts as 1: u = 32 / 16 at the far corner.
    const DrawList& scaled = *listOf(e, high | t2 | page);
    EXPECT_FLOAT_EQ(scaled.vertices[1].uv[0], 2.0f);
    expectNear(scaled.boundsMin, {100, 0, 0});
    expectNear(scaled.boundsMax, {132, 32, 8});

    // The light mask follows the frame's dynamic lights at every draw.
    DeviceLight near;
    near.position = {110, 10, 20};
    near.radius = 30.0f;
    DeviceLight special = near;
    special.specialLit = true;
    // Bit i of the mask stands for the light at index i: the ordinary light gives 1 and the
    // special-lit one 2. A lightmapped list takes lights of its own kind only.
    renderer->dynamicLights = {near, special};
    const MoverEntry masked = draw(mover);
    EXPECT_EQ(listOf(masked, high | t1 | page)->state.lightMask, 1u);
    EXPECT_EQ(listOf(masked, high | t1 | page | 8)->state.lightMask, 2u);
    EXPECT_EQ(listOf(masked, high | t1)->state.lightMask, 0u) << "no lightmap, no mask";
    renderer->dynamicLights.clear();
    EXPECT_EQ(listOf(draw(mover), high | t1 | page)->state.lightMask, 0u);
}

TEST_F(Movers, EntriesLiveUntilTheirMoverGoes) {
    UModel* lit = brushModel({floorQuad()});
    addPolyLightmap(*lit, 0, 2, 2, 16.0f, {});
    UObject* a = moverActor(lit, {100, 0, 0});
    UObject* b = moverActor(brushModel({floorQuad()}), {100, 0, 0});
    draw(b);
    const uint32_t page = draw(a).atlas->pageTexture(0);
    ASSERT_EQ(device->lightmapPages.count(page), 1u);
    objects::markPendingKill(a);
    renderer->beginFrame(640, 480);
    EXPECT_EQ(renderer->moverCache.count(a), 0u);
    EXPECT_EQ(device->lightmapPages.count(page), 0u) << "the atlas pages were destroyed with the entry";
    EXPECT_EQ(renderer->moverCache.count(b), 1u);
    renderer->invalidateCaches();
    EXPECT_TRUE(renderer->moverCache.empty());

    // After the texture cache is cleared both paths draw with the new ids.
    UObject* c = moverActor(lit, {100, 0, 0});
    const uint32_t old = glId(texture);
    // Both movers are drawn under the old id first, so that they have cached lists which would
    // show it if the settings change did not make them rebuild.
    EXPECT_EQ(draw(b).drawLists[0].texture, old);
    EXPECT_EQ(draw(c).drawLists[0].texture, old);
    RenderSettings settings = renderer->settings;
    settings.useS3TC = !settings.useS3TC;
    renderer->applySettings(settings);
    const uint32_t fresh = glId(texture);
    ASSERT_NE(fresh, old);
    EXPECT_EQ(draw(b).drawLists[0].texture, fresh);
    EXPECT_EQ(draw(c).drawLists[0].texture, fresh);
}

TEST_F(Movers, APartlyZeroScaleStaysFinite) {
    LightSpec spec{{60, 0, 0}};
    spec.radius = 8;
    std::vector<Poly> polys = boxPolys({16, 16, 16}, texture);
    UModel* plain = brushModel(polys);
    UModel* lit = brushModel(polys);
    for (size_t i = 0; i < polys.size(); ++i)
        addPolyLightmap(*lit, i, 3, 3, 16.0f, {makeLight(spec)});
    renderer->collectLights({lamp({60, 0, 0})});
    for (UModel* brush : {plain, lit}) {
        SCOPED_TRACE(brush == lit ? "lightmapped" : "polygons");
        UObject* mover = moverActor(brush, {40, 0, 0});
        // A single zero component is not replaced by 1 as an all-zero scale is; it flattens the
        // box in X. Lighting needs the way back into model space, and a plain division by this
        // scale would bring infinities or NaN into the vertices.
        writeField(mover, offsets::Brush::MainScale, Vector{0, 1, 1});
        writeBoolField(mover, offsets::Mover::bDynamicLightMover, brush == lit);
        setLeafLights(level, 1, {makeLight(spec)});
        writeField(mover, A::Region, PointRegion{nullptr, 1, 0});
        const MoverEntry e = draw(mover);
        ASSERT_FALSE(e.drawLists.empty());
        for (const DrawList& list : e.drawLists)
            for (const SceneVertex& v : list.vertices)
                ASSERT_TRUE(finite(v));
        if (brush == lit) {
            // Rules out that the values were finite only because no lightmap was built.
            EXPECT_FALSE(e.atlas->pageTextures.empty());
        }
    }
}

} // namespace
} // namespace vc::test
