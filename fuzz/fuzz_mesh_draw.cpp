/*
 * Each run builds meshes, two actors, fog and lights from the input bytes, then draws the result
 * through a renderer that lasts for the whole process. The fill functions read a mesh's tables and
 * setActor writes an actor's fields; the entry point joins them, sets up the level cache and view,
 * and draws. Reads happen in a fixed order, so adding or moving one changes what every later byte
 * of a saved input means. The actors and the renderer outlive a run while the meshes and the level
 * model are locals.
 */
#include "engine/core/object.h"
#include "engine/render/light_model.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"
#include "fuzz/draw_scene.h"
#include "fuzz/model_input.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A Pawn drawn with a mesh decoded from the bytes (a vertex mesh or a
// level-of-detail mesh: frames, triangles with any flags and texture slots,
// wedges, materials, special faces, remap table and a texture list that
// holds textures, other objects and gaps), its skins, style, glow, rotation
// and scale from the bytes, and a third-person weapon whose mesh is decoded
// as well; lit by lights and fogged by fog volumes of the bytes, drawn again
// unchanged and at a new frame. Whatever a map's meshes and actors hold,
// nothing may crash, hang or allocate without bound.

namespace {

namespace A = vc::offsets::Actor;

using Input = vc::fuzz::ModelInput;

// The two actors are made once and reused; setActor overwrites their fields in each run.
struct Scene : vc::fuzz::DrawScene {
    vc::UObject* pawn = nullptr;
    vc::UObject* weapon = nullptr;
};

// The lambda runs on the first call alone, so later inputs get the same actors and renderer, not
// fresh ones.
Scene& scene() {
    static Scene made = [] {
        Scene s;
        s.start(3, 3);
        // Candidates for skins and texture lists: textures, an actor, none.
        s.addSlotObjects(vc::fuzz::makeTextures(3), s.lights[0]);
        s.pawn = vc::fuzz::makeObject("Engine.Pawn");
        s.weapon = vc::fuzz::makeObject("Engine.Weapon");
        s.openRenderer(false);
        return s;
    }();
    return made;
}

// Fills what both mesh kinds share. The number of vertices pushed and the counts that describe
// them are read separately, so the counts may promise far more than the list holds.
void fillFrames(vc::UMesh& mesh, Scene& s, Input& in) {
    // The count is read once, in the initialiser: a byte of 45 gives 45 % 40 = 5 vertices, and 40
    // gives an empty list.
    for (int i = in.byte() % 40; i > 0; --i)
        mesh.vertices.push_back(in.smallVector());
    mesh.frameVertexCount = in.index();
    mesh.frameCount = in.byte() % 4;
    mesh.scale = {1, 1, 1};
    // The name must match the AnimSequence written by setActor, or the actors would name a
    // sequence the mesh lacks. The two numbers come from the input and need not fit the frames.
    mesh.sequences = {vc::MeshSequence{vc::Name("Move"), vc::Name(), in.index(), in.index(), 10.0f, {}}};
    for (int i = in.byte() % 12; i > 0; --i)
        mesh.textures.push_back(s.pick(in));
}

// Corner numbers are cut to 16 bits and not checked against the vertices, nor is the texture index
// against the texture list.
void fillVertexMesh(vc::UMesh& mesh, Scene& s, Input& in) {
    fillFrames(mesh, s, in);
    for (int i = in.byte() % 24; i > 0; --i) {
        vc::MeshTriangle t;
        for (int k = 0; k < 3; ++k) {
            t.vertex[k] = uint16_t(in.index());
            t.tex[k].U = in.byte();
            t.tex[k].V = in.byte();
        }
        t.flags = uint32_t(in.int32());
        t.textureIndex = in.index();
        mesh.triangles.push_back(t);
    }
}

// Each table takes its length from its own byte, so they need not agree. A face's material number
// runs from 0 to 3, but there are at most three materials, so 3 is past the end in every run.
void fillLodMesh(vc::ULodMesh& mesh, Scene& s, Input& in) {
    fillFrames(mesh, s, in);
    for (int i = in.byte() % 24; i > 0; --i)
        mesh.wedges.push_back({uint16_t(in.index()), in.byte(), in.byte()});
    for (int i = in.byte() % 24; i > 0; --i)
        mesh.faces.push_back({{uint16_t(in.index()), uint16_t(in.index()), uint16_t(in.index())}, uint16_t(in.byte() % 4)});
    for (int i = in.byte() % 4; i > 0; --i)
        mesh.materials.push_back({uint32_t(in.int32()), in.index()});
    for (int i = in.byte() % 3; i > 0; --i)
        mesh.specialFaces.push_back({{uint16_t(in.index()), uint16_t(in.index()), uint16_t(in.index()), 0}});
    for (int i = in.byte() % 16; i > 0; --i)
        mesh.remapTable.push_back(uint16_t(in.index()));
    for (int i = in.byte() % 24; i > 0; --i)
        mesh.collapsePoints.push_back(uint16_t(in.index()));
    mesh.lodVertexCount = uint32_t(in.index());
    mesh.leadingVertexCount = uint32_t(in.index());
    mesh.sizeFactor = 1.0f;
    // Strength is 0, 1 or 2; morph runs from 0 to 1, a byte of 51 giving 0.2.
    mesh.lodStrength = float(in.byte() % 3);
    mesh.lodMorph = float(in.byte()) / 255.0f;
}

void setActor(Scene& s, vc::UObject* actor, Input& in) {
    vc::writeField(actor, A::Location, in.anyVector());
    vc::writeField(actor, A::PrePivot, in.smallVector());
    vc::writeField(actor, A::Rotation, vc::Rotator{in.int32(), in.int32(), in.int32()});
    // One byte holds five independent choices, in bits 1, 2, 4, 8 and 16, read by the lines below.
    const uint8_t values = in.byte();
    // Without bit 1 the scale is in sixteenths: a byte of 24 gives 1.5, and 0 gives a scale of
    // zero.
    vc::writeField(actor, A::DrawScale, values & 1 ? in.real() : float(in.byte()) / 16.0f);
    vc::writeField(actor, A::ScaleGlow, values & 2 ? in.real() : float(in.byte()) / 64.0f);
    vc::writeField(actor, A::LODBias, 1.0f);
    vc::writeField<uint8_t>(actor, A::AmbientGlow, in.byte());
    vc::writeField<uint8_t>(actor, A::Style, in.byte() % 6);
    vc::writeBoolField(actor, A::bUnlit, values & 4);
    vc::writeBoolField(actor, A::bAnimByOwner, values & 8);
    // For the pawn itself this makes it its own owner, so a chain of owners can be a loop.
    vc::writeField<vc::UObject*>(actor, A::Owner, values & 16 ? s.pawn : nullptr);
    vc::writeField(actor, A::AnimSequence, vc::Name("Move"));
    vc::writeField(actor, A::AnimFrame, in.real());
    vc::writeField<vc::UObject*>(actor, A::Skin, s.pick(in));
    vc::writeField<vc::UObject*>(actor, A::Texture, s.pick(in));
    for (int i = 0; i < 8; ++i)
        vc::writeField<vc::UObject*>(actor, A::MultiSkins, s.pick(in), i);
    vc::PointRegion region;
    // The leaf is not limited to the model's leaves, of which there are at most two.
    region.leaf = in.index();
    vc::writeField(actor, A::Region, region);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scene& s = scene();
    Input in(data, size);
    vc::ULodMesh body;
    vc::UMesh plainBody;
    // Only one of the two bodies is filled; the other stays empty and is not drawn.
    const bool lod = in.byte() & 1;
    if (lod) fillLodMesh(body, s, in);
    else fillVertexMesh(plainBody, s, in);
    vc::UMesh gun;
    fillVertexMesh(gun, s, in);
    vc::UMesh* mesh = lod ? static_cast<vc::UMesh*>(&body) : &plainBody;

    setActor(s, s.pawn, in);
    vc::writeField<vc::UObject*>(s.pawn, A::Mesh, mesh);
    setActor(s, s.weapon, in);
    const uint8_t weapon = in.byte();
    // Without bit 1 the weapon slot may hold an object that is no weapon, or nothing. Without bit
    // 2 the weapon shares the pawn's own mesh.
    vc::writeField<vc::UObject*>(s.pawn, vc::offsets::Pawn::Weapon, weapon & 1 ? s.weapon : s.pick(in));
    vc::writeField<vc::UObject*>(s.weapon, vc::offsets::Inventory::ThirdPersonMesh, weapon & 2 ? &gun : mesh);
    vc::writeField(s.weapon, vc::offsets::Inventory::ThirdPersonScale, in.real());

    vc::SceneRenderer& r = *s.renderer;
    vc::UModel model;
    model.leaves.resize(in.byte() % 3);
    r.levelCache.levelModel = &model;
    // One stamp per leaf: all leaves hold the renderer's current stamp, or all hold 0.
    r.levelCache.leafVisibleStamp.assign(model.leaves.size(), in.byte() & 1 ? r.visibleStamp : 0u);
    r.levelCache.leafFogLights.clear();
    for (size_t i = 0; i < model.leaves.size(); ++i)
        r.levelCache.leafFogLights.push_back(in.index());
    s.placeLights(in, false);
    // A volume and its colour are pushed together, which keeps the two lists the same length.
    for (int i = in.byte() % 4; i > 0; --i) {
        r.fogVolumes.push_back(vc::makeFogVolume(in.anyVector(), in.byte(), in.byte(), in.real()));
        r.fogColors.push_back({in.real(), in.real(), in.real()});
    }
    vc::SceneRenderer::View view;
    r.makeView(view, in.anyVector(), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 90.0f, 4.0f);
    view.lightsEnabled = in.byte() & 1;
    r.frameTime = double(in.real());

    // The second pass draws with nothing changed, so it meets whatever the first left in the
    // caches; the new AnimFrame then makes a third draw differ.
    for (int i = 0; i < 2; ++i)
        r.drawMeshActor(s.pawn, view);
    vc::writeField(s.pawn, A::AnimFrame, in.real());
    r.drawMeshActor(s.pawn, view);
    r.flushActorBatches();

    // The meshes die on return and the next run's may lie at the same addresses, so results kept
    // from them must go. The fog lists are only appended to above and would otherwise grow from
    // run to run.
    r.meshCacheEntries.clear();
    r.meshTriangleLists.clear();
    r.meshAnimStates.clear();
    r.actorLightCache.clear();
    r.fogVolumes.clear();
    r.fogColors.clear();
    s.endRun();
    return 0;
}
