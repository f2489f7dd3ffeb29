/*
 * Checks SceneRenderer's frame, view, zone, sky, mirror and pass logic by comparing recorded
 * device calls and captured views with expected values. ViewRig owns the renderer and hooks its
 * pass seam, so pass notes and device calls land in one ordered log, while the visibility hook
 * supplies screen spans and keeps a copy of the view. A typical test points levelCache at its own
 * level so that render does not rebuild it, calls beginFrame to fix size and time, then renders
 * and compares. The SceneZones tests start the engine for real zone objects and need the game data
 * directory; the others build their levels and models by hand.
 */
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/render/light_model.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/natives_vector.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "tests/render/recording_render_device.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vc::test {
namespace {

using Texts = std::vector<std::string>;
using View = SceneRenderer::View;

// A renderer over a recording device; the stand-in passes log into the
// device's log as "pass.<name>(<view depth>)", so one list shows the order.
struct ViewRig {
    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    // Borrowed: the renderer owns the device through its unique_ptr, so this pointer dangles once
    // renderer is reset.
    RecordingRenderDevice* device;
    std::unique_ptr<SceneRenderer> renderer;
    // Every view that got a visibility record, as it was then.
    std::vector<View> views;
    // Spans given to each new record; none when empty.
    std::vector<SceneRenderer::ScreenSpan> skySpans;
    // When true, the hook below adds one span to the list of each mirror, which makes the mirrors
    // count as seen; when false it adds none and a mirror gets no sub-view.
    bool mirrorsSeen = true;

    // The raw device pointer has to be taken before the unique_ptr is moved into the renderer.
    // Both hooks capture this, so a rig must stay at the address where it was built and must not
    // be copied or moved.
    ViewRig() {
        auto owned = std::make_unique<RecordingRenderDevice>(log);
        device = owned.get();
        renderer = std::make_unique<SceneRenderer>(std::move(owned));
        renderer->passSeam.note = [this](std::string_view pass, int32_t depth) {
            log->calls.push_back({"pass." + std::string(pass), std::to_string(depth), {}});
        };
        // Runs whenever a view gets its visibility, before that view's sub-views are made. The
        // views list is therefore ordered parent first, although the log shows the geometry of
        // sub-views before that of their parent.
        renderer->passSeam.fillVisibility = [this](SceneRenderer&, View& view,
                                                   const std::vector<SceneRenderer::ScreenSpan>*) {
            view.visibility->skySpans = skySpans;
            for (auto& spans : view.visibility->mirrorSpans)
                if (mirrorsSeen) spans.push_back({0, 0, 1});
            // The copy is taken after the spans are filled in. Later changes the renderer makes to
            // the members of its own view do not show up here.
            views.push_back(view);
        };
        // A fixed clock makes logged times predictable: it is the 5 in the expected
        // "beginTextureFrame(5)". Clearing afterwards drops whatever construction logged, so a
        // test starts from an empty list.
        renderer->setClock(5);
        log->clear();
    }

