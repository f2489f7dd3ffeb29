// Level geometry drawing on the recording device: the marks of a view, the
// merged draw ranges, the state of each batch kind in every render mode,
// mirrors, sky and texture motion, and the back-to-front translucent pass.

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/render/light_model.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"
#include "tests/render/fixtures/draw_replay.h"
#include "tests/render/fixtures/render_objects.h"
#include "tests/render/fixtures/sample_engine_test.h"
#include "tests/render/recording_render_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vc {
namespace {

using test::ReplayedDraw;
using View = SceneRenderer::View;
using DrawSpan = SceneRenderer::NodeSpan;

// An arbitrary texture id for the single lightmap page. SetUp installs it as page 0, so a recorded
// draw whose lightmap is 90 used page 0, while -1 in the expectations means that no lightmap was
// bound.
constexpr uint32_t kPage = 90;

// A renderer over a recording device with a level cache made by hand:
// batches of 3-vertex node spans, one surface per node.
class LevelDrawTest : public test::SampleEngineTest {
protected:
    // The renderer takes ownership of the recording device, so the raw pointer is taken before the
    // move and stays usable while the renderer lives. The clock is fixed at 1 second, which the
    // expected pan of 35 texels depends on.
    void SetUp() override {
        SampleEngineTest::SetUp();
        auto owned = std::make_unique<test::RecordingRenderDevice>(log);
        device = owned.get();
        renderer = std::make_unique<SceneRenderer>(std::move(owned));
        renderer->setClock(1.0);
        renderer->levelCache.levelInfo = make("Engine.LevelInfo");
        renderer->levelAtlas.pageTextures = {kPage};
    }
    // The cache only borrows the fixture's own model, so that pointer is dropped before the
    // renderer is destroyed. After the reset the raw device pointer dangles and must not be used.
    void TearDown() override {
        renderer->levelCache.levelModel = nullptr;
        renderer.reset();
    }

    static UObject* make(const char* cls) { return test::makeObject(cls); }
    SceneRenderer::LevelCache& cache() { return renderer->levelCache; }

