// Sprite actors, camera-facing squares of the actor's texture, and the
// texture choices that the drawing of every actor kind shares: the local
// player's Sprite, which replaces what meshes, sprites, decals, movers and
// coronas show while it is set, and the poly flags of a render style.
#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/render/gl_texture_record.h"
#include "engine/render/level_cache.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/texture.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>

namespace vc {

using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;

namespace A = offsets::Actor;

namespace {

constexpr uint8_t kAnimatedOnce = 7;
// Chains up to this long are searched for repeats in place; longer ones
// (only a damaged package makes them) through a set.
constexpr size_t kShortChain = 16;

SceneVertex spriteVertex(const Vector& p, float u, float v, float grey) {
    SceneVertex vertex;
    vertex.position[0] = p.X;
    vertex.position[1] = p.Y;
    vertex.position[2] = p.Z;
    vertex.uv[0] = u;
    vertex.uv[1] = v;
    vertex.color[0] = vertex.color[1] = vertex.color[2] = grey;
    vertex.color[3] = 1.0f;
    vertex.normal[2] = 1.0f;
    return vertex;
}

} // namespace

UTexture* SceneRenderer::spriteTextureOf(UObject* pawn) {
    static const Name playerPawn("PlayerPawn");
    if (!pawn || !pawn->values || pawn->pendingKill || !pawn->isAName(playerPawn)) return nullptr;
    return loadedTexture(readField<UObject*>(pawn, offsets::Actor::Sprite));
}

UTexture* overrideTexture() {
    World* world = currentWorld();
    return world ? SceneRenderer::spriteTextureOf(world->localPlayer) : nullptr;
}

uint32_t styleFlagsOf(uint8_t style) {
    switch (style) {
    case 2:
        return polyflags::Masked;
    case 3:
        return polyflags::Translucent;
    case 4:
        return polyflags::Modulated;
    default:
        return 0;
    }
}

UTexture* SceneRenderer::animOnceFrame(UObject* actor, UTexture* tex) {
    // Every texture of the chain once: a chain that runs into a loop
    // behind its head ends where the loop closes.
    std::vector<UTexture*>& chain = animChain;
    chain.clear();
    animChainSet.clear();
    auto counted = [&](UTexture* t) {
        if (chain.size() <= kShortChain) return std::find(chain.begin(), chain.end(), t) != chain.end();
        return animChainSet.contains(t);
    };
    for (UTexture* t = tex; t && !counted(t); t = loadedTexture(readField<UObject*>(t, offsets::Texture::AnimNext))) {
        chain.push_back(t);
        if (chain.size() == kShortChain + 1) animChainSet.insert(chain.begin(), chain.end());
        else if (chain.size() > kShortChain + 1) animChainSet.insert(t);
    }
    if (chain.empty()) return nullptr;
    const size_t n = chain.size();

    const UObject* defaults = actor && actor->objectClass ? actor->objectClass->defaultObject.get() : nullptr;
    const double f = 1.0 - double(readField<float>(actor, A::LifeSpan)) / double(readField<float>(defaults, A::LifeSpan));
    const double d = f < 0.0 ? 0.0 : f < 1.0 ? double(n) * f : double(n);
    const double rounded = std::nearbyint(double(float(d)) - 0.5);
    const size_t k = rounded < 0.0 ? 0 : std::min(size_t(rounded), n - 1);
    return chain[k];
}

void SceneRenderer::drawSprite(UObject* actor, const View& view) {
    if (passSeam.drawCall) passSeam.drawCall("drawSprite", actor);
    UTexture* tex = loadedTexture(readField<UObject*>(actor, A::Texture));
    if (!tex) return;
    UTexture* frame =
        readField<uint8_t>(actor, A::DrawType) == kAnimatedOnce ? animOnceFrame(actor, tex) : device->animationFrameOf(tex);
    if (!frame) return;
    const uint8_t style = readField<uint8_t>(actor, A::Style);
    if (style == 0) return;
    UTexture* drawTex = frame;
    if (UTexture* replacement = overrideTexture()) drawTex = device->animationFrameOf(replacement);
    const uint32_t texFlags = texturePolyFlags(drawTex);
    const GLTextureRecord* record = device->textureFor(drawTex);
    if (!record) return;

    // The sprite's own frame gives the size, even under the override.
    const float scale = readField<float>(actor, A::DrawScale);
    const float hw = float(textureWidth(*frame)) * scale * 0.5f;
    const float hh = float(textureHeight(*frame)) * scale * 0.5f;
    const Vector c = readField<Vector>(actor, A::Location) + readField<Vector>(actor, A::PrePivot);
    const Vector r = view.right * hw;
    const Vector u = view.up * hh;
    const float grey = std::min(1.0f, readField<float>(actor, A::ScaleGlow));
    const SceneVertex corners[4] = {spriteVertex(c - r + u, 0.0f, 0.0f, grey), spriteVertex(c + r + u, 1.0f, 0.0f, grey),
                                    spriteVertex(c + r - u, 1.0f, 1.0f, grey), spriteVertex(c - r - u, 0.0f, 1.0f, grey)};
    const std::vector<SceneVertex> vertices = {corners[0], corners[1], corners[2], corners[0], corners[2], corners[3]};

    const uint32_t kept = polyflags::Masked | polyflags::Translucent | polyflags::Modulated;
    const uint32_t flags = styleFlagsOf(style) | (texFlags & kept);
    if (flags & (polyflags::Translucent | polyflags::Modulated)) {
        addTranslucentItem(int32_t(flags & kept), record->glTexture, BatchState{}, vertices, 0.5f * std::min(hw, hh));
        return;
    }
    device->setOcclusionWeight(uint8_t(OcclusionWeight::None));
    applySurfaceState(int32_t(flags), 0);
    device->setCulling(false);
    device->bindTexture(record->glTexture);
    device->drawVertices(vertices, false);
    device->setBlendMode(uint8_t(BlendMode::Opaque));
}

} // namespace vc