    Texts texts() const { return log->texts(); }
    bool logged(const std::string& text) const {
        Texts all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // The calls whose name starts with the prefix.
    Texts starting(std::string_view prefix) const {
        Texts out;
        for (const DeviceCall& call : log->calls)
            if (call.name.starts_with(prefix)) out.push_back(call.text());
        return out;
    }
    // A level cache that needs no rebuild: the level is `level`.
    void cacheLevel(ULevel* level, UModel* model, UObject* levelInfo = nullptr) {
        // Rendering a level other than cachedLevel rebuilds the cache and would replace what a
        // test has put there, such as mirrors or a sky flag. A test therefore has to render the
        // same level it passes here.
        renderer->levelCache.cachedLevel = level;
        renderer->levelCache.levelModel = model;
        renderer->levelCache.levelInfo = levelInfo;
    }
    void render(ULevel* level, const Vector& eye = {}, const Rotator& rotation = {}) {
        renderer->render(level, {}, eye, rotation, nullptr, 90.0f);
    }
};

// Node 0 splits x = 0: zone 1 and leaf 0 behind, zone 2 and leaf 1 in front.
void twoRooms(UModel& model) {
    BspNode node;
    node.plane = {1, 0, 0, 0};
    node.zone[0] = 1;
    node.zone[1] = 2;
    node.leaf[0] = 0;
    node.leaf[1] = 1;
    model.nodes = {node};
}

// Multiplies by the column-major matrix, where column c starts at m[4 * c], and divides x, y and z
// by w. The fourth value returned is the undivided w. A point with w = 0 has no projection, so
// callers use points in front of the eye.
std::array<float, 4> project(const View& view, const Vector& p) {
    const auto& m = view.viewProjection;
    std::array<float, 4> clip{};
    for (int r = 0; r < 4; ++r)
        clip[size_t(r)] = m[size_t(r)] * p.X + m[size_t(4 + r)] * p.Y + m[size_t(8 + r)] * p.Z + m[size_t(12 + r)];
    return {clip[0] / clip[3], clip[1] / clip[3], clip[2] / clip[3], clip[3]};
}

// With a 90 degree horizontal field of view tanH is tan(45°) = 1, and at 1280 x 720 tanV is 720 /
// 1280 = 0.5625. Hence at distance 100 the right edge lies 100 units to the side and the top edge
// 56.25 units up. The near plane 4 must land on depth -1 and the far plane 65536 on +1.
TEST(SceneView, MakeViewMapsTheFrustumOntoClipSpace) {
    ViewRig rig;
    rig.renderer->beginFrame(1280, 720);
    // Turned and away from the origin, so that every term of the matrix counts.
    const Vector eye{100, -50, 20};
    const RotatorAxes axes = rotatorAxes({0, 16384, 0});
    View view;
    // Set to a wrong value on purpose: makeView has to put the depth back to 0. Code that wants
    // another depth must assign it after the call.
    view.depth = 3;
    rig.renderer->makeView(view, eye, axes.X, axes.Y, axes.Z, 90.0f, 4.0f);
    EXPECT_FLOAT_EQ(view.tanH, 1.0f);
    EXPECT_FLOAT_EQ(view.tanV, 0.5625f);
    EXPECT_EQ(view.depth, 0);
    EXPECT_EQ(view.zoneMask, ~uint64_t(0));
    // Builds a world point from distances along the view's own forward, right and up axes, so that
    // the expectations below do not depend on the rotation.
    auto at = [&](float f, float r, float u) {
        return Vector{eye.X + f * axes.X.X + r * axes.Y.X + u * axes.Z.X, eye.Y + f * axes.X.Y + r * axes.Y.Y + u * axes.Z.Y,
                      eye.Z + f * axes.X.Z + r * axes.Y.Z + u * axes.Z.Z};
    };
    EXPECT_NEAR(project(view, at(4, 0, 0))[2], -1.0f, 1e-4f);
    EXPECT_NEAR(project(view, at(65536, 0, 0))[2], 1.0f, 1e-4f);
    EXPECT_NEAR(project(view, at(100, 100, 0))[0], 1.0f, 1e-4f);
    EXPECT_NEAR(project(view, at(100, 0, 56.25f))[1], 1.0f, 1e-4f);
    EXPECT_NEAR(project(view, at(100, 0, 0))[0], 0.0f, 1e-4f);
}

TEST(SceneView, LookupsWalkTheTreeToTheSideOfThePoint) {
    UModel rooms;
    twoRooms(rooms);
    UModel noNodes;
    // 0 -> 1 -> 2 -> 1 -> ...: node 1 names zone 5 and leaf 50, node 2 zone 7 and leaf 70.
    UModel cyclic;
    // The plane's distance is subtracted from the dot product: for the origin, 0 - (-1000) = 1000,
    // so the point is in front of all three nodes and the walk follows the front children. Visit 1
    // is node 0, even visits are node 1 and later odd visits are node 2. Visit 10,000 is even,
    // which gives zone 5 and leaf 50; a limit off by one would give 7 and 70.
    cyclic.nodes.resize(3);
    for (size_t i = 0; i < 3; ++i) {
        cyclic.nodes[i].plane = {0, 0, 1, -1000};
        cyclic.nodes[i].zone[1] = uint8_t(i == 1 ? 5 : i == 2 ? 7 : 3);
        cyclic.nodes[i].leaf[1] = int32_t(i == 1 ? 50 : i == 2 ? 70 : 30);
    }
    cyclic.nodes[0].front = 1;
    cyclic.nodes[1].front = 2;
    cyclic.nodes[2].front = 1;
    // The front child of node 0 lies past the nodes.
    UModel pastTheEnd;
    twoRooms(pastTheEnd);
    // The model has a single node, so index 1 is outside the array. The walk must stop at node 0
    // and answer with the zone and leaf of the side the point is on, here zone 2 and leaf 1.
    pastTheEnd.nodes[0].front = 1;
    struct Case {
        const char* what;
        UModel* model;
        Vector point;
        int zone;
        int leaf;
    };
    // A point exactly on the plane has distance 0 and counts as in front. Without a model or nodes
    // the answer is zone 0 and leaf -1.
    const Case cases[] = {
        {"on the plane", &rooms, {0, 5, 5}, 2, 1},
        {"behind", &rooms, {-0.001f, 0, 0}, 1, 0},
        {"in front", &rooms, {300, 0, 0}, 2, 1},
        {"no model", nullptr, {1, 1, 1}, 0, -1},
        {"no nodes", &noNodes, {1, 1, 1}, 0, -1},
        {"cycle ends after 10,000 nodes", &cyclic, {0, 0, 0}, 5, 50},
        {"child past the nodes", &pastTheEnd, {1, 0, 0}, 2, 1},
    };
    ViewRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.renderer->levelCache.levelModel = c.model;
        EXPECT_EQ(rig.renderer->zoneAtPoint(c.point), c.zone);
        EXPECT_EQ(rig.renderer->leafAtPoint(c.point), c.leaf);
    }
}

TEST(SceneView, ZoneActorsAndZoneMasks) {
    ViewRig rig;
    SceneRenderer& r = *rig.renderer;
    UObject levelInfo;
    UObject zoneTwo;
    levelInfo.loaded = zoneTwo.loaded = true;
    r.levelCache.levelInfo = &levelInfo;
    // Without a model there is nothing to restrict by, so the mask lets every zone through and the
    // zone lookup falls back to the level info.
    EXPECT_EQ(r.zoneVisibilityMask(3), ~uint64_t(0)) << "no model";
    EXPECT_EQ(r.zoneInfoFor(2), &levelInfo) << "no model";

    UModel model;
    twoRooms(model);
    model.zones[2].zoneActor = &zoneTwo;
    // A zone with a non-zero extraMask sees zone 0, itself and the extra bits. Zone 3 gives 1 | 1
    // << 3 | 0b10000 = 0b11001, and zone 63 gives 1 | 0b100 | 1 << 63, which needs the 64-bit
    // shift. Zone 0, a zone whose extraMask is 0, and numbers from 64 up are not restricted at
    // all.
    model.zones[3].extraMask = 0b10000;
    model.zones[63].extraMask = 0b100;
    r.levelCache.levelModel = &model;
    EXPECT_EQ(r.zoneInfoFor(2), &zoneTwo);
    EXPECT_EQ(r.zoneInfoFor(1), &levelInfo) << "zone without actor";
    EXPECT_EQ(r.zoneInfoFor(64), &levelInfo) << "past the zones";
    EXPECT_EQ(r.zoneInfoFor(255), &levelInfo) << "past the zones";

    const std::pair<uint8_t, uint64_t> masks[] = {
        {0, ~uint64_t(0)},
        {2, ~uint64_t(0)},  // mask 0
        {3, 0b11001},
        {63, 0b101 | uint64_t(1) << 63},
        {64, ~uint64_t(0)},
        {200, ~uint64_t(0)},
    };
    for (auto [zone, mask] : masks)
        EXPECT_EQ(r.zoneVisibilityMask(zone), mask) << int(zone);
}

// The beginFrame sequence, gamma capture by framebuffer and exponent, sizes,
// and the flicker tables drawn anew on every frame.
TEST(SceneFrame, BeginFrameStartsTheFrameOnTheDevice) {
    struct Case {
        bool window;
        float exponent;
        int w, h;
        Texts expected;
    };
    // The calls that end the sequence for a 2 x 3 frame. The depth write must precede the clear,
    // as APIs such as OpenGL do not clear depth while depth writes are off.
    const Texts tail23 = {"setViewport(0,0,2,3)", "setDepthWrite(true)", "clear(true,true,1)", "beginCanvas(2,3)"};
    auto with = [](Texts head, const Texts& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The flicker refresh belongs to no view, which the log shows as depth -1. It comes before the
    // first device call of the frame.
    const Texts head = {"pass.refreshFlickerTables(-1)", "beginTextureFrame(5)"};
    // Gamma capture needs both the default framebuffer and an exponent that differs noticeably
    // from 1: 1.00009 still counts as 1, while 1.0002 starts a capture. The last case has sizes 0
    // and -7, which are each raised to 1, so viewport, canvas and aspect never see a zero or
    // negative size.
    const Case cases[] = {
        {true, 0.8f, 2, 3, with(with(head, {"isDefaultFramebuffer()", "beginGammaCapture(2,3)"}), tail23)},
        {true, 1.0f, 2, 3, with(with(head, {"isDefaultFramebuffer()"}), tail23)},
        {true, 1.00009f, 2, 3, with(with(head, {"isDefaultFramebuffer()"}), tail23)},
        {true, 1.0002f, 2, 3, with(with(head, {"isDefaultFramebuffer()", "beginGammaCapture(2,3)"}), tail23)},
        {false, 0.8f, 2, 3, with(with(head, {"isDefaultFramebuffer()"}), tail23)},
        {true, 1.0f, 0, -7,
         with(with(head, {"isDefaultFramebuffer()"}),
              {"setViewport(0,0,1,1)", "setDepthWrite(true)", "clear(true,true,1)", "beginCanvas(1,1)"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.expected));
        ViewRig rig;
        rig.device->defaultFramebuffer = c.window;
        rig.renderer->gammaExponent = c.exponent;
        // flickerValue takes just a slot and no renderer, so its tables are shared by the whole
        // process and hold whatever earlier tests left. The test can compare with a snapshot but
        // not with fixed numbers.
        std::array<float, 256> before{};
        for (uint32_t slot = 0; slot < 256; ++slot)
            before[slot] = flickerValue(slot);
        rig.renderer->beginFrame(c.w, c.h);
        EXPECT_EQ(rig.texts(), c.expected);
        int redrawn = 0;
        for (uint32_t slot = 0; slot < 256; ++slot)
            redrawn += flickerValue(slot) != before[slot];
        // New draws can happen to equal the old ones, so the test asks for more than half of the
        // 256 slots to change instead of all of them.
        EXPECT_GT(redrawn, 128) << "flicker tables refreshed";
        EXPECT_EQ(rig.renderer->gammaCaptureActive, rig.logged("beginGammaCapture(2,3)"));
        EXPECT_FLOAT_EQ(rig.renderer->aspect, float(std::max(c.w, 1)) / float(std::max(c.h, 1)));
    }
}

// Each frame draws the lights' flicker tables anew, or flickering lights
// would hold one brightness for good.
TEST(SceneFrame, BeginFrameRedrawsTheFlickerTables) {
    ViewRig rig;
    std::array<float, 256> before{};
    for (uint32_t slot = 0; slot < 256; ++slot)
        before[slot] = flickerValue(slot);
    rig.renderer->beginFrame(2, 3);
    int changed = 0;
    for (uint32_t slot = 0; slot < 256; ++slot)
        changed += flickerValue(slot) != before[slot];
    // More than half is enough to tell a redraw from tables left alone, and leaves room for slots
    // that happen to draw their old value again.
    EXPECT_GT(changed, 128);
}

// The fade step is clamped before it becomes an integer: any jump of the
// host's times, or a NaN, gives a value in 0..255.
TEST(SceneFrame, FadeStepFollowsTheFrameTime) {
    ViewRig rig;
    SceneRenderer& r = *rig.renderer;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Step {
        double clock;
        int32_t fade;
    };
    // The steps share one renderer, so each result depends on the clock before it. The first frame
    // has no predecessor and gives 0; 0.1 seconds give 76, and a full second is already held at
    // 255. Going back from 11.1 to 11.0 gives 0. The frame after the NaN gives 0 too, because a
    // difference with NaN is again NaN.
    const Step steps[] = {{10.0, 0},   {10.1, 76}, {11.1, 255},   {11.0, 0}, {11.0 + 3e6, 255},
                          {nan, 0},    {5.0, 0},   {1e300, 255},  {0.0, 0},  {1e308, 255}};
    // The world time stays -1: the frame time is the clock.
    for (const Step& s : steps) {
        r.setClock(s.clock);
        r.beginFrame(4, 4);
        EXPECT_EQ(r.fadeStep, s.fade) << s.clock;
    }
    EXPECT_EQ(r.frameCounter, int32_t(std::size(steps)));
    // The counter has to wrap from the largest to the smallest value. A plain signed increment
    // would be undefined behaviour here, so whoever changes the counting must keep the wrap
    // defined.
    r.frameCounter = std::numeric_limits<int32_t>::max();
    r.beginFrame(4, 4);
    EXPECT_EQ(r.frameCounter, std::numeric_limits<int32_t>::min());
}

TEST(SceneFrame, ClockAndFrameTime) {
    ViewRig rig;
    // This renderer never gets setClock, so its clock runs from its own startTime. The elapsed
    // time is measured after beginFrame, which makes it an upper bound for the clock; the lower
    // bound is 0.
    auto fresh = std::make_unique<SceneRenderer>(std::make_unique<RecordingRenderDevice>());
    fresh->beginFrame(4, 4);
    const double since = SceneRenderer::steadySeconds() - fresh->startTime;
    EXPECT_GE(fresh->clock, 0.0);
    EXPECT_LE(fresh->clock, since);
    EXPECT_EQ(fresh->frameTime, fresh->clock);

    SceneRenderer& r = *rig.renderer;
    r.setClock(5);
    r.beginFrame(4, 4);
    r.beginFrame(4, 4);
    EXPECT_EQ(r.clock, 5.0);
    EXPECT_EQ(r.frameTime, 5.0);
    // Zero is a valid world time and replaces the clock as frame time, which must not be mistaken
    // for unset. A negative value switches back to the clock, so the frame time is 5 again.
    r.setWorldTime(0);
    r.beginFrame(4, 4);
    EXPECT_EQ(r.frameTime, 0.0);
    r.setWorldTime(-1);
    r.beginFrame(4, 4);
    EXPECT_EQ(r.frameTime, 5.0);
}

TEST(SceneFrame, RenderWrapsTheSceneInTheFrameTargets) {
    ULevel level;
    // Only mode 0 passes ambient occlusion and soft particles on to configureFrame; the other
    // modes get 0 and false there, although the settings ask for both. The sample count and the
    // final fxaa flag are the same in all six modes.
    for (uint8_t mode = 0; mode <= 5; ++mode) {
        SCOPED_TRACE(int(mode));
        ViewRig rig;
        rig.cacheLevel(&level, nullptr);
        RenderSettings settings;
        settings.samples = 4;
        settings.ambientOcclusion = 2;
        settings.softParticles = true;
        settings.fxaa = true;
        rig.renderer->applySettings(settings);
        rig.renderer->beginFrame(64, 32);
        rig.renderer->setRenderMode(mode);
        rig.log->clear();
        rig.render(&level);
        const Texts all = rig.texts();
        // Makes the indexing below valid and keeps the first three entries apart from the last
        // two. An EXPECT would go on and read past a short list.
        ASSERT_GE(all.size(), 5u);
        EXPECT_EQ(all[0], "flushCanvas()");
        EXPECT_EQ(all[1], mode == 0 ? "configureFrame(64,32,4,2,true)" : "configureFrame(64,32,4,0,false)");
        EXPECT_EQ(all[2], "flushCanvas()") << "the scene starts";
        EXPECT_EQ(all[all.size() - 2], "resolveFrame(64,32,true)");
        EXPECT_EQ(all.back(), "bindSceneProgram()");
    }

    ViewRig rig;
    rig.cacheLevel(&level, nullptr);
    rig.renderer->beginFrame(64, 32);
    // An empty or negative rectangle, like a null level further down, ends renderScene right after
    // its canvas flush: pending canvas drawing still goes out, but no viewport, clear or pass
    // follows.
    const std::array<int, 2> sizes[] = {{0, 10}, {10, 0}, {-1, 10}, {10, -1}};
    for (auto [w, h] : sizes) {
        rig.log->clear();
        rig.renderer->renderScene(&level, {}, {}, {}, nullptr, 90, 0, 0, w, h);
        EXPECT_EQ(rig.texts(), Texts{"flushCanvas()"}) << w << " x " << h;
    }
    rig.log->clear();
    rig.renderer->renderScene(nullptr, {}, {}, {}, nullptr, 90, 0, 0, 64, 32);
    EXPECT_EQ(rig.texts(), Texts{"flushCanvas()"});
}

TEST(SceneFrame, ARectangleIsScissoredClearedAndRestored) {
    ULevel level;
    ViewRig rig;
    rig.cacheLevel(&level, nullptr);
    rig.renderer->beginFrame(640, 480);
    rig.log->clear();
    // The rectangle is given from the top left while the device counts y from the bottom: 480 - 20
    // - 50 = 410. The scissor has to be set before the clear, so that the clear stays inside the
    // rectangle and spares the rest of the frame.
    rig.renderer->renderScene(&level, {}, {}, {}, nullptr, 90, 10, 20, 100, 50);
    const Texts all = rig.texts();
    const Texts start = {"setViewport(10,410,100,50)", "setScissor(10,410,100,50)", "setDepthWrite(true)",
                         "clear(true,true,1)"};
    auto at = std::search(all.begin(), all.end(), start.begin(), start.end());
    EXPECT_NE(at, all.end()) << ::testing::PrintToString(all);
    const Texts end = {"setCulling(false)", "setDepthTest(false)", "disableScissor()", "setViewport(0,0,640,480)"};
    EXPECT_TRUE(std::equal(end.begin(), end.end(), all.end() - 4)) << ::testing::PrintToString(all);
    ASSERT_EQ(rig.views.size(), 1u);
    // The field of view is 90, so tanH is 1 and tanV is 50 / 100 = 0.5. The frame's own aspect is
    // back afterwards, whereas viewWidth and viewHeight keep the size of the rectangle last drawn.
    EXPECT_FLOAT_EQ(rig.views[0].tanV, 0.5f) << "the rectangle's aspect while drawing";
    EXPECT_FLOAT_EQ(rig.renderer->aspect, 640.0f / 480.0f);
    EXPECT_EQ(rig.renderer->viewWidth, 100);
    EXPECT_EQ(rig.renderer->viewHeight, 50);

    // A rectangle covering the whole frame needs neither scissor nor a second clear, since
    // beginFrame has already cleared it, and the viewport is set just once.
    rig.log->clear();
    rig.renderer->renderScene(&level, {}, {}, {}, nullptr, 90, 0, 0, 640, 480);
    EXPECT_EQ(rig.starting("setScissor").size(), 0u);
    EXPECT_EQ(rig.starting("disableScissor").size(), 0u);
    EXPECT_EQ(rig.starting("clear(").size(), 0u);
    EXPECT_EQ(rig.starting("setViewport"), Texts{"setViewport(0,0,640,480)"});
}

// Engine classes: the kit's LevelInfo, ZoneInfo and SkyZoneInfo.
class SceneZones : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp makes googletest skip the test body, so no test runs on a
        // half-built fixture. SetUp runs for each test, which means startEngine is called again
        // and again in one process.
        ASSERT_FALSE(kitGameDataDir().empty()) << "KELVOX_GAME_DATA is not set";
        ::testing::internal::CaptureStderr();
        startEngine(kitGameDataDir().string());
        ::testing::internal::GetCapturedStderr();
        levelInfo = make("Engine.LevelInfo");
        twoRooms(model);
        rig.cacheLevel(&level, &model, levelInfo);
    }
    // An unknown class fails the test but does not stop it: the caller gets a null pointer and
    // goes on. The fixture keeps plain pointers and does not delete the objects.
    static UObject* make(const char* cls) {
        UClass* c = objects::findClass(cls);
        EXPECT_NE(c, nullptr) << cls;
        return c ? objects::constructObject(c, nullptr, Name(), 0) : nullptr;
    }
    // workingValue is an integer field that carries the bits of a float. It must be read and
    // written with bit_cast; a numeric conversion would give a different value.
    static float stamp(const BspZone& zone) { return std::bit_cast<float>(zone.workingValue); }

    ViewRig rig;
    ULevel level;
    UModel model;
    UObject* levelInfo = nullptr;
};

TEST_F(SceneZones, TheZonesOfTheViewAreStamped) {
    writeField<float>(levelInfo, offsets::LevelInfo::TimeSeconds, 42.5f);
    for (auto& zone : model.zones)
        zone.workingValue = std::bit_cast<int32_t>(-1.0f);
    // The eye at x = 10 is in zone 2, whose mask becomes zone 0, itself and zone 3: 1 | 0b100 |
    // 0b1000 = 0b1101. Zone 1 is thus the one low zone that keeps its -1 stamp.
    model.zones[2].extraMask = 0b1000;  // zone 2 sees zone 3
    rig.renderer->beginFrame(64, 32);
    rig.render(&level, {10, 0, 0});
    for (size_t z = 0; z < model.zones.size(); ++z)
        EXPECT_EQ(stamp(model.zones[z]), z <= 3 && z != 1 ? 42.5f : -1.0f) << z;
    ASSERT_EQ(rig.views.size(), 1u);
    EXPECT_EQ(rig.views[0].zoneMask, 0b1101u);

    // Wireframe: every zone, lights and the overlay, nothing of the scene.
    writeField<float>(levelInfo, offsets::LevelInfo::TimeSeconds, 7.0f);
    // The cache is filled with sky, mirror and line data first, so that the missing passes below
    // show that wireframe mode skips them and not that there was nothing to draw. The four line
    // vertices appear as drawVertices(4,true).
    rig.renderer->levelCache.skyFlag = true;
    rig.renderer->levelCache.mirrors.resize(1);
    rig.renderer->levelCache.mirrorMesh = 9;
    rig.renderer->levelCache.wireframeLines.resize(4);
    rig.renderer->setRenderMode(SceneRenderer::Wireframe);
    rig.log->clear();
    rig.render(&level, {10, 0, 0});
    for (const BspZone& zone : model.zones)
        EXPECT_EQ(stamp(zone), 7.0f);
    EXPECT_EQ(rig.starting("pass."),
              (Texts{"pass.collectLights(-1)", "pass.selectDynamicLights(-1)", "pass.prepareViewLights(0)",
                     "pass.drawActors(0)", "pass.drawSortedTranslucents(0)"}));
    EXPECT_TRUE(rig.logged("drawVertices(4,true)"));
    for (const char* absent : {"renderAmbientOcclusion", "captureSceneDepth", "drawStaticMesh", "clearOcclusionMask"})
        EXPECT_TRUE(rig.starting(absent).empty()) << absent;
}

TEST_F(SceneZones, TheSkyViewNeedsASkyZoneInfo) {
    SceneRenderer& r = *rig.renderer;
    UObject* zone = make("Engine.ZoneInfo");
    model.zones[2].zoneActor = zone;
    r.levelCache.skyFlag = true;
    rig.skySpans = {{0, 0, 4}};
    r.beginFrame(64, 32);

    // No SkyZoneInfo: the flag goes at the first frame and no sky view is tried later.
    rig.render(&level, {10, 0, 0});
    EXPECT_FALSE(r.levelCache.skyFlag);
    EXPECT_EQ(rig.views.size(), 1u);

    // A sky zone, but the view sees no sky: the flag stays.
    UObject* sky = make("Engine.SkyZoneInfo");
    writeField<UObject*>(zone, offsets::ZoneInfo::SkyZone, sky);
    // The first part cleared the flag, so it has to be set again by hand. With a valid sky zone
    // and no sky spans the flag survives, because the sky may come into view in a later frame.
    r.levelCache.skyFlag = true;
    rig.skySpans.clear();
    rig.views.clear();
    rig.render(&level, {10, 0, 0});
    EXPECT_TRUE(r.levelCache.skyFlag);
    EXPECT_EQ(rig.views.size(), 1u);

    // A pending-kill sky zone counts as none.
    sky->pendingKill = true;
    rig.render(&level, {10, 0, 0});
    EXPECT_FALSE(r.levelCache.skyFlag);
    sky->pendingKill = false;
}

TEST_F(SceneZones, TheSkyViewLooksFromTheSkyZone) {
    SceneRenderer& r = *rig.renderer;
    UObject* zone = make("Engine.ZoneInfo");
    UObject* sky = make("Engine.SkyZoneInfo");
    writeField<UObject*>(zone, offsets::ZoneInfo::SkyZone, sky);
    model.zones[2].zoneActor = zone;
    writeField<Rotator>(sky, offsets::Actor::Rotation, Rotator{0, 16384, 0});
    r.levelCache.skyFlag = true;
    rig.skySpans = {{0, 0, 4}};
    r.beginFrame(64, 32);

    struct Case {
        Vector skyEye;
        uint64_t mask;
    };
    // Zone 2 in front of the plane, zone 1 behind; the tree of the third names zone 70.
    const Case cases[] = {{{500, 0, 0}, 0b100}, {{-500, 0, 0}, 0b10}, {{-500, 1, 0}, uint64_t(1) << (70 % 64)}};
    for (const Case& c : cases) {
        writeField<Vector>(sky, offsets::Actor::Location, c.skyEye);
        // The Y of 1 merely marks the third case, whose node gets zone 70 on its back side. Mask
        // bits are taken modulo 64, so zone 70 becomes bit 6.
        model.nodes[0].zone[0] = c.skyEye.Y == 1 ? 70 : 1;
        rig.views.clear();
        rig.log->clear();
        rig.render(&level, {10, 0, 0}, {0, 0, 0});
        // The hook gives sky spans to the sky view as well, but the count stays at two: a sky view
        // does not open another sky view.
        ASSERT_EQ(rig.views.size(), 2u);
        const View& skyView = rig.views[1];
        EXPECT_EQ(skyView.depth, 1);
        // Unlike the main view's mask, the sky mask holds the bit of the sky eye's own zone alone,
        // without zone 0: zone 2 gives 0b100 and zone 1 gives 0b10.
        EXPECT_EQ(skyView.zoneMask, c.mask);
        EXPECT_EQ(skyView.eye.X, c.skyEye.X);
        EXPECT_EQ(skyView.eye.Y, c.skyEye.Y);
        // The main view looks along x; the sky zone turns that a quarter to y.
        EXPECT_NEAR(skyView.forward.X, 0.0f, 1e-6f);
        EXPECT_NEAR(skyView.forward.Y, 1.0f, 1e-6f);
        EXPECT_NEAR(skyView.right.X, -1.0f, 1e-6f);
        EXPECT_NEAR(skyView.up.Z, 1.0f, 1e-6f);
        // One of each at depth 0 only; the sky passes and then the depth clear.
        EXPECT_EQ(rig.starting("renderAmbientOcclusion").size(), 1u);
        EXPECT_EQ(rig.starting("captureSceneDepth").size(), 1u);
        EXPECT_EQ(rig.starting("pass.drawLevelGeometry0"),
                  (Texts{"pass.drawLevelGeometry0(1)", "pass.drawLevelGeometry0(0)"}));
    }
    // A sky eye in zone 0 may see every zone.
    writeField<Vector>(sky, offsets::Actor::Location, Vector{-500, 0, 0});
    model.nodes[0].zone[0] = 0;
    rig.views.clear();
    rig.render(&level, {10, 0, 0});
    ASSERT_EQ(rig.views.size(), 2u);
    EXPECT_EQ(rig.views[1].zoneMask, ~uint64_t(0));
}

// A mirror in the plane x = 100 facing -x (towards the origin).
SceneRenderer::MirrorSurface mirrorAt(float x, float facing, int32_t flags = 0, size_t hullPoints = 4) {
    // The plane is normal · p = distance, so a point's signed distance is normal · p - distance.
    // For x = 100 facing -1, an eye at 60 gets -60 + 100 = 40 and is in front.
    SceneRenderer::MirrorSurface m;
    m.normal = {facing, 0, 0};
    m.distance = facing * x;
    m.polyFlags = flags;
    m.firstVertex = 6;
    m.vertexCount = 3;
    // The hull is a ring of radius 50 around (x, 0, 0), in order around the circle. Neighbouring
    // points form the edges from which the portal planes are built, so the order matters.
    for (size_t i = 0; i < hullPoints; ++i) {
        const float a = float(i) * 6.2831853f / float(hullPoints);
        m.hull.push_back({x, 50 * std::cos(a), 50 * std::sin(a)});
    }
    return m;
}

TEST(SceneMirrors, ASubViewNeedsTheRightSideOfTheMirror) {
    struct Case {
        const char* what;
        float eyeX;
        int32_t flags;
        // Views with a visibility record: the main view and the reflections.
        size_t views;
        std::array<float, 4> firstPlane;
    };
    // One unit from the mirror, each reflection is one unit in front of it
    // again; a two-sided mirror reflects its own reflections too.
    const Case cases[] = {
        {"in front", 60, 0, 2, {-1, 0, 0, 100}},
        {"one unit behind: flipped", 101, 0, 4, {1, 0, 0, -100}},
        {"two units behind", 102, 0, 1, {}},
        {"two-sided, far behind", 400, 0x100, 4, {1, 0, 0, -100}},
    };
    // At 101 the distance is -1, which is still accepted with a flipped plane. The reflected eye
    // is at 99, one unit in front, and reflects back to 101, until depth 3 ends the chain with
    // four views. From 60 the reflected eye at 140 is 40 units behind, so a one-sided mirror stops
    // at two views.
    ULevel level;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViewRig rig;
        rig.cacheLevel(&level, nullptr);
        rig.renderer->levelCache.mirrors = {mirrorAt(100, -1, c.flags)};
        rig.renderer->levelCache.mirrorMesh = 9;
        rig.renderer->beginFrame(64, 32);
        rig.render(&level, {c.eyeX, 0, 0});
        ASSERT_EQ(rig.views.size(), c.views);
        if (c.views == 1) continue;
        const View& sub = rig.views[1];
        EXPECT_EQ(sub.depth, 1);
        EXPECT_TRUE(sub.mirrored);
        ASSERT_EQ(sub.clipPlaneCount, 1);
        // The clip plane is stored as normal and minus distance, and keeps points where the sum is
        // positive. {-1, 0, 0, 100} keeps x below 100, the side the viewer really stands on; the
        // flipped plane keeps x above 100.
        EXPECT_EQ(sub.clipPlanes[0], c.firstPlane);
        // Reflected across x = 100.
        EXPECT_FLOAT_EQ(sub.eye.X, 200 - c.eyeX);
        EXPECT_FLOAT_EQ(sub.forward.X, -1.0f);
        EXPECT_EQ(sub.portalPolygon.size(), 4u);
        // Four planes come from the hull's edges and the mirror's own plane is appended last, at
        // index 4.
        ASSERT_EQ(sub.portalPlanes.size(), 5u);
        EXPECT_EQ(sub.portalPlanes[4], c.firstPlane);
        // The mirror's footprint then the sub-view's passes, before the main view's.
        EXPECT_TRUE(rig.logged("drawStaticMesh(9,6,3)"));
        // The deepest view is drawn first and the main view last, because a view's image has to be
        // there before its parent draws around it.
        const Texts passes = rig.starting("pass.drawLevelGeometry0");
        ASSERT_EQ(passes.size(), c.views);
        EXPECT_EQ(passes.front(), "pass.drawLevelGeometry0(" + std::to_string(c.views - 1) + ")");
        EXPECT_EQ(passes.back(), "pass.drawLevelGeometry0(0)");
    }
}