    // A batch with one span per node; lit batches get lightmap page 0.
    int32_t batch(uint32_t flags, const std::vector<int32_t>& nodes, uint8_t zone = 0) {
        // Builds one batch by hand and returns its index in the cache. Vertex positions are left
        // open here: finish() assigns them, so a batch added after finish() would lack vertices,
        // draw records and per-view arrays.
        SceneRenderer::LevelBatch b;
        b.polyFlags = flags;
        b.zone = zone;
        // Either of the two bits 0x40 and 0x400000 leaves the batch without a lightmap. Flags 0x4
        // give page 0, 0x40 gives -1.
        b.lightmapPage = (flags & 0x400040) ? -1 : 0;
        // The top of the box lies at z 64. The light that several tests place at z 70 is therefore
        // 6 units away, inside its radius of 10.
        b.boundsMax = {64, 64, 64};
        for (int32_t node : nodes)
            b.nodeSpans.push_back({0, 3, node});
        cache().batches.push_back(b);
        return int32_t(cache().batches.size() - 1);
    }
    // Vertices, draw records and the per-view arrays for `nodes` nodes.
    void finish(int32_t nodes = 8) {
        // Must run after the last batch() call and before a view is drawn, since the sizes of the
        // arrays below come from the batches and the node count. Node numbers used in the batches
        // must be less than `nodes`.
        SceneRenderer::LevelCache& c = cache();
        model.nodes.assign(size_t(nodes), BspNode{});
        // Surface i belongs to node i, so the tests can use one number for both.
        for (int32_t i = 0; i < nodes; ++i)
            model.nodes[size_t(i)].surface = i;
        c.levelModel = &model;
        // Packs the spans one after another in batch order. Batches with nodes {2, 0} and {1} get
        // spans starting at 0, 3 and 6, so the first batch covers vertices 0 to 5 and the second 6
        // to 8.
        int32_t total = 0;
        for (auto& b : c.batches) {
            b.firstVertex = total;
            for (DrawSpan& span : b.nodeSpans) {
                span.first = total;
                total += span.count;
            }
            b.vertexCount = total - b.firstVertex;
        }
        c.levelVertices.assign(size_t(total), SceneVertex{});
        // The records of node n lie between offsets n and n + 1. For batches {2, 0} and {1} with 4
        // nodes the offsets are 0, 1, 2, 3, 3, and node 3 has an empty range.
        c.nodeDrawOffsets.assign(size_t(nodes) + 1, 0);
        c.nodeDrawRecords.clear();
        for (int32_t n = 0; n < nodes; ++n) {
            for (size_t b = 0; b < c.batches.size(); ++b)
                for (const DrawSpan& span : c.batches[b].nodeSpans)
                    if (span.node == n) c.nodeDrawRecords.push_back({int32_t(b), span.first, span.count});
            c.nodeDrawOffsets[size_t(n) + 1] = int32_t(c.nodeDrawRecords.size());
        }
        // A stamp of 0 means not seen: the first marked view is stamped 1, so fresh entries cannot
        // match it.
        c.nodeVisibleStamp.assign(size_t(nodes), 0);
        c.surfaceVisibleStamp.assign(size_t(nodes), 0);
        c.culledVisibleStamp.assign(size_t(nodes), 0);
        c.culledOrderKey.assign(size_t(nodes), 0);
        c.leafVisibleStamp.assign(8, 0);
        c.batchVisibleSpans.assign(c.batches.size(), {});
        renderer->nodeOrderKey.assign(size_t(nodes), 0);
        renderer->leafOrderKey.assign(8, 0);
        // The mesh is uploaded after the vertices are sized. Clearing the log afterwards keeps
        // this createStaticMesh call out of what the tests count.
        c.levelMesh = device->createStaticMesh(c.levelVertices);
        log->clear();
    }
    // A view that sees the nodes in that order, stamped 1, 2, 3 ...
    static View viewOf(const std::vector<int32_t>& nodes, int32_t depth = 0) {
        // Nodes {2, 1, 0} get the orders 1, 2, 3, and the order count is one past the last, here
        // 4. Tests that add leaves or culled nodes by hand must raise the count themselves.
        View v;
        v.depth = depth;
        v.visibility = std::make_shared<SceneRenderer::ViewVisibility>();
        for (size_t i = 0; i < nodes.size(); ++i) {
            v.visibility->visibleNodes.push_back(nodes[i]);
            v.visibility->visibleNodeOrder.push_back(int32_t(i) + 1);
        }
        v.visibility->orderCount = int32_t(nodes.size()) + 1;
        return v;
    }
    // A dynamic light of radius 10 at that point.
    void light(const Vector& at, bool specialLit = false) {
        // The position in dynamicLights is the light's bit in the mask: the first light added is
        // bit 0, the second bit 1.
        DeviceLight l;
        l.position = at;
        l.radius = 10.0f;
        l.specialLit = specialLit;
        renderer->dynamicLights.push_back(l);
    }
    // Clears the log first, so count() and log->named() afterwards speak of this pass alone.
    // Drawing the opaque pass also marks the view, and the tests run it before the translucent
    // pass of the same view.
    std::vector<ReplayedDraw> opaque(const View& v) {
        log->clear();
        renderer->drawLevelGeometry(v, false);
        return test::replayDraws(*log);
    }
    // The first call collects translucent spans in levelTranslucents, the second sorts, draws and
    // empties that list. A test that wants to look at the list has to call drawLevelGeometry
    // itself.
    std::vector<ReplayedDraw> translucent(const View& v) {
        log->clear();
        renderer->drawLevelGeometry(v, true);
        renderer->drawSortedTranslucents(v);
        return test::replayDraws(*log);
    }
    int count(const std::string& name) const { return int(log->named(name).size()); }

