// Actor batches on the recording device: merging draw lists per key,
// translucent lists becoming items, flushes, and the device calls of one
// batch in the render modes.

#include "engine/render/scene_renderer.h"
#include "tests/render/fixtures/draw_replay.h"
#include "tests/render/recording_render_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vc {
namespace {

using DrawList = SceneRenderer::DrawList;

// The log is shared between the fixture and the device, so a test can still read it after the
// device has moved into the renderer that owns it.
class ActorBatchesTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto owned = std::make_unique<test::RecordingRenderDevice>(log);
        renderer = std::make_unique<SceneRenderer>(std::move(owned));
        // Drops whatever was logged while the renderer was being built, so the exact call lists
        // below start with the first submit or draw.
        log->clear();
    }
    static DrawList list(uint64_t key, uint32_t flags, uint32_t texture, size_t triangles) {
        DrawList l;
        l.key = key;
        l.flags = flags;
        l.texture = texture;
        // Either of the bits 0x4 and 0x40 makes a list translucent: flags 0 go into a batch, while
        // 0x40 ends up as an item.
        l.translucent = (flags & 0x44) ? 1 : 0;
        l.vertices.resize(triangles * 3);
        return l;
    }
    std::vector<std::string> texts() const { return log->texts(); }

    std::shared_ptr<test::DeviceLog> log = std::make_shared<test::DeviceLog>();
    std::unique_ptr<SceneRenderer> renderer;
};

TEST_F(ActorBatchesTest, ListsOfOneKeyShareOneDrawAndTranslucentOnesBecomeItems) {
    // The order key and the distance are renderer state that a submit copies into its items, so
    // they have to be set before the lists go in.
    renderer->actorOrderKey = -7;
    renderer->actorDistance = 250.0f;
    // Two separate submits use this key, 12 * 256 + 1 = 3073, so their 3 and 6 vertices must come
    // out as one draw of 9.
    const uint64_t key = (uint64_t(12) << 8) | 1;
    renderer->submitDrawLists({list(key, 0, 12, 1), list(99, 0x40, 13, 2)}, renderer->meshBatches);
    renderer->submitDrawLists({list(key, 0, 12, 2)}, renderer->meshBatches);
    ASSERT_EQ(renderer->translucentCount, 1u);
    const auto& item = renderer->translucentItems[0];
    EXPECT_EQ(item.order, -7);
    EXPECT_EQ(item.distance, 250.0f);
    EXPECT_EQ(item.flags, 0x40);
    EXPECT_EQ(item.texture, 13u);
    EXPECT_EQ(item.fadeDistance, 0.0f);
    EXPECT_EQ(item.vertices.size(), 6u);
    EXPECT_TRUE(log->calls.empty()) << "nothing is drawn while submitting";

    renderer->flushActorBatches();
    EXPECT_EQ(texts(), (std::vector<std::string>{"setBlendMode(0)", "setSurfaceFlags(1)", "setCulling(true)",
                                                 "setCulling(false)", "bindTexture(12)", "drawVertices(9,false)",
                                                 "setBlendMode(0)"}));
    // Keys and storage stay; a second flush of the empty map only sets blend 0.
    ASSERT_EQ(renderer->meshBatches.count(key), 1u);
    EXPECT_TRUE(renderer->meshBatches[key].empty());
    EXPECT_GE(renderer->meshBatches[key].capacity(), 9u);
    log->clear();
    renderer->flushBatches(renderer->moverBatches);
    renderer->flushActorBatches();
    EXPECT_EQ(texts(), (std::vector<std::string>{"setBlendMode(0)", "setBlendMode(0)"}));

    // Items past the count keep their storage and are overwritten in place.
    const SceneVertex* storage = item.vertices.data();
    // Resetting the count frees slot 0 without destroying it. Its vector already holds 6 vertices,
    // so the 3 new ones fit when copied in and the data pointer stays the same; moving the new
    // vector in would change it.
    renderer->translucentCount = 0;
    renderer->addTranslucentItem(4, 14, {}, std::vector<SceneVertex>(3), 8.0f);
    EXPECT_EQ(renderer->translucentItems.size(), 1u);
    EXPECT_EQ(renderer->translucentItems[0].vertices.data(), storage);
    EXPECT_EQ(renderer->translucentItems[0].fadeDistance, 8.0f);
}

