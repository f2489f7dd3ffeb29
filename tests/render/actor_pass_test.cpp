// The actor pass on the recording device: which actors a view draws, the
// sphere and leaf tests, the bounding radius, the translucent sort key, the
// order and dispatch of the drawing calls, and the two single-actor entries.

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/natives_vector.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"
#include "tests/fixtures/event_recorder.h"
#include "tests/render/fixtures/render_objects.h"
#include "tests/render/fixtures/sample_engine_test.h"
#include "tests/render/recording_render_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vc::test {
namespace {

namespace A = offsets::Actor;
using View = SceneRenderer::View;
using Texts = std::vector<std::string>;

// A renderer over a recording device at 640 x 480; the stand-ins of the
// drawing calls log "draw.<call>(<label>)" into the device's log.
class ActorPassTest : public SampleEngineTest {
protected:
    void SetUp() override {
        SampleEngineTest::SetUp();
        auto owned = std::make_unique<RecordingRenderDevice>(log);
        device = owned.get();
        renderer = std::make_unique<SceneRenderer>(std::move(owned));
        renderer->beginFrame(640, 480);
        renderer->passSeam.note = [this](std::string_view pass, int32_t depth) {
            // Pass notes go into the same log as the device calls, so one list shows their order
            // relative to each other.
            log->calls.push_back({"pass." + std::string(pass), std::to_string(depth), {}});
        };
        renderer->passSeam.drawCall = [this](std::string_view call, UObject* actor) {
            // An actor without a label is logged with empty brackets, because the lookup adds an
            // empty string for it.
            log->calls.push_back({"draw." + std::string(call), labels[actor], {}});
            // Runs while the pass is still under way, so a test can read the sort key of the actor
            // being drawn or move actors that are still to come.
            if (onDraw) onDraw(actor);
        };
        log->clear();
    }
    void TearDown() override {
        // The model pointer may refer to a model local to the test body, which is gone by now, so
        // it is dropped before the renderer is destroyed.
        renderer->levelCache.levelModel = nullptr;
        renderer.reset();
    }