TEST(SceneMirrors, FacingMirrorsReflectThreeDeep) {
    ULevel level;
    ViewRig rig;
    rig.cacheLevel(&level, nullptr);
    // Taking the first mirror, the eye goes from 0 to 200, then across x = -100 to -400, then
    // across x = 100 to 600, where depth 3 ends the chain. At 200 the first mirror is seen from
    // behind and skipped, so each chain alternates between the two. Starting with the other mirror
    // gives the second 1, 2, 3.
    rig.renderer->levelCache.mirrors = {mirrorAt(100, -1), mirrorAt(-100, 1)};
    rig.renderer->levelCache.mirrorMesh = 9;
    rig.renderer->beginFrame(64, 32);
    rig.render(&level, {0, 0, 0});
    // Each view sees both mirrors, one of them from behind.
    std::vector<int32_t> depths;
    for (const View& v : rig.views)
        depths.push_back(v.depth);
    EXPECT_EQ(depths, (std::vector<int32_t>{0, 1, 2, 3, 1, 2, 3}));
    for (const View& v : rig.views)
        EXPECT_EQ(v.mirrored, v.depth % 2 == 1);
    // Deeper mirrors are drawn first.
    EXPECT_EQ(rig.starting("pass.drawLevelGeometry0"),
              (Texts{"pass.drawLevelGeometry0(3)", "pass.drawLevelGeometry0(2)", "pass.drawLevelGeometry0(1)",
                     "pass.drawLevelGeometry0(3)", "pass.drawLevelGeometry0(2)", "pass.drawLevelGeometry0(1)",
                     "pass.drawLevelGeometry0(0)"}));

    // The first four views have depths 0 to 3. A reflection reverses the winding of triangles, so
    // the front face must switch with every odd number of reflections, or culling would drop the
    // wrong side.
    rig.log->clear();
    for (size_t i = 0; i < 4; ++i)
        rig.renderer->setupViewState(rig.views[i]);
    EXPECT_EQ(rig.starting("setFrontFaceClockwise"),
              (Texts{"setFrontFaceClockwise(true)", "setFrontFaceClockwise(false)", "setFrontFaceClockwise(true)",
                     "setFrontFaceClockwise(false)"}));
}