TEST_F(ActorBatchesTest, ABatchIsDrawnWithItsLightmapLightsAndMode) {
    for (int i = 0; i < 3; ++i) {
        DeviceLight light;
        light.position = {float(i), 0, 0};
        renderer->dynamicLights.push_back(light);
    }
    const std::vector<SceneVertex> tri(3);
    SceneRenderer::BatchState state;
    state.lightmap = 40;
    // The mask selects by index into dynamicLights: bits 0 and 2 are set, so light 1 at x = 1 is
    // left out.
    state.lightMask = 0b101;
    state.cull = 1;

    renderer->drawBatch(0, 12, state, tri);
    auto draws = test::replayDraws(*log);
    ASSERT_EQ(draws.size(), 1u);
    // 0x13 is 0x1 and 0x12 combined. An opaque batch does texture and lightmap in one draw; the
    // translucent case below spreads the same bits over two.
    EXPECT_EQ(draws[0].surfaceFlags, 0x13);
    EXPECT_EQ(draws[0].lightmap, 40);
    EXPECT_EQ(draws[0].texture, 12);
    EXPECT_EQ(draws[0].culling, "true");
    const auto sent = log->named("setDynamicLights");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->args.substr(0, 10), "2,(0 0 0),") << "lights 0 and 2";
    EXPECT_NE(sent[0]->args.find("(2 0 0)"), std::string::npos);

    // Translucent and lightmapped: the texture, then the lightmap modulated at half tint.
    log->clear();
    renderer->drawBatch(0x4, 12, state, tri);
    draws = test::replayDraws(*log);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].blend, 2);
    EXPECT_EQ(draws[0].surfaceFlags, 1);
    EXPECT_EQ(draws[1].blend, 3);
    EXPECT_EQ(draws[1].surfaceFlags, 0x12);
    EXPECT_EQ(draws[1].tint, "0.5,0.5,0.5,1");
    // The tint stays set on the device after a draw, so it has to go back to 1 or the next batch
    // would inherit the half tint.
    EXPECT_EQ(log->calls.back().text(), "setTint(1,1,1,1)");

    // Lighting only: the white texture, lightmap and lights kept.
    renderer->setRenderMode(SceneRenderer::LightingOnly);
    log->clear();
    renderer->drawBatch(0, 12, state, tri);
    draws = test::replayDraws(*log);
    EXPECT_EQ(log->named("whiteTexture").size(), 1u);
    EXPECT_NE(draws[0].texture, 12);
    EXPECT_EQ(draws[0].surfaceFlags, 0x13);

    // Unlit: no lightmap, no lights, flat tint and culling off.
    renderer->setRenderMode(SceneRenderer::Unlit);
    log->clear();
    renderer->drawBatch(0x4, 12, state, tri);
    draws = test::replayDraws(*log);
    // The same flags took two draws in the normal mode; without a lightmap there is no second pass
    // to make.
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].lightmap, -1);
    EXPECT_EQ(draws[0].lights, "");
    // 129 is 0x81: the 0x1 of the textured draws plus 0x80, which the modes tested above do not
    // set.
    EXPECT_EQ(draws[0].surfaceFlags, 129);
    // The batch state still asks for culling with cull = 1, so this shows that the mode overrides
    // it.
    EXPECT_EQ(draws[0].culling, "false");
    EXPECT_EQ(draws[0].texture, 12);

    // An empty list makes no call at all.
    log->clear();
    renderer->drawBatch(0, 12, state, {});
    EXPECT_TRUE(log->calls.empty());
}

} // namespace
} // namespace vc
