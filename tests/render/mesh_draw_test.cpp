// Mesh actors drawn on the recording device: the transform, the two cache
// levels, material slots and the environment map, the triangles' lists,
// vertex colours and light, the third-person weapon and the local player's
// override texture, volumetric fog and the pruning of the cache.

#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/render/gl_texture_record.h"
#include "engine/render/light_model.h"
#include "engine/render/render_settings.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"
#include "tests/render/fixtures/lightmap_fixture.h"
#include "tests/render/fixtures/mesh_fixture.h"
#include "tests/render/fixtures/ref_room.h"
#include "tests/render/fixtures/render_objects.h"
#include "tests/render/fixtures/sample_engine_test.h"
#include "tests/render/recording_render_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace vc::test {
namespace {

namespace A = offsets::Actor;
using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;
using View = SceneRenderer::View;
using Entry = SceneRenderer::MeshCacheEntry;

// Compares component by component within an absolute 1e-4, because rotated and scaled float
// coordinates need not match exactly. The label names the quantity in a failure.
void expectNear(const Vector& got, const Vector& want, const char* what) {
    EXPECT_NEAR(got.X, want.X, 1e-4f) << what;
    EXPECT_NEAR(got.Y, want.Y, 1e-4f) << what;
    EXPECT_NEAR(got.Z, want.Z, 1e-4f) << what;
}

// The submitted lists as bytes, for exact comparison.
std::vector<std::string> bytesOf(const std::vector<std::vector<SceneVertex>>& lists) {
    // Byte equality is stricter than comparing floats: 0.0 and -0.0 differ here. The explicit
    // length keeps zero bytes inside the strings instead of ending them there.
    std::vector<std::string> out;
    for (const auto& list : lists)
        out.emplace_back(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(SceneVertex));
    return out;
}

// Takes just the red channel of each vertex, in submission order. That is enough where the light
// is grey, as with the ambient glow in VertexColours.
std::vector<float> greys(const std::vector<SceneVertex>& vertices) {
    std::vector<float> out;
    for (const SceneVertex& v : vertices)
        out.push_back(v.color[0]);
    return out;
}

// A renderer over a recording device at 640 x 480 with a model of three
// leaves along X, a view from the origin along +X, and a tetrahedron mesh
// actor at (200, 0, 0) in leaf 2 with a skin, ScaleGlow 1 and no glow.
class MeshDraw : public SampleEngineTest {
protected:
    // The order matters: the model is filled before the level cache points at it, the raw device
    // pointer is taken before ownership moves into the renderer, and the view comes last because
    // makeView is called on the renderer.
    void SetUp() override {
        SampleEngineTest::SetUp();
        threeLeavesAlongX(model);
        auto owned = std::make_unique<RecordingRenderDevice>(log);
        device = owned.get();
        renderer = std::make_unique<SceneRenderer>(std::move(owned));
        renderer->levelCache.levelModel = &model;
        renderer->beginFrame(640, 480);
        mesh = tetrahedronMesh();
        skin = solidP8Texture(100, 100, false);
        actor = meshActor("Engine.Actor", mesh);
        writeField<UObject*>(actor, A::Skin, skin);
        eyeView = view({0, 0, 0});
    }
    // Resets the global world, which one test points at a World local to its body, so that nothing
    // carries over to the next test. The model pointer is detached before the renderer is
    // destroyed.
    void TearDown() override {
        setCurrentWorld(nullptr);
        renderer->levelCache.levelModel = nullptr;
        renderer.reset();
    }

