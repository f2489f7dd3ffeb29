/*
 * Tests how the renderer picks the lights that shine on one actor. collectLights builds the
 * frame's list of active lights; gatherActorLights then ranks candidates from that list and from
 * the actor's leaf, traces lines to them and outputs the chosen lights with parallel records and
 * colours. It also leaves results on the light objects, the priority in LightingTag and the fade
 * in SpecialTag. Fades and an actor's cached lights carry over between selections, so a test
 * advances the frame to continue a fade and clears the cache to start again from a first
 * selection.
 */
#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"
#include "tests/render/fixtures/lightmap_fixture.h"
#include "tests/render/fixtures/sample_engine_test.h"
#include "tests/render/recording_render_device.h"
#include "tools/kit/test_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace vc::test {
namespace {

namespace A = offsets::Actor;

// Two rooms of a box room split by a wall at x = 0: the lit actor stands in
// the left one at (-300, 0, 100). The renderer runs over a recording device
// with its level model set; frames step the world time by 10.5/768 s, a fade
// step of 10.
class ActorLights : public SampleEngineTest {
protected:
    static constexpr Vector kActorAt{-300, 0, 100};

    void SetUp() override {
        SampleEngineTest::SetUp();
        map = std::make_unique<TestMapBuilder>("LitRooms");
        map->setModel(roomWithBlocks({-1024, -512, 0}, {1024, 512, 512}, 32,
                                     {boxBlock({-16, -512, 0}, {16, 512, 512})}));
        // The map has to be attached before the actor is made, because makeActor and the leaf
        // lookup below both ask the world for the region of a point.
        map->attachTo(world);
        renderer = std::make_unique<SceneRenderer>(std::make_unique<RecordingRenderDevice>(log));
        renderer->levelCache.levelModel = map->model();
        // The frame light colours depend on this clock; the expected colour in the first test is
        // computed with the same 2.0.
        renderer->setClock(2.0);
        renderer->setWorldTime(worldTime);
        renderer->beginFrame(640, 480);
        actor = makeActor(kActorAt);
        leaf = world.regionAt(kActorAt).leaf;
        // The leaf serves as an index for setLeaf, so a place outside every leaf must stop the
        // set-up here.
        ASSERT_GE(leaf, 0);
    }

    // A plain actor of the sample Actor class at the place, in its leaf.
    UObject* makeActor(const Vector& at) {
        // Everything after the place is zero, so collectLights does not take this actor for a
        // light. One test turns it into a light by writing its type, brightness and radius.
        UObject* made = makeLight({at, 0, 0, 0});
        writeField(made, A::Region, world.regionAt(at));
        return made;
    }
    // A light of radius (31 + 1) x 25 = 800; static ones go in the actor's
    // leaf run, the others in the frame list (not movable).
    UObject* light(const Vector& at, bool isStatic = true, uint8_t brightness = 255) {
        LightSpec spec{at};
        spec.radius = 31;
        spec.brightness = brightness;
        spec.isStatic = isStatic;
        UObject* made = makeLight(spec);
        // Movable lights are accepted without a trace, so the flag is cleared to make the wall
        // count for these lights.
        writeBoolField(made, A::bMovable, false);
        return made;
    }
    void setLeaf(const std::vector<UObject*>& lights) { setLeafLights(*map->model(), leaf, lights); }
    void collect(const std::vector<UObject*>& actors) { renderer->collectLights(actors); }
    // The next frame, at a fade step of 10.
    void advance() {
        // 10.5 units of 1/768 s give a fade step of 10. The extra half leaves room for rounding
        // errors in the accumulated time, which could otherwise tip the step to a neighbouring
        // value.
        worldTime += 10.5 / 768.0;
        renderer->setWorldTime(worldTime);
        renderer->beginFrame(640, 480);
        // A failed assertion only leaves this helper, not the test that called it; the caller goes
        // on with its own checks.
        ASSERT_EQ(renderer->fadeStep, 10);
    }
    // Advances until the light is traced at the next selection of a cached actor.
    void advanceToTraceOf(const UObject* light) {
        // A light of a cached actor is traced in frames whose counter agrees with its registry
        // index in the low four bits. An index of 35 has low bits 3, so frames 3, 19 and 35 are
        // its turn. The loop always moves on by at least one frame, even when the current one
        // already matches.
        do
            advance();
        while (((light->index ^ uint32_t(renderer->frameCounter)) & 15) != 0);
    }
    void gather() { renderer->gatherActorLights(actor); }
    // Tags live on the light and not in the renderer, so they show the latest selection that wrote
    // them.
    static int32_t tag(const UObject* light, int64_t offset) { return readField<int32_t>(light, offset); }
    static int32_t fade(const UObject* light) { return tag(light, A::SpecialTag); }
    bool selected(const UObject* light) const {
        const auto& lights = renderer->actorLights;
        return std::find(lights.begin(), lights.end(), light) != lights.end();
    }
    // Lookup with [] adds an empty entry for an actor that has none, and an empty entry already
    // counts as cached. Call this after a gather, or it changes what the next selection does.
    std::vector<UObject*> cached() {
        std::vector<UObject*> out;
        for (const auto& entry : renderer->actorLightCache[actor])
            out.push_back(entry.light);
        return out;
    }