    std::shared_ptr<test::DeviceLog> log = std::make_shared<test::DeviceLog>();
    // Borrowed from the renderer, which owns the device.
    test::RecordingRenderDevice* device = nullptr;
    std::unique_ptr<SceneRenderer> renderer;
    UModel model;
};

TEST_F(LevelDrawTest, MarksStampTheViewAndListBatchesInFirstVisibleOrder) {
    batch(0, {2, 0});
    batch(0, {1});
    finish(4);
    View v = viewOf({2, 1, 0});
    v.visibility->visibleLeaves = {{0, 4}, {1, 6}};
    v.visibility->culledNodes = {{3, 8}};
    // One past the highest order given above, the 8 of the culled node. The key limit expected
    // below is -10, lower than each key handed out.
    v.visibility->orderCount = 9;
    renderer->markVisibleGeometry(v);

    const uint32_t stamp = renderer->visibleStamp;
    EXPECT_EQ(stamp, 1u);
    // Keys are negated orders, so nearer nodes have greater keys. Node 2 was seen first and gets
    // -1, node 0 was third and gets -3, and the unseen node 3 keeps its 0.
    EXPECT_EQ(renderer->nodeOrderKey, (std::vector<int32_t>{-3, -2, -1, 0}));
    EXPECT_EQ(renderer->leafOrderKey[0], -4);
    EXPECT_EQ(renderer->leafOrderKey[1], -6);
    EXPECT_EQ(cache().culledOrderKey[3], -8);
    EXPECT_EQ(cache().culledVisibleStamp[3], stamp);
    EXPECT_EQ(cache().leafVisibleStamp[1], stamp);
    EXPECT_EQ(renderer->orderKeyLimit, -10);
    // Batch 0 comes first because its node 2 opens the view. Its other node, 0, is seen last and
    // must not list the batch a second time.
    EXPECT_EQ(renderer->visibleBatches, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(cache().nodeVisibleStamp, (std::vector<uint32_t>{stamp, stamp, stamp, 0}));
    EXPECT_EQ(cache().surfaceVisibleStamp[2], stamp);
    ASSERT_EQ(cache().batchVisibleSpans[0].size(), 2u);
    EXPECT_EQ(cache().batchVisibleSpans[0][0].node, 2) << "spans in visibility order";

    // The relight filter: surfaces of this view, in a zone the view draws.
    const SceneRenderer::RelightFilter filter{renderer.get(), 0b10};
    // The second argument is a mask of zones that has to share a bit with the filter's own mask:
    // 0b110 and 0b10 meet in bit 1, 0b100 and 0b10 do not.
    EXPECT_TRUE(filter(2, 0b110));
    EXPECT_FALSE(filter(2, 0b100)) << "zone not drawn";
    EXPECT_FALSE(filter(3, 0b10)) << "surface not visible";
    // Surface 99 is beyond the 4 stamps of this level and has to be refused rather than looked up.
    EXPECT_FALSE(filter(99, 0b10));

    // The next view empties the previous view's spans.
    renderer->markVisibleGeometry(viewOf({1}));
    EXPECT_TRUE(cache().batchVisibleSpans[0].empty());
    EXPECT_EQ(renderer->visibleBatches, (std::vector<int32_t>{1}));
    EXPECT_FALSE(filter(2, 0b10)) << "an earlier view's stamp no longer counts";

    // Without visibility: the stamp still advances, nothing is drawn.
    View blind;
    opaque(blind);
    EXPECT_EQ(renderer->visibleStamp, stamp + 2);
    EXPECT_TRUE(renderer->visibleBatches.empty());
    EXPECT_TRUE(cache().batchVisibleSpans[1].empty());
    EXPECT_EQ(count("drawStaticMeshRanges"), 0);

    // Adjacent spans merge into one range.
    cache().batchVisibleSpans[0] = {{9, 3, 1}, {0, 3, 2}, {3, 3, 0}};
    renderer->buildDrawRanges(0);
    EXPECT_EQ(renderer->rangeFirsts, (std::vector<int32_t>{0, 9}));
    EXPECT_EQ(renderer->rangeCounts, (std::vector<int32_t>{6, 3}));
}

TEST_F(LevelDrawTest, EachBatchKindGetsItsSurfaceState) {
    struct Case {
        uint32_t flags;
        bool translucentPass;
        // Per draw: blend, surface flags without and with a light, tint.
        std::vector<std::vector<std::string>> draws;
        const char* culling;
        int occlusion;
    };
    // A dynamic light adds 16 to the surface flags of lightmapped draws, as in 3 to 19 and 2 to
    // 18. Translucent batches with a lightmap take two draws, and there just the second one
    // changes. Batches without a lightmap keep the same flags with or without a light.
    const Case cases[] = {
        {0x0, false, {{"0", "3", "19", "1,1,1,1"}}, "true", 1},
        {0x2, false, {{"1", "7", "23", "1,1,1,1"}}, "true", 1},
        {0x4, true, {{"2", "1", "1", "1,1,1,1"}, {"3", "2", "18", "0.5,0.5,0.5,1"}}, "true", 1},
        {0x6, true, {{"2", "1", "1", "1,1,1,1"}, {"3", "2", "18", "0.5,0.5,0.5,1"}}, "true", 1},
        {0x100, false, {{"0", "3", "19", "1,1,1,1"}}, "false", 1},
        {0x400000, false, {{"0", "1", "1", "1,1,1,1"}}, "true", 0},
        {0x40, true, {{"3", "1", "1", "1,1,1,1"}}, "true", 0},
    };
    for (const Case& c : cases) {
        for (bool lit : {false, true}) {
            SCOPED_TRACE(testing::Message() << "flags " << c.flags << (lit ? " lit" : ""));
            // Batches and lights of the previous round are dropped, and finish() then uploads a
            // new mesh. That is why the draw arguments below are compared with the current
            // levelMesh and not with a fixed number.
            cache().batches.clear();
            renderer->dynamicLights.clear();
            if (lit) light({32, 32, 70});
            batch(c.flags, {0});
            finish(1);
            const View v = viewOf({0});
            const auto first = opaque(v);
            // The translucent pass clears the log, so the sends of the opaque pass have to be
            // counted before it starts.
            int sent = count("setDynamicLights");
            const auto second = translucent(v);
            sent += count("setDynamicLights");
            EXPECT_EQ(renderer->translucentCount, 0u);
            const auto& draws = c.translucentPass ? second : first;
            EXPECT_TRUE((c.translucentPass ? first : second).empty());
            ASSERT_EQ(draws.size(), c.draws.size());
            for (size_t i = 0; i < draws.size(); ++i) {
                EXPECT_EQ(draws[i].blend, std::stoi(c.draws[i][0]));
                EXPECT_EQ(draws[i].surfaceFlags, std::stoi(c.draws[i][lit ? 2 : 1]));
                EXPECT_EQ(draws[i].tint, c.draws[i][3]);
                EXPECT_EQ(draws[i].culling, c.culling);
                EXPECT_EQ(draws[i].occlusion, c.occlusion);
                EXPECT_EQ(draws[i].lightmap, c.occlusion ? int(kPage) : -1);
                EXPECT_EQ(draws[i].args, std::to_string(cache().levelMesh) + ",1,0,3");
            }
            // One send is enough even for the two draws of a translucent batch, since both use the
            // same lights. Batches without a lightmap send none.
            EXPECT_EQ(sent, lit && c.occlusion ? 1 : 0);
        }
    }
}

TEST_F(LevelDrawTest, LightsAreSentOnlyWhenTheMaskChangesAndSpecialLitStaysApart) {
    light({32, 32, 70});
    light({32, 32, 70}, true);
    light({500, 0, 0});
    // The mask holds the lights whose sphere reaches the box. Light 0 is 6 units above it, light 2
    // is 436 units away, and the last argument chooses between ordinary lights (0) and special-lit
    // ones (1).
    EXPECT_EQ(renderer->dynamicLightMask({0, 0, 0}, {64, 64, 64}, 0), 0b001u);
    EXPECT_EQ(renderer->dynamicLightMask({0, 0, 0}, {64, 64, 64}, 1), 0b010u);
    EXPECT_EQ(renderer->dynamicLightMask({0, 0, 0}, {64, 64, 80}, 0), 0b001u) << "inside the box";
    EXPECT_EQ(renderer->dynamicLightMask({0, 0, 0}, {64, 64, 59}, 0), 0u) << "11 units away";

    // The first two batches share mask 0b001, so the second needs no send. Batch 0x100000 takes
    // the special-lit light instead, and the last one has to switch back: four draws, three sends.
    batch(0, {0});
    batch(0x2, {1});
    batch(0x100000, {2});
    batch(0, {3});
    finish(4);
    const auto draws = opaque(viewOf({0, 1, 2, 3}));
    ASSERT_EQ(draws.size(), 4u);
    const auto sent = log->named("setDynamicLights");
    ASSERT_EQ(sent.size(), 3u) << "normal, special-lit, normal again";
    EXPECT_EQ(draws[0].lights, draws[1].lights);
    EXPECT_NE(draws[2].lights.find("true"), std::string::npos) << "the special-lit light";
    EXPECT_EQ(draws[3].lights, draws[0].lights);
}

TEST_F(LevelDrawTest, RenderModesChangeTextureLightmapAndFlags) {
    auto* texture = static_cast<UTexture*>(make("Engine.Texture"));
    // The record is texture id, width and height, so a draw with this texture shows up as 55.
    device->textureRecords[texture] = {55, 64, 64};
    // This colour is the base of the zone debug colour: the expectation below divides its first
    // three bytes by 255.
    writeField<std::array<uint8_t, 4>>(texture, offsets::Bitmap::MipZero, {200, 100, 0, 255});
    light({32, 32, 70});
    batch(0, {0}, 3);
    batch(0x4, {1});
    batch(0x102, {2});
    cache().batches[0].texture = texture;
    finish(3);
    const View v = viewOf({0, 1, 2});
    const uint32_t white = device->whiteTexture();

    renderer->setRenderMode(SceneRenderer::LightingOnly);
    auto draws = opaque(v);
    // The translucent batch 1 has no opaque draw, so draws[1] in this test belongs to batch 2, the
    // two-sided masked one.
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].texture, int(white));
    EXPECT_EQ(draws[0].lightmap, int(kPage));
    EXPECT_EQ(draws[0].surfaceFlags, 19);