TEST(SceneMirrors, EdgePlanesOfTheParentPortal) {
    ULevel level;
    for (size_t points : {4u, 8u}) {
        SCOPED_TRACE(points);
        ViewRig rig;
        rig.cacheLevel(&level, nullptr);
        rig.renderer->levelCache.mirrors = {mirrorAt(100, -1)};
        rig.renderer->levelCache.mirrorMesh = 9;
        rig.renderer->beginFrame(64, 32);
        // A parent seen through a mirror at x = -100.
        View parent;
        const RotatorAxes axes = rotatorAxes({});
        rig.renderer->makeView(parent, {0, 0, 0}, axes.X, axes.Y, axes.Z, 90, 4);
        // Assigned after makeView, which resets the depth to 0. With 2 here the sub-view lands on
        // depth 3, the deepest one allowed, and no further view joins the list.
        parent.depth = 2;
        parent.portalPolygon = mirrorAt(-100, 1, 0, points).hull;
        // renderView is called directly, so the parent needs its visibility record first; without
        // it there are no mirror spans. The parent's own entry in the list is then dropped,
        // leaving the sub-view at index 0.
        rig.renderer->computeVisibility(parent, nullptr);
        rig.views.clear();
        rig.renderer->renderView(parent, {});
        ASSERT_EQ(rig.views.size(), 1u);
        const View& sub = rig.views[0];
        EXPECT_EQ(sub.depth, 3);
        // Four portal edges join the mirror plane and make five clip planes. With eight edges none
        // is taken and the mirror plane stands alone: the edges are used as a whole set or not at
        // all, since part of them would not describe the portal.
        EXPECT_EQ(sub.clipPlaneCount, points == 4 ? 5 : 1);
        if (points != 4) continue;
        // The parent portal reflected to x = 300, seen from the sub-view's eye at x = 200:
        // every edge plane keeps the portal's centre and passes through the eye.
        for (int k = 1; k < 5; ++k) {
            // Plane 0 is the mirror itself, so the edges start at 1. The portal's centre is (300,
            // 0, 0), which leaves just p[0] * 300 + p[3] of the plane equation.
            const auto& p = sub.clipPlanes[size_t(k)];
            EXPECT_GT(p[0] * 300 + p[3], 0.0f) << k;
            EXPECT_NEAR(p[0] * sub.eye.X + p[1] * sub.eye.Y + p[2] * sub.eye.Z + p[3], 0.0f, 1e-3f) << k;
            EXPECT_NEAR(p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 1.0f, 1e-5f) << k;
        }
    }
    // A degenerate edge (both points on one line with the eye) gives the zero plane.
    EXPECT_EQ(SceneRenderer::edgePlane({1, 0, 0}, {2, 0, 0}, {0, 0, 0}, {5, 5, 5}), (std::array<float, 4>{}));
    // The plane faces the centroid.
    EXPECT_EQ(SceneRenderer::edgePlane({10, 0, 0}, {10, 1, 0}, {0, 0, 0}, {10, 0, 5}), (std::array<float, 4>{0, 0, 1, 0}));
    // The points (10, 0, 0) and (10, 1, 0) with the eye at the origin have the cross product (0,
    // 0, 10), normalised to (0, 0, 1). This centroid is at z = -5, on the negative side, so the
    // normal is turned round.
    EXPECT_EQ(SceneRenderer::edgePlane({10, 0, 0}, {10, 1, 0}, {0, 0, 0}, {10, 0, -5}),
              (std::array<float, 4>{0, 0, -1, 0}));
}

