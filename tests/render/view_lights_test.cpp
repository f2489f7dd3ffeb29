// View lights on the recording device: the choice of dynamic lights, the
// fog volumes gathered in a view's front-to-back order, the sphere-to-leaf
// test, and the coronas (fading, occlusion, slots and their canvas tiles).

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/render/light_model.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/texture.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"
#include "tests/render/fixtures/lightmap_fixture.h"
#include "tests/render/fixtures/render_objects.h"
#include "tests/render/fixtures/sample_engine_test.h"
#include "tests/render/recording_render_device.h"
#include "tools/kit/test_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vc::test {
namespace {

namespace A = offsets::Actor;
using View = SceneRenderer::View;

UObject* make(const char* cls) {
    return makeObject(cls);
}

// A movable light of the sample Actor class.
UObject* dynamicLight(const Vector& at, uint8_t radius, uint8_t effect = 0) {
    // The spec starts with its position alone and the rest is set by name. isStatic must be false
    // here, since selectDynamicLights drops static lights and the fog gathering skips them among
    // the collected ones.
    LightSpec spec{at};
    spec.radius = radius;
    spec.effect = effect;
    spec.isStatic = false;
    return makeLight(spec);
}

// Whose animation frame of any texture is `frame` when that is set.
class FramingDevice : public RecordingRenderDevice {
public:
    using RecordingRenderDevice::RecordingRenderDevice;
    // The base method still runs, with its result dropped, so the override adds to the recording
    // device's behaviour and changes just the answer. With frame null the texture itself comes
    // back.
    UTexture* animationFrameOf(UTexture* texture) override {
        RecordingRenderDevice::animationFrameOf(texture);
        return frame ? frame : texture;
    }
    UTexture* frame = nullptr;
};

// Owns a renderer over a recording device, with the clock at 2.0. Tests that compare colours must
// pass the same 2.0 to lightBrightness, or the expected values would belong to another moment.
class ViewLightsTest : public SampleEngineTest {
protected:
    void SetUp() override {
        SampleEngineTest::SetUp();
        auto owned = std::make_unique<FramingDevice>(log);
        // The raw pointer is taken before the move, because the renderer becomes the owner of the
        // device. It is valid until TearDown resets the renderer.
        device = owned.get();
        renderer = std::make_unique<SceneRenderer>(std::move(owned));
        renderer->setClock(2.0);
        renderer->beginFrame(640, 480);
        // Clearing after beginFrame leaves only the calls that a test itself causes in the log.
        log->clear();
    }
    void TearDown() override {
        // The cached model is borrowed from a fixture member or from a local of the test body.
        // Such a local is already gone when TearDown runs, so the pointer is dropped before the
        // renderer is destroyed.
        renderer->levelCache.levelModel = nullptr;
        renderer.reset();
    }
    // Eye looking along +X, 90 degrees.
    View view(const Vector& eye) const {
        View v;
        // The three axes are forward, right and up: a point at larger Y lands further right on the
        // canvas, and one at larger Z further up. At 90 degrees and 640 pixels the projection
        // scale is 320 / tan 45 = 320.
        renderer->makeView(v, eye, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 90.0f, 4.0f);
        return v;
    }

    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    FramingDevice* device = nullptr;
    std::unique_ptr<SceneRenderer> renderer;
};

TEST_F(ViewLightsTest, DynamicLightsAreTheNearestEight) {
    std::vector<UObject*> nine;
    for (int i = 0; i < 9; ++i) {
        // Steps of 40 degrees put the nine lights evenly on a circle of radius 100, so their keys
        // tie apart from rounding. The test therefore asks for eight different lights and not for
        // particular ones.
        const float a = float(i) * 0.6981317f;
        nine.push_back(dynamicLight({100 * std::cos(a), 100 * std::sin(a), 0}, 3));
    }
    renderer->collectLights(nine);
    renderer->selectDynamicLights({0, 0, 0});
    ASSERT_EQ(renderer->dynamicLights.size(), 8u);
    std::set<float> seen;
    for (const DeviceLight& l : renderer->dynamicLights)
        seen.insert(l.position.X * 1000 + l.position.Y);
    // Lights mirrored about the X axis share their X, and the added Y tells them apart. Eight
    // distinct sums mean that no light was taken twice.
    EXPECT_EQ(seen.size(), 8u);

    // Keys |Location - eye| - radius: 300 - 50, 100 - 200, 500 - 100.
    UObject* a = dynamicLight({300, 0, 0}, 1);
    // A radius byte r gives a world radius of 25 x (r + 1), so 7 becomes 200. The key is then 100
    // - 200 = -100: a light whose sphere holds the eye has a negative key and sorts first.
    UObject* b = dynamicLight({100, 0, 0}, 7);
    UObject* c = dynamicLight({0, 500, 0}, 3);
    writeBoolField(c, A::bSpecialLit, true);
    UObject* zeroRadius = dynamicLight({10, 0, 0}, 0);
    UObject* isStatic = dynamicLight({10, 0, 0}, 5);
    writeBoolField(isStatic, A::bStatic, true);
    UObject* noDelete = dynamicLight({10, 0, 0}, 5);
    writeBoolField(noDelete, A::bNoDelete, true);
    // Its key is 1000 - 150 = 850, the largest here, so it must come last. Unlike noDelete it is
    // kept, because bDynamicLight overrides the exclusion by bNoDelete.
    UObject* noDeleteDynamic = dynamicLight({1000, 0, 0}, 5);
    writeBoolField(noDeleteDynamic, A::bNoDelete, true);
    writeBoolField(noDeleteDynamic, A::bDynamicLight, true);
    // A spotlight of cone 0 lights nothing, so it is no dynamic light either.
    UObject* closedSpot = dynamicLight({10, 0, 0}, 5, 8);
    UObject* closedSpot12 = dynamicLight({10, 0, 0}, 5, 12);
    // The rejected lights are mixed in with the accepted ones, and a comes before b although its
    // key is larger, so the expected order can only come from sorting.
    renderer->collectLights({zeroRadius, a, isStatic, closedSpot, b, noDelete, closedSpot12, c, noDeleteDynamic});
    renderer->selectDynamicLights({0, 0, 0});
    const auto& d = renderer->dynamicLights;
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].position.X, 100.0f);
    EXPECT_EQ(d[1].position.X, 300.0f);
    EXPECT_EQ(d[2].position.Y, 500.0f);
    EXPECT_EQ(d[3].position.X, 1000.0f) << "bNoDelete with bDynamicLight is not static";
    EXPECT_EQ(d[0].radius, 200.0f);
    EXPECT_EQ(d[1].radius, 50.0f);
    EXPECT_EQ(d[2].radius, 100.0f);
    EXPECT_FALSE(d[0].specialLit);
    EXPECT_TRUE(d[2].specialLit);
    const LightRgb colour = lightBrightness(b, 2.0f);
    EXPECT_EQ(d[0].color.X, colour.r);
    EXPECT_EQ(d[0].color.Y, colour.g);
    EXPECT_EQ(d[0].color.Z, colour.b);
    // A light that is no spotlight gets cone 2 and a zero direction, values that a spotlight's
    // cone byte and rotation do not give in the cases below.
    EXPECT_EQ(d[0].cone, 2.0f);
    EXPECT_EQ(d[0].direction.X, 0.0f);
    EXPECT_EQ(d[0].direction.Y, 0.0f);
    EXPECT_EQ(d[0].direction.Z, 0.0f);

    // Pitch 45 degrees, yaw 90 degrees.
    for (uint8_t effect : {8, 12}) {
        SCOPED_TRACE(int(effect));
        UObject* spot = dynamicLight({50, 0, 0}, 5, effect);
        writeField<uint8_t>(spot, A::LightCone, 64);
        // Rotation units are 65536 to the full turn, so 8192 is 45 degrees and 16384 is 90. The
        // light then faces (0, 0.707, 0.707).
        writeField(spot, A::Rotation, Rotator{8192, 16384, 0});
        renderer->collectLights({spot});
        renderer->selectDynamicLights({0, 0, 0});
        ASSERT_EQ(renderer->dynamicLights.size(), 1u);
        const DeviceLight& s = renderer->dynamicLights[0];
        // The cone byte maps to 1 - 64 / 256 = 0.75. The direction checked next is the negated
        // facing, so it points from the lit side back towards the light.
        EXPECT_EQ(s.cone, 0.75f);
        EXPECT_NEAR(s.direction.X, 0.0f, 1e-5f);
        EXPECT_NEAR(s.direction.Y, -0.70710678f, 1e-5f);
        EXPECT_NEAR(s.direction.Z, -0.70710678f, 1e-5f);
    }

    // The list still holds a spotlight from the loop above. A selection without candidates has to
    // empty it, not leave the old entry.
    renderer->collectLights({zeroRadius, isStatic, closedSpot});
    renderer->selectDynamicLights({0, 0, 0});
    EXPECT_TRUE(renderer->dynamicLights.empty());
}

