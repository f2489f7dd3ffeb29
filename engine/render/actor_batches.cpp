// Actor geometry on its way to the device: opaque triangle lists merged per
// key into the batch maps and drawn with one call per key, translucent ones
// kept as items for the back-to-front pass, and the one routine that turns
// a texture, poly flags and a draw state into device calls.
#include "engine/render/level_cache.h"
#include "engine/render/scene_renderer.h"

namespace vc {

void SceneRenderer::submitDrawLists(const std::vector<DrawList>& lists, BatchMap& batchMap) {
    for (const DrawList& list : lists) {
        if (list.translucent) {
            addTranslucentItem(int32_t(list.flags), list.texture, list.state, list.vertices, 0.0f);
            continue;
        }
        // Lists that share a key are drawn in one call, with the flags, texture and state of the
        // last one submitted. The key must therefore differ wherever any of these differ.
        batchFlags[list.key] = list.flags;
        batchTextures[list.key] = list.texture;
        batchStates[list.key] = list.state;
        std::vector<SceneVertex>& batch = batchMap[list.key];
        batch.insert(batch.end(), list.vertices.begin(), list.vertices.end());
    }
}

// Order and distance come from actorOrderKey and actorDistance, not from the arguments, so both
// must already hold the current actor's values.
void SceneRenderer::addTranslucentItem(int32_t flags, uint32_t texture, const BatchState& state,
                                       const std::vector<SceneVertex>& vertices, float fadeDistance) {
    // The list serves as a pool: only the first translucentCount items are in use, and it grows
    // only when all are taken. With 5 items stored and a count of 3, the item at index 3 is
    // overwritten, so every field has to be set here.
    if (translucentCount == translucentItems.size()) translucentItems.emplace_back();
    TranslucentItem& item = translucentItems[translucentCount];
    translucentCount += 1;
    item.order = actorOrderKey;
    item.distance = actorDistance;
    item.flags = flags;
    item.texture = texture;
    item.fadeDistance = fadeDistance;
    item.state = state;
    // Keeps the item's storage when it is large enough.
    item.vertices.assign(vertices.begin(), vertices.end());
}

// Draws each key's gathered vertices once, then empties the vector but leaves the key in the map,
// so later submissions reuse its storage. The empty check skips keys that received nothing since
// the last flush.
void SceneRenderer::flushBatches(BatchMap& batchMap) {
    for (auto& [key, vertices] : batchMap) {
        if (vertices.empty()) continue;
        const auto flags = batchFlags.find(key);
        const auto texture = batchTextures.find(key);
        const auto state = batchStates.find(key);
        drawBatch(flags != batchFlags.end() ? flags->second : 0u, texture != batchTextures.end() ? texture->second : 0u,
                  state != batchStates.end() ? state->second : BatchState{}, vertices);
        vertices.clear();
    }
    // The batches may leave another blend mode set on the device; what is drawn next starts from
    // opaque.
    device->setBlendMode(uint8_t(BlendMode::Opaque));
}

void SceneRenderer::flushActorBatches() {
    flushBatches(meshBatches);
}

// Takes one of three routes: lightmapped and translucent in two passes, lightmapped in one pass,
// or plain without a lightmap. Unlit mode sends everything down the plain route, and LightingOnly
// swaps the texture for white.
void SceneRenderer::drawBatch(uint32_t flags, uint32_t texture, const BatchState& state,
                              const std::vector<SceneVertex>& vertices) {
    if (vertices.empty()) return;
    auto shown = [&] { return renderMode == LightingOnly ? device->whiteTexture() : texture; };
    if (state.lightmap != 0 && renderMode != Unlit) {
        int32_t shaderFlags = ShaderFlags::Lightmapped;
        if (state.lightMask != 0) {
            selectedLights.clear();
            // The mask has 32 bits, so light indices wrap: bit 1 selects light 1 and also light 33
            // when there are that many.
            for (size_t i = 0; i < dynamicLights.size(); ++i)
                if (state.lightMask & (uint32_t(1) << (i % 32))) selectedLights.push_back(dynamicLights[i]);
            device->setDynamicLights(selectedLights);
            shaderFlags = ShaderFlags::Lightmapped | ShaderFlags::DynamicLights;
        }
        device->bindLightmap(state.lightmap);
        device->bindTexture(shown());
        if (flags & polyflags::Translucent) {
            // The texture blended first, then the lightmap modulated over it.
            applySurfaceState(int32_t(flags), 0);
            device->setCulling(state.cull != 0);
            device->drawVertices(vertices, false);
            // The second pass draws the same vertices again, now with the lightmap flags that the
            // first pass left out.
            device->setBlendMode(uint8_t(BlendMode::Modulated));
            device->setSurfaceFlags(shaderFlags);
            device->setTint(0.5f, 0.5f, 0.5f, 1.0f);
            device->drawVertices(vertices, false);
            // The tint stays on the device, so it goes back to white here; otherwise later batches
            // would be drawn at half brightness.
            device->setTint(1.0f, 1.0f, 1.0f, 1.0f);
            return;
        }
        applySurfaceState(int32_t(flags), shaderFlags);
        device->setCulling(state.cull != 0);
        device->drawVertices(vertices, false);
        return;
    }
    applySurfaceState(int32_t(flags), 0);
    // Only lightmapped batches follow state.cull; here both sides are drawn, and culling left on
    // by an earlier batch is switched off.
    device->setCulling(false);
    device->bindTexture(shown());
    device->drawVertices(vertices, false);
}

} // namespace vc