    // Sets the fields by hand so that a test depends only on values written here. Each call makes
    // a new object, hence a new cache key even when the mesh is shared.
    UObject* meshActor(const char* cls, UMesh* m, const Vector& at = {200, 0, 0}) {
        UObject* a = makeObject(cls);
        writeField<UObject*>(a, A::Mesh, m);
        writeField<uint8_t>(a, A::DrawType, 2);
        writeField(a, A::Location, at);
        writeField(a, A::DrawScale, 1.0f);
        writeField(a, A::ScaleGlow, 1.0f);
        writeField(a, A::LODBias, 1.0f);
        writeField<uint8_t>(a, A::AmbientGlow, 0);
        writeField<uint8_t>(a, A::Style, 1);
        writeField(a, A::AnimSequence, Name("Rise"));
        // Leaf 2 is the third element of the leaf arrays that VolumetricFog fills in.
        writeField(a, A::Region, PointRegion{nullptr, 2, 0});
        return a;
    }
    // The axes, field of view and last argument are fixed, so tests vary only the eye. The view is
    // returned by value, so callers can alter its flags without touching the renderer.
    View view(const Vector& eye) const {
        View v;
        renderer->makeView(v, eye, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 90.0f, 4.0f);
        return v;
    }
    // Draws the actor and returns the lists it submitted to the mesh batches.
    std::vector<std::vector<SceneVertex>> draw(UObject* a, const View* v = nullptr) {
        // Batches and the translucent count are emptied so that the result describes this draw
        // alone. The mesh cache is deliberately left as it is, which lets a second call show
        // whether lists are reused. Translucent lists are not in the result; tests read those from
        // the cache entry.
        renderer->meshBatches.clear();
        renderer->translucentCount = 0;
        renderer->drawMeshActor(a, v ? *v : eyeView);
        std::vector<std::vector<SceneVertex>> out;
        for (const auto& [key, vertices] : renderer->meshBatches)
            out.push_back(vertices);
        return out;
    }
    // The key is the drawn actor, the mesh and the actor whose light is used. Gives null when
    // nothing is cached under it.
    Entry* entry(UObject* a, UMesh* m, UObject* light) {
        auto found = renderer->meshCacheEntries.find({a, m, light});
        return found != renderer->meshCacheEntries.end() ? &found->second : nullptr;
    }
    Entry& entryOf(UObject* a) {
        // An ordinary actor is its own light actor, so it appears twice in the key. A missing
        // entry is recorded as a failure, and the shared empty entry then lets the test run on
        // without dereferencing null.
        Entry* e = entry(a, mesh, a);
        EXPECT_NE(e, nullptr);
        static Entry none;
        return e ? *e : none;
    }
    // The cached triangle list of the mesh, replaced.
    void setTriangles(UMesh* m, const std::vector<DrawTriangle>& triangles) {
        // The list is stored by mesh pointer, so actors sharing the mesh share the replacement.
        // Tests call this before the draw that should use it.
        renderer->meshTriangleLists[m] = triangles;
    }
    // Each corner gets its own texture coordinates, (32, 16), (64, 32) and (96, 48), so swapped
    // corners show up. Indices and slot are not checked, which lets tests pass values out of
    // range.
    static DrawTriangle tri(int32_t a, int32_t b, int32_t c, uint32_t flags = 0, int32_t slot = 0) {
        DrawTriangle t;
        t.vertex[0] = a;
        t.vertex[1] = b;
        t.vertex[2] = c;
        for (int k = 0; k < 3; ++k) {
            t.U[k] = float(32 * (k + 1));
            t.V[k] = float(16 * (k + 1));
        }
        t.flags = flags;
        t.textureIndex = slot;
        return t;
    }
    // Asks the device anew each time, so after a settings change it gives the texture's current id
    // rather than an earlier one.
    uint32_t glId(UTexture* t) { return device->textureFor(t)->glTexture; }
    // A light the actor light selection takes for the actor (not static,
    // radius 800) in front of the mesh.
    UObject* light(uint8_t effect = 0) {
        LightSpec spec{{200, 0, 300}};
        spec.radius = 31;
        spec.effect = effect;
        spec.isStatic = false;
        return makeLight(spec);
    }