TEST(SceneMirrors, MirrorsOutsideTheViewOrItsZonesAreSkipped) {
    ULevel level;
    struct Case {
        const char* what;
        bool seen;
        uint8_t zone;
        uint32_t mesh;
        bool drawn;
    };
    const Case cases[] = {
        {"seen", true, 0, 9, true},
        {"no spans", false, 0, 9, false},
        {"zone outside the mask", true, 3, 9, false},
        {"zone 67 is bit 3", true, 67, 9, false},
        {"zone in the mask", true, 2, 9, true},
        {"zone 66 is bit 2", true, 66, 9, true},
        {"no mirror mesh", true, 0, 0, false},
    };
    UModel model;
    twoRooms(model);
    // The eye is in zone 2, so the mask is 1 | 0b100 | 0b10000 = 0b10101. The extra bit is needed:
    // with an extraMask of 0 the zone would see everything and the zone cases could not be
    // skipped. Zones 67 and 66 are reduced modulo 64 to bits 3 and 2.
    model.zones[2].extraMask = 0b10000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViewRig rig;
        rig.cacheLevel(&level, &model);
        rig.mirrorsSeen = c.seen;
        auto mirror = mirrorAt(100, -1);
        mirror.zone = c.zone;
        rig.renderer->levelCache.mirrors = {mirror};
        rig.renderer->levelCache.mirrorMesh = c.mesh;
        rig.renderer->beginFrame(64, 32);
        rig.render(&level, {10, 0, 0});
        EXPECT_EQ(rig.views.size(), c.drawn ? 2u : 1u);
    }
}

