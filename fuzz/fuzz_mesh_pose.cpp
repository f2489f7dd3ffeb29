/*
 * Drives the scene renderer's mesh posing and per-actor light gathering with values decoded from
 * one input stream. The actor, lights and renderer are built once and shared by every later input,
 * while the mesh and the level model live on the stack of the function that fills them. Each
 * function therefore lends its data to the renderer, makes its calls, and empties the caches or
 * pointer it touched before returning.
 */
#include "engine/render/scene_renderer.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "fuzz/model_input.h"
#include "tests/render/fixtures/lightmap_fixture.h"
#include "tests/render/recording_render_device.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A level-of-detail mesh decoded from the bytes (frames, faces, wedges,
// collapse and remap tables, LOD values, counts that need not agree) chosen
// a level of detail for an actor and view of the bytes and posed twice, then
// once more at a level of detail taken straight from the bytes; and a level
// model whose leaf light runs and light list come from the bytes, over which
// an actor's lights are chosen twice. Whatever a map's meshes and model
// hold, nothing may crash, hang or allocate without bound.

namespace {

namespace A = vc::offsets::Actor;

using Input = vc::fuzz::ModelInput;

struct Scene {
    std::vector<vc::UObject*> lights;
    vc::UObject* actor = nullptr;
    std::unique_ptr<vc::SceneRenderer> renderer;
};

// The static's initializer runs on the first call only; the engine starts there before any object
// or renderer is made.
Scene& scene() {
    static Scene made = [] {
        vc::startEngine(KELVOX_FUZZ_GAME_DATA);
        Scene s;
        for (int i = 0; i < 4; ++i)
            s.lights.push_back(vc::test::makeLight({}));
        // Also made as a light, so the actor can itself appear in the model's light list.
        s.actor = vc::test::makeLight({});
        s.renderer = std::make_unique<vc::SceneRenderer>(std::make_unique<vc::test::RecordingRenderDevice>());
        return s;
    }();
    return made;
}

// Small counts mostly, sometimes anything.
uint32_t count(Input& in) {
    // A negative index would wrap: -1 becomes 4294967295, or 65535 once a caller narrows it to
    // uint16_t.
    return uint32_t(in.index());
}

// Table lengths are capped by the modulo, but the counts and indices describing them are drawn
// separately and may disagree with them.
void fillMesh(vc::ULodMesh& mesh, Input& in) {
    for (int i = in.byte() % 48; i > 0; --i)
        mesh.vertices.push_back(in.smallVector());
    mesh.frameVertexCount = in.index();
    mesh.frameCount = in.byte() % 4;
    mesh.scale = {1, 1, 1};
    // poseMesh asks for this sequence by name, so "Move" must match there.
    mesh.sequences = {vc::MeshSequence{vc::Name("Move"), vc::Name(), in.index(), in.index(), 10.0f, {}}};
    for (int i = in.byte() % 24; i > 0; --i)
        mesh.wedges.push_back({uint16_t(count(in)), in.byte(), in.byte()});
    for (int i = in.byte() % 24; i > 0; --i)
        mesh.faces.push_back({{uint16_t(count(in)), uint16_t(count(in)), uint16_t(count(in))}, uint16_t(in.byte() % 3)});
    for (int i = in.byte() % 24; i > 0; --i)
        mesh.faceLevels.push_back(uint16_t(count(in)));
    for (int i = in.byte() % 48; i > 0; --i)
        mesh.collapsePoints.push_back(uint16_t(count(in)));
    for (int i = in.byte() % 24; i > 0; --i)
        mesh.collapseWedges.push_back(uint16_t(count(in)));
    for (int i = in.byte() % 16; i > 0; --i)
        mesh.remapTable.push_back(uint16_t(count(in)));
    mesh.materials = {{0, 0}, {0x40, 1}};
    mesh.lodVertexCount = count(in);
    mesh.leadingVertexCount = count(in);
    // Each low bit swaps a tame value for an arbitrary real: 5 frees sizeFactor and lodMorph,
    // leaving lodStrength at 0 to 2 and lodZDisp at 0.
    const uint8_t values = in.byte();
    mesh.sizeFactor = values & 1 ? in.real() : 1.0f;
    mesh.lodStrength = values & 2 ? in.real() : float(in.byte() % 3);
    mesh.lodMinVerts = count(in);
    mesh.lodMorph = values & 4 ? in.real() : float(in.byte()) / 255.0f;
    mesh.lodZDisp = values & 8 ? in.real() : 0.0f;
}

void poseMesh(Scene& s, Input& in) {
    vc::ULodMesh mesh;
    fillMesh(mesh, in);
    vc::SceneRenderer& r = *s.renderer;
    // Ranges from 1 to 2041, so the width is never zero.
    r.width = 1 + in.byte() * 8;
    const uint8_t values = in.byte();
    vc::writeField(s.actor, A::Location, in.anyVector());
    vc::writeField(s.actor, A::DrawScale, values & 1 ? in.real() : float(in.byte()) / 16.0f);
    vc::writeField(s.actor, A::LODBias, values & 2 ? in.real() : 1.0f);
    vc::SceneRenderer::View view;
    view.forward = {1, 0, 0};
    // The tame branch reaches 382.5, well past a usable angle, and includes 0.
    view.fov = values & 4 ? in.real() : float(in.byte()) * 1.5f;
    const vc::SceneRenderer::MeshTransform transform{in.anyVector(), in.anyVector(), in.anyVector(), in.anyVector()};

    // The second pass, at a negative frame, meets whatever the first left in the renderer, as the
    // caches are cleared only at the end.
    for (float frame : {in.real(), -0.5f}) {
        vc::SceneRenderer::MeshLod lod = r.selectMeshLod(s.actor, &mesh, view);
        const std::vector<vc::DrawTriangle>* faces = &r.meshTriangles(&mesh);
        r.poseMesh(s.actor, &mesh, vc::Name("Move"), frame, lod, transform, faces);
    }
    // A level of detail no choice makes: the posing must stand it too.
    vc::SceneRenderer::MeshLod lod;
    lod.lodMesh = &mesh;
    lod.lodActive = true;
    lod.morphing = in.byte() & 1;
    lod.lodCount = in.index();
    lod.morphStart = in.index();
    lod.lodValue = in.real();
    const std::vector<vc::DrawTriangle>* faces = nullptr;
    r.poseMesh(s.actor, &mesh, vc::Name("Move"), 0.0f, lod, transform, faces);
    // The next input's mesh may occupy the same address, so nothing cached for this one may
    // outlive it.
    r.meshTriangleLists.clear();
    r.meshAnimStates.clear();
}

void chooseLights(Scene& s, Input& in) {
    vc::UModel model;
    for (int i = in.byte() % 6; i > 0; --i) {
        vc::BspLeaf leaf;
        leaf.firstLight = in.index();
        model.leaves.push_back(leaf);
    }
    for (int i = in.byte() % 16; i > 0; --i) {
        const uint8_t pick = in.byte() % 6;
        // Picks 0 to 3 give a scene light, 4 the actor and 5 null; a byte of 10 gives 4. Repeats
        // are possible.
        model.lights.push_back(pick < 4 ? s.lights[pick] : pick == 4 ? s.actor : nullptr);
    }
    for (vc::UObject* light : s.lights) {
        vc::writeField<vc::Vector>(light, A::Location, in.anyVector());
        vc::writeField<uint8_t>(light, A::LightType, in.byte() % 3);
        vc::writeField<uint8_t>(light, A::LightEffect, in.byte() % 20);
        vc::writeField<uint8_t>(light, A::LightBrightness, in.byte());
        vc::writeField<uint8_t>(light, A::LightRadius, in.byte());
        // The bits are independent, so 11 makes a light static, movable and pending kill at once.
        const uint8_t flags = in.byte();
        vc::writeBoolField(light, A::bStatic, flags & 1);
        vc::writeBoolField(light, A::bMovable, flags & 2);
        vc::writeBoolField(light, A::bSpecialLit, flags & 4);
        light->pendingKill = flags & 8;
    }
    vc::PointRegion region;
    region.leaf = in.index();
    vc::writeField(s.actor, A::Region, region);
    vc::writeField(s.actor, A::Location, in.anyVector());

    vc::SceneRenderer& r = *s.renderer;
    r.levelCache.levelModel = &model;
    // Must follow the field writes above, so that the lights are collected in this input's state.
    r.collectLights(s.lights);
    r.fadeStep = in.byte();
    for (int i = 0; i < 2; ++i) {
        // The counter comes from the bytes, so the second gathering may see it repeat or run
        // backwards.
        r.frameCounter = in.int32();
        r.gatherActorLights(s.actor);
    }
    // The next input poses its mesh before these flags are rewritten, so they must not carry over.
    for (vc::UObject* light : s.lights)
        light->pendingKill = false;
    // The model dies on return, and the renderer lives on.
    r.levelCache.levelModel = nullptr;
    r.actorLightCache.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scene& s = scene();
    Input in(data, size);
    poseMesh(s, in);
    // Reads on where poseMesh stopped, so changing how many bytes that takes shifts every value
    // here for a stored input.
    chooseLights(s, in);
    return 0;
}
