// Decal actors on the recording device: pieces put into the world's decal
// map by hand over a floor of two nodes, the cases that draw nothing, and
// pieces that the world attaches in the reference room.

#include "engine/core/object.h"
#include "engine/render/gl_texture_record.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/decals.h"
#include "engine/world/world.h"
#include "tests/render/fixtures/ref_room.h"
#include "tests/render/fixtures/render_objects.h"
#include "tests/render/fixtures/sample_engine_test.h"
#include "tests/render/recording_render_device.h"
#include "tools/kit/box_room.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vc::test {
namespace {

namespace A = offsets::Actor;
using View = SceneRenderer::View;
using Texts = std::vector<std::string>;

constexpr float kTime = 12.5f;
constexpr float kUnset = -3.0f;

// A floor surface (normal (0, 0, 2), not unit length) of two square nodes,
// x 0..100 and x 100..200 by y 0..100, in zone 1; a decal of a 64 x 64
// texture at DrawScale 0.5 with one piece over both, x 50..150 by y 20..80.
class DecalDraw : public SampleEngineTest {
protected:
    void SetUp() override {
        SampleEngineTest::SetUp();
        auto owned = std::make_unique<RecordingRenderDevice>(log);
        device = owned.get();
        renderer = std::make_unique<SceneRenderer>(std::move(owned));
        renderer->beginFrame(640, 480);
        model.vectors.push_back({0, 0, 2});
        model.surfaces.emplace_back();
        for (float x0 : {0.0f, 100.0f}) {
            BspNode node;
            node.plane = {0, 0, 1, 0};
            node.surface = 0;
            node.firstVertex = int32_t(model.vertexPool.size());
            node.vertexCount = 4;
            node.zone[1] = 1;
            for (const Vector& p : {Vector{x0, 0, 0}, Vector{x0 + 100, 0, 0}, Vector{x0 + 100, 100, 0}, Vector{x0, 100, 0}}) {
                model.vertexPool.push_back({int32_t(model.points.size()), 0});
                model.points.push_back(p);
            }
            model.nodes.push_back(node);
        }
        level.model = &model;
        levelInfo = makeObject("Engine.LevelInfo");
        writeField(levelInfo, offsets::LevelInfo::TimeSeconds, kTime);
        texture = sizedP8Texture(64, 64);
        decal = makeObject("Engine.Decal");
        world = std::make_unique<World>();
        reset();
    }
    void TearDown() override {
        world.reset();
        renderer.reset();
    }

    // The scene as the class comment tells, undoing what a test changed.
    void reset() {
        setCurrentWorld(world.get());
        world->level = &level;
        renderer->levelCache.cachedLevel = &level;
        renderer->levelCache.levelModel = &model;
        renderer->levelCache.levelInfo = levelInfo;
        renderer->levelCache.surfaceNodes = {{0, 1}};
        renderer->setRenderMode(SceneRenderer::Textured);
        renderer->makeView(view, {100, 50, 300}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}, 90.0f, 4.0f);
        DecalPiece piece;
        piece.surface = 0;
        piece.corners = {Vector{50, 20, 0}, Vector{150, 20, 0}, Vector{150, 80, 0}, Vector{50, 80, 0}};
        piece.nodes = {0, 1};
        world->decals[decal] = {piece};
        writeField<UObject*>(decal, A::Texture, texture);
        writeField(decal, A::DrawScale, 0.5f);
        writeField(decal, offsets::Decal::LastRenderedTime, kUnset);
        writeField(texture, offsets::Texture::DrawScale, 1.0f);
        writeField<UObject*>(levelInfo, offsets::LevelInfo::DefaultTexture, nullptr);
    }
    DecalPiece& piece() { return world->decals[decal][0]; }
    Texts draw() {
        log->clear();
        renderer->drawDecal(decal, view);
        Texts out;
        for (const DeviceCall& call : log->calls)
            if (call.name != "animationFrameOf" && call.name != "textureFor") out.push_back(call.text());
        return out;
    }
    const std::vector<SceneVertex>& drawn() const {
        static const std::vector<SceneVertex> none;
        const auto calls = log->named("drawVertices");
        return calls.empty() ? none : calls.back()->vertices;
    }
    Texts drawCalls(UTexture* t, int flags, size_t count) {
        return {"setBlendMode(3)",
                "setSurfaceFlags(" + std::to_string(flags) + ")",
                "setCulling(false)",
                "setDepthWrite(false)",
                "bindTexture(" + std::to_string(device->textureFor(t)->glTexture) + ")",
                "drawVertices(" + std::to_string(count) + ",false)",
                "setBlendMode(0)"};
    }
    float lastRendered() const { return readField<float>(decal, offsets::Decal::LastRenderedTime); }

    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    RecordingRenderDevice* device = nullptr;
    std::unique_ptr<SceneRenderer> renderer;
    UModel model;
    ULevel level;
    UObject* levelInfo = nullptr;
    UTexture* texture = nullptr;
    UObject* decal = nullptr;
    std::unique_ptr<World> world;
    View view;
};