// The three leaves along X (leaf 0 below x = 0, leaf 1 up to 100, leaf 2
// beyond); leaves 0 and 1 are in zone 1, leaf 2 in zone 2. The view's walk stamps leaf 1 (1), node 0 (2), leaf 0
// (3), node 1 (5), leaf 2 (6); the eye is at x = -500.
class FogGatherTest : public ViewLightsTest {
protected:
    // Builds the visibility record by hand instead of walking the tree, so the order of leaves and
    // nodes is fixed and the expected volume order can be read off the stamps.
    void SetUp() override {
        ViewLightsTest::SetUp();
        threeLeavesAlongX(model);
        model.leaves[0].zone = 1;
        model.leaves[1].zone = 1;
        model.leaves[2].zone = 2;
        SceneRenderer::LevelCache& c = renderer->levelCache;
        c.levelModel = &model;
        // The -7 is a marker that no gathering can produce as a count. An entry that still holds
        // it afterwards was not written.
        c.nodeFogLights.assign(2, -7);
        c.leafFogLights.assign(3, -7);
        fogZone = make("Engine.ZoneInfo");
        writeBoolField(fogZone, offsets::ZoneInfo::bFogZone, true);
        seen = view({-500, 0, 0});
        seen.visibility = std::make_shared<SceneRenderer::ViewVisibility>();
        seen.visibility->visibleNodes = {0, 1};
        // Runs parallel to visibleNodes: node 0 has stamp 2 and node 1 stamp 5. Leaves carry their
        // stamp in the pair, and both kinds share one sequence, so orderCount is one past the last
        // stamp, 6.
        seen.visibility->visibleNodeOrder = {2, 5};
        seen.visibility->visibleLeaves = {{1, 1}, {0, 3}, {2, 6}};
        seen.visibility->orderCount = 7;
    }
    // A movable volumetric light in the fog zone: radius 225, volume radius 75.
    UObject* fogLight(const Vector& at) {
        UObject* l = dynamicLight(at, 8);
        writeField<uint8_t>(l, A::VolumeRadius, 2);
        writeField<uint8_t>(l, A::VolumeBrightness, 64);
        // The zone actor in Region decides whether the light counts as being in fog. The leaf is
        // left at -1, and the light is still gathered, so its leaf is not read from here.
        writeField(l, A::Region, PointRegion{fogZone, -1, 1});
        return l;
    }
    std::vector<float> gatheredX() const {
        std::vector<float> out;
        for (const FogVolume& v : renderer->fogVolumes)
            out.push_back(v.location.X + seen.eye.X);
        return out;
    }

