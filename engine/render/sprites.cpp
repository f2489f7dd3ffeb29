// The texture choices that the drawing of every actor kind shares: the local
// player's Sprite, which replaces what meshes, sprites, decals, movers and
// coronas show while it is set.
#include "engine/core/object.h"
#include "engine/render/level_cache.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

namespace vc {

UTexture* SceneRenderer::spriteTextureOf(UObject* pawn) {
    static const Name playerPawn("PlayerPawn");
    if (!pawn || !pawn->values || pawn->pendingKill || !pawn->isAName(playerPawn)) return nullptr;
    return loadedTexture(readField<UObject*>(pawn, offsets::Actor::Sprite));
}

UTexture* overrideTexture() {
    World* world = currentWorld();
    return world ? SceneRenderer::spriteTextureOf(world->localPlayer) : nullptr;
}

} // namespace vc
