/*
 * Manages the renderer's life, its caches and its output settings. The caches are keyed by engine
 * objects, which can disappear in two ways: an erasure reaches every live renderer through one
 * listener and drops matching entries at once, while objects merely marked for deletion are pruned
 * at the start of a frame. Releasing device resources after an erasure is put off to that point
 * too. Brightness works with the capture begun at frame start, and the remaining functions take
 * screenshots and give names and colours for the debug modes.
 */
#include "engine/render/scene_renderer.h"

#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/render/gl/gl_render_device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <tuple>

namespace vc {

namespace {

constexpr int32_t LevelAtlasPageSize = 1024;

struct ModeNames {
    const char* word;
    const char* display;
};
// The position of a row is its mode number, for both name lookup and parsing, so rows must keep
// the order of the mode values.
constexpr ModeNames RenderModes[] = {
    {"textured", "Textured"}, {"wireframe", "Wireframe"},   {"zones", "Zone/Portal"},
    {"bspcuts", "BSP Cuts"},  {"lighting", "Lighting Only"}, {"unlit", "Unlit"},
};

bool pendingKill(const UObject* object) {
    return object && object->pendingKill;
}

// Total order of unrelated pointers.
bool addressLess(const void* a, const void* b) {
    return std::less<const void*>()(a, b);
}

// Erases the entries whose key the test names.
template <typename Map, typename Dead> void eraseIf(Map& map, Dead dead) {
    for (auto it = map.begin(); it != map.end();) {
        if (dead(it->first)) it = map.erase(it);
        else ++it;
    }
}

// A mover's model copy keeps the light actors and textures of its brush.
template <typename Gone> bool moverCopyNames(const SceneRenderer::MoverCache& entry, Gone gone) {
    if (!entry.modelCopy) return false;
    return std::any_of(entry.modelCopy->lights.begin(), entry.modelCopy->lights.end(), gone) ||
           std::any_of(entry.modelCopy->surfaces.begin(), entry.modelCopy->surfaces.end(),
                       [&](const BspSurf& surface) { return gone(surface.texture); });
}

// The renderers alive, which hear of erasures through one listener: one per
// renderer would stay registered after it went, and a process makes many.
std::vector<SceneRenderer*>& liveRenderers() {
    static std::vector<SceneRenderer*> renderers;
    return renderers;
}

} // namespace

// Compares field by field. Every field has to take part, because a map treats two keys as one
// entry when neither is less than the other.
bool SceneRenderer::MeshCacheKey::operator<(const MeshCacheKey& other) const {
    if (actor != other.actor) return addressLess(actor, other.actor);
    if (mesh != other.mesh) return addressLess(mesh, other.mesh);
    return addressLess(lightActor, other.lightActor);
}

bool SceneRenderer::MeshAnimKey::operator<(const MeshAnimKey& other) const {
    if (actor != other.actor) return addressLess(actor, other.actor);
    return addressLess(mesh, other.mesh);
}

SceneRenderer::SceneRenderer() : SceneRenderer(std::make_unique<GLRenderDevice>()) {}

SceneRenderer::SceneRenderer(std::unique_ptr<RenderDevice> ownedDevice)
    : device(std::move(ownedDevice)), levelAtlas(*device, LevelAtlasPageSize), startTime(steadySeconds()) {
    // A static local is initialised once, so the first renderer adds the listener and later ones
    // find it in place.
    static const bool listening = [] {
        objects::addEraseListener(forgetErasedInLiveRenderers);
        return true;
    }();
    static_cast<void>(listening);
    liveRenderers().push_back(this);
}

SceneRenderer::~SceneRenderer() {
    // Leaves the list first, so that no erasure is passed on to a renderer that is being taken
    // apart.
    std::erase(liveRenderers(), this);
    // While the device still exists; the members then go in reverse order,
    // the device last.
    invalidateCaches();
    // These ids have already left the query map, so invalidateCaches does not reach them.
    for (uint32_t query : orphanQueries_)
        device->destroyQuery(query);
}

// The steady clock does not jump when the system time is changed. Its start is arbitrary, so only
// differences between two readings mean anything.
double SceneRenderer::steadySeconds() {
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return double(micros.count()) / 1000000.0;
}

void SceneRenderer::clearMeshAndMoverCaches() {
    meshTriangleLists.clear();
    meshCacheEntries.clear();
    meshAnimStates.clear();
    meshSpareLists.clear();
    moverCache.clear();
    pruned_ = false;
}

void SceneRenderer::forgetErasedInLiveRenderers(const std::unordered_set<UObject*>& erased) {
    for (SceneRenderer* renderer : liveRenderers())
        renderer->forgetErased(erased);
}

// Drops every reference to the erased objects from the caches. The test compares addresses and
// does not read the objects. No device call is made here: the level's meshes wait for levelErased_
// to be handled and query ids are queued in orphanQueries_.
void SceneRenderer::forgetErased(const std::unordered_set<UObject*>& erased) {
    auto gone = [&](const UObject* object) { return object && erased.count(const_cast<UObject*>(object)) != 0; };
    // The level cache's device resources are released at the next frame;
    // until then nothing may read the erased objects through it.
    if (gone(levelCache.cachedLevel) || gone(levelCache.levelModel) || gone(levelCache.levelInfo)) {
        levelCache.cachedLevel = nullptr;
        levelCache.levelModel = nullptr;
        levelCache.levelInfo = nullptr;
        levelErased_ = true;
    }
    eraseIf(meshTriangleLists, gone);
    eraseIf(meshCacheEntries,
            [&](const MeshCacheKey& key) { return gone(key.actor) || gone(key.mesh) || gone(key.lightActor); });
    eraseIf(meshAnimStates, [&](const MeshAnimKey& key) { return gone(key.actor) || gone(key.mesh); });
    for (auto it = moverCache.begin(); it != moverCache.end();) {
        if (gone(it->first) || gone(it->second.model) || gone(it->second.overrideTexture) || gone(it->second.copySource) ||
            moverCopyNames(it->second, gone))
            it = moverCache.erase(it);
        else ++it;
    }
    eraseIf(actorLightCache, gone);
    // An actor that survives may still have fades for a light that does not.
    for (auto& [actor, fades] : actorLightCache)
        std::erase_if(fades, [&](const ActorLightFade& fade) { return gone(fade.light); });
    for (auto it = occlusionQueries.begin(); it != occlusionQueries.end();) {
        if (!gone(it->first)) {
            ++it;
            continue;
        }
        // An id of 0 means there is no device query to destroy. Other ids must be kept, as erasing
        // the entry would lose the last record of them.
        if (it->second.id != 0) orphanQueries_.push_back(it->second.id);
        it = occlusionQueries.erase(it);
    }
    forgetErasedLights(erased);
    for (std::vector<UObject*>* list : {&lightCandidates, &visibleActors, &visibleDecals})
        std::erase_if(*list, gone);
    // Emptied in place and not removed, so the other coronas keep their positions.
    for (Corona& corona : coronas)
        if (gone(corona.light)) corona = Corona{};
    // The prune check compares sizes only. One entry dropped here and another added later would
    // look like no change, so the next pass is forced.
    pruned_ = false;
}

// Returns the renderer to having no level loaded. It needs a living device, and the mesh ids must
// be destroyed before the level cache that holds them is reset. The reset also clears cachedLevel,
// which makes the next renderScene build the cache again.
void SceneRenderer::invalidateCaches() {
    for (uint32_t mesh : {levelCache.levelMesh, levelCache.detailMesh, levelCache.mirrorMesh,
                          levelCache.zonesDebugMesh, levelCache.cutsDebugMesh})
        if (mesh != 0) device->destroyStaticMesh(mesh);
    levelCache = LevelCache{};
    visibleBatches.clear();
    levelTranslucents.clear();
    // Queued canvas draws may use cached textures, so they go out before the textures are cleared.
    device->flushCanvas();
    device->clearTextureCache();
    levelAtlas.releaseTextures();
    clearMeshAndMoverCaches();
    actorLightCache.clear();
    for (const auto& [actor, query] : occlusionQueries)
        if (query.id != 0) device->destroyQuery(query.id);
    occlusionQueries.clear();
    levelErased_ = false;
    pruned_ = false;
}

// A cheap summary for noticing change: the number of marked objects and the sizes of the five
// pruned caches.
std::array<uint64_t, 6> SceneRenderer::pruneState() const {
    return {objects::pendingKillCount(), meshCacheEntries.size(), meshAnimStates.size(), moverCache.size(),
            actorLightCache.size(), occlusionQueries.size()};
}

// Called from beginFrame, when the device can be used, so it first finishes the releases that
// forgetErased put off.
void SceneRenderer::pruneDeletedObjects() {
    if (levelErased_) invalidateCaches();
    for (uint32_t query : orphanQueries_)
        device->destroyQuery(query);
    orphanQueries_.clear();
    // Runs every frame: skipped when no object was marked and no entry came.
    if (pruned_ && pruneState() == lastPrune_) return;
    eraseIf(meshCacheEntries, [](const MeshCacheKey& key) {
        return pendingKill(key.actor) || pendingKill(key.mesh) || pendingKill(key.lightActor);
    });
    eraseIf(meshAnimStates,
            [](const MeshAnimKey& key) { return pendingKill(key.actor) || pendingKill(key.mesh); });
    eraseIf(moverCache, pendingKill);
    eraseIf(actorLightCache, pendingKill);
    for (auto it = occlusionQueries.begin(); it != occlusionQueries.end();) {
        if (!pendingKill(it->first)) {
            ++it;
            continue;
        }
        if (it->second.id != 0) device->destroyQuery(it->second.id);
        it = occlusionQueries.erase(it);
    }
    // Taken after the removals. If 10 entries shrink to 8, storing 10 would make the next frame
    // run the whole pass again for nothing.
    lastPrune_ = pruneState();
    pruned_ = true;
}

// From here on beginFrame leaves the clock as it is, until another call sets it.
void SceneRenderer::setClock(double seconds) {
    clock = seconds;
    clockFixed = true;
}

void SceneRenderer::setWorldTime(double seconds) {
    worldTime = seconds;
}

void SceneRenderer::setRenderMode(uint8_t mode) {
    renderMode = mode;
}

Canvas2D* SceneRenderer::canvas() {
    return device->canvas();
}

void SceneRenderer::flushCanvas() {
    device->flushCanvas();
    device->setBlendMode(uint8_t(BlendMode::Opaque));
}

// The exponent is 1 / (2.5 * brightness): 0.4 gives 1 and leaves the picture unchanged, while the
// default of 0.5 gives 0.8. It is applied either by finishing the capture begun in beginFrame or,
// without one, to the finished picture in place.
void SceneRenderer::applyBrightness(float brightness) {
    device->flushCanvas();
    // The game converts its ini text every frame: "nan" or "inf" would give a
    // black or white frame, so anything not finite counts as the default.
    if (!std::isfinite(brightness)) brightness = 0.5f;
    // Zero and negative values land here too, which avoids a division by zero and holds the
    // exponent at the value for 0.01.
    bool dark = brightness < 0.01f;
    // 40.000004 is 1 / (2.5 * 0.01) in single precision.
    gammaExponent = dark ? 40.000004f : 1.0f / (2.5f * brightness);
    // A running capture is finished even when the new exponent is 1, since the frame was drawn
    // into it. Clearing the flag makes a second call in the same frame take the other path.
    if (gammaCaptureActive) {
        gammaCaptureActive = false;
        device->finishGammaCapture(width, height, gammaExponent);
        return;
    }
    if (!dark && std::fabs(gammaExponent - 1.0f) < 0.0001f) return;
    device->applyGammaInPlace(width, height, gammaExponent);
}

void SceneRenderer::applySettings(const RenderSettings& next) {
    // Switching compressed textures clears the device's texture cache, whose
    // records and GL names the mesh and mover caches hold.
    if (next.useS3TC != settings.useS3TC) clearMeshAndMoverCaches();
    device->setTextureOptions(next.trilinear, next.useS3TC, next.anisotropy, next.textureAnimationRate);
    // A NaN distance never equals the stored one, so it is sent every time.
    if (next.smoothLightmaps != settings.smoothLightmaps || !(next.detailDistance == settings.detailDistance))
        device->setLightmapOptions(next.smoothLightmaps, next.detailDistance);
    // Stored last, because the comparisons above need the old values.
    settings = next;
}

void SceneRenderer::captureScreenshot(std::vector<uint8_t>& pixels, int32_t& outWidth, int32_t& outHeight) {
    device->flushCanvas();
    outWidth = width;
    outHeight = height;
    size_t row = size_t(width) * 4;
    size_t rows = size_t(height);
    pixels.resize(row * rows);
    std::vector<uint8_t> scratch(row * rows);
    device->readPixels(width, height, scratch.data());
    // OpenGL returns the bottom row first and the caller gets the top row first: with three rows,
    // row 0 goes to row 2. The scratch buffer is needed because rows cannot be swapped while they
    // are copied straight across.
    for (size_t i = 0; i < rows; ++i)
        std::copy_n(scratch.data() + i * row, row, pixels.data() + (rows - 1 - i) * row);
}

const char* SceneRenderer::renderModeName(uint8_t mode) {
    return mode < std::size(RenderModes) ? RenderModes[mode].display : "";
}

// The match is exact, including case. When nothing matches, mode keeps its old value.
bool SceneRenderer::parseRenderMode(std::string_view word, uint8_t& mode) {
    for (size_t i = 0; i < std::size(RenderModes); ++i) {
        if (word == RenderModes[i].word) {
            mode = uint8_t(i);
            return true;
        }
    }
    return false;
}

std::array<float, 3> SceneRenderer::surfaceDebugColor(uint8_t group, int32_t index,
                                                      const std::array<float, 3>& base) {
    std::array<float, 3> c = base;
    // Group 0 keeps the base colour. For others the products wrap at 256 to scatter neighbouring
    // groups: group 4 gives 268, which becomes 12, so its red is 12 / 256.
    if (group != 0) {
        c = {float(uint8_t(group * 67)) / 256.0f, float(uint8_t(group * 1371)) / 256.0f,
             float(uint8_t(group * 1991)) / 256.0f};
    }
    // Index modulo 8, also for a negative index.
    float shade = float(uint32_t(index) & 7u) * 0.0625f + 0.5f;
    // The shade runs from 0.5 to 0.9375 in eight steps; an index of -1 counts as 7 and gets the
    // brightest.
    return {c[0] * shade, c[1] * shade, c[2] * shade};
}

std::array<float, 3> SceneRenderer::cutDebugColor(int32_t index) {
    constexpr float k = 0.82130986f;
    // Since 67 is odd, 256 indices in a row give 256 different values of h. These run around a
    // colour wheel from red through green and blue back to red: index 1 gives 67, which is 18/85
    // red and 67/85 green, both scaled by k.
    int32_t h = uint8_t(uint32_t(index) * 67u);
    if (h <= 85) return {k * float(85 - h) / 85.0f, k * float(h) / 85.0f, 0.0f};
    if (h <= 170) return {0.0f, k * float(170 - h) / 85.0f, k * float(h - 85) / 85.0f};
    // This last stretch has 84 steps for blue, from full at 171 to none at 255, where red is full
    // again as it was at 0.
    return {k * float(h - 170) / 85.0f, 0.0f, k * float(255 - h) / 84.0f};
}

} // namespace vc