    UModel model;
    UObject* fogZone = nullptr;
    View seen;
};

TEST_F(FogGatherTest, VolumesComeInTheViewsOrder) {
    UObject* c1 = fogLight({50, 0, 0});
    UObject* c2 = fogLight({200, 0, 0});
    UObject* c3 = fogLight({-50, 0, 0});
    // Behind the eye: v2's volume holds the eye, v3's does not.
    UObject* v2 = fogLight({-520, 0, 0});
    UObject* v3 = fogLight({-900, 0, 0});
    UObject* v1 = fogLight({300, 0, 0});
    // A leaf's lights run from its firstVolumeLight up to the next null. Leaf 0 thus lists c3, v2
    // and v3, and leaf 2 lists v1.
    model.lights = {c3, v2, v3, nullptr, v1, nullptr};
    model.leaves[0].firstVolumeLight = 0;
    model.leaves[2].firstVolumeLight = 4;

    // Candidates that are skipped, all in leaf 1.
    std::vector<UObject*> skipped;
    skipped.push_back(fogLight({60, 0, 0}));
    // Static lights are expected from the leaf lists, so one among the frame's collected lights is
    // passed over.
    writeBoolField(skipped.back(), A::bStatic, true);
    for (int64_t byte : {A::LightRadius, A::VolumeRadius, A::VolumeBrightness}) {
        skipped.push_back(fogLight({60, 0, 0}));
        writeField<uint8_t>(skipped.back(), byte, 0);
    }
    UObject* clearZone = make("Engine.ZoneInfo");
    skipped.push_back(fogLight({60, 0, 0}));
    writeField(skipped.back(), A::Region, PointRegion{clearZone, -1, 1});
    skipped.push_back(fogLight({60, 0, 0}));
    // The region's zone may be an object of another class. It must be rejected as no ZoneInfo
    // before bFogZone is read from it.
    writeField(skipped.back(), A::Region, PointRegion{make("Engine.Actor"), -1, 1});
    // Lies in leaf 1 by its X, but 2000 to the side at a distance of 560 ahead, far outside the 90
    // degree view even with its volume radius of 75.
    skipped.push_back(fogLight({60, 2000, 0}));
    std::vector<UObject*> frame = skipped;
    // c3 now arrives both from the frame's lights and from leaf 0's list, and must be gathered
    // once. Placing the three among the skipped lights shows that a skip does not end the search.
    frame.insert(frame.begin() + 2, {c2, c3, c1});
    renderer->collectLights(frame);

    const uint64_t generation = renderer->fogGeneration;
    renderer->prepareViewLights(seen);
    EXPECT_EQ(renderer->fogGeneration, generation + 1);
    // Leaf 1 adds c1, leaf 0 adds c3 and v2, and leaf 2 adds v1 and then c2. Within a leaf the
    // model's listed lights precede the collected ones; v3 drops out because it is behind the eye.
    EXPECT_EQ(gatheredX(), (std::vector<float>{50, -50, -520, 300, 200}));
    // Each entry is the number of volumes gathered by the time that node was reached, so it
    // selects a prefix of fogVolumes. Node 0, between leaf 1 and leaf 0, sees 1; node 1, after
    // leaf 0, sees 3.
    EXPECT_EQ(renderer->levelCache.nodeFogLights, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(renderer->levelCache.leafFogLights, (std::vector<int32_t>{3, 1, 5}));
    ASSERT_EQ(renderer->fogColors.size(), 5u);
    ASSERT_EQ(renderer->fogColorKeys.size(), 5u);
    const LightRgb colour = lightBrightness(c1, 2.0f);
    EXPECT_EQ(renderer->fogColors[0][0], colour.r);
    // Keys are colours in fixed point with 16 fraction bits, rounded down: a component of 0.5
    // becomes 32768.
    EXPECT_EQ(renderer->fogColorKeys[0][0], int64_t(std::floor(double(colour.r) * 65536.0)));
    EXPECT_EQ(renderer->fogColorKeys[0][2], int64_t(std::floor(double(colour.b) * 65536.0)));

    // The hash over each volume's words, in gathering order, then the count.
    uint64_t hash = 1469598103934665603ull;
    // Hashes the bit pattern of the float, not its value, so the expected words must be computed
    // through the same functions as the renderer's for the bits to agree.
    auto word = [&](float f) { hash = (hash ^ std::bit_cast<uint32_t>(f)) * 1099511628211ull; };
    for (const UObject* light : {c1, c3, v2, v1, c2}) {
        float brightness = 0;
        const LightRgb rgb = lightBrightness(light, 2.0f, &brightness);
        const Vector at = readField<Vector>(light, A::Location);
        // The volume is built from the position relative to the eye, hence the 500, while the
        // words hashed below take the world position.
        const FogVolume volume = makeFogVolume({at.X + 500, at.Y, at.Z}, 2, 64, brightness);
        for (float f : {at.X, at.Y, at.Z, volume.radius, volume.densityScale, rgb.r, rgb.g, rgb.b})
            word(f);
    }
    word(5.0f);
    EXPECT_EQ(renderer->fogHash, hash);

    // Zone 2 out of the mask: leaf 2 adds nothing and keeps its count.
    renderer->levelCache.leafFogLights[2] = -7;
    // Clears bit 2 of the mask, so v1 and c2 go. The marker put back in leaf 2's entry shows that
    // the leaf is not visited at all, rather than visited with nothing found.
    seen.zoneMask = ~(uint64_t(1) << 2);
    renderer->prepareViewLights(seen);
    EXPECT_EQ(gatheredX(), (std::vector<float>{50, -50, -520}));
    EXPECT_EQ(renderer->levelCache.leafFogLights, (std::vector<int32_t>{3, 1, -7}));
    EXPECT_EQ(renderer->fogGeneration, generation + 2);

    // A level Brightness out of range (a map may hold anything) gives keys held at the ends.
    UObject* level = make("Engine.LevelInfo");
    writeField<UObject*>(c1, A::Level, level);
    seen.zoneMask = ~uint64_t(0);
    // c1 is the first volume gathered, so its keys are at index 0. NaN must become 0 and infinity
    // the largest int64_t, as converting either straight to an integer is undefined.
    for (float brightness : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        writeField<float>(level, offsets::LevelInfo::Brightness, brightness);
        renderer->prepareViewLights(seen);
        ASSERT_EQ(renderer->fogColorKeys.size(), 5u);
        const LightRgb rgb = lightBrightness(c1, 2.0f);
        for (size_t k = 0; k < 3; ++k) {
            const float component = k == 0 ? rgb.r : k == 1 ? rgb.g : rgb.b;
            ASSERT_FALSE(std::isfinite(component));
            // Chosen per component, because infinity times a zero colour part is NaN while the
            // other parts stay infinite.
            const int64_t expected = std::isnan(component) ? 0 : std::numeric_limits<int64_t>::max();
            EXPECT_EQ(renderer->fogColorKeys[0][k], expected) << brightness << " " << k;
        }
    }

    // Without a visibility record nothing is gathered; the count still ends the hash.
    seen.visibility.reset();
    renderer->prepareViewLights(seen);
    EXPECT_TRUE(renderer->fogVolumes.empty());
    // The bits of 0.0f are all clear, so the xor changes nothing and the expected hash is the
    // start value multiplied once.
    hash = 1469598103934665603ull;
    word(0.0f);
    EXPECT_EQ(renderer->fogHash, hash);
}

TEST_F(FogGatherTest, SphereTouchesLeaf) {
    struct Case {
        const char* what;
        Vector centre;
        int32_t leaf;
        float radius;
        bool touches;
    };
    // The centre at x = 50 is 50 units from both planes, so radius 60 crosses into a neighbouring
    // leaf and radius 40 stops short.
    const Case cases[] = {
        {"the leaf of the centre", {50, 0, 0}, 1, 1, true},
        {"across the plane at 100", {50, 0, 0}, 2, 60, true},
        {"short of the plane at 100", {50, 0, 0}, 2, 40, false},
        {"across the plane at 0", {50, 0, 0}, 0, 60, true},
        {"a negative leaf", {50, 0, 0}, -1, 1000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(renderer->sphereTouchesLeaf(c.centre, c.leaf, c.radius), c.touches) << c.what;
    renderer->levelCache.levelModel = nullptr;
    EXPECT_FALSE(renderer->sphereTouchesLeaf({50, 0, 0}, 1, 1)) << "no model";
    // A damaged tree whose node leads back to itself ends.
    UModel cyclic;
    // Both children of node 0 are node 0, and leaf 3 can never be found. A search without a bound
    // would hang here instead of failing.
    cyclic.nodes.resize(1);
    cyclic.nodes[0].front = 0;
    cyclic.nodes[0].back = 0;
    renderer->levelCache.levelModel = &cyclic;
    EXPECT_FALSE(renderer->sphereTouchesLeaf({0, 0, 0}, 3, 10));
}

// Two rooms split by a wall at x = 0 (x from -16 to 16); the local player
// stands in the left one at (-300, 0, 100) and collides, the camera looks
// along +X from (-600, 0, 100). Frames are 1/30 s apart.
class CoronaTest : public ViewLightsTest {
protected:
    static constexpr double kFrame = 1.0 / 30.0;

    void SetUp() override {
        ViewLightsTest::SetUp();
        map = std::make_unique<TestMapBuilder>("CoronaRooms");
        map->setModel(roomWithBlocks({-1024, -512, 0}, {1024, 512, 512}, 32,
                                     {boxBlock({-16, -512, 0}, {16, 512, 512})}));
        map->attachTo(world);
        renderer->levelCache.levelModel = map->model();
        player = collider("Engine.PlayerPawn", {-300, 0, 100});
        // A Sprite on the player would replace the texture of drawn coronas, so it is cleared to
        // let the lights' own Skin show.
        writeField<UObject*>(player, A::Sprite, nullptr);
        world.localPlayer = player;
        // Static coronas are looked up through this leaf. The check stops the test early if the
        // player's position fell into no leaf.
        playerLeaf = world.regionAt({-300, 0, 100}).leaf;
        ASSERT_GE(playerLeaf, 0);
        skin = make("Engine.Texture");
        camera = view({-600, 0, 100});
    }
    UObject* collider(const char* cls, const Vector& at) {
        UObject* a = map->addActor(world, cls, at, 20, 40);
        writeField(a, A::Region, world.regionAt(at));
        writeBoolField(a, A::bCollideActors, true);
        // Entering the actor in the collision hash lets the visibility trace find it. The region
        // is set as well, because the player's own region picks the leaf whose lights are
        // considered.
        world.collisionHash.addOrUpdateActor(a);
        return a;
    }
    UObject* corona(const Vector& at, uint8_t radius = 1, bool isStatic = true) {
        LightSpec spec{at};
        spec.radius = radius;
        spec.isStatic = isStatic;
        UObject* l = makeLight(spec);
        writeBoolField(l, A::bCorona, true);
        writeField<UObject*>(l, A::Skin, skin);
        return l;
    }
    // The frame at k / 30 s.
    void frame(int k, View v) {
        // The time is absolute, and fading follows the time passed since the previous pass. Tests
        // therefore count k upwards without gaps when they expect a given brightness.
        renderer->frameTime = k * kFrame;
        renderer->drawCoronas(v, 0, 0, 640, 480);
    }
    float brightness(const UObject* light) const {
        for (const auto& c : renderer->coronas)
            if (c.light == light) return c.brightness;
        // -1 means that no slot holds the light, which differs from 0, a slot just taken whose
        // fade has not begun.
        return -1.0f;
    }
    std::vector<const DeviceCall*> tiles() const { return log->named("canvas.drawTile"); }

    World world;
    std::unique_ptr<TestMapBuilder> map;
    UObject* player = nullptr;
    int32_t playerLeaf = -1;
    UObject* skin = nullptr;
    View camera;
};

TEST_F(CoronaTest, CoronasFadeInAndOut) {
    UObject* seen = corona({-200, 0, 100});
    // The trace to it passes through the player only.
    UObject* behindWall = corona({300, 0, 100});
    UObject* behindPawn = corona({-200, 200, 100});
    // Stands at the midpoint of the line from the camera (-600, 0, 100) to behindPawn (-200, 200,
    // 100), so it blocks that light and leaves the line to seen free.
    collider("Engine.Pawn", {-400, 100, 100});
    setLeafLights(*map->model(), playerLeaf, {seen, behindWall, behindPawn});

    // The first pass only takes the slot, since no time has passed yet. Each later frame adds 3 x
    // 1/30 = 0.1, so frame 6 gives about 0.6 and frame 10 reaches 1.
    frame(0, camera);
    EXPECT_EQ(brightness(seen), 0.0f);
    for (int k = 1; k <= 6; ++k)
        frame(k, camera);
    EXPECT_GT(brightness(seen), 0.5f);
    EXPECT_LT(brightness(seen), 1.0f);
    for (int k = 7; k <= 10; ++k)
        frame(k, camera);
    EXPECT_EQ(brightness(seen), 1.0f) << "full after a third of a second";
    EXPECT_EQ(brightness(behindWall), -1.0f) << "level geometry hides it";
    EXPECT_EQ(brightness(behindPawn), -1.0f) << "an actor other than the player hides it";

    // Hidden from frame 11 on.
    writeBoolField(seen, A::bCorona, false);
    for (int k = 11; k <= 19; ++k)
        frame(k, camera);
    EXPECT_GT(brightness(seen), 0.0f);
    frame(20, camera);
    frame(21, camera);
    EXPECT_EQ(brightness(seen), -1.0f) << "freed a third of a second after it was hidden";
}

TEST_F(CoronaTest, LightsComeFromThePlayersLeaf) {
    // The camera in the right room looks at lights there; the player is in the left room.
    const View right = view({300, 0, 100});
    UObject* near = corona({600, 0, 100}, 1, false);
    // Radius byte 40 gives 1025, so the sphere around x = 600 reaches x = -425, well into the left
    // room. The light near, with radius 50, stays in the right one.
    UObject* reaching = corona({600, 50, 100}, 40, false);
    // Matches reaching in radius but is static. Static lights count only through the leaf's list,
    // and this one was merely collected.
    UObject* staticLight = corona({600, -50, 100}, 40, true);
    UObject* zeroRadius = corona({600, -60, 100}, 0, false);
    renderer->collectLights({near, reaching, staticLight, zeroRadius});
    frame(0, right);
    // A second frame is needed, because a slot taken in the first one still has brightness 0.
    frame(1, right);
    EXPECT_EQ(brightness(near), -1.0f) << "its sphere does not reach the player's leaf";
    EXPECT_GT(brightness(reaching), 0.0f);
    EXPECT_EQ(brightness(staticLight), -1.0f);
    EXPECT_EQ(brightness(zeroRadius), -1.0f);

    // More lights than entries: the last gets none this frame.
    std::vector<UObject*> many;
    for (int i = 0; i < 40; ++i)
        many.push_back(corona({-200, float(i) * 4 - 80, 60}));
    setLeafLights(*map->model(), playerLeaf, many);
    renderer->collectLights({});
    // Emptying the slots makes the new lights fill them from index 0 in the order of the leaf's
    // list, 32 in all.
    renderer->coronas = {};
    frame(2, camera);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(renderer->coronas[size_t(i)].light, many[size_t(i)]) << i;
    EXPECT_EQ(brightness(many[32]), -1.0f);
}

TEST_F(CoronaTest, NothingWithoutWorldModelPlayerOrLeaf) {
    UObject* light = corona({-200, 0, 100});
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::function<void()> mend;
    };
    const Case cases[] = {
        {"no world", [] { setCurrentWorld(nullptr); }, [&] { setCurrentWorld(&world); }},
        {"no model", [&] { renderer->levelCache.levelModel = nullptr; },
         [&] { renderer->levelCache.levelModel = map->model(); }},
        {"no player", [&] { world.localPlayer = nullptr; }, [&] { world.localPlayer = player; }},
        {"a player pending kill", [&] { player->pendingKill = true; }, [&] { player->pendingKill = false; }},
        {"a player without zone", [&] { writeField(player, A::Region, PointRegion{nullptr, playerLeaf, 1}); },
         [&] { writeField(player, A::Region, world.regionAt({-300, 0, 100})); }},
        {"a player leaf past the leaves",
         [&] {
             PointRegion r = world.regionAt({-300, 0, 100});
             // The leaf count is one past the last valid index, the smallest value that the bounds
             // check has to refuse.
             r.leaf = int32_t(map->model()->leaves.size());
             writeField(player, A::Region, r);
         },
         [&] { writeField(player, A::Region, world.regionAt({-300, 0, 100})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        renderer->coronas = {};
        // The preset slot and time reveal any work done. A pass at frame 3 would fade this
        // unlisted light below 0.5 and move coronaTime on, so unchanged values mean an early
        // return.
        renderer->coronas[3] = {light, 0.5f};
        renderer->coronaTime = 0.0;
        c.spoil();
        log->clear();
        frame(3, camera);
        // Mended before the checks, so that the next case starts from a whole setup with just its
        // own part spoilt.
        c.mend();
        EXPECT_EQ(renderer->coronas[3].brightness, 0.5f);
        EXPECT_EQ(renderer->coronaTime, 0.0);
        EXPECT_TRUE(tiles().empty());
    }
}

// Splits a call's argument text at the commas.
std::vector<std::string> fields(const DeviceCall* call) {
    std::vector<std::string> out;
    std::stringstream in(call->args);
    // Empty fields between commas are kept, but a comma at the very end adds no empty last field.
    // Tests check the count before they index.
    for (std::string f; std::getline(in, f, ',');)
        out.push_back(f);
    return out;
}

std::string pointerText(const void* p) {
    char buffer[32];
    // The text of %p depends on the platform, so the expected string is printed here rather than
    // written out; it has to match the form used in the log.
    std::snprintf(buffer, sizeof buffer, "%p", p);
    return buffer;
}

TEST_F(CoronaTest, CoronaTiles) {
    // One unit in front of the camera, which is too close to be drawn even though its slot is lit.
    UObject* tooNear = corona({-599, 0, 100});
    UObject* shown = corona({-400, 50, 120});
    writeField<float>(shown, A::DrawScale, 0.5f);
    writeField<uint8_t>(shown, A::LightHue, 171);
    writeField<uint8_t>(shown, A::LightSaturation, 0);
    renderer->coronas[0] = {tooNear, 0.5f};
    renderer->coronas[1] = {shown, 0.5f};
    // Equal times make the step zero, so the brightness stays at exactly 0.5 although neither
    // light is in a leaf list. This holds for the repeated draws below too.
    renderer->coronaTime = 3 * kFrame;
    renderer->frameTime = 3 * kFrame;
    renderer->drawCoronas(camera, 10, 20, 640, 480);
    ASSERT_EQ(tiles().size(), 1u);
    const std::vector<std::string> f = fields(tiles()[0]);
    // The fields are texture, blend mode, smoothing, position and size on the canvas, origin and
    // extent in the texture, and the colour with its fourth component.
    ASSERT_EQ(f.size(), 15u);
    auto number = [&](size_t i) { return std::stof(f[i]); };
    EXPECT_EQ(f[0], pointerText(skin));
    EXPECT_EQ(f[1], "3") << "translucent";
    EXPECT_EQ(f[2], "true") << "smooth";
    // Size 640 x 0.5 x 0.2; centre (10 + 320 + 50 x 320 / 200, 20 + 240 - 20 x 320 / 200).
    EXPECT_FLOAT_EQ(number(3), 410.0f - 32.0f);
    EXPECT_FLOAT_EQ(number(4), 228.0f - 32.0f);
    EXPECT_FLOAT_EQ(number(5), 64.0f);
    EXPECT_FLOAT_EQ(number(6), 64.0f);
    EXPECT_EQ(number(7), 0.0f);
    EXPECT_EQ(number(8), 0.0f);
    EXPECT_EQ(number(9), float(textureWidth(*dynamic_cast<UTexture*>(skin))));
    EXPECT_EQ(number(10), float(textureHeight(*dynamic_cast<UTexture*>(skin))));
    // Hue 171, saturation 0: (1/85, 0, 1) times the brightness.
    EXPECT_FLOAT_EQ(number(11), 0.5f / 85.0f);
    EXPECT_EQ(number(12), 0.0f);
    EXPECT_FLOAT_EQ(number(13), 0.5f);
    EXPECT_EQ(number(14), 1.0f);

    // The player's Sprite replaces every drawn corona's texture by its current frame.
    UObject* sprite = make("Engine.Texture");
    UTexture* current = dynamic_cast<UTexture*>(make("Engine.Texture"));
    writeField<UObject*>(player, A::Sprite, sprite);
    device->frame = current;
    log->clear();
    renderer->drawCoronas(camera, 10, 20, 640, 480);
    ASSERT_EQ(tiles().size(), 1u);
    EXPECT_EQ(fields(tiles()[0])[0], pointerText(current));
    // Drawing writes the replacement into the light itself, so the change outlasts the call. That
    // is why Skin is put back by hand for the last case.
    EXPECT_EQ(readField<UObject*>(shown, A::Skin), current);
    EXPECT_EQ(readField<UObject*>(tooNear, A::Skin), skin) << "not drawn, not changed";

    // A Sprite that is no texture: the light's own Skin.
    writeField<UObject*>(player, A::Sprite, make("Engine.Actor"));
    writeField<UObject*>(shown, A::Skin, skin);
    log->clear();
    renderer->drawCoronas(camera, 10, 20, 640, 480);
    ASSERT_EQ(tiles().size(), 1u);
    EXPECT_EQ(fields(tiles()[0])[0], pointerText(skin));
}

} // namespace
} // namespace vc::test
