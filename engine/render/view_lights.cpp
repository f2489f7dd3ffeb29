// The light steps between light collection and drawing: the scene's dynamic
// lights (at most eight, nearest first), the fog volumes of a view gathered
// in the view's front-to-back order with per-node and per-leaf counts, and
// the coronas over the lights the local player may see, faded in and out.
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/render/level_cache.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/canvas_2d.h"
#include "engine/resources/texture.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

namespace vc {

using vector_ops::dot;
using vector_ops::operator-;

namespace A = offsets::Actor;

namespace {

constexpr size_t kDynamicLightLimit = 8;
constexpr uint64_t kFogHashStart = 1469598103934665603ull;
constexpr uint64_t kFogHashPrime = 1099511628211ull;
constexpr uint32_t kCoronaTraceBlockers = TraceFlags::Movers | TraceFlags::Level;
// Traced apart from the blockers above because a hit on the local player is forgiven here, while a
// hit on the level or a mover hides the corona.
constexpr uint32_t kCoronaTraceActors = TraceFlags::Pawns | TraceFlags::Others;
constexpr uint8_t kTranslucentStyle = 3;

uint8_t byteOf(const UObject* object, int64_t offset) {
    return readField<uint8_t>(object, offset);
}

// Baked into lightmaps: never a dynamic light, a fog candidate or a
// frame-list corona.
bool isStaticLight(const UObject* light) {
    return !isMovableLight(light);
}

// Clearing the bit of value 4 lets LightEffect 8 and 12 both pass, since 12 & ~4 is 8.
bool isSpotlight(const UObject* light) {
    return (byteOf(light, A::LightEffect) & ~4) == 8;
}

// (VolumeRadius + 1) x 25.
float volumeRadius(const UObject* light) {
    return float(int32_t(byteOf(light, A::VolumeRadius)) + 1) * 25.0f;
}

// The product wraps modulo 2^64. Each step feeds on the previous hash, so the order of the words
// matters as well as their values.
void hashWord(uint64_t& hash, uint32_t word) {
    hash = (hash ^ word) * kFogHashPrime;
}

// Raw bits rather than the number: 0.0 and -0.0 give different words.
uint32_t bitsOf(float value) {
    return std::bit_cast<uint32_t>(value);
}

// The component times 65536, rounded down; values out of range (a level
// Brightness from a map may be anything) are held at the ends, NaN gives 0.
int64_t colorKey(float component) {
    // 0.5 gives 32768 and -0.00001 gives -1, because floor rounds towards minus infinity. The
    // limits below lie just inside the int64_t range, as converting a double beyond it is
    // undefined behaviour.
    const double scaled = std::floor(double(component) * 65536.0);
    if (std::isnan(scaled)) return 0;
    if (scaled <= -9.2e18) return std::numeric_limits<int64_t>::min();
    if (scaled >= 9.2e18) return std::numeric_limits<int64_t>::max();
    return int64_t(scaled);
}

// The corona colour of a hue and saturation (bytes) at brightness 1.
CanvasColor coronaColor(uint8_t hue, uint8_t saturation) {
    // The hue circle is cut into three ramps: red to green over 0..85, green to blue up to 170,
    // blue back to red up to 255. Saturation works backwards: 255 makes s = 1 and the colour
    // white, 0 makes s = 0 and leaves the pure hue.
    const float h = float(hue);
    const float s = float(saturation) / 255.0f;
    const float t = 1.0f - s;
    if (hue <= 85) return {s + t * (85.0f - h) / 85.0f, s + t * h / 85.0f, s, 1.0f};
    if (hue <= 170) return {s, s + t * (170.0f - h) / 85.0f, s + t * (h - 85.0f) / 85.0f, 1.0f};
    // Blue falls over 84 steps here, not 85, because the first hue of this branch is 171: (255 -
    // 171) / 84 is exactly 1, and hue 255 gives 0.
    return {s + t * (h - 170.0f) / 85.0f, s, s + t * (255.0f - h) / 84.0f, 1.0f};
}

} // namespace

// Builds dynamicLights from frameLights in two steps: gather (key, index) pairs for the lights
// that qualify, then sort them and turn the first ones into device records. The pairs hold indices
// so that a colour can be looked up under the same index later.
void SceneRenderer::selectDynamicLights(const Vector& eye) {
    notePass("selectDynamicLights", -1);
    dynamicLightCandidates.clear();
    for (size_t i = 0; i < frameLights.size(); ++i) {
        const UObject* light = frameLights[i];
        if (!light || !light->values || light->pendingKill || isStaticLight(light)) continue;
        if (byteOf(light, A::LightRadius) == 0) continue;
        // A spotlight of LightCone 0 lights nothing in the light model: as a
        // dynamic light it would light every direction.
        if (isSpotlight(light) && byteOf(light, A::LightCone) == 0) continue;
        const Vector d = readField<Vector>(light, A::Location) - eye;
        // Distance from the eye to the edge of the light's sphere, negative inside it. A light 500
        // away with radius 400 (key 100) therefore goes before one 300 away with radius 100 (key
        // 200).
        float key = std::sqrt(dot(d, d)) - lightRadius(light);
        // A place that is not a number sorts last.
        if (std::isnan(key)) key = std::numeric_limits<float>::infinity();
        dynamicLightCandidates.emplace_back(key, int32_t(i));
    }
    // Equal keys fall back to the lower frameLights index, which keeps the choice at the limit
    // stable. A NaN key would break the ordering std::sort relies on, hence the replacement above.
    std::sort(dynamicLightCandidates.begin(), dynamicLightCandidates.end());
    dynamicLights.clear();
    for (const auto& [key, index] : dynamicLightCandidates) {
        if (dynamicLights.size() >= kDynamicLightLimit) break;
        const UObject* light = frameLights[size_t(index)];
        DeviceLight record;
        record.position = readField<Vector>(light, A::Location);
        record.radius = lightRadius(light);
        // The stored colours are used only when their list is as long as frameLights, as otherwise
        // an index might name another light's colour. Failing that, the colour is computed at the
        // current clock.
        const LightRgb colour = size_t(index) < frameLightColors.size() && frameLightColors.size() == frameLights.size()
                                    ? frameLightColors[size_t(index)]
                                    : lightBrightness(light, float(clock));
        record.color = {colour.r, colour.g, colour.b};
        if (isSpotlight(light)) {
            const SpatialLight spatial = makeSpatialLight(light, record.position);
            record.direction = spatial.spotDirection;
            record.cone = spatial.spotCone;
        } else {
            record.direction = {};
            record.cone = 2.0f;
        }
        record.specialLit = readBoolField(light, A::bSpecialLit);
        dynamicLights.push_back(record);
    }
}

// Rebuilds the fog state for one view. fogVolumes, fogColorKeys and fogColors grow together in
// addFogVolume and share one index, and fogAddedLights holds the same lights sorted by pointer, so
// the four must be cleared together.
void SceneRenderer::prepareViewLights(View& view) {
    notePass("prepareViewLights", view.depth);
    static const Name zoneInfoName("ZoneInfo");
    fogVolumes.clear();
    fogColorKeys.clear();
    fogColors.clear();
    fogAddedLights.clear();
    fogHash = kFogHashStart;
    fogGeneration += 1;

    fogCandidates.clear();
    for (size_t i = 0; i < frameLights.size(); ++i) {
        UObject* light = frameLights[i];
        if (!light || !light->values || light->pendingKill || isStaticLight(light)) continue;
        if (byteOf(light, A::LightRadius) == 0 || byteOf(light, A::VolumeRadius) == 0 ||
            byteOf(light, A::VolumeBrightness) == 0)
            continue;
        // The fog zone test applies to these moving candidates; lights from a leaf's own volume
        // run, read further down, do not go through it.
        const UObject* zone = zoneActorOf(light);
        if (!zone || !zone->values || !zone->isAName(zoneInfoName) ||
            !readBoolField(zone, offsets::ZoneInfo::bFogZone))
            continue;
        const Vector at = readField<Vector>(light, A::Location);
        const float vr = volumeRadius(light);
        if (sphereOutsideFrustum(view, at, vr) || sphereOutsideFrustum(view, at, std::max(lightRadius(light), vr)))
            continue;
        // The pair is (leaf, frameLights index), so the plain sort below groups by leaf first.
        fogCandidates.emplace_back(leafAtPoint(at), int32_t(i));
    }
    // By leaf, candidate order kept within a leaf, so a leaf finds its own at once.
    std::sort(fogCandidates.begin(), fogCandidates.end());

    const UModel* model = levelCache.levelModel;
    // With no candidates and no volumetric leaves the walk is skipped. The volume list is then
    // empty and the node and leaf counts are not written here.
    if (model && !model->nodes.empty() && view.visibility &&
        (!fogCandidates.empty() || levelCache.hasVolumetricLeaves)) {
        const ViewVisibility& v = *view.visibility;
        std::vector<int32_t>& nodeCounts = levelCache.nodeFogLights;
        std::vector<int32_t>& leafCounts = levelCache.leafFogLights;
        auto added = [&](UObject* light) {
            return std::binary_search(fogAddedLights.begin(), fogAddedLights.end(), light, std::less<UObject*>());
        };
        // Adds one leaf's volumes: first the run stored in the model, then the moving candidates
        // inside the leaf. A leaf with a bad index or a zone outside the view's mask returns
        // early, without a count being written.
        auto processLeaf = [&](int32_t leaf) {
            if (leaf < 0 || size_t(leaf) >= model->leaves.size()) return;
            const BspLeaf& record = model->leaves[size_t(leaf)];
            if (!zoneInMask(view.zoneMask, uint32_t(record.zone))) return;
            if (record.firstVolumeLight >= 0) {
                // The run ends at a null entry or at the end of the list; a negative
                // firstVolumeLight means there is no run.
                for (size_t k = size_t(record.firstVolumeLight); k < model->lights.size() && model->lights[k]; ++k) {
                    UObject* light = model->lights[k];
                    if (!light->values || light->pendingKill || added(light)) continue;
                    const Vector at = readField<Vector>(light, A::Location);
                    const Vector d = at - view.eye;
                    const float vr = volumeRadius(light);
                    // A volume around the eye is seen whichever way the eye looks.
                    if (dot(d, d) > vr * vr && sphereOutsideFrustum(view, at, vr)) continue;
                    addFogVolume(light, view);
                }
            }
            // Paired with the smallest possible index, the leaf number sorts before every real
            // candidate of that leaf, so lower_bound lands on the first of them.
            auto first = std::lower_bound(fogCandidates.begin(), fogCandidates.end(),
                                          std::pair<int32_t, int32_t>(leaf, std::numeric_limits<int32_t>::min()));
            for (; first != fogCandidates.end() && first->first == leaf; ++first) {
                UObject* light = frameLights[size_t(first->second)];
                if (!added(light)) addFogVolume(light, view);
            }
            // A running total, not the leaf's own number: the first so many entries of fogVolumes
            // are those gathered up to and including this leaf.
            if (size_t(leaf) < leafCounts.size()) leafCounts[size_t(leaf)] = int32_t(fogVolumes.size());
        };
        size_t nextLeaf = 0;
        // Merges nodes and leaves by their visit stamps, which relies on both lists being in
        // ascending stamp order. With leaves stamped 1 and 4 adding 2 volumes and 1, a node
        // stamped 2 gets count 2 and a node stamped 5 gets count 3.
        for (size_t i = 0; i < v.visibleNodes.size() && i < v.visibleNodeOrder.size(); ++i) {
            const int32_t stamp = v.visibleNodeOrder[i];
            for (; nextLeaf < v.visibleLeaves.size() && v.visibleLeaves[nextLeaf].second < stamp; ++nextLeaf)
                processLeaf(v.visibleLeaves[nextLeaf].first);
            const int32_t node = v.visibleNodes[i];
            if (node >= 0 && size_t(node) < nodeCounts.size()) nodeCounts[size_t(node)] = int32_t(fogVolumes.size());
        }
        // Leaves stamped at or after the last node still have to add their volumes and receive
        // their counts.
        for (; nextLeaf < v.visibleLeaves.size(); ++nextLeaf)
            processLeaf(v.visibleLeaves[nextLeaf].first);
    }
    // The count goes in last, so a view without volumes also gets a hash of its own, the same each
    // time.
    hashWord(fogHash, bitsOf(float(fogVolumes.size())));
}

// Appends one volume to the parallel lists. Callers check fogAddedLights first, since a light
// reached through several leaves would otherwise be added twice.
void SceneRenderer::addFogVolume(UObject* light, const View& view) {
    float brightness = 0.0f;
    const LightRgb colour = lightBrightness(light, float(clock), &brightness);
    const Vector at = readField<Vector>(light, A::Location);
    // The volume is placed relative to the eye, while the hash below takes the world position, so
    // moving the eye does not by itself change the hashed words of a light.
    const FogVolume volume =
        makeFogVolume(at - view.eye, byteOf(light, A::VolumeRadius), byteOf(light, A::VolumeBrightness), brightness);
    fogVolumes.push_back(volume);
    fogColorKeys.push_back({colorKey(colour.r), colorKey(colour.g), colorKey(colour.b)});
    fogColors.push_back({colour.r, colour.g, colour.b});
    for (float word : {at.X, at.Y, at.Z, volume.radius, volume.densityScale, colour.r, colour.g, colour.b})
        hashWord(fogHash, bitsOf(word));
    // Inserting at upper_bound keeps the list sorted for the binary search in prepareViewLights.
    // Both use std::less, which orders unrelated pointers where a plain < need not.
    fogAddedLights.insert(
        std::upper_bound(fogAddedLights.begin(), fogAddedLights.end(), light, std::less<UObject*>()), light);
}

// Walks the BSP from the root with an explicit stack, following each side of a plane the sphere
// reaches into, until it meets the wanted leaf. Without a level model or for a negative leaf the
// answer is false.
bool SceneRenderer::sphereTouchesLeaf(const Vector& c, int32_t leaf, float r) {
    const UModel* model = levelCache.levelModel;
    if (!model || model->nodes.empty() || leaf < 0) return false;
    const std::vector<BspNode>& nodes = model->nodes;
    leafWalkStack.clear();
    leafWalkStack.push_back(0);
    // A tree visits each node once; a damaged one with cycles stops there.
    for (size_t pops = 0; !leafWalkStack.empty() && pops < nodes.size(); ++pops) {
        const int32_t n = leafWalkStack.back();
        leafWalkStack.pop_back();
        if (n < 0 || size_t(n) >= nodes.size()) continue;
        const BspNode& node = nodes[size_t(n)];
        // Signed distance to the node's plane. With r = 100, d = 30 passes both tests below and
        // the walk takes both sides; d = 150 takes the front alone.
        const float d = node.plane.X * c.X + node.plane.Y * c.Y + node.plane.Z * c.Z - node.plane.W;
        if (d > -r) {
            // Node 0 is the root and cannot be a child, so a child index below 1 means this side
            // ends in a leaf: leaf[1] in front, leaf[0] behind.
            if (node.front >= 1) leafWalkStack.push_back(node.front);
            else if (node.leaf[1] == leaf) return true;
        }
        if (d < r) {
            if (node.back > 0) leafWalkStack.push_back(node.back);
            else if (node.leaf[0] == leaf) return true;
        }
    }
    return false;
}

// Raises the corona of a light the eye can see, or starts one. An unseen light needs no action, as
// drawCoronas has already lowered every entry before calling this.
void SceneRenderer::updateCorona(UObject* light, const View& view, int32_t& cursor, UObject* player, float fade) {
    if (!light || !light->values || light->pendingKill) return;
    if (!readBoolField(light, A::bCorona) || !readField<UObject*>(light, A::Skin) || readBoolField(light, A::bDeleteMe))
        return;
    World* world = currentWorld();
    if (!world) return;
    const Vector at = readField<Vector>(light, A::Location);
    TraceHit hit;
    if (world->singleLineCheck(hit, view.eye, at, Vector{}, nullptr, kCoronaTraceBlockers)) return;
    TraceHit actorHit;
    if (world->singleLineCheck(actorHit, view.eye, at, Vector{}, nullptr, kCoronaTraceActors) &&
        actorHit.actor != player)
        return;

    for (Corona& corona : coronas) {
        if (corona.light == light) {
            // Twice the fade outweighs the single fade taken off earlier in the same draw, a net
            // gain of one. With fade 0.3 a new corona starts at 0.6, then goes to 0.9 and then to
            // the cap of 1.
            corona.brightness = std::min(1.0f, corona.brightness + 2.0f * fade);
            return;
        }
    }
    // The cursor is shared by all calls of one draw: slots before it are taken and none is freed
    // meanwhile, so the search never restarts. When no slot is left, the light goes without a
    // corona.
    for (; cursor >= 0 && size_t(cursor) < coronas.size(); ++cursor) {
        Corona& corona = coronas[size_t(cursor)];
        if (corona.light) continue;
        corona = {light, std::min(1.0f, 2.0f * fade)};
        return;
    }
}

// Works in a fixed order: fade the entries and free the spent ones, raise those of visible lights,
// then draw. Fading first makes freed slots available to new lights in the same draw.
void SceneRenderer::drawCoronas(View& view, int32_t x, int32_t y, int32_t w, int32_t h) {
    notePass("drawCoronas", view.depth);
    const World* world = currentWorld();
    const UModel* model = levelCache.levelModel;
    if (!world || !model) return;
    UObject* player = world->localPlayer;
    if (!player || player->pendingKill || !player->values) return;
    const PointRegion region = readField<PointRegion>(player, A::Region);
    if (!region.zone || region.leaf < 0 || size_t(region.leaf) >= model->leaves.size()) return;
    const int32_t playerLeaf = region.leaf;

    // A negative coronaTime means no earlier draw, which makes the first step 0. The factor 3 lets
    // a full corona die in a third of a second.
    const double previous = coronaTime >= 0.0 ? coronaTime : frameTime;
    float fade = float((frameTime - previous) * 3.0);
    // A host time that is not a number would stick every entry at NaN.
    if (!std::isfinite(fade)) fade = 0.0f;
    coronaTime = frameTime;
    for (Corona& corona : coronas) {
        if (!corona.light) continue;
        corona.brightness -= fade;
        // Strictly below zero, so an entry started with fade 0 keeps its slot at brightness 0.
        if (corona.brightness < 0.0f) corona = Corona{};
    }

    int32_t cursor = 0;
    // Lights come from two sources: the run stored for the player's leaf, ended by a null entry,
    // and the movable lights of the frame, which must reach that leaf with their radius.
    const int32_t first = model->leaves[size_t(playerLeaf)].firstLight;
    if (first >= 0)
        for (size_t k = size_t(first); k < model->lights.size() && model->lights[k]; ++k)
            updateCorona(model->lights[k], view, cursor, player, fade);
    for (UObject* light : frameLights) {
        if (!light || !light->values || light->pendingKill || isStaticLight(light)) continue;
        if (byteOf(light, A::LightRadius) == 0) continue;
        const Vector at = readField<Vector>(light, A::Location);
        const float radius = lightRadius(light);
        if (sphereOutsideFrustum(view, at, std::max(radius, volumeRadius(light)))) continue;
        if (!sphereTouchesLeaf(at, playerLeaf, radius)) continue;
        updateCorona(light, view, cursor, player, fade);
    }

    UTexture* replacement = overrideTexture();
    Canvas2D* canvas = device->canvas();
    const float halfW = float(w) * 0.5f;
    for (Corona& corona : coronas) {
        UObject* light = corona.light;
        if (!light || light->pendingKill) continue;
        const Vector d = readField<Vector>(light, A::Location) - view.eye;
        const float depth = dot(d, view.forward);
        // Written as a negation so that a NaN depth is rejected too, along with lights behind or
        // almost at the eye, before the divisions by depth.
        if (!(depth > 1.0f)) continue;
        CanvasColor colour = coronaColor(byteOf(light, A::LightHue), byteOf(light, A::LightSaturation));
        colour.R *= corona.brightness;
        colour.G *= corona.brightness;
        colour.B *= corona.brightness;
        // Depth plays no part, so a corona keeps its screen size at any distance: DrawScale 1 in a
        // view 1000 wide gives 200.
        const float size = float(w) * readField<float>(light, A::DrawScale) * 0.2f;
        // With w = 800, tanH = 1 and depth 100, an offset of 50 to the right lands 400 * 50 / 100
        // = 200 right of the centre. The vertical line also scales by halfW, keeping both axes at
        // the same scale, and subtracts because y grows downwards.
        const float sx = float(x) + halfW + dot(d, view.right) * halfW / view.tanH / depth;
        const float sy = float(y) + float(h) * 0.5f - dot(d, view.up) * halfW / view.tanH / depth;
        UTexture* texture = nullptr;
        if (replacement) {
            texture = device->animationFrameOf(replacement);
            if (!texture) texture = replacement;
            // The replacement is stored in the light itself, so its Skin stays changed after this
            // draw, and updateCorona reads that same field.
            writeField<UObject*>(light, A::Skin, texture);
        } else {
            texture = loadedTexture(readField<UObject*>(light, A::Skin));
        }
        if (!texture || !canvas) continue;
        // The tile is centred on the projected point and shows the whole texture.
        canvas->drawTile(texture, kTranslucentStyle, true, sx - size * 0.5f, sy - size * 0.5f, size, size, 0.0f, 0.0f,
                         float(textureWidth(*texture)), float(textureHeight(*texture)), colour);
    }
}

} // namespace vc