TEST(SceneMirrors, MaskingLeavesDepthOneOnlyInTheFootprint) {
    ViewRig rig;
    rig.renderer->levelCache.mirrorMesh = 9;
    View parent;
    parent.clipPlaneCount = 1;
    parent.clipPlanes[0] = {0, 0, 1, 2};
    // Clearing depth to 0 closes the whole target, and the depth range (1,1) then writes the
    // farthest depth wherever the mirror's triangles are. Later drawing can pass only there.
    // Colour writes are off meanwhile, so the mask itself stays invisible, and colour writes,
    // depth range and depth function are put back at the end. The parent's clip plane applies too,
    // so a nested footprint stays within its parent.
    rig.renderer->maskMirrorFootprint(parent, mirrorAt(100, -1));
    const Texts all = rig.texts();
    ASSERT_EQ(all.size(), 16u) << ::testing::PrintToString(all);
    EXPECT_EQ(all[0], "bindSceneProgram()");
    EXPECT_TRUE(all[1].starts_with("setViewProjection("));
    EXPECT_EQ(all[2], "setClipPlanes(1,0,0,1,2)");
    EXPECT_EQ(Texts(all.begin() + 3, all.end()),
              (Texts{"setBlendMode(0)", "setSurfaceFlags(0)", "setDepthWrite(true)", "clear(false,true,0)",
                     "setDepthTest(true)", "setDepthFunc(2)", "setDepthRange(1,1)", "setCulling(false)",
                     "setColorWrite(false)", "drawStaticMesh(9,6,3)", "setColorWrite(true)", "setDepthRange(0,1)",
                     "setDepthFunc(0)"}));
}

