/*
 * Fuzzes the renderer's sprite, decal and occlusion-query paths by calling them directly on
 * objects whose fields the input fills. The engine, the game objects and the renderer are built
 * once and kept for later runs, while the world, level and model are made anew for each one. A run
 * consumes a single byte stream in a fixed order: textures, player, view, sprites, decal, then
 * queries, so a change to how much one step reads shifts the meaning of what follows. Because the
 * renderer and objects persist, each step rewrites the fields it relies on or clears what it left
 * behind.
 */
#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/decals.h"
#include "engine/world/world.h"
#include "fuzz/draw_scene.h"
#include "fuzz/model_input.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Sprites, decals and occlusion queries drawn from what a map may hold: a
// pool of textures whose AnimNext links, sizes and scales come from the
// bytes (chains may loop anywhere, or end in objects that are no textures),
// sprite actors of any draw type, style, scale, glow and life span, a level
// model read as a damaged map could hold it with decal pieces on any surface
// and nodes, the local player's override, and mesh actors whose cached poses
// and query results the bytes script over several scenes. Whatever they
// hold, nothing may crash, hang or allocate without bound.

namespace {

namespace A = vc::offsets::Actor;

using Input = vc::fuzz::ModelInput;

constexpr size_t kTextures = 8;
constexpr size_t kMeshActors = 3;

// Texture records are sized by the first mip; a texture without one has none.
struct Scene : vc::fuzz::DrawScene {
    std::vector<vc::UTexture*> textures;
    vc::UObject* sprite = nullptr;
    vc::UObject* decal = nullptr;
    vc::UObject* player = nullptr;
    vc::UObject* levelInfo = nullptr;
    // Runs parallel to meshes: the actor and the mesh at the same index share one pose cache entry
    // in runQueries.
    std::vector<vc::UObject*> meshActors;
    std::vector<vc::UMesh*> meshes;
};

Scene& scene() {
    // Built on the first call only. The engine has to start before the objects are made, since
    // makeObject looks classes up by name. The raw device pointer stays good when the scene is
    // moved out, because the renderer's device lives on the heap.
    static Scene made = [] {
        Scene s;
        s.start(0, 0);
        s.textures = vc::fuzz::makeTextures(kTextures);
        s.sprite = vc::fuzz::makeObject("Engine.Actor");
        s.decal = vc::fuzz::makeObject("Engine.Decal");
        s.player = vc::fuzz::makeObject("Engine.PlayerPawn");
        s.levelInfo = vc::fuzz::makeObject("Engine.LevelInfo");
        // What a Texture or AnimNext may name: textures, an actor, none.
        s.addSlotObjects(s.textures, s.sprite);
        for (size_t i = 0; i < kMeshActors; ++i) {
            s.meshActors.push_back(vc::fuzz::makeObject("Engine.Actor"));
            s.meshes.push_back(static_cast<vc::UMesh*>(vc::fuzz::makeObject("Engine.Mesh")));
        }
        s.openRenderer(true);
        return s;
    }();
    return made;
}

// Bytes below 200 give steps of a sixteenth from -6.25 to 6.1875, so 100 gives exactly 0 and 116
// gives 1. The remaining bytes read a further value from the input instead.
float scaleOf(Input& in) {
    const uint8_t b = in.byte();
    return b < 200 ? float(int(b) - 100) / 16.0f : in.real();
}

void readTextures(Scene& s, Input& in) {
    for (vc::UTexture* t : s.textures) {
        t->mips.clear();
        const uint8_t size = in.byte();
        // Only an odd byte makes a mip, its upper bits being the width: 11 gives width 5, and the
        // next byte is the height. Either size may be 0, and the mip carries no pixel data.
        if (size & 1) t->mips.push_back({.USize = uint32_t(size >> 1), .VSize = uint32_t(in.byte()), .data = {}});
        vc::writeField<vc::UObject*>(t, vc::offsets::Texture::AnimNext, s.pick(in));
        vc::writeField(t, vc::offsets::Texture::DrawScale, scaleOf(in));
        const uint8_t flags = in.byte();
        vc::writeBoolField(t, vc::offsets::Texture::bMasked, flags & 1);
        vc::writeBoolField(t, vc::offsets::Texture::bTransparent, flags & 2);
        vc::writeBoolField(t, vc::offsets::Texture::bModulate, flags & 4);
    }
}

void drawSprites(Scene& s, Input& in, const vc::SceneRenderer::View& view) {
    vc::SceneRenderer& r = *s.renderer;
    // The default object belongs to the class, so the mesh actors share it too. Its life span is
    // saved here and put back after the loop, or one run's value would leak into later ones.
    vc::UObject* defaults = s.sprite->objectClass->defaultObject.get();
    const float savedLife = vc::readField<float>(defaults, A::LifeSpan);
    for (int i = in.byte() % 4; i > 0; --i) {
        vc::writeField<uint8_t>(s.sprite, A::DrawType, in.byte() & 1 ? 7 : 1);
        vc::writeField<uint8_t>(s.sprite, A::Style, in.byte() % 6);
        vc::writeField<vc::UObject*>(s.sprite, A::Texture, s.pick(in));
        vc::writeField(s.sprite, A::DrawScale, scaleOf(in));
        vc::writeField(s.sprite, A::ScaleGlow, scaleOf(in));
        vc::writeField(s.sprite, A::LifeSpan, scaleOf(in));
        vc::writeField(defaults, A::LifeSpan, scaleOf(in));
        vc::writeField(s.sprite, A::Location, in.anyVector());
        r.drawSprite(s.sprite, view);
    }
    vc::writeField(defaults, A::LifeSpan, savedLife);
}

// Draws one decal against a level and model that live on this function's stack. The world and the
// renderer's level cache point at them, so both must be reset before returning.
void drawDecals(Scene& s, Input& in, vc::World& world, const vc::SceneRenderer::View& view) {
    vc::SceneRenderer& r = *s.renderer;
    vc::UModel model;
    vc::fuzz::readTreeRecords(in, model);
    vc::ULevel level;
    level.model = &model;
    world.level = &level;
    const uint8_t setup = in.byte();
    // Each bit fills or empties one cache field independently, so the cache may name the level
    // without its model, or the model without its level.
    r.levelCache.cachedLevel = setup & 1 ? &level : nullptr;
    r.levelCache.levelModel = setup & 2 ? &model : nullptr;
    r.levelCache.levelInfo = setup & 4 ? s.levelInfo : nullptr;
    r.renderMode = setup & 8 ? vc::SceneRenderer::Unlit : vc::SceneRenderer::Textured;
    // Up to seven surfaces get up to five node indices each, none checked here against the model's
    // real counts.
    r.levelCache.surfaceNodes.resize(in.byte() % 8);
    for (std::vector<int32_t>& nodes : r.levelCache.surfaceNodes) {
        nodes.clear();
        for (int i = in.byte() % 6; i > 0; --i)
            nodes.push_back(in.index());
    }
    vc::writeField<vc::UObject*>(s.levelInfo, vc::offsets::LevelInfo::DefaultTexture, s.pick(in));
    vc::writeField<vc::UObject*>(s.decal, A::Texture, s.pick(in));
    vc::writeField(s.decal, A::DrawScale, scaleOf(in));
    // Without this bit decalPiecesOf is not called, so the decal is drawn with no pieces added for
    // it.
    if (setup & 16) {
        std::vector<vc::DecalPiece>& pieces = world.decalPiecesOf(s.decal);
        for (int i = in.byte() % 6; i > 0; --i) {
            vc::DecalPiece piece;
            piece.surface = in.index();
            for (vc::Vector& corner : piece.corners)
                corner = vc::fuzz::gridPoint(in);
            for (int k = in.byte() % 6; k > 0; --k)
                piece.nodes.push_back(in.index());
            pieces.push_back(piece);
        }
    }
    vc::SceneRenderer::View decalView = view;
    // The cast to uint32_t keeps a negative low half from sign-extending over the high one: -1
    // fills just the lower 32 bits.
    decalView.zoneMask = uint64_t(in.int32()) << 32 | uint32_t(in.int32());
    r.drawDecal(s.decal, decalView);
    world.decals.clear();
    world.level = nullptr;
    r.levelCache = vc::SceneRenderer::LevelCache{};
}

void runQueries(Scene& s, Input& in, const vc::SceneRenderer::View& view) {
    vc::SceneRenderer& r = *s.renderer;
    for (size_t i = 0; i < kMeshActors; ++i) {
        vc::UObject* actor = s.meshActors[i];
        vc::UMesh* mesh = s.meshes[i];
        vc::writeField<uint8_t>(actor, A::DrawType, in.byte() % 4);
        // The field may name a texture, an actor or nothing, yet the cache entry below is still
        // keyed by the mesh of this index, so the two can disagree.
        vc::writeField<vc::UObject*>(actor, A::Mesh, in.byte() & 1 ? static_cast<vc::UObject*>(mesh) : s.pick(in));
        vc::writeField(actor, A::Location, in.anyVector());
        vc::writeField(actor, A::PrePivot, in.smallVector());
        vc::writeField(actor, A::DrawScale, scaleOf(in));
        vc::SceneRenderer::MeshCacheEntry& entry = r.meshCacheEntries[{actor, mesh, actor}];
        entry.valid = in.byte() & 1;
        // A first byte below 128 gives 64 positions; otherwise a second byte gives the count, from
        // 0 to 255.
        entry.positions.resize(in.byte() < 128 ? 64 : in.byte());
        entry.transform.origin = in.anyVector();
        entry.transform.axisX = in.anyVector();
        entry.boundsCentre = in.anyVector();
        entry.boundsRadius = in.real();
    }
    for (int call = in.byte() % 6; call > 0; --call) {
        // An advance of 0 repeats the same scene number, and 2 or 3 skips some, so cached state
        // meets the counter at varied ages.
        r.sceneCounter += in.byte() % 4;
        for (uint32_t id = 1; id <= kMeshActors; ++id) {
            // Per id, 0 stores an empty answer, 1 stores true and 2 stores false; the choice is
            // made afresh before each call.
            const uint8_t answer = in.byte() % 3;
            if (answer == 0) s.device->queryAnswers[id] = std::nullopt;
            else s.device->queryAnswers[id] = answer == 1;
        }
        // Copied so that adding the sprite does not lengthen the persistent actor list on every
        // call.
        std::vector<vc::UObject*> actors = s.meshActors;
        actors.push_back(s.sprite);
        r.runOcclusionQueries(actors, view);
    }
    r.meshCacheEntries.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scene& s = scene();
    Input in(data, size);
    readTextures(s, in);
    vc::World world;
    // Only the low bit counts. The player's Sprite is written in either case, so the byte layout
    // does not depend on it.
    const uint8_t player = in.byte();
    vc::writeField<vc::UObject*>(s.player, A::Sprite, s.pick(in));
    world.localPlayer = player & 1 ? s.player : nullptr;

    vc::SceneRenderer& r = *s.renderer;
    vc::SceneRenderer::View view;
    r.makeView(view, in.anyVector(), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 90.0f, 4.0f);
    drawSprites(s, in, view);
    drawDecals(s, in, world, view);
    runQueries(s, in, view);

    // endRun does not touch these three, so they are reset here to keep query state and scene
    // numbers from carrying over.
    r.occlusionQueries.clear();
    r.sceneCounter = 0;
    s.device->queryAnswers.clear();
    s.endRun();
    return 0;
}