    renderer->setRenderMode(SceneRenderer::Unlit);
    draws = opaque(v);
    EXPECT_EQ(draws[0].texture, 55);
    // The light is still there, yet the flags lack the 16 that a lit draw would have: 129 is 128 +
    // 1.
    EXPECT_EQ(draws[0].surfaceFlags, 129);
    EXPECT_EQ(draws[1].surfaceFlags, 129 | 4) << "masked keeps its alpha test";
    draws = translucent(v);
    ASSERT_EQ(draws.size(), 1u) << "a translucent batch is drawn once";
    EXPECT_EQ(draws[0].blend, 2);
    EXPECT_EQ(draws[0].surfaceFlags, 129);

    for (uint8_t mode : {SceneRenderer::Zones, SceneRenderer::BspCuts}) {
        SCOPED_TRACE(int(mode));
        renderer->setRenderMode(mode);
        // This first draw builds the debug mesh. The next call clears the log, so a
        // createStaticMesh counted after it would mean that the mesh was built again.
        opaque(v);
        // Kept as a reference so that the later comparison with the copied handle reads the cache
        // again and notices a replaced mesh.
        const uint32_t& member = mode == SceneRenderer::Zones ? cache().zonesDebugMesh : cache().cutsDebugMesh;
        const uint32_t mesh = member;
        ASSERT_NE(mesh, 0u);
        draws = opaque(v);
        EXPECT_EQ(count("createStaticMesh"), 0) << "built once per mode";
        translucent(v);
        EXPECT_EQ(count("createStaticMesh"), 0);
        EXPECT_EQ(member, mesh);
        ASSERT_EQ(draws.size(), 2u);
        for (const ReplayedDraw& d : draws) {
            EXPECT_EQ(d.args.substr(0, d.args.find(',')), std::to_string(mesh));
            EXPECT_EQ(d.texture, int(white));
            EXPECT_EQ(d.occlusion, 0);
            EXPECT_EQ(d.blend, 0);
            EXPECT_EQ(d.surfaceFlags, 1);
        }
        EXPECT_EQ(draws[0].culling, "true");
        EXPECT_EQ(draws[1].culling, "false") << "two-sided";
        // Vertex 0 belongs to node 0 in zone 3, which has the texture. Vertex 8 is the last one of
        // node 2, at 6 to 8, in zone 0 without a texture, so its base colour is grey.
        const auto& vertices = device->staticMeshes.at(mesh);
        const auto expected = mode == SceneRenderer::Zones
                                  ? SceneRenderer::surfaceDebugColor(3, 0, {200 / 255.0f, 100 / 255.0f, 0.0f})
                                  : SceneRenderer::cutDebugColor(0);
        const auto grey = mode == SceneRenderer::Zones ? SceneRenderer::surfaceDebugColor(0, 2, {0.5f, 0.5f, 0.5f})
                                                       : SceneRenderer::cutDebugColor(2);
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(vertices[0].color[k], expected[size_t(k)]);
            EXPECT_FLOAT_EQ(vertices[8].color[k], grey[size_t(k)]);
        }
    }
}