TEST(ScenePasses, DrawScenePassesInOrder) {
    for (int32_t depth : {0, 1}) {
        for (int32_t planes : {0, 2}) {
            SCOPED_TRACE(std::to_string(depth) + " " + std::to_string(planes));
            ViewRig rig;
            rig.device->sceneDepthAvailable = true;
            // makeView is not called, so the view's matrix is all zeros; that is why the expected
            // setViewProjection has sixteen zeros. The tangents are set by hand because they go
            // into the ambient occlusion call.
            View view;
            view.depth = depth;
            view.tanH = 1;
            view.tanV = 0.5f;
            view.clipPlaneCount = planes;
            rig.renderer->drawScenePasses(view, {}, nullptr, true);
            Texts expected = {"bindSceneProgram()"};
            const std::string d = std::to_string(depth);
            // With planes, the expected text is copied from the log itself, so the comparison
            // fixes the position of the call but not its numbers. The check for the
            // "setClipPlanes(2," prefix further down covers the count.
            expected.push_back(planes ? rig.log->calls[1].text() : "setClipPlanes(0)");
            expected.push_back("pass.drawLevelGeometry0(" + d + ")");
            expected.push_back("pass.drawActors(" + d + ")");
            // With no actors the actor pass sets up the view and flushes the empty batch maps.
            const std::string viewState[] = {"bindSceneProgram()",
                                             "setViewProjection(0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0)",
                                             "setTexturePan(0,0)",
                                             "setTint(1,1,1,1)",
                                             "setDepthTest(true)",
                                             "setDepthFunc(0)",
                                             "setFrontFaceClockwise(true)"};
            expected.insert(expected.end(), std::begin(viewState), std::end(viewState));
            expected.insert(expected.end(), {"pass.runOcclusionQueries(" + d + ")", "setOcclusionWeight(1)",
                                             "setBlendMode(0)", "setOcclusionWeight(2)", "setBlendMode(0)"});
            // Ambient occlusion follows the first geometry pass, and the depth capture comes after
            // the second but before the translucents. Both are for the main view alone; a sub-view
            // at depth 1 must not replace the depth copy.
            if (depth == 0) expected.push_back("renderAmbientOcclusion(4,65536,1,0.5)");
            expected.push_back("pass.drawLevelGeometry1(" + d + ")");
            if (depth == 0) expected.push_back("captureSceneDepth(4,65536)");
            expected.push_back("pass.drawSortedTranslucents(" + d + ")");
            // With nothing to sort, that pass sets up the view and returns to opaque blending.
            expected.insert(expected.end(), std::begin(viewState), std::end(viewState));
            expected.push_back("setBlendMode(0)");
            const Texts all = rig.texts();
            // Clip planes are device state, so a view that set some has to switch them off at its
            // end, or they would cut the parent's drawing. A view without planes adds no call.
            if (planes) expected.push_back("setClipPlanes(0)");
            EXPECT_EQ(all, expected);
            if (planes) {
                EXPECT_TRUE(all[1].starts_with("setClipPlanes(2,")) << all[1];
            }
            // The device offers a scene depth, but the ready flag must not outlast the passes: a
            // later view could otherwise use the depth of this one.
            EXPECT_FALSE(rig.renderer->sceneDepthReady);
        }
    }
}