TEST_F(DecalDraw, PiecesClipToEachNodeWithWorldSpaceTextureCoordinates) {
    struct Row {
        const char* what;
        uint8_t mode;
        float textureScale;
        float repeat;
    };
    for (const Row& row : {Row{"textured", SceneRenderer::Textured, 1.0f, 32.0f},
                           Row{"unlit: flat tint", SceneRenderer::Unlit, 1.0f, 32.0f},
                           Row{"the texture's own scale", SceneRenderer::Textured, 2.0f, 64.0f},
                           Row{"a texture scale of 0 counts as 1", SceneRenderer::Textured, 0.0f, 32.0f}}) {
        SCOPED_TRACE(row.what);
        reset();
        renderer->setRenderMode(row.mode);
        writeField(texture, offsets::Texture::DrawScale, row.textureScale);
        EXPECT_EQ(draw(), drawCalls(texture, row.mode == SceneRenderer::Unlit ? 129 : 1, 12));
        EXPECT_EQ(lastRendered(), kTime);
        const std::vector<SceneVertex>& v = drawn();
        ASSERT_EQ(v.size(), 12u) << "two clipped squares, two triangles each";
        for (size_t i = 0; i < v.size(); ++i) {
            const SceneVertex& s = v[i];
            // The first node's square, then the second's.
            const float lo = i < 6 ? 50.0f : 100.0f, hi = i < 6 ? 100.0f : 150.0f;
            EXPECT_TRUE(s.position[0] >= lo && s.position[0] <= hi) << i << " x " << s.position[0];
            EXPECT_TRUE(s.position[1] >= 20.0f && s.position[1] <= 80.0f) << i;
            EXPECT_EQ(s.position[2], 0.75f) << "lifted along the unit normal";
            EXPECT_NEAR(s.uv[0], (s.position[0] - 50.0f) / row.repeat, 1e-6f) << i;
            EXPECT_NEAR(s.uv[1], (s.position[1] - 20.0f) / row.repeat, 1e-6f) << i;
            EXPECT_EQ((std::vector<float>{s.lightUV[0], s.lightUV[1], s.color[0], s.color[1], s.color[2], s.color[3],
                                          s.normal[0], s.normal[1], s.normal[2], s.fog[0], s.fog[1], s.fog[2]}),
                      (std::vector<float>{0, 0, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0}));
        }
        // Both squares meet on x = 100 with the same texture coordinates.
        auto edge = [&](size_t from) {
            std::vector<std::pair<float, float>> out;
            for (size_t i = from; i < from + 6; ++i)
                if (v[i].position[0] == 100.0f) out.emplace_back(v[i].uv[0], v[i].uv[1]);
            std::sort(out.begin(), out.end());
            out.erase(std::unique(out.begin(), out.end()), out.end());
            return out;
        };
        EXPECT_EQ(edge(0).size(), 2u);
        EXPECT_EQ(edge(0), edge(6));
    }
}

TEST_F(DecalDraw, TextureAndNodeFallbacks) {
    // Without Texture: the LevelInfo's DefaultTexture.
    UTexture* fallback = sizedP8Texture(32, 32);
    writeField<UObject*>(decal, A::Texture, nullptr);
    writeField<UObject*>(levelInfo, offsets::LevelInfo::DefaultTexture, fallback);
    EXPECT_EQ(draw(), drawCalls(fallback, 1, 12));

    // The local player's Sprite replaces either.
    UTexture* replacement = sizedP8Texture(16, 16);
    UObject* player = makeObject("Engine.PlayerPawn");
    writeField<UObject*>(player, A::Sprite, replacement);
    world->localPlayer = player;
    EXPECT_EQ(draw(), drawCalls(replacement, 1, 12));
    world->localPlayer = nullptr;

    // An empty node list: the surface's nodes of the level cache.
    reset();
    piece().nodes.clear();
    renderer->levelCache.surfaceNodes = {{1}};
    EXPECT_EQ(draw(), drawCalls(texture, 1, 6));
    ASSERT_EQ(drawn().size(), 6u);
    EXPECT_GE(drawn()[0].position[0], 100.0f) << "only the second node";

    // A piece past the surfaces is skipped; the next one still draws.
    reset();
    DecalPiece gone = piece();
    gone.surface = 1;
    world->decals[decal].insert(world->decals[decal].begin(), gone);
    EXPECT_EQ(draw(), drawCalls(texture, 1, 12));
}

