// Occlusion queries on the recording device, whose query results the test
// scripts scene by scene: which actors are tested, the hidden result's two
// scenes, and the device calls of one call's queries.

#include "engine/core/object.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/render/fixtures/render_objects.h"
#include "tests/render/fixtures/sample_engine_test.h"
#include "tests/render/recording_render_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vc::test {
namespace {

namespace A = offsets::Actor;
using View = SceneRenderer::View;
using Texts = std::vector<std::string>;
using Entry = SceneRenderer::MeshCacheEntry;

// A renderer seen from the origin along +X, and mesh actors whose cached
// pose the test writes: 64 vertices, unit scale, bounds of radius 20 whose
// centre lies 5 from the transform's origin, so the query sphere has radius 25.
class Occlusion : public SampleEngineTest {
protected:
    // The renderer takes ownership of the device, so the fixture keeps a raw pointer to script
    // answers and the shared log to read calls. That pointer is good only while the renderer
    // lives.
    void SetUp() override {
        SampleEngineTest::SetUp();
        auto owned = std::make_unique<RecordingRenderDevice>(log);
        device = owned.get();
        renderer = std::make_unique<SceneRenderer>(std::move(owned));
        renderer->beginFrame(640, 480);
        renderer->makeView(view, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 90.0f, 4.0f);
    }
    // Destroying the renderer also destroys the device it owns, leaving the raw pointer dangling;
    // the log survives through the fixture's own share.
    void TearDown() override { renderer.reset(); }