TEST_F(LevelDrawTest, MirrorsOnlyWriteDepthUntilTheDeepestViews) {
    batch(0x8000000, {0});
    batch(0, {1});
    finish(2);
    cache().mirrors.resize(1);
    // At depths 0 and 2 the mirror writes no colour, which leaves the pixels already there. At
    // depth 3 it is drawn with colour and flags 3, like an ordinary surface.
    for (int32_t depth : {0, 2, 3}) {
        SCOPED_TRACE(depth);
        const auto draws = opaque(viewOf({0, 1}, depth));
        ASSERT_EQ(draws.size(), 2u);
        EXPECT_EQ(draws[0].args, "1,1,0,3") << "the mirror first";
        EXPECT_EQ(draws[1].args, "1,1,3,3");
        EXPECT_EQ(draws[0].colorWrite, depth == 3);
        EXPECT_EQ(draws[0].surfaceFlags, depth == 3 ? 3 : 0);
        EXPECT_TRUE(draws[1].colorWrite);
    }
}

TEST_F(LevelDrawTest, AFakeBackdropOnlyWritesDepthAndIsNeverATranslucentItem) {
    batch(0x80, {0});
    batch(0x84, {1});
    finish(2);
    // With a sky the 0x84 batch must appear in neither pass: it is missing from the single opaque
    // draw and from the translucent list checked below.
    cache().skyFlag = true;
    const View v = viewOf({0, 1});
    auto draws = opaque(v);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_FALSE(draws[0].colorWrite);
    EXPECT_EQ(draws[0].blend, 0);
    EXPECT_EQ(draws[0].surfaceFlags, 0);
    log->clear();
    // Called directly because translucent() would also run the sorted draw, which empties the list
    // and would make the check below pass in any case.
    renderer->drawLevelGeometry(v, true);
    EXPECT_TRUE(renderer->levelTranslucents.empty());
    // Without a sky the backdrop is an ordinary surface.
    cache().skyFlag = false;
    draws = opaque(v);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_TRUE(draws[0].colorWrite);
    renderer->drawLevelGeometry(v, true);
    EXPECT_EQ(renderer->levelTranslucents.size(), 1u);
}