TEST_F(DecalDraw, NothingDrawnKeepsLastRenderedTime) {
    struct Row {
        const char* what;
        std::function<void()> change;
    };
    const Row rows[] = {
        {"zone outside the view's mask", [&] { view.zoneMask = ~uint64_t(2); }},
        {"no world", [&] { setCurrentWorld(nullptr); }},
        {"no level model", [&] { renderer->levelCache.levelModel = nullptr; }},
        {"the renderer's level is not the world's", [&] { renderer->levelCache.cachedLevel = nullptr; }},
        {"another level in the world", [&] { world->level = nullptr; }},
        {"no pieces stored", [&] { world->decals.erase(decal); }},
        {"an empty piece list", [&] { world->decals[decal].clear(); }},
        {"a surface index past the list", [&] { piece().surface = 1; }},
        {"a negative surface", [&] { piece().surface = -1; }},
        {"every node clipped away", [&] {
             for (Vector& c : piece().corners)
                 c.X += 1000.0f;
         }},
        {"node indices past the nodes", [&] { piece().nodes = {2, -1}; }},
        {"nodes of fewer than three vertices", [&] {
             for (BspNode& node : model.nodes)
                 node.vertexCount = 2;
         }},
        {"an empty node list and no cached nodes", [&] {
             piece().nodes.clear();
             renderer->levelCache.surfaceNodes.clear();
         }},
        {"no texture record", [&] { texture->mips.clear(); }},
        {"no texture and no DefaultTexture", [&] { writeField<UObject*>(decal, A::Texture, nullptr); }},
        {"a DrawScale of 0", [&] { writeField(decal, A::DrawScale, 0.0f); }},
        {"a DrawScale of -0", [&] { writeField(decal, A::DrawScale, -0.0f); }},
        {"a DrawScale that is not a number", [&] { writeField(decal, A::DrawScale, std::nanf("")); }},
    };
    const auto mips = texture->mips;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        reset();
        for (BspNode& node : model.nodes)
            node.vertexCount = 4;
        texture->mips = mips;
        device->textureRecords.clear();
        row.change();
        EXPECT_EQ(draw(), Texts{});
        EXPECT_EQ(lastRendered(), kUnset);
    }
    // The baseline draws.
    reset();
    EXPECT_EQ(draw().size(), 7u);
}

// The world lays a decal onto the floor of a room of the kit's builder (its
// walls stand a little above the floor, so that no splitting plane lies in
// the floor's own); the renderer draws exactly that square, lifted, with
// its corners at texture (0, 0) to (1, 1).
TEST_F(DecalDraw, PiecesAttachedByTheWorld) {
    BoxRoomModel room = roomWithBlocks({-512, -512, 0.5f}, {512, 512, 512}, 32.0f, {});
    room.blocks[0] = boxBlock({-544, -544, -32}, {544, 544, 0});
    UModel roomModel;
    room.buildInto(roomModel);
    ULevel roomLevel;
    roomLevel.model = &roomModel;
    world->level = &roomLevel;
    renderer->render(&roomLevel, {levelInfo}, {0, 0, 256}, {}, nullptr, 90.0f);
    ASSERT_EQ(renderer->levelCache.levelModel, &roomModel);

    writeField<uint8_t>(decal, offsets::Decal::MultiDecalLevel, 0);
    writeField(decal, A::Location, Vector{-100, 40, 50});
    writeField(decal, A::Rotation, Rotator{16384, 0, 0});
    world->decals.clear();
    ASSERT_TRUE(world->attachDecal(decal, 100.0f, {1, 0, 0}));
    const std::vector<DecalPiece>* pieces = world->findDecalPieces(decal);
    ASSERT_NE(pieces, nullptr);
    ASSERT_EQ(pieces->size(), 1u);
    ASSERT_FALSE((*pieces)[0].nodes.empty());

    renderer->makeView(view, {-100, 40, 300}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}, 90.0f, 4.0f);
    log->clear();
    renderer->drawDecal(decal, view);
    const std::vector<SceneVertex>& v = drawn();
    ASSERT_EQ(v.size(), 6u) << "one square on one floor node";
    EXPECT_EQ(lastRendered(), kTime);
    // A 64-texel texture at DrawScale 0.5: a square of side 32 around (-100, 40).
    for (const SceneVertex& s : v) {
        EXPECT_NEAR(s.position[2], 0.75f, 1e-5f);
        EXPECT_NEAR(std::fabs(s.position[0] + 100.0f), 16.0f, 1e-3f);
        EXPECT_NEAR(std::fabs(s.position[1] - 40.0f), 16.0f, 1e-3f);
        const float u = s.uv[0], w = s.uv[1];
        EXPECT_TRUE((std::fabs(u) < 1e-5f || std::fabs(u - 1.0f) < 1e-5f) &&
                    (std::fabs(w) < 1e-5f || std::fabs(w - 1.0f) < 1e-5f))
            << u << "," << w;
    }
}

} // namespace
} // namespace vc::test