    // Declared first and so destroyed last, after the renderer that points at the map's model and
    // after the map attached to this world.
    World world;
    std::unique_ptr<TestMapBuilder> map;
    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    std::unique_ptr<SceneRenderer> renderer;
    double worldTime = 1.0;
    UObject* actor = nullptr;
    int32_t leaf = -1;
};

TEST_F(ActorLights, FrameLightsAreTheActiveLightsInActorOrder) {
    UObject* a = light({0, 0, 50});
    UObject* b = light({10, 0, 50}, false, 100);
    // Brightness 0 makes the light inactive, so it must not take a slot in the frame list.
    UObject* off = light({20, 0, 50}, true, 0);
    UObject* dead = light({30, 0, 50});
    dead->pendingKill = true;
    collect({a, off, b, actor, dead, a});
    // The mark is needed during the collection alone and is taken back to leave the object as it
    // was made.
    dead->pendingKill = false;

    const SceneRenderer& r = *renderer;
    // The static light a is listed here next to b, which is not static; leaving static ones out of
    // this list's candidates is up to the later selection.
    EXPECT_EQ(r.frameLights, (std::vector<UObject*>{a, b, a}));
    ASSERT_EQ(r.frameLightRecords.size(), 3u);
    ASSERT_EQ(r.frameLightColors.size(), 3u);
    EXPECT_EQ(r.frameLightIndex.at(a), 2) << "an actor listed twice is found at its last position";
    EXPECT_EQ(r.frameLightIndex.at(b), 1);
    EXPECT_EQ(r.frameLightIndex.size(), 2u);
    const LightRgb colour = lightBrightness(b, 2.0f);
    EXPECT_EQ(r.frameLightColors[1].r, colour.r);
    EXPECT_EQ(r.frameLightColors[1].g, colour.g);
    EXPECT_EQ(r.frameLightColors[1].b, colour.b);
    EXPECT_EQ(r.frameLightRecords[1].location.X, 10.0f);
    EXPECT_EQ(r.frameLightRecords[1].radius, makeSpatialLight(b, {10, 0, 50}).radius);
}

// Priorities at a first selection; every light is visible from the actor.
TEST_F(ActorLights, CandidatesArePrioritisedAndCut) {
    const float radius = 800.0f;
    {
        SCOPED_TRACE("exactly at the radius, and half way");
        // At a distance of exactly 800 the light is already out of range and does not even become
        // a candidate.
        UObject* atRadius = light({kActorAt.X, kActorAt.Y + radius, kActorAt.Z});
        UObject* half = light({kActorAt.X, kActorAt.Y - radius / 2, kActorAt.Z});
        setLeaf({atRadius, half});
        gather();
        EXPECT_EQ(renderer->lightCandidates, std::vector<UObject*>{half});
        // 1024 x 255 x (1 - 400/800) = 261,120 x 0.5 = 130,560.
        EXPECT_EQ(tag(half, A::LightingTag), 130560);
        EXPECT_TRUE(selected(half));
        EXPECT_FALSE(selected(atRadius));
    }
    struct Case {
        const char* what;
        bool stronger;
        bool weakSelected;
    };
    const Case cases[] = {{"effect 17 alone is accepted", false, true},
                          {"effect 17 is cut below a stronger light", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a cache entry the selection is a first one, where a visible light is at full
        // fade at once. With the entry of the previous case a new light would start at 0 and wait
        // for its trace.
        renderer->actorLightCache.clear();
        // At 640 of 800 an ordinary light would have a priority of about 52,224. Effect 17 makes
        // it negative, so it is accepted when alone but falls below the cut as soon as a stronger
        // light is there.
        UObject* effect17 = light({kActorAt.X - 0.8f * radius, kActorAt.Y, kActorAt.Z});
        writeField<uint8_t>(effect17, A::LightEffect, 17);
        std::vector<UObject*> run{effect17};
        if (c.stronger) run.push_back(light({kActorAt.X, kActorAt.Y, kActorAt.Z + 100}));
        setLeaf(run);
        gather();
        EXPECT_LT(tag(effect17, A::LightingTag), 0);
        EXPECT_EQ(selected(effect17), c.weakSelected);
    }
    {
        SCOPED_TRACE("an eighth of the strongest");
        renderer->actorLightCache.clear();
        // Priorities 1024 x 255 x (1 - d/800): 228,480 at 100, whose eighth is 28,560.
        UObject* strong = light({kActorAt.X, kActorAt.Y, kActorAt.Z + 100});
        // At 700 the priority is 261,120 x 0.125 = 32,640, above the cut of 28,560. At 720 it is
        // 26,112 and the light is dropped. The run is handed over unsorted, so the output order
        // also proves the ranking.
        UObject* above = light({kActorAt.X - 700, kActorAt.Y, kActorAt.Z});
        UObject* below = light({kActorAt.X - 720, kActorAt.Y, kActorAt.Z});
        setLeaf({below, strong, above});
        gather();
        EXPECT_EQ(tag(strong, A::LightingTag), 228480);
        EXPECT_EQ(tag(above, A::LightingTag), 32640);
        EXPECT_EQ(tag(below, A::LightingTag), 26112);
        EXPECT_EQ(renderer->actorLights, (std::vector<UObject*>{strong, above}));
    }
}

TEST_F(ActorLights, SpecialLitAndSelfNeverMeet) {
    UObject* special = light({kActorAt.X, kActorAt.Y, kActorAt.Z + 50});
    writeBoolField(special, A::bSpecialLit, true);
    UObject* plain = light({kActorAt.X, kActorAt.Y, kActorAt.Z + 60});
    // The actor is a light itself, in its own leaf.
    writeField<uint8_t>(actor, A::LightType, 1);
    // At distance 0 the actor gets the highest possible priority, ahead of the light 60 away,
    // which is why it leads the candidates.
    writeField<uint8_t>(actor, A::LightBrightness, 255);
    writeField<uint8_t>(actor, A::LightRadius, 31);
    setLeaf({special, plain, actor});
    gather();
    EXPECT_EQ(renderer->actorLights, std::vector<UObject*>{plain});
    EXPECT_EQ(renderer->lightCandidates, (std::vector<UObject*>{actor, plain})) << "ranked, never output";

    // With the flag on the actor the match turns round: the special light now fits and the plain
    // one no longer does.
    writeBoolField(actor, A::bSpecialLit, true);
    renderer->actorLightCache.clear();
    gather();
    EXPECT_EQ(renderer->actorLights, std::vector<UObject*>{special});
}

// Nine lights of a kind at rising distances: the ninth fades out.
TEST_F(ActorLights, EightLightsOfEachCountAreAccepted) {
    auto row = [&](bool isStatic, float z) {
        std::vector<UObject*> lights;
        // The distances run from 30 to about 163, which keeps the ninth light far above an eighth
        // of the strongest. Only the count of eight can turn it away.
        for (int i = 0; i < 9; ++i)
            lights.push_back(light({kActorAt.X + 20.0f * float(i), kActorAt.Y + 30, kActorAt.Z + z}, isStatic));
        return lights;
    };
    advance();
    {
        SCOPED_TRACE("static");
        const std::vector<UObject*> lights = row(true, 0);
        setLeaf(lights);
        gather();
        EXPECT_EQ(renderer->actorLights, std::vector<UObject*>(lights.begin(), lights.begin() + 8));
        // A static light refused at a first selection starts at 0 and stays out of the output,
        // unlike the refused non-static light below, which fades down from 255.
        EXPECT_EQ(fade(lights[8]), 0);
    }
    {
        SCOPED_TRACE("not static");
        renderer->actorLightCache.clear();
        setLeaf({});
        const std::vector<UObject*> lights = row(false, 1);
        collect(lights);
        gather();
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(fade(lights[size_t(i)]), 255) << i;
        EXPECT_EQ(fade(lights[8]), 244) << "fading out from 255";
        EXPECT_EQ(renderer->actorLights, lights) << "a fading light is still output";
        EXPECT_FLOAT_EQ(renderer->actorLightColors[8].r, renderer->frameLightColors[8].r * 244.0f / 255.0f);

        SCOPED_TRACE("a static light after eight that are not");
        renderer->actorLightCache.clear();
        // At 300 this light ranks behind all nine of the frame list. It is still accepted, because
        // static lights and the others are counted separately.
        UObject* weakStatic = light({kActorAt.X, kActorAt.Y + 300, kActorAt.Z});
        setLeaf({weakStatic});
        gather();
        EXPECT_EQ(fade(weakStatic), 255);
        EXPECT_TRUE(selected(weakStatic));
    }
}

TEST_F(ActorLights, MovableLightsAreAcceptedWithoutATrace) {
    UObject* behindWall = light({100, 0, 100}, false);
    collect({behindWall});
    gather();
    EXPECT_EQ(renderer->lightTraceCount, 1);
    // The first step takes 1 more than the fade step. This frame has not been advanced, so 255
    // drops to 254; at a step of 10 it would drop to 244.
    EXPECT_EQ(fade(behindWall), 254) << "the wall hides it";

    writeBoolField(behindWall, A::bMovable, true);
    renderer->actorLightCache.clear();
    gather();
    EXPECT_EQ(renderer->lightTraceCount, 1);
    EXPECT_EQ(fade(behindWall), 255);
}

TEST_F(ActorLights, CandidatesStopAt120) {
    std::vector<UObject*> many;
    // All 200 lie within 200 units of the actor on its side of the wall, so neither range nor
    // visibility thins them out and the limit alone decides.
    for (int i = 0; i < 200; ++i)
        many.push_back(light({kActorAt.X + float(i), kActorAt.Y, kActorAt.Z + 10}, i % 2 == 0));
    setLeaf(many);
    collect(many);
    gather();
    EXPECT_EQ(renderer->lightCandidates.size(), 120u);

    // With the leaf run empty only the frame list is left, and its 100 static lights are skipped
    // there because they are expected from the leaf.
    setLeaf({});
    renderer->actorLightCache.clear();
    gather();
    EXPECT_EQ(renderer->lightCandidates.size(), 100u) << "the frame list's non-static lights";
    std::vector<UObject*> frameOnly;
    for (int i = 0; i < 200; ++i)
        frameOnly.push_back(light({kActorAt.X + float(i), kActorAt.Y, kActorAt.Z + 20}, false));
    collect(frameOnly);
    renderer->actorLightCache.clear();
    gather();
    EXPECT_EQ(renderer->lightCandidates.size(), 120u);
}

TEST_F(ActorLights, HiddenLightsFadeOutStepByStep) {
    UObject* behindWall = light({100, 0, 100}, false);
    UObject* seen = light({-200, 0, 100}, false);
    collect({behindWall, seen});
    advance();
    gather();
    EXPECT_EQ(fade(seen), 255) << "a visible light at the first selection is at full fade";
    // 255 less 1 for the start of the fade and less the step of 10. Each later selection takes 10.
    int32_t expected = 244;
    int32_t selections = 0;
    // The loop sees 244, 234 and so on down to 4, which makes 25 values. The next step would give
    // -6, but the fade stops at 0 and the light leaves both the output and the cache.
    while (expected >= 2) {
        SCOPED_TRACE(expected);
        ASSERT_EQ(fade(behindWall), expected);
        ASSERT_TRUE(selected(behindWall));
        // The output colours are parallel to the output lights, so the position found here also
        // finds the colour. Frame colour 0 belongs to the hidden light because it was collected
        // first.
        const size_t k = size_t(std::find(renderer->actorLights.begin(), renderer->actorLights.end(), behindWall) -
                                renderer->actorLights.begin());
        EXPECT_FLOAT_EQ(renderer->actorLightColors[k].g, renderer->frameLightColors[0].g * float(expected) / 255.0f);
        EXPECT_EQ(cached(), (std::vector<UObject*>{seen, behindWall}));
        advance();
        gather();
        expected -= 10;
        ++selections;
    }
    EXPECT_EQ(selections, 25);
    EXPECT_EQ(fade(behindWall), 0);
    EXPECT_FALSE(selected(behindWall));
    EXPECT_EQ(cached(), std::vector<UObject*>{seen});
    EXPECT_EQ(fade(seen), 255);
}

TEST_F(ActorLights, NewStaticLightOfACachedActorWaitsForItsTrace) {
    // A selection without any light still creates a cache entry, so the lamp added next counts as
    // new to a cached actor.
    gather();
    ASSERT_TRUE(renderer->actorLightCache.contains(actor));
    UObject* lamp = light({-250, 0, 100});
    setLeaf({lamp});
    // Frames before its trace: the light stays at 0 and out of the output.
    for (advance(); ((lamp->index ^ uint32_t(renderer->frameCounter)) & 15) != 0; advance()) {
        gather();
        EXPECT_EQ(fade(lamp), 0);
        EXPECT_FALSE(selected(lamp));
    }
    gather();
    // From 0 the first step gives 1 + 10 = 11. The next frame is not the lamp's turn for a trace,
    // yet it goes on to 21 on the result of the last one.
    EXPECT_EQ(fade(lamp), 11);
    EXPECT_TRUE(selected(lamp));
    advance();
    gather();
    EXPECT_EQ(fade(lamp), 21);
}

TEST_F(ActorLights, CacheKeepsSixteenLiveLights) {
    std::vector<UObject*> lights;
    for (int i = 0; i < 20; ++i)
        lights.push_back(light({kActorAt.X + 10.0f * float(i), kActorAt.Y, kActorAt.Z + 40}, false));
    collect(lights);
    advance();
    gather();
    EXPECT_EQ(cached(), std::vector<UObject*>(lights.begin(), lights.begin() + 16));
    // The limit of sixteen applies to the cache alone: the four lights beyond it are still output
    // while they fade.
    EXPECT_EQ(renderer->actorLights.size(), 20u);

    lights[3]->pendingKill = true;
    // The frame list is emptied, so the fifteen survivors come from the cache itself. Light 3 was
    // at full fade and would still be there if it merely faded; being marked dead removes it at
    // once.
    collect({});
    gather();
    lights[3]->pendingKill = false;
    std::vector<UObject*> expected(lights.begin(), lights.begin() + 16);
    expected.erase(expected.begin() + 3);
    EXPECT_EQ(cached(), expected);
}

// Over 16 frames each light of a cached actor is traced once, at the frame
// its registry index picks.
TEST_F(ActorLights, TracesAreStaggeredOverSixteenFrames) {
    std::vector<UObject*> lights;
    for (int i = 0; i < 5; ++i)
        lights.push_back(light({kActorAt.X + 30.0f * float(i), kActorAt.Y, kActorAt.Z + 40}));
    setLeaf(lights);
    gather();
    // Counts how often each light came due, in spite of the name; the last check wants exactly one
    // per light.
    std::vector<int32_t> tracedAt(lights.size(), 0);
    for (int frame = 0; frame < 16; ++frame) {
        advance();
        // Taken anew in each frame, which keeps the traces of the first selection out of the
        // comparison.
        const int64_t before = renderer->lightTraceCount;
        gather();
        int64_t due = 0;
        for (size_t i = 0; i < lights.size(); ++i) {
            if (((lights[i]->index ^ uint32_t(renderer->frameCounter)) & 15) != 0) continue;
            ++due;
            ++tracedAt[i];
        }
        EXPECT_EQ(renderer->lightTraceCount - before, due) << frame;
        // A second selection in the frame decides alike.
        gather();
        EXPECT_EQ(renderer->lightTraceCount - before, 2 * due);
    }
    EXPECT_EQ(tracedAt, std::vector<int32_t>(lights.size(), 1));
}

TEST_F(ActorLights, TwoSelectionsInAFrameFadeTwice) {
    gather();
    UObject* lamp = light({-250, 0, 100});
    setLeaf({lamp});
    advanceToTraceOf(lamp);
    gather();
    ASSERT_EQ(fade(lamp), 11);
    advance();
    const int64_t before = renderer->lightTraceCount;
    gather();
    gather();
    EXPECT_EQ(renderer->lightTraceCount, before);
    // The step is applied per selection and not per frame: 11 + 10 + 10 = 31. No trace is due in
    // this frame, so the count stays put.
    EXPECT_EQ(fade(lamp), 31);
}

TEST_F(ActorLights, WithoutAWorldEveryLineIsClear) {
    UObject* behindWall = light({100, 0, 100}, false);
    collect({behindWall});
    setCurrentWorld(nullptr);
    gather();
    // The world goes back right after the selection, before the checks, so that nothing later runs
    // without one.
    setCurrentWorld(&world);
    EXPECT_TRUE(selected(behindWall));
    EXPECT_EQ(renderer->lightTraceCount, 1);
}

TEST_F(ActorLights, UnlitOrLeaflessActorsGetNothingAndKeepTheirCache) {
    UObject* lamp = light({-250, 0, 100});
    setLeaf({lamp});
    gather();
    ASSERT_TRUE(selected(lamp));
    // A copy, because the entry itself is what the following selections must leave alone.
    const auto kept = renderer->actorLightCache[actor];
    ASSERT_EQ(kept.size(), 1u);
    struct Case {
        const char* what;
        bool unlit;
        int32_t leaf;
    };
    const Case cases[] = {{"unlit", true, leaf}, {"outside every leaf", false, -1},
                          {"past the leaves", false, int32_t(map->model()->leaves.size())}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBoolField(actor, A::bUnlit, c.unlit);
        // Starts from the true region and replaces only the leaf. The unlit case keeps the valid
        // leaf, so there the flag alone has to stop the selection.
        PointRegion region = world.regionAt(kActorAt);
        region.leaf = c.leaf;
        writeField(actor, A::Region, region);
        gather();
        EXPECT_TRUE(renderer->actorLights.empty());
        EXPECT_TRUE(renderer->actorLightRecords.empty());
        EXPECT_TRUE(renderer->actorLightColors.empty());
        ASSERT_EQ(renderer->actorLightCache[actor].size(), kept.size());
        EXPECT_EQ(renderer->actorLightCache[actor][0].fade, kept[0].fade);
    }
}

// Erasing a light keeps the frame and selection lists parallel.
TEST_F(ActorLights, ErasedLightsLeaveTheListsParallel) {
    UObject* a = light({-250, 0, 100}, false);
    // The different brightness gives b its own colour, which shows whether the entry removed from
    // the colours was really that of a.
    UObject* b = light({-240, 0, 100}, false, 100);
    collect({a, b});
    gather();
    ASSERT_EQ(renderer->actorLights.size(), 2u);
    // Copied before the erasure, since b then moves from position 1 to 0 in the frame lists and
    // the index must follow.
    const LightRgb colourOfB = renderer->frameLightColors[1];
    objects::eraseObjects({a});
    EXPECT_EQ(renderer->frameLights, std::vector<UObject*>{b});
    ASSERT_EQ(renderer->frameLightColors.size(), 1u);
    EXPECT_EQ(renderer->frameLightColors[0].r, colourOfB.r);
    EXPECT_EQ(renderer->frameLightIndex.at(b), 0);
    EXPECT_EQ(renderer->actorLights, std::vector<UObject*>{b});
    EXPECT_EQ(renderer->actorLightRecords.size(), 1u);
    EXPECT_EQ(renderer->actorLightColors.size(), 1u);
}

} // namespace
} // namespace vc::test