TEST_F(LevelDrawTest, ZonePansAndOverrideTexturesMoveAndScaleTheTexture) {
    UObject* zoneInfo = make("Engine.ZoneInfo");
    writeField<float>(zoneInfo, offsets::ZoneInfo::TexUPanSpeed, 1.0f);
    model.zones[1].zoneActor = zoneInfo;
    // Both batches lie in zone 1, whose actor has a U speed and no V speed. Flag 0x200 pans along
    // U and 0x400 along V, so just the first one moves: 35 texels of a 64-texel texture.
    batch(0x200, {0}, 1);
    batch(0x400, {1}, 1);
    finish(2);
    auto draws = opaque(viewOf({0, 1}));
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(panOffset(1.0f, 1.0f), 35.0f);
    EXPECT_EQ(draws[0].pan, test::floatText(35.0f / 64.0f) + ",0");
    EXPECT_EQ(draws[1].pan, "0,0") << "no V speed";
    EXPECT_EQ(draws[0].scale, "1,1");
    // A zone actor that is not a ZoneInfo gives no pan.
    model.zones[1].zoneActor = make("Engine.Actor");
    draws = opaque(viewOf({0, 1}));
    EXPECT_EQ(draws[0].pan, "0,0");
    model.zones[1].zoneActor = zoneInfo;

    // The local player's Sprite texture replaces the batch's, at its own size.
    World world;
    UObject* player = make("Engine.PlayerPawn");
    world.localPlayer = player;
    auto* sprite = static_cast<UTexture*>(make("Engine.Texture"));
    writeField<float>(sprite, offsets::Texture::DrawScale, 1.0f);
    writeField<UObject*>(player, offsets::Actor::Sprite, sprite);
    // Twice the batch's 64 texels, so the scale drops to 64 / 128 = 0.5 and the same 35 texels of
    // pan become 35 / 128.
    device->textureRecords[sprite] = {56, 128, 128};
    draws = opaque(viewOf({0, 1}));
    EXPECT_EQ(draws[0].scale, "0.5,0.5");
    EXPECT_EQ(draws[0].texture, 56);
    EXPECT_EQ(draws[0].pan, test::floatText(35.0f / 128.0f) + ",0") << "pan in the override's size";
    // Not a player: no override.
    world.localPlayer = make("Engine.Pawn");
    writeField<UObject*>(world.localPlayer, offsets::Actor::Sprite, sprite);
    draws = opaque(viewOf({0, 1}));
    EXPECT_EQ(draws[0].scale, "1,1");
}