    // Builds an actor that passes the tests for an occlusion query, so that a row can break one
    // condition at a time. The default of 64 vertices is the smallest count that is still tested:
    // 63 is refused.
    UObject* meshActor(const Vector& at, size_t vertices = 64) {
        UObject* actor = makeObject("Engine.Actor");
        UMesh* mesh = static_cast<UMesh*>(makeObject("Engine.Mesh"));
        writeField<uint8_t>(actor, A::DrawType, 2);
        writeField<UObject*>(actor, A::Mesh, mesh);
        writeField(actor, A::Location, at);
        writeField(actor, A::PrePivot, Vector{0, 0, 10});
        writeField(actor, A::DrawScale, 1.0f);
        // Indexing creates the entry under actor, mesh and actor again; entryOf must use the same
        // key to find it.
        Entry& entry = renderer->meshCacheEntries[{actor, mesh, actor}];
        entry.actor = entry.lightActor = actor;
        entry.mesh = mesh;
        entry.valid = 1;
        entry.positions.resize(vertices);
        entry.transform.origin = at;
        entry.transform.axisX = {1, 0, 0};
        // An offset of (3, 4, 0) has length 5, so the radius comes to the exact value 20 + 5 = 25.
        entry.boundsCentre = {at.X + 3, at.Y + 4, at.Z};
        entry.boundsRadius = 20.0f;
        return actor;
    }
    // The key uses the actor's current mesh, so call this before changing that field: afterwards
    // the lookup would create an empty entry instead of finding the posed one.
    Entry& entryOf(UObject* actor) {
        auto* mesh = static_cast<UMesh*>(readField<UObject*>(actor, A::Mesh));
        return renderer->meshCacheEntries[{actor, mesh, actor}];
    }
    // One call at that scene count; the actors kept.
    std::vector<UObject*> run(int64_t scene, std::vector<UObject*> actors) {
        // The scene count is set directly, which lets a test choose the age of a result. The log
        // is cleared so that later checks see this call alone. The renderer edits the by-value
        // list in place, and the caller's list stays whole.
        renderer->sceneCounter = scene;
        log->clear();
        renderer->runOcclusionQueries(actors, view);
        return actors;
    }
    // The queries issued by the last call, by id.
    std::vector<std::string> issued() const {
        std::vector<std::string> out;
        for (const DeviceCall* call : log->named("beginQuery"))
            out.push_back(call->args);
        return out;
    }

    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    RecordingRenderDevice* device = nullptr;
    std::unique_ptr<SceneRenderer> renderer;
    View view;
};

TEST_F(Occlusion, WhichActorsAreTested) {
    const Vector at{1000, 0, 0};
    UObject* actor = meshActor(at);
    Vector centre;
    float radius = 0.0f;
    // The centre is (1000, 0, 0) + (0, 0, 10). The cached bounds centre does not shift it; its
    // distance from the origin widens the radius instead.
    ASSERT_TRUE(renderer->occlusionSphere(actor, centre, radius));
    EXPECT_EQ((std::vector<float>{centre.X, centre.Y, centre.Z, radius}), (std::vector<float>{1000, 0, 10, 25}))
        << "Location + PrePivot; bounds radius + 5";

    struct Row {
        const char* what;
        std::function<void(UObject*)> change;
        bool tested;
    };
    // Each row makes one change to a fresh actor. The scale rows show that the length of the
    // cached axis counts, not its direction: 1.005 along Y still matches a draw scale of 1, while
    // 1.02 does not. The draw scale is compared by magnitude, so -1 matches too.
    const Row rows[] = {
        {"64 posed vertices", [](UObject*) {}, true},
        {"63 posed vertices", [&](UObject* a) { entryOf(a).positions.resize(63); }, false},
        {"an invalid entry", [&](UObject* a) { entryOf(a).valid = 0; }, false},
        {"a cached scale 2% off", [&](UObject* a) { entryOf(a).transform.axisX = {1.02f, 0, 0}; }, false},
        {"a cached scale 0.5% off", [&](UObject* a) { entryOf(a).transform.axisX = {0, 1.005f, 0}; }, true},
        {"a mirrored actor of the same size", [&](UObject* a) { writeField(a, A::DrawScale, -1.0f); }, true},
        {"a zero cached scale", [&](UObject* a) { entryOf(a).transform.axisX = {}; }, false},
        {"no mesh", [&](UObject* a) { writeField<UObject*>(a, A::Mesh, nullptr); }, false},
        {"no entry for the mesh", [&](UObject* a) { writeField<UObject*>(a, A::Mesh, makeObject("Engine.Mesh")); },
         false},
        {"a sprite", [&](UObject* a) { writeField<uint8_t>(a, A::DrawType, 1); }, false},
        {"a brush", [&](UObject* a) { writeField<uint8_t>(a, A::DrawType, 3); }, false},
        // The cube of half size 25 + 48 grown by 32: within 105 on every axis.
        {"the eye inside the grown cube", [&](UObject*) { view.eye = {1000 - 104.9f, 104.9f, 10 - 104.9f}; }, false},
        {"the eye past it on one axis", [&](UObject*) { view.eye = {1000 - 104.9f, 105.1f, 10}; }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The last rows move the eye and the view is shared, so it goes back to the origin before
        // each change.
        view.eye = {};
        // A new actor has no query record, so every row is a first test even though all run at
        // scene 1.
        UObject* a = meshActor(at);
        row.change(a);
        const std::vector<UObject*> kept = run(1, {a});
        EXPECT_EQ(kept, std::vector<UObject*>{a}) << "a first test always draws";
        EXPECT_EQ(log->named("createQuery").size(), row.tested ? 1u : 0u);
        EXPECT_EQ(issued().size(), row.tested ? 1u : 0u);
        // An actor that is not tested must leave no record behind either.
        EXPECT_EQ(renderer->occlusionQueries.contains(a), row.tested);
    }
}

TEST_F(Occlusion, HiddenResultsStandForTwoScenes) {
    UObject* actor = meshActor({1000, 0, 0});
    struct Row {
        const char* what;
        int64_t scene;
        // Unset: no answer yet.
        std::optional<bool> answer;
        bool kept;
        bool issues;
    };
    // Rows depend on the ones before. A result's age counts from the scene that issued its query:
    // the answer read at scene 2 belongs to scene 1, so it hides the actor at scene 3 (age 2) but
    // not at scene 4 (age 3). The query reissued at scene 2 stays in flight until scene 5, where
    // its hidden answer is already 3 scenes old and the actor is drawn.
    const Row rows[] = {
        {"first test", 1, std::nullopt, true, true},
        {"hidden, one scene after its issue", 2, false, false, true},
        {"in flight, the hidden result two scenes old", 3, std::nullopt, false, false},
        {"in flight, the hidden result three scenes old", 4, std::nullopt, true, false},
        {"hidden, but issued three scenes ago", 5, false, true, true},
        {"visible", 6, true, true, true},
        {"in flight after a visible result", 7, std::nullopt, true, false},
        {"hidden, two scenes after its issue", 8, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Set before the call, since the renderer polls during it. The only actor's query has id
        // 1.
        device->queryAnswers[1] = row.answer;
        EXPECT_EQ(run(row.scene, {actor}).size(), row.kept ? 1u : 0u);
        EXPECT_EQ(issued(), row.issues ? Texts{"1"} : Texts{});
        EXPECT_EQ(log->named("queryResult").size(), row.scene == 1 ? 0u : 1u) << "read only while pending";
        // A query still in flight is not reissued and keeps its old issue scene, which is what the
        // age at scene 5 rests on.
        if (row.issues) {
            EXPECT_EQ(renderer->occlusionQueries[actor].issueScene, row.scene);
        }
    }
    EXPECT_EQ(device->queryAnswers.size(), 1u) << "one query object all along";

    // Not pending with a recent hidden result: dropped, and tested again.
    SceneRenderer::OcclusionQuery& rec = renderer->occlusionQueries[actor];
    // Clearing the flag by hand makes the renderer decide from the stored result alone: at scene
    // 10 it is 10 - 8 = 2 scenes old and still hides the actor.
    rec.pending = 0;
    rec.resultScene = 8;
    EXPECT_TRUE(run(10, {actor}).empty());
    EXPECT_EQ(issued(), Texts{"1"});
    // The call at scene 10 issued a query, so the flag is cleared again. At scene 11 the result is
    // 3 scenes old and no longer hides.
    rec.pending = 0;
    EXPECT_EQ(run(11, {actor}).size(), 1u);
}

TEST_F(Occlusion, OneStreamAndARangedDrawPerQuery) {
    UObject* first = meshActor({1000, 0, 0});
    UObject* sprite = makeObject("Engine.Actor");
    UObject* second = meshActor({0, 1000, 0});
    UObject* hidden = meshActor({0, 0, 1000});
    // Ids follow this list, not the order of creation: first gets 1, hidden 2 and second 3, while
    // the sprite gets none and passes through.
    const std::vector<UObject*> all = {first, sprite, hidden, second};
    EXPECT_EQ(run(1, all), all);
    device->queryAnswers[2] = false;
    const std::vector<UObject*> kept = run(2, all);
    EXPECT_EQ(kept, (std::vector<UObject*>{first, sprite, second})) << "order kept";
    Texts calls;
    // Polls are left out so that the comparison covers only the state changes and draws.
    for (const DeviceCall& call : log->calls)
        if (call.name != "queryResult") calls.push_back(call.text());
    // A cube is 6 faces of 2 triangles, 36 vertices. Colour and depth writes are off while it is
    // drawn and back on at the end, so the cubes leave no trace in the picture and later draws
    // find both enabled.
    EXPECT_EQ(calls, (Texts{"setBlendMode(0)", "setSurfaceFlags(0)", "setDepthWrite(false)", "setColorWrite(false)",
                            "setCulling(false)", "streamVertices(36)", "beginQuery(2)", "drawStreamed(0,36)",
                            "endQuery()", "setColorWrite(true)", "setDepthWrite(true)"}))
        << "only the query whose result arrived is issued again";

    // With every answer in, all three queries are issued again in one call, which gives three
    // cubes in one stream.
    for (uint32_t id : {1u, 2u, 3u})
        device->queryAnswers[id] = true;
    run(3, all);
    // Two of these actors lie at right angles to the view direction and are still queried.
    EXPECT_EQ(issued(), (Texts{"1", "2", "3"}));
    const auto draws = log->named("drawStreamed");
    ASSERT_EQ(draws.size(), 3u);
    // The arguments are first vertex and count, so cube n starts at 36 * n.
    EXPECT_EQ(draws[1]->args, "36,36");
    EXPECT_EQ(draws[2]->args, "72,36");
    const std::vector<SceneVertex>& cubes = device->streamed;
    // 3 * 36 vertices: the buffer holds the last stream only, not those of the earlier calls.
    ASSERT_EQ(cubes.size(), 108u);
    // The first cube: half size 25 + 48 around (1000, 0, 10); its first
    // triangle is corners 0, 1, 3, its fourth vertex corner 0 again.
    auto position = [&](size_t i) {
        return std::vector<float>{cubes[i].position[0], cubes[i].position[1], cubes[i].position[2]};
    };
    // Corner 0 is the low end of each axis: 1000 - 73, 0 - 73 and 10 - 73. In a corner's number,
    // bit 0 picks the high X, bit 1 the high Y and bit 2 the high Z, so corner 3 is high in X and
    // Y, and corner 7 in all three.
    EXPECT_EQ(position(0), (std::vector<float>{927, -73, -63}));
    EXPECT_EQ(position(1), (std::vector<float>{1073, -73, -63}));
    EXPECT_EQ(position(2), (std::vector<float>{1073, 73, -63}));
    EXPECT_EQ(position(35), (std::vector<float>{1073, 73, -63}));
    EXPECT_EQ(position(8), (std::vector<float>{1073, 73, 83})) << "corner 7";
    // Vertex 72 opens the third cube, because the hidden actor's cube comes second, as in the
    // list.
    EXPECT_EQ(position(72), (std::vector<float>{-73, 927, -63})) << "the third cube: the second actor";
    // The attributes other than position are the same constants on every vertex of all three
    // cubes.
    for (const SceneVertex& v : cubes)
        EXPECT_EQ((std::vector<float>{v.uv[0], v.uv[1], v.lightUV[0], v.lightUV[1], v.color[0], v.color[1],
                                      v.color[2], v.color[3], v.normal[0], v.normal[1], v.normal[2], v.fog[0]}),
                  (std::vector<float>{0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1, 0}));
}

} // namespace
} // namespace vc::test