    static UObject* make(const char* cls) { return makeObject(cls); }
    // An actor of the class at the place, drawn as a sprite unless told otherwise.
    UObject* actor(const std::string& label, const char* cls = "Engine.Actor", const Vector& at = {200, 0, 0},
                   uint8_t drawType = 1) {
        UObject* a = make(cls);
        writeField(a, A::Location, at);
        writeField<uint8_t>(a, A::DrawType, drawType);
        // Written explicitly so that a class default cannot hide the actor and spoil a test about
        // something else.
        writeBoolField(a, A::bHidden, false);
        labels[a] = label;
        return a;
    }
    // Eye at the origin looking along +X, 90 degrees.
    View view(const Vector& eye = {}) {
        // makeView uses the renderer's current aspect, so a view has to be made after the
        // beginFrame whose size it is meant for.
        View v;
        renderer->makeView(v, eye, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 90.0f, 4.0f);
        return v;
    }
    bool drawn(const UObject* a) const {
        const auto& list = renderer->visibleActors;
        return std::find(list.begin(), list.end(), a) != list.end();
    }
    // The log entries whose name starts with one of the prefixes.
    Texts logged(std::initializer_list<const char*> prefixes) const {
        Texts out;
        for (const DeviceCall& call : log->calls)
            for (const char* prefix : prefixes)
                if (call.name.starts_with(prefix)) {
                    out.push_back(call.text());
                    // A call that matches several prefixes is listed once.
                    break;
                }
        return out;
    }
    // Writes the matrix in the form the recording device logs it, so the whole call can be
    // compared as text.
    std::string viewProjectionText(const View& v) const {
        std::string text = "setViewProjection(";
        for (size_t i = 0; i < 16; ++i)
            text += (i ? "," : "") + floatText(v.viewProjection[i]);
        return text + ")";
    }

    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    RecordingRenderDevice* device = nullptr;
    std::unique_ptr<SceneRenderer> renderer;
    std::map<const UObject*, std::string> labels;
    std::function<void(UObject*)> onDraw;
};

TEST_F(ActorPassTest, TheFilterFollowsFlagsOwnersAndZones) {
    UObject* v = actor("V", "Engine.Pawn");
    UObject* other = actor("W", "Engine.Pawn");
    UObject* zone = make("Engine.ZoneInfo");
    struct Row {
        const char* what;
        // A function and not an actor, so each row builds its own when its turn comes, with just
        // the flag under test set.
        std::function<UObject*()> make;
        // The view actor, and its bBehindView.
        UObject* viewActor;
        // Always written to V, also in rows where the view actor is someone else or nobody.
        bool behind;
        uint64_t zoneMask;
        bool drawn;
    };
    auto owned = [&](int64_t flag) {
        // The flag is captured by value because this lambda outlives the call that returns it; a
        // reference to the parameter would dangle. The test's own locals can be captured by
        // reference.
        return [&, flag] {
            UObject* a = actor("owned");
            writeField<UObject*>(a, A::Owner, v);
            writeBoolField(a, flag, true);
            return a;
        };
    };
    auto flagged = [&](int64_t flag) {
        return [&, flag] {
            UObject* a = actor("flagged");
            writeBoolField(a, flag, true);
            return a;
        };
    };
    auto inZone = [&](uint8_t number) {
        return [&, number] {
            UObject* a = actor("zoned");
            writeField(a, A::Region, PointRegion{zone, -1, number});
            return a;
        };
    };
    auto self = [&] { return v; };
    // A zone number is reduced to one of 64 mask bits: zone 69 tests bit 69 - 64 = 5. Zone 0
    // passes even with an empty mask.
    const uint64_t all = ~uint64_t(0);
    const Row rows[] = {
        {"the view actor in first person", self, v, false, all, false},
        {"the view actor behind the view", self, v, true, all, true},
        {"owner only, owner in first person", owned(A::bOnlyOwnerSee), v, false, all, true},
        {"owner only, owner behind the view", owned(A::bOnlyOwnerSee), v, true, all, false},
        {"owner only, another view actor", owned(A::bOnlyOwnerSee), other, false, all, false},
        {"owner no see, owner in first person", owned(A::bOwnerNoSee), v, false, all, false},
        {"owner no see, another view actor", owned(A::bOwnerNoSee), other, false, all, true},
        {"hidden", flagged(A::bHidden), v, false, all, false},
        {"deleted", flagged(A::bDeleteMe), v, false, all, false},
        {"pending kill", [&] { UObject* a = actor("dead"); a->pendingKill = true; return a; }, v, false, all, false},
        {"zone 0, no zone visible", inZone(0), v, false, 0, true},
        {"zone 69 with bit 5 clear", inZone(69), v, false, all & ~(uint64_t(1) << 5), false},
        {"zone 69 with bit 5 set", inZone(69), v, false, uint64_t(1) << 5, true},
        {"plain", [&] { return actor("plain"); }, nullptr, false, all, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        writeBoolField(v, offsets::Pawn::bBehindView, row.behind);
        UObject* a = row.make();
        View s = view();
        s.zoneMask = row.zoneMask;
        renderer->drawActors({a}, s, row.viewActor, false);
        EXPECT_EQ(drawn(a), row.drawn);
        // Undoes the mark of the pending kill row; for the others it changes nothing.
        a->pendingKill = false;
    }

    SCOPED_TRACE("no property block, and not an actor");
    UObject* bare = actor("bare");
    // Taken away only now, because actor() needs the property block to write the fields, and put
    // back after the pass so the object is whole again.
    uint8_t* values = bare->values;
    bare->values = nullptr;
    UObject* texture = make("Engine.Texture");
    renderer->drawActors({bare, nullptr, texture}, view(), nullptr, false);
    bare->values = values;
    EXPECT_TRUE(renderer->visibleActors.empty());
}

TEST_F(ActorPassTest, SphereTests) {
    const float r = 1.0f;
    struct Case {
        const char* what;
        int32_t frameWidth;
        Vector centre;
        float radius;
        bool visible;
    };
    // tanH is 1: a sphere of radius 1 covers one pixel at width / 2.
    const Case cases[] = {
        {"1280 wide, just nearer than the limit", 1280, {639, 0, 0}, r, true},
        {"1280 wide, beyond the limit", 1280, {641, 0, 0}, r, false},
        {"320 wide, just nearer than a quarter of it", 320, {159, 0, 0}, r, true},
        {"320 wide, beyond a quarter of it", 320, {161, 0, 0}, r, false},
        {"behind the eye", 640, {-21, 0, 0}, 20, false},
        {"straddling the eye plane", 640, {-19, 0, 0}, 20, true},
        {"outside the right plane", 640, {100, 115, 0}, 10, false},
        {"touching the right plane", 640, {100, 113, 0}, 10, true},
        {"outside the left plane", 640, {100, -115, 0}, 10, false},
        {"outside the top plane", 640, {100, 0, 65}, 10, false},
        {"touching the top plane", 640, {100, 0, 60}, 10, true},
        {"outside the bottom plane", 640, {100, 0, -65}, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The height is half the width, so the aspect is 2 and the vertical half-angle has a
        // tangent of 0.5. For the top plane at x = 100 a centre at z = 65 lies 15 / 1.118 = 13.4
        // outside, more than the radius of 10; at z = 60 it is 8.9, so the sphere still touches.
        renderer->beginFrame(c.frameWidth, c.frameWidth / 2);
        const View v = view();
        // On the right plane, with a tangent of 1, a centre at (100, 115) is 15 / 1.414 = 10.6
        // outside and is rejected, while (100, 113) is 9.2 outside and passes with radius 10.
        EXPECT_EQ(renderer->actorSphereVisible(v, c.centre, c.radius), c.visible);
    }

    // A mirror of 100 x 100 at x = 200 seen from the eye: its edge planes
    // keep what lies inside the cone through its edges.
    renderer->beginFrame(640, 480);
    View mirror = view();
    // The edges lie at 50 / 200 = 0.25 of the distance, so the cone reaches y = 100 at x = 400. A
    // centre at 105 is about 4.9 outside and touches with radius 10; at 130 it is about 29
    // outside.
    const std::vector<Vector> hull = {{200, -50, -50}, {200, 50, -50}, {200, 50, 50}, {200, -50, 50}};
    const Vector centroid{200, 0, 0};
    // The modulo closes the outline with the edge from the last corner back to the first; without
    // it one side of the cone would stay open.
    for (size_t k = 0; k < hull.size(); ++k)
        mirror.portalPlanes.push_back(SceneRenderer::edgePlane(hull[k], hull[(k + 1) % 4], mirror.eye, centroid));
    EXPECT_TRUE(renderer->actorSphereVisible(mirror, {400, 0, 0}, 10));
    EXPECT_TRUE(renderer->actorSphereVisible(mirror, {400, 105, 0}, 10)) << "touches the cone";
    // The view's own frustum is 400 wide to each side at this distance, so only the planes of the
    // mirror can reject this sphere.
    EXPECT_FALSE(renderer->actorSphereVisible(mirror, {400, 130, 0}, 10)) << "beyond the mirror's edge";
    EXPECT_FALSE(renderer->actorSphereVisible(mirror, {400, 0, -130}, 10));
}

TEST_F(ActorPassTest, ActorRadius) {
    UObject* mesh = make("Engine.Mesh");
    auto* m = dynamic_cast<UMesh*>(mesh);
    ASSERT_NE(m, nullptr);
    // Diagonal 2 * sqrt(3^2 + 4^2 + 12^2) = 26: h = 13.
    m->boundingBox = {{-3, -4, -12}, {3, 4, 12}, 1};
    // The largest component by size counts, here 3 from the -3. With a draw scale of 2 the first
    // case gives 13 * 3 * 2 + 32 = 110.
    m->scale = {1, -3, 2};
    UObject* badMesh = make("Engine.Mesh");
    // The same box with its valid mark at 0, so the fallback radius comes from the mark and not
    // from the extents.
    dynamic_cast<UMesh*>(badMesh)->boundingBox = {{-3, -4, -12}, {3, 4, 12}, 0};
    UObject* brushModel = make("Engine.Model");
    auto* model = dynamic_cast<UModel*>(brushModel);
    ASSERT_NE(model, nullptr);
    model->boundingBox = {{-10, -10, -10}, {10, 10, 10}, 1};
    UObject* invalidModel = make("Engine.Model");
    UObject* texture = make("Engine.Texture");

    struct Case {
        const char* what;
        const char* cls;
        uint8_t drawType;
        float drawScale;
        UObject* mesh;
        UObject* brush;
        Vector mainScale;
        Vector prePivot;
        float radius;
    };
    const Vector none{};
    // The distance from the centre to a corner of the box of 10 to each side, about 17.3. The
    // brush cases change that corner: a scale of 2 along X moves it to (20, 10, 10), and the
    // pre-pivot of 10 puts the farthest corner 20 away on each axis.
    const float corner = std::sqrt(3.0f) * 10.0f;
    // Without a mesh the radius is 128 times the size of the draw scale plus 32: scale 2 gives
    // 288, 0.5 gives 96 and 1 gives 160. Brushes ignore the draw scale, as the case with 5 shows.
    const Case cases[] = {
        {"mesh with a valid box", "Engine.Actor", 2, 2.0f, mesh, nullptr, none, none, 13 * 3 * 2 + 32},
        {"mesh with an invalid box", "Engine.Actor", 2, 2.0f, badMesh, nullptr, none, none, 512},
        {"mesh of another kind", "Engine.Actor", 2, 2.0f, texture, nullptr, none, none, 512},
        {"no mesh", "Engine.Actor", 2, 2.0f, nullptr, nullptr, none, none, 288},
        {"negative scale counts by its size", "Engine.Actor", 2, -2.0f, nullptr, nullptr, none, none, 288},
        {"scale 0 counts as 0.01", "Engine.Actor", 2, 0.0f, nullptr, nullptr, none, none, 1.28f + 32},
        {"brush without a model", "Engine.Mover", 3, 1.0f, nullptr, nullptr, none, none, 4096},
        {"brush with a model of another kind", "Engine.Mover", 3, 1.0f, nullptr, texture, none, none, 4096},
        {"brush with an invalid box", "Engine.Mover", 3, 1.0f, nullptr, invalidModel, none, none, 4096},
        {"brush, MainScale 0 counts as 1", "Engine.Mover", 3, 5.0f, nullptr, brushModel, none, none, 32 + corner},
        {"brush scaled", "Engine.Mover", 3, 1.0f, nullptr, brushModel, {2, 1, 1}, none,
         32 + std::sqrt(400.0f + 100 + 100)},
        {"brush with PrePivot", "Engine.Mover", 3, 1.0f, nullptr, brushModel, none, {10, 10, 10},
         32 + std::sqrt(3 * 400.0f)},
        {"sprite", "Engine.Actor", 1, 0.5f, nullptr, nullptr, none, none, 96},
        {"no drawing", "Engine.Actor", 0, 1.0f, nullptr, nullptr, none, none, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UObject* a = actor(c.what, c.cls, {0, 0, 0}, c.drawType);
        writeField<float>(a, A::DrawScale, c.drawScale);
        writeField<UObject*>(a, A::Mesh, c.mesh);
        writeField<UObject*>(a, A::Brush, c.brush);
        // MainScale is a field of brushes. The other classes in the table do not have it, so
        // writing at that offset would hit something else.
        if (c.drawType == 3) writeField(a, offsets::Brush::MainScale, c.mainScale);
        writeField(a, A::PrePivot, c.prePivot);
        EXPECT_NEAR(renderer->actorRadius(a), c.radius, 1e-3f);
    }
}

// The three leaves along X (leaf 0 below x = 0, leaf 1 up to 100, leaf 2
// beyond), with empty marks; the view's stamp is 7.
class ActorLeafTest : public ActorPassTest {
protected:
    void SetUp() override {
        ActorPassTest::SetUp();
        threeLeavesAlongX(model);
        SceneRenderer::LevelCache& c = renderer->levelCache;
        c.levelModel = &model;
        // One stamp per leaf and, in the next two lines, one entry per node. A mark counts only if
        // it equals the view's stamp, so zeros against 7 mean that nothing has been reached or
        // rejected.
        c.leafVisibleStamp.assign(3, 0);
        c.culledVisibleStamp.assign(2, 0);
        c.culledOrderKey.assign(2, 0);
        renderer->leafOrderKey.assign(3, 0);
        renderer->visibleStamp = 7;
        seen = view();
        // Without this record the leaf test lets every actor through, so even an empty one is
        // needed for the marks to matter.
        seen.visibility = std::make_shared<SceneRenderer::ViewVisibility>();
    }
    void reach(int32_t leaf) { renderer->levelCache.leafVisibleStamp[size_t(leaf)] = 7; }
    // Marks a node as rejected for this view, which closes the whole subtree below it to the leaf
    // test.
    void reject(int32_t node) { renderer->levelCache.culledVisibleStamp[size_t(node)] = 7; }

    UModel model;
    View seen;
};

TEST_F(ActorLeafTest, LeafTest) {
    EXPECT_TRUE(renderer->actorLeafVisible(view(), {50, 0, 0}, 1)) << "no visibility record";
    renderer->levelCache.levelModel = nullptr;
    EXPECT_TRUE(renderer->actorLeafVisible(seen, {50, 0, 0}, 1)) << "no model";
    renderer->levelCache.levelModel = &model;
    EXPECT_FALSE(renderer->actorLeafVisible(seen, {50, 0, 0}, 1)) << "nothing reached";

    reach(1);
    EXPECT_TRUE(renderer->actorLeafVisible(seen, {50, 0, 0}, 1)) << "own leaf reached";
    // One less than the view's stamp: an old mark must not count, or leaves seen by an earlier
    // view would show actors in this one.
    renderer->levelCache.leafVisibleStamp[1] = 6;
    EXPECT_FALSE(renderer->actorLeafVisible(seen, {50, 0, 0}, 1)) << "reached by another view";

    reach(2);
    // The sphere around x = 95 reaches 105 and so crosses the plane at 100 into leaf 2. With
    // radius 4 it ends at 99 and stays in leaf 1, which is not reached.
    EXPECT_TRUE(renderer->actorLeafVisible(seen, {95, 0, 0}, 10)) << "crossing into a reached leaf";
    EXPECT_FALSE(renderer->actorLeafVisible(seen, {95, 0, 0}, 4)) << "short of the reached leaf";

    // The subtree of node 1 was rejected: its leaves are not looked at.
    reject(1);
    // The sphere covers leaf 2, which still carries the current stamp, but the way there leads
    // through the rejected node 1. Leaf 0 hangs directly on node 0, so reaching it next makes the
    // actor visible.
    EXPECT_FALSE(renderer->actorLeafVisible(seen, {50, 0, 0}, 200));
    reach(0);
    EXPECT_TRUE(renderer->actorLeafVisible(seen, {50, 0, 0}, 200)) << "the back leaf of node 0";

    // A chain whose every node the sphere crosses, with no leaf reached.
    renderer->levelCache.culledVisibleStamp.assign(2, 0);
    for (int32_t length : {200, 300}) {
        UModel chain;
        for (int32_t i = 0; i < length; ++i) {
            BspNode node;
            // The plane passes through the sphere's centre, so the walk cannot skip a side at any
            // node and has to follow the front links to the end.
            node.plane = {1, 0, 0, 0};
            node.front = i + 1 < length ? i + 1 : -1;
            node.back = -1;
            // Leaf 5 lies beyond the three stamps and so cannot count as reached.
            node.leaf[0] = 5;
            node.leaf[1] = 5;
            chain.nodes.push_back(node);
        }
        renderer->levelCache.levelModel = &chain;
        // The walk over 200 nodes finishes and finds nothing, so the actor is hidden. With 300
        // nodes the limit of 256 is passed and the answer becomes visible: a walk cut short must
        // not hide an actor.
        EXPECT_EQ(renderer->actorLeafVisible(seen, {0, 0, 0}, 1), length > 256) << length;
    }
}

TEST_F(ActorLeafTest, SortKey) {
    // The three sources get different keys, -100, -5 and -3, so the result tells which of them was
    // used.
    renderer->orderKeyLimit = -100;
    renderer->leafOrderKey[2] = -5;
    renderer->levelCache.culledOrderKey[1] = -3;
    UObject* a = actor("a", "Engine.Actor", {150, 0, 0});
    View v = seen;
    // The actor is at (150, 0, 0), so the offset is (0, 30, 40) and the distance 50. The call
    // returns it and also stores it in the renderer.
    v.eye = {150, 30, 40};
    EXPECT_EQ(renderer->setActorSortKey(a, v), 50.0f);
    EXPECT_EQ(renderer->actorOrderKey, -100) << "the view's limit";
    EXPECT_EQ(renderer->actorDistance, 50.0f);
    reach(2);
    renderer->setActorSortKey(a, v);
    EXPECT_EQ(renderer->actorOrderKey, -5) << "the reached leaf's key";
    // Node 1 lies above leaf 2, and its key wins although the leaf is still marked as reached.
    reject(1);
    renderer->setActorSortKey(a, v);
    EXPECT_EQ(renderer->actorOrderKey, -3) << "the rejected node's key on the way";
    renderer->levelCache.levelModel = nullptr;
    renderer->setActorSortKey(a, v);
    EXPECT_EQ(renderer->actorOrderKey, -100) << "no model";
}

// The pass finds each key with the actor's leaf; drawing runs script code,
// which may move an actor not yet drawn: that one gets the key of where it
// stands when drawn.
TEST_F(ActorLeafTest, DrawnKeysFollowActorsMovedDuringThePass) {
    renderer->orderKeyLimit = -100;
    // The leaves get different keys, so each key recorded during drawing shows which leaf it was
    // taken from.
    renderer->leafOrderKey = {-9, -7, -5};
    reach(1);
    reach(2);
    UObject* first = actor("first", "Engine.Actor", {50, 0, 0});
    UObject* second = actor("second", "Engine.Actor", {150, 0, 0});
    UObject* moved = actor("moved", "Engine.Actor", {60, 0, 0});
    std::vector<int32_t> keys;
    std::vector<float> distances;
    onDraw = [&](UObject* a) {
        keys.push_back(renderer->actorOrderKey);
        distances.push_back(renderer->actorDistance);
        // When the first actor is drawn, this one still stands in leaf 1 with key -7. At its own
        // turn it is at x = 160 in leaf 2, so it must be drawn with -5 and a distance of 160.
        if (a == first) writeField(moved, A::Location, Vector{160, 0, 0});
    };
    renderer->drawActors({first, second, moved}, seen, nullptr, false);
    EXPECT_EQ(keys, (std::vector<int32_t>{-7, -5, -5}));
    EXPECT_EQ(distances, (std::vector<float>{50, 150, 160}));
    // Each drawn key is the one the sort key's own walk gives.
    for (UObject* a : {first, second, moved}) {
        renderer->setActorSortKey(a, seen);
        EXPECT_EQ(renderer->actorOrderKey, a == first ? -7 : -5) << labels[a];
    }
}

TEST_F(ActorPassTest, OrderAndDispatch) {
    recordEventsOf({"ShadowTestDecal"});
    // Script events join the device's log, so the expected list can fix the place of a shadow's
    // Update between the drawing calls. The event has no other object, which leaves an empty label
    // after the comma.
    onRecordedEvent() = [this](const RecordedEvent& event) {
        log->calls.push_back({"event." + event.name, labels[event.on] + "," + labels[event.other], {}});
    };
    UObject* shadow = actor("shadow", "EngineTest.ShadowTestDecal");
    UObject* deadShadow = actor("deadShadow", "EngineTest.ShadowTestDecal");
    // The pawn holding this shadow is still drawn, but no Update may be sent to a shadow marked as
    // dead.
    deadShadow->pendingKill = true;
    // The one actor at 300; the rest are at 200, so the first recorded distance differs from those
    // that follow.
    UObject* sprite = actor("sprite", "Engine.Actor", {300, 0, 0}, 1);
    UObject* decal1 = actor("decal1", "Engine.Decal", {200, 0, 0}, 0);
    UObject* pawn = actor("pawn", "Engine.Pawn", {200, 0, 0}, 2);
    writeField<UObject*>(pawn, offsets::Pawn::Shadow, shadow);
    UObject* lonePawn = actor("lonePawn", "Engine.Pawn", {200, 0, 0}, 2);
    writeField<UObject*>(lonePawn, offsets::Pawn::Shadow, deadShadow);
    UObject* mover = actor("mover", "Engine.Mover", {200, 0, 0}, 3);
    // A plain brush with the same draw type as the mover gets no drawing call, and neither does
    // the actor of draw type 5 below.
    UObject* brush = actor("brush", "Engine.Brush", {200, 0, 0}, 3);
    UObject* decal2 = actor("decal2", "Engine.Decal", {200, 0, 0}, 1);
    UObject* animated = actor("animated", "Engine.Actor", {200, 0, 0}, 7);
    UObject* other = actor("other", "Engine.Actor", {200, 0, 0}, 5);
    const std::vector<UObject*> actors = {sprite, decal1, pawn, lonePawn, mover, brush, decal2, animated, other};

    // The distance of the sort key is set before each actor is drawn.
    std::vector<float> distances;
    onDraw = [&](UObject*) { distances.push_back(renderer->actorDistance); };
    for (bool fullFrame : {true, false}) {
        SCOPED_TRACE(fullFrame);
        // A flush empties the batches, so they are filled again in each round. The sizes 3 and 6
        // and the textures 71 and 72 tell the mover flush from the mesh flush.
        renderer->moverBatches[1].resize(3);
        renderer->batchTextures[1] = 71;
        renderer->meshBatches[2].resize(6);
        renderer->batchTextures[2] = 72;
        log->clear();
        distances.clear();
        recordedEvents().clear();
        renderer->drawActors(actors, view(), nullptr, fullFrame);
        Texts expected = {"pass.drawActors(0)"};
        if (fullFrame) expected.push_back("pass.runOcclusionQueries(0)");
        // Decals stand second and seventh in the actor list but are drawn after the others,
        // whatever their draw type. Their place is fixed too: the mover batches are flushed before
        // them and the mesh batches after them.
        expected.insert(expected.end(),
                        {"draw.drawSprite(sprite)", "event.Update(shadow,)", "draw.drawMeshActor(pawn)",
                         "draw.drawMeshActor(lonePawn)", "draw.drawMover(mover)", "draw.drawSprite(animated)",
                         "setOcclusionWeight(1)", "bindTexture(71)", "drawVertices(3,false)",
                         "draw.drawDecal(decal1)", "draw.drawDecal(decal2)", "setOcclusionWeight(2)",
                         "bindTexture(72)", "drawVertices(6,false)"});
        EXPECT_EQ(logged({"pass.", "draw.", "event.", "setOcclusionWeight", "bindTexture", "drawVertices"}), expected);
        // Seven entries for nine actors, because the brush and the actor of type 5 are not drawn.
        // The decals count as well, so their distance is also set before the call.
        EXPECT_EQ(distances, (std::vector<float>{300, 200, 200, 200, 200, 200, 200}));
        EXPECT_EQ(renderer->visibleDecals, (std::vector<UObject*>{decal1, decal2}));
        // The view's state comes first.
        const Texts calls = log->texts();
        // Entry 0 is the note of the pass itself; the seven state calls follow it.
        ASSERT_GE(calls.size(), 8u);
        EXPECT_EQ(Texts(calls.begin() + 1, calls.begin() + 8),
                  (Texts{"bindSceneProgram()", viewProjectionText(view()), "setTexturePan(0,0)", "setTint(1,1,1,1)",
                         "setDepthTest(true)", "setDepthFunc(0)", "setFrontFaceClockwise(true)"}));
    }
    // The handler captures this fixture, so it has to go before the fixture does.
    onRecordedEvent() = nullptr;
}

TEST_F(ActorPassTest, SingleActorInView) {
    UObject* hidden = actor("hidden", "Engine.Actor", {-500, 0, 0});
    // Hidden, and on the next line placed in a zone of its own: the view pass would leave this
    // actor out, but the single-actor entry must draw it all the same.
    writeBoolField(hidden, A::bHidden, true);
    writeField(hidden, A::Region, PointRegion{make("Engine.ZoneInfo"), -1, 9});
    const Vector at{10, 20, 30};
    const Rotator turned{0, 16384, 0};
    for (bool clearDepth : {true, false}) {
        SCOPED_TRACE(clearDepth);
        log->clear();
        renderer->drawActorInView(hidden, at, turned, clearDepth, 75.0f);
        View expectedView;
        const RotatorAxes axes = rotatorAxes(turned);
        // The last argument depends on the depth clear: 1 when the depth is cleared, and otherwise
        // the 4 that view() uses as well.
        renderer->makeView(expectedView, at, axes.X, axes.Y, axes.Z, 75.0f, clearDepth ? 1.0f : 4.0f);
        Texts expected = {"flushCanvas()", "setViewport(0,0,640,480)"};
        if (clearDepth) expected.insert(expected.end(), {"setDepthWrite(true)", "clear(false,true,1)"});
        expected.insert(expected.end(), {"bindSceneProgram()", viewProjectionText(expectedView), "setTexturePan(0,0)",
                                         "setTint(1,1,1,1)", "setDepthTest(true)", "setDepthFunc(0)",
                                         "draw.drawSprite(hidden)", "setBlendMode(0)", "setBlendMode(0)",
                                         "pass.drawSortedTranslucents(0)"});
        const Texts calls = log->texts();
        // The two extra calls keep the compared start and the compared end from overlapping; what
        // lies between them is not checked.
        ASSERT_GE(calls.size(), expected.size() + 2);
        EXPECT_EQ(Texts(calls.begin(), calls.begin() + std::ptrdiff_t(expected.size())), expected);
        EXPECT_EQ(Texts(calls.end() - 2, calls.end()), (Texts{"setCulling(false)", "setDepthTest(false)"}));
    }
    // The cast gives both elements of the list the same type, without which the loop would not
    // compile.
    for (UObject* skipped : {static_cast<UObject*>(nullptr), make("Engine.Texture")}) {
        uint8_t* values = skipped ? skipped->values : nullptr;
        // Without its property block the object cannot be drawn. The canvas is flushed all the
        // same, because that comes before the check.
        if (skipped) skipped->values = nullptr;
        log->clear();
        renderer->drawActorInView(skipped, at, turned, true, 90.0f);
        if (skipped) skipped->values = values;
        EXPECT_EQ(log->texts(), Texts{"flushCanvas()"});
    }
}

TEST_F(ActorPassTest, SingleActorInRect) {
    UObject* hidden = actor("hidden", "Engine.Actor", {-500, 0, 0});
    writeBoolField(hidden, A::bHidden, true);
    log->clear();
    // The rectangle counts y from the top and the viewport from the bottom: 480 - 20 - 100 = 360.
    renderer->drawActorInRect(hidden, 10, 20, 200, 100, 60.0f);
    EXPECT_EQ(renderer->aspect, 640.0f / 480.0f) << "restored";
    // The drawing uses the rectangle's aspect, 200 / 100 = 2. It is set here to build the expected
    // matrix and put back afterwards, since the later checks compare it with that of the frame.
    renderer->aspect = 2.0f;
    View expectedView;
    renderer->makeView(expectedView, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 60.0f, 1.0f);
    renderer->aspect = 640.0f / 480.0f;
    const Texts expected = {"flushCanvas()", "setViewport(10,360,200,100)", "setScissor(10,360,200,100)",
                            "setDepthWrite(true)", "clear(false,true,1)", "bindSceneProgram()",
                            viewProjectionText(expectedView)};
    const Texts calls = log->texts();
    ASSERT_GE(calls.size(), expected.size() + 4);
    EXPECT_EQ(Texts(calls.begin(), calls.begin() + std::ptrdiff_t(expected.size())), expected);
    EXPECT_EQ(logged({"draw."}), Texts{"draw.drawSprite(hidden)"});
    // The scissor and the viewport are put back at the end, or whatever is drawn next would stay
    // confined to the rectangle.
    EXPECT_EQ(Texts(calls.end() - 4, calls.end()),
              (Texts{"setCulling(false)", "setDepthTest(false)", "disableScissor()", "setViewport(0,0,640,480)"}));

    // A side of zero or less draws nothing; a height of 0 would also leave no aspect to compute.
    for (auto [w, h] : {std::pair{200, 0}, std::pair{0, 100}, std::pair{-5, 100}}) {
        log->clear();
        renderer->drawActorInRect(hidden, 10, 20, w, h, 60.0f);
        EXPECT_EQ(log->texts(), Texts{"flushCanvas()"}) << w << " " << h;
    }
    log->clear();
    renderer->drawActorInRect(nullptr, 10, 20, 200, 100, 60.0f);
    EXPECT_EQ(log->texts(), Texts{"flushCanvas()"});

    // Script picks the rectangle: the bottom edge is found in 64 bits, and a
    // rectangle no 32-bit viewport holds draws nothing.
    constexpr int32_t low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
    struct Far {
        int32_t y, h;
        // Null means that the rectangle must draw nothing.
        const char* viewport;
    };
    // The bottom edge is 480 - y - h. The lowest y with height 100 gives 2,147,484,028, just over
    // the 32-bit maximum, and the highest y and height fall far below the minimum, so neither is
    // drawn. The third case comes out at exactly 0, and the last at 480 + 1,000,000 - 100 =
    // 1,000,380.
    for (const Far& far : {Far{low, 100, nullptr}, Far{high, high, nullptr},
                           Far{-high + 480, high, "setViewport(10,0,200,2147483647)"},
                           Far{-1000000, 100, "setViewport(10,1000380,200,100)"}}) {
        SCOPED_TRACE(std::to_string(far.y) + " " + std::to_string(far.h));
        log->clear();
        renderer->drawActorInRect(hidden, 10, far.y, 200, far.h, 60.0f);
        const Texts calls = log->texts();
        if (!far.viewport) {
            EXPECT_EQ(calls, Texts{"flushCanvas()"});
            continue;
        }
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[1], far.viewport);
        EXPECT_EQ(renderer->aspect, 640.0f / 480.0f) << "restored";
    }
}

} // namespace
} // namespace vc::test