TEST(ScenePasses, TheMainViewInOrder) {
    ULevel level;
    ViewRig rig;
    rig.cacheLevel(&level, nullptr);
    // Three portal vertices are the least that makes a triangle. In Zones mode they are drawn as a
    // tinted overlay, logged as drawVertices(3,false), where the line overlay of wireframe mode
    // logs true.
    rig.renderer->levelCache.portalTriangles.resize(3);
    rig.renderer->setRenderMode(SceneRenderer::Zones);
    rig.renderer->beginFrame(64, 32);
    rig.log->clear();
    rig.render(&level);
    EXPECT_EQ(rig.starting("pass."),
              (Texts{"pass.collectLights(-1)", "pass.selectDynamicLights(-1)", "pass.computeVisibility(0)",
                     "pass.prepareViewLights(0)", "pass.drawLevelGeometry0(0)", "pass.drawActors(0)",
                     "pass.runOcclusionQueries(0)", "pass.drawLevelGeometry1(0)", "pass.drawSortedTranslucents(0)",
                     "pass.drawCoronas(0)"}));
    EXPECT_TRUE(rig.logged("clearOcclusionMask()"));
    EXPECT_TRUE(rig.logged("setTint(1,0.25,0.9,0.45)"));
    EXPECT_TRUE(rig.logged("drawVertices(3,false)"));
}

TEST(ScenePasses, ALevelChangeRebuildsTheCache) {
    ULevel first, second;
    UModel model;
    second.model = &model;
    ViewRig rig;
    int builds = 0;
    // The hook counts rebuilds and checks that cachedLevel already names the new level when it
    // runs. The first render builds, the second reuses the cache and the third sees another level,
    // which makes two builds for three scenes.
    rig.renderer->passSeam.fillLevelCache = [&](SceneRenderer& r, ULevel* level) {
        ++builds;
        EXPECT_EQ(r.levelCache.cachedLevel, level);
    };
    rig.renderer->beginFrame(64, 32);
    rig.render(&first);
    rig.render(&first);
    rig.render(&second);
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(rig.renderer->levelCache.levelModel, &model);
    EXPECT_EQ(rig.renderer->sceneCounter, 3);
}

// The caches key raw pointers: erasing an object drops what names it, and the
// level cache goes at the next frame.
TEST_F(SceneZones, ErasedObjectsLeaveTheCaches) {
    SceneRenderer& r = *rig.renderer;
    UObject* actor = make("Engine.Actor");
    UObject* other = make("Engine.Actor");
    r.levelCache.levelMesh = r.device->createStaticMesh({});
    r.occlusionQueries[actor].id = r.device->createQuery();
    r.occlusionQueries[other].id = r.device->createQuery();
    r.actorLightCache[actor] = {};
    // The entry is keyed by the surviving object but lists the erased one as a light. It must
    // therefore keep its key and lose its contents, whereas entries keyed by the erased actor
    // vanish altogether.
    r.actorLightCache[other] = {{actor, 3}};
    r.moverCache[actor] = {};
    r.frameLights = {actor, other};
    r.coronas[0].light = actor;
    rig.log->clear();

    // Erasing the level info drops cachedLevel as well, so the next render of the same level
    // cannot take the cache for current. The fixture's levelInfo pointer must not be used after
    // this.
    objects::eraseObjects({actor, levelInfo});
    EXPECT_EQ(r.levelCache.levelInfo, nullptr);
    EXPECT_EQ(r.levelCache.cachedLevel, nullptr);
    EXPECT_EQ(r.occlusionQueries.size(), 1u);
    EXPECT_EQ(r.actorLightCache.size(), 1u);
    EXPECT_TRUE(r.actorLightCache[other].empty());
    EXPECT_TRUE(r.moverCache.empty());
    EXPECT_EQ(r.frameLights, std::vector<UObject*>{other});
    EXPECT_EQ(r.coronas[0].light, nullptr);
    EXPECT_TRUE(rig.texts().empty()) << "the device is left alone until the next frame";

    // Device objects of the dropped entries are released here and not during the erase: the level
    // mesh and the query of the erased actor. The other actor's query stays.
    r.beginFrame(64, 32);
    EXPECT_TRUE(rig.logged("destroyStaticMesh(1)"));
    EXPECT_TRUE(rig.logged("destroyQuery(1)"));
    EXPECT_EQ(r.levelCache.levelMesh, 0u);

    // A renderer that is gone hears nothing, and leaves no listener behind:
    // a process makes one per view and per map.
    rig.renderer.reset();
    // The renderer's destructor has to remove its erase listener, since a leftover one would run
    // on a destroyed renderer in this call.
    objects::eraseObjects({other});
    const size_t listeners = objects::registry().eraseListeners.size();
    // Each temporary is built and destroyed within one statement, so an unchanged listener count
    // shows that construction and destruction balance.
    for (int i = 0; i < 3; ++i)
        SceneRenderer(std::make_unique<RecordingRenderDevice>());
    EXPECT_EQ(objects::registry().eraseListeners.size(), listeners);
}

} // namespace
} // namespace vc::test