TEST_F(LevelDrawTest, TranslucentsAreDrawnBackToFrontWithTheActorItems) {
    // Batch 0 (lit translucent): node 0; batch 1 (modulated): nodes 2 and 1;
    // batch 2 (modulated): node 0 again, so its span shares batch 0's key.
    batch(0x4, {0}, 0);
    batch(0x40, {2, 1}, 0);
    batch(0x40, {0}, 0);
    finish(3);
    // Visible order 2, 0, 1 gives node keys -1, -2, -3: node 2 nearest.
    const View v = viewOf({2, 0, 1});
    opaque(v);
    renderer->drawLevelGeometry(v, true);
    // Ascending keys are back to front: node 1 with -3, node 0 twice with -2, then node 2 with -1.
    ASSERT_EQ(renderer->levelTranslucents.size(), 4u);
    const auto& items = renderer->levelTranslucents;
    EXPECT_EQ(items[0].node, 1);
    EXPECT_EQ(items[1].node, 0);
    EXPECT_EQ(items[2].node, 0);
    EXPECT_EQ(items[3].node, 2);
    EXPECT_EQ(items[1].batch, &cache().batches[0]) << "equal keys keep batch order";
    EXPECT_EQ(items[2].batch, &cache().batches[2]);

    // Actor items: one with node 0's key, two with node 2's key at two distances.
    const std::vector<SceneVertex> tri(3);
    // The order key and distance are not arguments of addTranslucentItem. They are read from the
    // renderer, so they must be set before each call.
    auto item = [&](int32_t order, float distance, uint32_t texture, int32_t flags, float fade) {
        renderer->actorOrderKey = order;
        renderer->actorDistance = distance;
        renderer->addTranslucentItem(flags, texture, {}, tri, fade);
    };
    // Both items have key -1, so their distance decides: 702 at 300 units is drawn before 701 at
    // 100, although it was added later.
    item(-1, 100.0f, 701, 0x4, 0.0f);
    item(-1, 300.0f, 702, 0x4, 16.0f);
    item(-2, 50.0f, 703, 0x40, 16.0f);
    renderer->sceneDepthReady = true;
    log->clear();
    renderer->drawSortedTranslucents(v);
    const auto draws = test::replayDraws(*log);

    std::vector<std::string> order;
    for (const ReplayedDraw& d : draws)
        order.push_back(d.call == "drawVertices" ? "actor " + std::to_string(d.texture) : "level " + d.args);
    // Level items: node 1 = vertices 6..8, node 0 = 0..2 (lit: two draws)
    // and 9..11, node 2 = 3..5; an actor item goes before level items of its key.
    EXPECT_EQ(order, (std::vector<std::string>{"level 1,1,6,3", "actor 703", "level 1,1,0,3", "level 1,1,0,3",
                                               "level 1,1,9,3", "actor 702", "actor 701", "level 1,1,3,3"}));
    ASSERT_EQ(draws.size(), 8u);
    EXPECT_EQ(draws[1].softParticles, "16,0.5") << "modulated fades to grey";
    EXPECT_EQ(draws[5].softParticles, "16,0");
    EXPECT_EQ(draws[6].softParticles, "0,0");
    EXPECT_EQ(draws[5].occlusion, 2) << "weight 2 after level items";
    EXPECT_EQ(renderer->translucentCount, 0u);
    EXPECT_TRUE(renderer->levelTranslucents.empty());
    // The pass has to leave the device at blend mode 0, so that later draws do not inherit a
    // translucent blend.
    EXPECT_EQ(log->calls.back().text(), "setBlendMode(0)");
}

} // namespace
} // namespace vc