    // Declared before the renderer, so it is also destroyed after it; the renderer's level cache
    // holds a plain pointer to it.
    UModel model;
    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    // Borrowed from the renderer, which owns the device; it must not be used once the renderer is
    // reset.
    RecordingRenderDevice* device = nullptr;
    std::unique_ptr<SceneRenderer> renderer;
    UMesh* mesh = nullptr;
    UTexture* skin = nullptr;
    UObject* actor = nullptr;
    View eyeView;
};

// Draws one actor repeatedly with new rotations and scales and reads the transform back from its
// cache entry, so it also shows that the entry follows these fields. The axes carry the scale; the
// origin is Location plus PrePivot, (200, 0, 0) + (1, 2, 3) = (201, 2, 3), in each row.
TEST_F(MeshDraw, TransformFromLocationPrePivotRotationAndScale) {
    struct Row {
        const char* what;
        Rotator rotation;
        float scale;
        Vector x, y, z;
    };
    // A full turn is 65536 units, so 16384 is a quarter. At yaw 16384 and scale 2 the X axis (1,
    // 0, 0) turns to (0, 1, 0) and becomes (0, 2, 0). The third row adds or subtracts whole turns:
    // 65536 + 16384 keeps 16384 in its low 16 bits, and the other two angles keep 0.
    const Row rows[] = {
        {"unrotated", {0, 0, 0}, 1.0f, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"yaw a quarter turn at scale 2", {0, 16384, 0}, 2.0f, {0, 2, 0}, {-2, 0, 0}, {0, 0, 2}},
        {"only the low 16 bits count", {65536, 65536 + 16384, -65536}, 2.0f, {0, 2, 0}, {-2, 0, 0}, {0, 0, 2}},
        {"pitch a quarter turn", {16384, 0, 0}, 1.0f, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
        {"roll a quarter turn", {0, 0, 16384}, 1.0f, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
    };
    // Three different components reveal a PrePivot that was wrongly turned or scaled: a quarter
    // yaw would make it (-2, 1, 3), and scale 2 would make it (2, 4, 6).
    writeField(actor, A::PrePivot, Vector{1, 2, 3});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        writeField(actor, A::Rotation, row.rotation);
        writeField(actor, A::DrawScale, row.scale);
        draw(actor);
        const Entry& e = entryOf(actor);
        expectNear(e.transform.origin, {201, 2, 3}, "origin: PrePivot unrotated and unscaled");
        expectNear(e.transform.axisX, row.x, "X");
        expectNear(e.transform.axisY, row.y, "Y");
        expectNear(e.transform.axisZ, row.z, "Z");
        // Vertex 1 of frame 0 is (64, 0, 0).
        ASSERT_EQ(e.positions.size(), 4u);
        // The vertex lies on the model's X axis, so its place is the origin plus the scaled X axis
        // times the edge. In the second row that is (201, 2 + 2 * 64, 3) = (201, 130, 3).
        expectNear(e.positions[1], Vector{201, 2, 3} + row.x * kTetraEdge, "posed vertex");
    }
}

// Tells the two cache levels apart by their counters. A pose depends on the animation, the
// transform and the level of detail; the lit lists depend on the pose and also on the eye and the
// lights. A new pose therefore forces new lists, but new lists do not force a new pose.
TEST_F(MeshDraw, PoseAndLightCaches) {
    UObject* lamp = light();
    renderer->collectLights({lamp});
    auto counts = [&] { return std::pair{renderer->meshPoseCount, renderer->meshLitCount}; };
    // The counters are read before the change and after one draw, so the differences are the work
    // that this single change caused. Steps run on the same entry, and each starts from the state
    // the previous one left.
    auto step = [&](const char* what, const std::function<void()>& change, int64_t poses, int64_t lits) {
        SCOPED_TRACE(what);
        const auto before = counts();
        change();
        draw(actor);
        EXPECT_EQ(counts().first - before.first, poses);
        EXPECT_EQ(counts().second - before.second, lits);
    };
    // Fills both cache levels. The assertions below make sure the lamp was selected and something
    // was drawn, since otherwise the later counts would say little.
    const auto first = draw(actor);
    ASSERT_EQ(renderer->actorLights, std::vector<UObject*>{lamp});
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(entryOf(actor).litValid, 1);
    const auto before = counts();
    EXPECT_EQ(bytesOf(draw(actor)), bytesOf(first)) << "an unchanged actor submits equal lists";
    EXPECT_EQ(counts(), before) << "and neither poses nor relights";

    step("new AnimFrame", [&] { writeField(actor, A::AnimFrame, 0.5f); }, 1, 1);
    // Positions are kept in world space, so moving the eye leaves the pose valid. The lists still
    // go stale, because vertex light has a highlight that depends on the view.
    step("new eye", [&] { eyeView = view({0, 10, 0}); }, 0, 1);
    step("nothing", [] {}, 0, 0);
    // Light records carry their own location, so the lights are collected again after the lamp's
    // field is written.
    step("the light moves", [&] {
        writeField(lamp, A::Location, Vector{200, 0, 250});
        renderer->collectLights({lamp});
    }, 0, 1);

    // A level-of-detail mesh drawn at a new frame width keeps its transform
    // but not its level of detail.
    ULodMesh* grid = gridLodMesh();
    writeField<UObject*>(actor, A::Mesh, grid);
    // A small scale and a great distance make the mesh small on screen, where its level of detail
    // varies with the frame width.
    writeField(actor, A::DrawScale, 0.25f);
    writeField(actor, A::Location, Vector{4000, 0, 0});
    // Takes the cost of the new mesh, scale and location now, so that the next step counts only
    // the change of frame size.
    draw(actor);
    // Copied by value, because the next draw updates the entry in place.
    const float lod = entry(actor, grid, actor)->lodValue;
    step("new level of detail", [&] { renderer->beginFrame(1280, 960); }, 1, 1);
    EXPECT_NE(entry(actor, grid, actor)->lodValue, lod);
    EXPECT_TRUE(entry(actor, grid, actor)->hasLodFaces);
}

// Each row adds one input that leaves litValid at 0 after a draw. A second draw with nothing
// changed must then light the mesh again, whereas PoseAndLightCaches shows an ordinary actor doing
// no work there.
TEST_F(MeshDraw, InputsThatKeepTheLitListsFromBeingReused) {
    struct Row {
        const char* what;
        std::function<void(UObject*)> set;
    };
    const Row rows[] = {
        {"pulsing glow", [](UObject* a) { writeField<uint8_t>(a, A::AmbientGlow, 255); }},
        {"a light of effect 5", [&](UObject*) { renderer->collectLights({light(5)}); }},
        {"a light of effect 6", [&](UObject*) { renderer->collectLights({light(6)}); }},
        {"an environment-mapped triangle",
         [&](UObject* a) {
             // Gives the environment map a texture, since the actor's own Texture is its first
             // candidate.
             writeField<UObject*>(a, A::Texture, skin);
             setTriangles(static_cast<UMesh*>(readField<UObject*>(a, A::Mesh)), {tri(0, 2, 1, 0x10)});
         }},
        {"fog for the view",
         [&](UObject*) {
             // The view must have its lights enabled as well, and each fog volume needs a colour
             // at the same index.
             eyeView.lightsEnabled = true;
             renderer->fogVolumes.push_back(makeFogVolume({200, 0, 0}, 40, 200, 1.0f));
             renderer->fogColors.push_back({0.5f, 0.5f, 0.5f});
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears what an earlier row may have left in the renderer. Rebuilding the view also drops
        // lightsEnabled, and the new mesh and actor below guarantee a key with no older entry.
        renderer->collectLights({});
        renderer->fogVolumes.clear();
        renderer->fogColors.clear();
        eyeView = view({0, 0, 0});
        UMesh* m = tetrahedronMesh();
        UObject* a = meshActor("Engine.Actor", m);
        writeField<UObject*>(a, A::Skin, skin);
        row.set(a);
        draw(a);
        ASSERT_NE(entry(a, m, a), nullptr);
        EXPECT_EQ(entry(a, m, a)->litValid, 0);
        const int64_t lits = renderer->meshLitCount;
        draw(a);
        EXPECT_EQ(renderer->meshLitCount, lits + 1);
    }
}

TEST_F(MeshDraw, PulsingGlowFollowsTheFrameTime) {
    writeField<uint8_t>(actor, A::AmbientGlow, 255);
    const double pi = std::numbers::pi;
    // The expected values fit 0.25 + 0.2 * sin(8t): at 3π/16 the sine is sin(3π/2) = -1, giving
    // 0.05, and at π/16 it is sin(π/2) = 1, giving 0.45. Only the time changes between the draws,
    // so reused lists would show the old glow.
    for (const auto& [t, glow] : {std::pair{3 * pi / 16, 0.05f}, std::pair{pi / 16, 0.45f}}) {
        renderer->frameTime = t;
        draw(actor);
        EXPECT_NEAR(entryOf(actor).ambient.r, glow, 1e-6f);
        EXPECT_NEAR(entryOf(actor).ambient.b, glow, 1e-6f);
    }
}

// Pins the order in which a slot finds its texture. MultiSkins at the slot comes first. Slot 0
// then tries Skin before the mesh's texture, while other slots try the mesh's texture before Skin.
// With three mesh textures, slot 1 gives t[1] and slot 4 falls through to Skin.
TEST_F(MeshDraw, MaterialSlots) {
    UTexture* t[3] = {solidP8Texture(1, 1, false), solidP8Texture(2, 2, false), solidP8Texture(3, 3, false)};
    mesh->textures = {t[0], t[1], t[2]};
    UTexture* multi0 = solidP8Texture(10, 10, false);
    UTexture* multi5 = solidP8Texture(15, 15, false);
    writeField<UObject*>(actor, A::MultiSkins, multi5, 5);
    draw(actor);
    EXPECT_EQ(entryOf(actor).glTextures.size(), 9u) << "8 slots and the environment map";

    EXPECT_EQ(SceneRenderer::meshSkin(actor, mesh, 0), skin) << "Skin before the mesh's texture";
    EXPECT_EQ(SceneRenderer::meshSkin(actor, mesh, 1), t[1]) << "the mesh's texture before Skin";
    EXPECT_EQ(SceneRenderer::meshSkin(actor, mesh, 4), skin) << "Skin past the mesh's textures";
    EXPECT_EQ(SceneRenderer::meshSkin(actor, mesh, 5), multi5);
    writeField<UObject*>(actor, A::MultiSkins, multi0, 0);
    EXPECT_EQ(SceneRenderer::meshSkin(actor, mesh, 0), multi0);
    // A Skin of the wrong class counts as absent: slot 0 moves on to the mesh's texture, and slot
    // 4, which has none, ends with null.
    writeField<UObject*>(actor, A::Skin, makeObject("Engine.Actor"));
    writeField<UObject*>(actor, A::MultiSkins, nullptr, 0);
    EXPECT_EQ(SceneRenderer::meshSkin(actor, mesh, 0), t[0]) << "a Skin that is no texture";
    EXPECT_EQ(SceneRenderer::meshSkin(actor, mesh, 4), nullptr);

    // The environment map: each candidate wins over the ones below it.
    UObject* zone = makeObject("Engine.ZoneInfo");
    UObject* levelInfo = makeObject("Engine.LevelInfo");
    UTexture* own = solidP8Texture(20, 20, false);
    UTexture* zoneMap = solidP8Texture(21, 21, false);
    UTexture* levelMap = solidP8Texture(22, 22, false);
    UTexture* override = solidP8Texture(23, 23, false);
    UMesh* bare = tetrahedronMesh();
    // The order is the actor's Texture, the zone's map, the level's map, the override and finally
    // the mesh's last skin. Each winner is cleared after its check so that the next one can show.
    auto env = [&](UMesh* m, UTexture* o) { return SceneRenderer::meshEnvironmentMap(actor, m, zone, levelInfo, o); };
    writeField<UObject*>(actor, A::Texture, own);
    writeField<UObject*>(zone, offsets::ZoneInfo::EnvironmentMap, zoneMap);
    writeField<UObject*>(levelInfo, offsets::ZoneInfo::EnvironmentMap, levelMap);
    EXPECT_EQ(env(mesh, override), own);
    writeField<UObject*>(actor, A::Texture, nullptr);
    EXPECT_EQ(env(mesh, override), zoneMap);
    writeField<UObject*>(zone, offsets::ZoneInfo::EnvironmentMap, nullptr);
    EXPECT_EQ(env(mesh, override), levelMap);
    writeField<UObject*>(levelInfo, offsets::ZoneInfo::EnvironmentMap, nullptr);
    // The override applies only to a mesh that has textures of its own, so here it is passed over
    // and the result is null.
    EXPECT_EQ(env(bare, override), nullptr) << "a mesh without textures";
    EXPECT_EQ(env(mesh, override), override);
    EXPECT_EQ(env(mesh, nullptr), t[2]) << "the last skin";
    // The last skin is looked up like any other slot: three textures make it slot 2, and an entry
    // in MultiSkins there replaces t[2].
    writeField<UObject*>(actor, A::MultiSkins, multi0, 2);
    EXPECT_EQ(env(mesh, nullptr), multi0);
}

// Follows eleven triangles into five lists. A list is identified by texture and blend kind
// together, so triangles that are apart in the mesh can still share one.
TEST_F(MeshDraw, TrianglesGoToOneListPerSlotAndBlendKind) {
    UTexture* a = solidP8Texture(30, 30, false);
    UTexture* b = solidP8Texture(31, 31, false);
    UTexture* env = solidP8Texture(32, 32, false);
    writeField<UObject*>(actor, A::Skin, nullptr);
    writeField<UObject*>(actor, A::MultiSkins, a, 0);
    writeField<UObject*>(actor, A::MultiSkins, b, 1);
    writeField<UObject*>(actor, A::Texture, env);
    // The first four are dropped: flag 0x1, slots -1 and 8 outside the eight slots, and vertex 4
    // of a mesh with vertices 0 to 3. The fifth and last share the opaque list of a. Flags 0x46,
    // 0x42 and 0x2 split b into kinds 1, 2 and 3; 0x4 wins over 0x40 when both are set. The 0x10
    // triangle and the one in slot 2, which has no texture, meet in the environment map's list.
    setTriangles(mesh, {tri(0, 2, 1, 0x1), tri(0, 2, 1, 0, -1), tri(0, 2, 1, 0, 8), tri(0, 2, 4),
                        tri(0, 2, 1), tri(0, 1, 3, 0x4 | 0x40 | 0x2, 1), tri(0, 3, 2, 0x40 | 0x2, 1),
                        tri(1, 2, 3, 0x2, 1), tri(1, 2, 3, 0x10), tri(0, 1, 3, 0, 2), tri(1, 3, 2)});
    draw(actor);
    const Entry& e = entryOf(actor);
    struct Want {
        UTexture* texture;
        uint32_t kind;
        uint32_t flags;
        size_t vertices;
    };
    const Want want[] = {{a, 0, 0, 6}, {b, 1, 0x46, 3}, {b, 2, 0x42, 3}, {b, 3, 0x2, 3}, {env, 0, 0, 6}};
    ASSERT_EQ(e.drawLists.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        const SceneRenderer::DrawList& list = e.drawLists[i];
        const uint32_t id = glId(want[i].texture);
        // The low eight bits hold the kind and the rest the texture id: id 7 with kind 2 gives 7 *
        // 256 + 2 = 1794.
        EXPECT_EQ(list.key, uint64_t(id) << 8 | want[i].kind);
        EXPECT_EQ(list.texture, id);
        EXPECT_EQ(list.flags, want[i].flags);
        // Kind 3, from flag 0x2 alone, still counts as opaque; only kinds 1 and 2 are translucent.
        EXPECT_EQ(list.translucent, want[i].kind == 1 || want[i].kind == 2);
        EXPECT_EQ(list.vertices.size(), want[i].vertices);
    }
    // The environment list: first the mapped triangle's reflection
    // coordinates, then the untextured slot's own coordinates.
    const std::vector<SceneVertex>& mapped = e.drawLists[4].vertices;
    // The eye is at the origin and looks along the world axes, so a position is also the ray from
    // the eye. The unit ray d is mirrored about the normal as d - 2(d·n)n, and its X and Y are
    // moved from -1..1 to 0..1. The index starts at 1 because the mapped triangle has corners 1, 2
    // and 3.
    for (int k = 0; k < 3; ++k) {
        const Vector p = e.positions[size_t(1 + k)];
        const Vector n = e.normals[size_t(1 + k)];
        const float length = std::sqrt(p.X * p.X + p.Y * p.Y + p.Z * p.Z);
        const Vector d{p.X / length, p.Y / length, p.Z / length};
        const float dn = d.X * n.X + d.Y * n.Y + d.Z * n.Z;
        EXPECT_NEAR(mapped[size_t(k)].uv[0], (1 + d.X - 2 * dn * n.X) / 2, 1e-5f);
        EXPECT_NEAR(mapped[size_t(k)].uv[1], (1 + d.Y - 2 * dn * n.Y) / 2, 1e-5f);
        // Plain coordinates are divided by 256: the first corner's (32, 16) becomes (0.125,
        // 0.0625).
        EXPECT_EQ(mapped[size_t(3 + k)].uv[0], float(32 * (k + 1)) / 256.0f);
        EXPECT_EQ(mapped[size_t(3 + k)].uv[1], float(16 * (k + 1)) / 256.0f);
    }
    // Opaque lists went to the mesh batches, the others to translucent items.
    EXPECT_EQ(renderer->translucentCount, 2u);
    // Three opaque lists remain: a, b of kind 3 and the environment map. The two translucent items
    // are b of kinds 1 and 2.
    EXPECT_EQ(renderer->meshBatches.size(), 3u);
}

// Calls the lighting functions directly, without drawing, so each value comes from one vertex at
// the origin and one lamp.
TEST_F(MeshDraw, VertexLight) {
    const float r = 400.0f;
    UObject* lamp = makeObject("Engine.Actor");
    // Fills the three arrays by hand in place of collectLights. They are parallel: index i of each
    // describes the same light.
    auto lightAt = [&](const Vector& at) {
        SpatialLight record;
        record.location = at;
        record.radius = r;
        record.radiusSquared = r * r;
        renderer->actorLights = {lamp};
        renderer->actorLightRecords = {record};
        renderer->actorLightColors = {{0.1f, 0.1f, 0.1f}};
    };
    const Vector up{0, 0, 1};
    const LightRgb none{};
    struct Row {
        const char* what;
        Vector light;
        const UObject* self;
        float want;
    };
    // The lamp counts only strictly inside its radius and in front of the surface. At distance 0
    // there is no direction to it, and the result is 0. The last row repeats the first place, so
    // only the match between the lamp and the lit actor can explain its 0.
    const Row rows[] = {
        {"half the radius along the normal", {0, 0, r / 2}, nullptr, 0.175f},
        {"behind the vertex", {0, 0, -r / 2}, nullptr, 0.0f},
        {"at the vertex", {0, 0, 0}, nullptr, 0.0f},
        {"at its radius", {0, 0, r}, nullptr, 0.0f},
        {"the actor's own light", {0, 0, r / 2}, lamp, 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        lightAt(row.light);
        EXPECT_NEAR(renderer->lightVertex(row.self, {}, up, none, nullptr, 1.0f).g, row.want, 1e-6f);
    }
    lightAt({0, 0, r / 2});
    // The factor scales the lamp's share but not the ambient: 0.5 + 2 * 0.175 = 0.85.
    EXPECT_NEAR(renderer->lightVertex(nullptr, {}, up, {0.5f, 0.25f, 0}, nullptr, 2.0f).r, 0.85f, 1e-6f);
    // The sum is capped: 0.95 + 0.175 = 1.125 comes out as 1.
    EXPECT_EQ(renderer->lightVertex(nullptr, {}, up, {0.95f, 0, 0}, nullptr, 1.0f).r, 1.0f);
    // The highlight: the mirrored light direction (0, 0, -h) meets the view
    // ray from an eye above (Q·V > 0), adding 6 to the diffuse term.
    const View above = view({0, 0, 100});
    const View below = view({0, 0, -100});
    // With a diffuse term of 2.5 the remaining factor is 0.07: 0.07 * 2.5 = 0.175 without the
    // highlight and 0.07 * (2.5 + 6) = 0.595 with it.
    EXPECT_NEAR(renderer->lightVertex(nullptr, {}, up, none, &above, 1.0f).b, 0.595f, 1e-5f);
    EXPECT_NEAR(renderer->lightVertex(nullptr, {}, up, none, &below, 1.0f).b, 0.175f, 1e-6f);
    // With the flag set the result is 1 instead of the lamp's 0.175.
    EXPECT_EQ(renderer->vertexColor(nullptr, {}, up, none, true, 1.0f, nullptr).r, 1.0f);
    EXPECT_NEAR(renderer->vertexColor(nullptr, {}, up, none, false, 1.0f, nullptr).r, 0.175f, 1e-6f);
}

TEST_F(MeshDraw, VertexColours) {
    writeField<uint8_t>(actor, A::AmbientGlow, 64);
    writeBoolField(actor, A::bUnlit, true);
    // The tetrahedron's four triangles give twelve vertices, all in one list.
    EXPECT_EQ(greys(draw(actor).at(0)), std::vector<float>(12, 0.75f)) << "unlit: 64/256 + 1/2";
    writeField<uint8_t>(actor, A::Style, 4);
    draw(actor);
    // Read from the cache entry, because draw returns only what reached the mesh batches.
    for (const SceneVertex& v : entryOf(actor).drawLists.at(0).vertices)
        EXPECT_EQ(std::vector<float>(v.color, v.color + 4), (std::vector<float>{1, 1, 1, 1})) << "modulated";

    // A lit triangle sharing vertices with an earlier unlit one gets the
    // vertex's own light there, each vertex lit once.
    writeField<uint8_t>(actor, A::Style, 1);
    writeBoolField(actor, A::bUnlit, false);
    // Flag 0x400000 makes the first triangle unlit. The second shares vertices 0 and 1 with it, so
    // a colour remembered without regard to lighting would bring 0.75 into the lit triangle.
    setTriangles(mesh, {tri(0, 2, 1, 0x400000), tri(0, 1, 3)});
    const int64_t calls = renderer->lightVertexCount;
    const auto lists = draw(actor);
    ASSERT_EQ(lists.size(), 1u);
    // No lights are collected, so the lit colour is the ambient alone. It divides by 255, unlike
    // the unlit case above, which divides by 256.
    const float lit = 64.0f / 255.0f;
    EXPECT_EQ(greys(lists[0]), (std::vector<float>{0.75f, 0.75f, 0.75f, lit, lit, lit}));
    // Vertices 0, 1 and 3 of the lit triangle make the three calls; the unlit one makes none.
    EXPECT_EQ(renderer->lightVertexCount - calls, 3);
}

// Drawing the pawn also draws its weapon, placed on the special face of the posed body: the origin
// and axes come from the face's three corners. The pawn is the light actor in the weapon's key.
TEST_F(MeshDraw, ThirdPersonWeapon) {
    ULodMesh* body = specialFaceLodMesh();
    UMesh* gun = tetrahedronMesh();
    UObject* pawn = meshActor("Engine.Pawn", body);
    writeField(pawn, A::Rotation, Rotator{0, 16384, 0});
    UObject* weapon = makeObject("Engine.Weapon");
    writeField<UObject*>(weapon, offsets::Inventory::ThirdPersonMesh, gun);
    writeField<UObject*>(pawn, offsets::Pawn::Weapon, weapon);
    // Only a positive scale is used; 0 and -1 both fall back to 1.
    for (float scale : {2.0f, 0.0f, -1.0f}) {
        SCOPED_TRACE(scale);
        writeField(weapon, offsets::Inventory::ThirdPersonScale, scale);
        draw(pawn);
        const Entry* e = entry(weapon, gun, pawn);
        ASSERT_NE(e, nullptr) << "cached under (weapon, weapon mesh, pawn)";
        // Turned a quarter about Z: a model point (x, y, z) lands at (200 - y, x, z).
        auto placed = [](const Vector& p) { return Vector{200 - p.Y, p.X, p.Z}; };
        // The face reaches its corners through the remap table, so corners 0, 1 and 2 are points
        // 1, 2 and 0 of the fixture.
        const Vector p0 = placed(kSpecialCorners[1]), p1 = placed(kSpecialCorners[2]), p2 = placed(kSpecialCorners[0]);
        expectNear(entry(pawn, body, pawn)->positions[1], p0, "the remap table's first corner");
        const float k = scale > 0 ? scale : 1.0f;
        expectNear(e->transform.origin, (p0 + p2) * 0.5f, "midpoint of corners 0 and 2");
        // The edge from corner 0 to 1 has length √200, so this is its unit direction; the weapon's
        // scale is applied afterwards.
        const Vector f = (p1 - p0) * (1.0f / std::sqrt(200.0f));
        expectNear(e->transform.axisX, f * k, "X along corner 0 to 1");
        expectNear(e->transform.axisY, Vector{0, 0, k}, "Y across the face");
        const float s = std::sqrt(0.5f);
        expectNear(e->transform.axisZ, Vector{-s * k, s * k, 0}, "Z");
        ASSERT_EQ(e->positions.size(), 4u);
    }
    // A corner past the posed vertices draws no weapon.
    renderer->meshCacheEntries.clear();
    body->specialFaces[0].values[2] = 7;
    draw(pawn);
    EXPECT_NE(entry(pawn, body, pawn), nullptr);
    EXPECT_EQ(entry(weapon, gun, pawn), nullptr);
    // Nor does a weapon that is no Inventory.
    body->specialFaces[0].values[2] = 2;
    writeField<UObject*>(pawn, offsets::Pawn::Weapon, makeObject("Engine.Pawn"));
    draw(pawn);
    // The one entry is the body's, left from the previous draw and used again.
    EXPECT_EQ(renderer->meshCacheEntries.size(), 1u);
}

// The sprite of the local player affects other mesh actors too: here it replaces the textures of
// an actor that is not the player.
TEST_F(MeshDraw, LocalPlayersSpriteOverridesTheMeshTextures) {
    World world;
    setCurrentWorld(&world);
    UTexture* sprite = solidP8Texture(40, 40, false);
    UObject* player = makeObject("Engine.PlayerPawn");
    writeField<UObject*>(player, A::Sprite, sprite);
    world.localPlayer = player;
    UTexture* t[3] = {solidP8Texture(1, 1, false), solidP8Texture(2, 2, false), solidP8Texture(3, 3, false)};
    mesh->textures = {t[0], t[1], t[2]};
    draw(actor);
    const Entry& e = entryOf(actor);
    // The override covers the slots for which the mesh has a texture, and it beats Skin even in
    // slot 0. Slots 3 to 7 have none and keep Skin.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(e.glTextures[i], device->textureFor(sprite)) << i;
    for (size_t i = 3; i < 8; ++i)
        EXPECT_EQ(e.glTextures[i], device->textureFor(skin)) << i;
    EXPECT_EQ(e.glTextures[8], device->textureFor(sprite)) << "the environment map";

    EXPECT_EQ(SceneRenderer::spriteTextureOf(player), sprite);
    UObject* pawn = makeObject("Engine.Pawn");
    writeField<UObject*>(pawn, A::Sprite, sprite);
    UObject* dead = makeObject("Engine.PlayerPawn");
    writeField<UObject*>(dead, A::Sprite, sprite);
    dead->pendingKill = true;
    UObject* odd = makeObject("Engine.PlayerPawn");
    writeField<UObject*>(odd, A::Sprite, mesh);
    // Each is refused for its own reason: a plain Pawn, a player pending kill, a Sprite that is a
    // mesh, and null.
    for (UObject* none : {pawn, dead, odd, static_cast<UObject*>(nullptr)})
        EXPECT_EQ(SceneRenderer::spriteTextureOf(none), nullptr);
}

// Checks the fog formula at one point first, then which volumes a drawn vertex takes.
TEST_F(MeshDraw, VolumetricFog) {
    const Vector at{200, 0, 0};
    renderer->fogVolumes = {makeFogVolume(at, 60, 200, 1.0f), makeFogVolume(Vector{210, 10, 20}, 80, 150, 0.8f)};
    renderer->fogColors = {{0.5f, 0.25f, 1.0f}, {0.75f, 0.5f, 0.125f}};
    const Vector p{220, 5, 10};
    float c[2][3];
    // One volume adds its colour times twice its density at the point, capped at 1 per channel.
    for (size_t i = 0; i < 2; ++i)
        for (size_t ch = 0; ch < 3; ++ch)
            c[i][ch] = std::min(1.0f, renderer->fogColors[i][ch] *
                                          (2.0f * fogVolumeDensity(renderer->fogVolumes[i], p)));
    // Both shares must be above zero, or the combined value could match without showing how two
    // volumes mix.
    ASSERT_GT(c[0][0], 0.0f);
    ASSERT_GT(c[1][0], 0.0f);
    const LightRgb both = renderer->volumetricFogAt(p, eyeView, 2);
    // Shares combine as a + b - ab, which stays within 1: 0.5 and 0.5 give 0.75, not 1.
    EXPECT_FLOAT_EQ(both.r, c[0][0] + c[1][0] - c[0][0] * c[1][0]);
    EXPECT_FLOAT_EQ(both.g, c[0][1] + c[1][1] - c[0][1] * c[1][1]);
    EXPECT_FLOAT_EQ(both.b, c[0][2] + c[1][2] - c[0][2] * c[1][2]);
    // The last argument is a count: only that many volumes from the front of the list are used.
    EXPECT_FLOAT_EQ(renderer->volumetricFogAt(p, eyeView, 1).r, c[0][0]);
    EXPECT_EQ(renderer->volumetricFogAt(p, eyeView, 0).r, 0.0f);

    // The drawn vertices take the light actor's leaf count when the leaf
    // was reached this view, else every volume.
    eyeView.lightsEnabled = true;
    renderer->levelCache.leafVisibleStamp = {0, 0, 0};
    // Leaf 2 counts one volume, fewer than the two present, so the leaf's count and the full list
    // give different fog.
    renderer->levelCache.leafFogLights = {0, 0, 1};
    std::vector<std::vector<float>> fogs;
    for (bool reached : {true, false}) {
        SCOPED_TRACE(reached);
        // A leaf counts as reached only if its stamp equals the current one; one more is enough to
        // make it unreached, and both volumes then apply.
        renderer->levelCache.leafVisibleStamp[2] = reached ? renderer->visibleStamp : renderer->visibleStamp + 1;
        draw(actor);
        const Entry& e = entryOf(actor);
        const SceneVertex& v = e.drawLists.at(0).vertices.at(0);
        const LightRgb want = renderer->volumetricFogAt(e.positions[0], eyeView, reached ? 1 : 2);
        fogs.emplace_back(v.fog, v.fog + 3);
        EXPECT_EQ(fogs.back(), (std::vector<float>{want.r, want.g, want.b}));
    }
    // Without this, the loop could pass even if the leaf's count were ignored.
    EXPECT_NE(fogs[0], fogs[1]);
}

// The cache key holds three object pointers, and the death of any one must remove the entry. Each
// pass marks another of them: the actor, the mesh, then the light actor.
TEST_F(MeshDraw, PendingKillEntriesArePrunedAtTheNextFrame) {
    for (int part = 0; part < 3; ++part) {
        SCOPED_TRACE(part);
        UObject* a = meshActor("Engine.Actor", tetrahedronMesh());
        UMesh* m = static_cast<UMesh*>(readField<UObject*>(a, A::Mesh));
        UObject* l = makeObject("Engine.Actor");
        // Called directly, because drawMeshActor makes a plain actor its own light actor and the
        // key needs three distinct objects here.
        renderer->drawMesh(a, l, m, a, {}, eyeView, nullptr);
        ASSERT_NE(entry(a, m, l), nullptr);
        // A new frame alone keeps the entry while all three objects live, so its later removal is
        // due to the mark.
        renderer->beginFrame(640, 480);
        ASSERT_NE(entry(a, m, l), nullptr);
        objects::markPendingKill(part == 0 ? a : part == 1 ? static_cast<UObject*>(m) : l);
        renderer->beginFrame(640, 480);
        EXPECT_EQ(entry(a, m, l), nullptr);
    }
}

// Cached lists store texture ids, and changing compression gives the skin a new one. An entry kept
// past the change would go on drawing with the old id.
TEST_F(MeshDraw, SwitchingCompressionRebuildsWithTheNewTextures) {
    draw(actor);
    const uint32_t before = entryOf(actor).drawLists.at(0).texture;
    RenderSettings settings = renderer->settings;
    // Inverted rather than set, so the setting changes whatever its default is.
    settings.useS3TC = !settings.useS3TC;
    renderer->applySettings(settings);
    const int64_t lits = renderer->meshLitCount;
    const auto lists = draw(actor);
    EXPECT_EQ(renderer->meshLitCount, lits + 1);
    const uint32_t after = entryOf(actor).drawLists.at(0).texture;
    EXPECT_NE(after, before);
    EXPECT_EQ(after, glId(skin));
    // An opaque list has kind 0, so its key is just the shifted id. The batch must be filed under
    // the new one.
    EXPECT_EQ(renderer->meshBatches.count(uint64_t(after) << 8), 1u);
}

} // namespace
} // namespace vc::test
