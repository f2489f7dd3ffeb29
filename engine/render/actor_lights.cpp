// The lights of a scene and the lights that reach one actor. The selection
// ranks the lights near the actor, keeps at most eight of each kind, tests
// their line of sight once every 16 frames per light and fades them in and
// out, so that a light never pops on or off a mesh.
#include "engine/render/scene_renderer.h"

#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>

namespace vc {

using vector_ops::dot;
using vector_ops::operator-;

namespace A = offsets::Actor;

namespace {

// Candidates taken from the leaf and the frame list.
constexpr size_t kCandidateLimit = 120;
constexpr size_t kCacheLimit = 16;
constexpr size_t kOutputLimit = 256;
// Lights of each count accepted before the rest fade out.
constexpr int32_t kCountLimit = 8;
// Visibility is traced again when (registry index ^ frame counter) & 15 is 0.
constexpr uint32_t kStaggerMask = 15;

int32_t tagOf(const UObject* light, int64_t offset) {
    return readField<int32_t>(light, offset);
}

void setTag(UObject* light, int64_t offset, int32_t value) {
    writeField<int32_t>(light, offset, value);
}

bool live(const UObject* object) {
    return object && !object->pendingKill;
}

// The priority of the light for a point: false when the point lies at or
// beyond the light's radius.
bool lightPriority(const UObject* light, const Vector& at, int32_t& priority) {
    const Vector d = readField<Vector>(light, A::Location) - at;
    const float distanceSquared = dot(d, d);
    float radius = lightRadius(light);
    if (!(distanceSquared < radius * radius)) return false;
    float brightness = float(readField<uint8_t>(light, A::LightBrightness));
    if (readField<uint8_t>(light, A::LightEffect) == 17) {
        radius *= 0.75f;
        brightness *= 0.75f;
    }
    // Inside the radius the value lies within +-262144, and a shortened
    // radius only makes it negative.
    const double value = (1.0 - std::sqrt(double(distanceSquared)) / double(radius)) * double(brightness) * 1024.0;
    priority = int32_t(std::nearbyint(value));
    return true;
}

// Keeps, in order, the entries of `list` whose light in `lights` (same index)
// stays; entries past the end of `lights` stay.
template <typename T, typename Gone>
void keepParallel(std::vector<T>& list, const std::vector<UObject*>& lights, Gone gone) {
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (i >= lights.size() || !gone(lights[i])) list[kept++] = list[i];
    list.resize(kept);
}

} // namespace

void SceneRenderer::collectLights(const std::vector<UObject*>& actors) {
    notePass("collectLights", -1);
    frameLights.clear();
    frameLightRecords.clear();
    frameLightColors.clear();
    frameLightIndex.clear();
    const float t = float(clock);
    for (UObject* actor : actors) {
        if (!isActiveLight(actor)) continue;
        frameLightIndex[actor] = int32_t(frameLights.size());
        frameLights.push_back(actor);
        frameLightRecords.push_back(makeSpatialLight(actor, readField<Vector>(actor, A::Location)));
        frameLightColors.push_back(lightBrightness(actor, t));
    }
}

bool SceneRenderer::lightLineBlocked(const Vector& from, const Vector& to) {
    ++lightTraceCount;
    const World* world = currentWorld();
    if (!world) return false;
    TraceHit hit;
    return world->lineCheckLevel(hit, from, to, Vector{}, 0);
}

void SceneRenderer::gatherActorLights(UObject* actor) {
    actorLights.clear();
    actorLightRecords.clear();
    actorLightColors.clear();
    const UModel* model = levelCache.levelModel;
    if (!actor || !model || readBoolField(actor, A::bUnlit)) return;
    const int32_t leaf = readField<PointRegion>(actor, A::Region).leaf;
    if (leaf < 0 || size_t(leaf) >= model->leaves.size()) return;

    auto found = actorLightCache.find(actor);
    const bool hadCache = found != actorLightCache.end();
    std::vector<ActorLightFade>& cache = hadCache ? found->second : actorLightCache[actor];
    std::erase_if(cache, [](const ActorLightFade& entry) { return !live(entry.light); });

    lightCandidates.clear();
    lightVisitStamp = int32_t(uint32_t(lightVisitStamp) + 1u);
    const int32_t stamp = lightVisitStamp;
    const Vector at = readField<Vector>(actor, A::Location);
    const bool specialLit = readBoolField(actor, A::bSpecialLit);
    static const Name actorClass("Actor");
    // The stamp in ExtraTag marks a light already taken; an object that is
    // no actor (a damaged light list) could hold neither it nor the fade.
    auto take = [&](UObject* light, int32_t fade) {
        if (!light->values || tagOf(light, A::ExtraTag) == stamp || !light->isAName(actorClass)) return;
        if (readBoolField(light, A::bSpecialLit) != specialLit) return;
        int32_t priority = 0;
        if (!lightPriority(light, at, priority)) return;
        setTag(light, A::ExtraTag, stamp);
        setTag(light, A::LightingTag, priority);
        setTag(light, A::SpecialTag, fade);
        lightCandidates.push_back(light);
    };

    for (const ActorLightFade& entry : cache)
        take(entry.light, entry.fade);
    const int32_t first = model->leaves[size_t(leaf)].firstLight;
    if (first >= 0 && size_t(first) < model->lights.size()) {
        for (size_t i = size_t(first); i < model->lights.size() && model->lights[i]; ++i) {
            if (lightCandidates.size() >= kCandidateLimit) break;
            if (live(model->lights[i])) take(model->lights[i], 0);
        }
    }
    for (UObject* light : frameLights) {
        if (lightCandidates.size() >= kCandidateLimit) break;
        if (live(light) && !readBoolField(light, A::bStatic)) take(light, 255);
    }

    // Highest priority first; an insertion sort keeps equal priorities in
    // the order they were taken and needs no buffer.
    for (size_t i = 1; i < lightCandidates.size(); ++i) {
        UObject* light = lightCandidates[i];
        const int32_t priority = tagOf(light, A::LightingTag);
        size_t j = i;
        for (; j > 0 && tagOf(lightCandidates[j - 1], A::LightingTag) < priority; --j)
            lightCandidates[j] = lightCandidates[j - 1];
        lightCandidates[j] = light;
    }

    // A light that passes its visibility test; the last result stands
    // between the traces of a cached actor.
    auto visible = [&](UObject* light) {
        if (hadCache && ((light->index ^ uint32_t(frameCounter)) & kStaggerMask) != 0)
            return (tagOf(light, A::SpecialTag) & 1) != 0;
        if (lightLineBlocked(at, readField<Vector>(light, A::Location))) return false;
        if (!hadCache) setTag(light, A::SpecialTag, 255);
        return true;
    };
    auto output = [&](UObject* light) {
        if (light == actor || actorLights.size() >= kOutputLimit) return;
        if (readField<uint8_t>(light, A::LightType) == 0 || readField<uint8_t>(light, A::LightBrightness) == 0)
            return;
        SpatialLight record;
        LightRgb colour;
        auto indexed = frameLightIndex.find(light);
        const size_t k = indexed != frameLightIndex.end() ? size_t(indexed->second) : SIZE_MAX;
        if (k < frameLightRecords.size() && k < frameLightColors.size()) {
            record = frameLightRecords[k];
            colour = frameLightColors[k];
        } else {
            record = makeSpatialLight(light, readField<Vector>(light, A::Location));
            colour = lightBrightness(light, float(clock));
        }
        const float fade = float(tagOf(light, A::SpecialTag)) / 255.0f;
        actorLights.push_back(light);
        actorLightRecords.push_back(record);
        actorLightColors.push_back({colour.r * fade, colour.g * fade, colour.b * fade});
    };

    bool haveThreshold = false;
    int32_t threshold = 0;
    int32_t countAll = 0;
    int32_t countStatic = 0;
    for (UObject* light : lightCandidates) {
        const int32_t priority = tagOf(light, A::LightingTag);
        const bool isStatic = readBoolField(light, A::bStatic);
        bool accepted = false;
        if (haveThreshold && priority < threshold) accepted = false;
        else if (isStatic) accepted = countStatic < kCountLimit && visible(light);
        else if (countAll >= kCountLimit) accepted = false;
        else accepted = readBoolField(light, A::bMovable) || visible(light);

        // Fades are 0..255: the cache and this selection write nothing else.
        const int64_t fade = tagOf(light, A::SpecialTag);
        if (accepted) {
            countAll += 1;
            if (isStatic) countStatic += 1;
            if (!haveThreshold) {
                threshold = priority / 8;
                haveThreshold = true;
            }
            setTag(light, A::SpecialTag, int32_t(std::clamp<int64_t>(fade + fadeStep, 0, 255) | 1));
            output(light);
            continue;
        }
        const int64_t faded = fade - fadeStep;
        if (faded < 0) {
            setTag(light, A::SpecialTag, 0);
            continue;
        }
        setTag(light, A::SpecialTag, int32_t(std::min<int64_t>(faded, 255) & ~int64_t(1)));
        if (tagOf(light, A::SpecialTag) != 0) output(light);
    }

    cache.clear();
    for (UObject* light : lightCandidates) {
        if (cache.size() >= kCacheLimit) break;
        const int32_t fade = tagOf(light, A::SpecialTag);
        if (fade > 1) cache.push_back({light, fade});
    }
}

void SceneRenderer::forgetErasedLights(const std::unordered_set<UObject*>& erased) {
    auto gone = [&](UObject* light) { return light && erased.count(light) != 0; };
    keepParallel(frameLightRecords, frameLights, gone);
    keepParallel(frameLightColors, frameLights, gone);
    std::erase_if(frameLights, gone);
    keepParallel(actorLightRecords, actorLights, gone);
    keepParallel(actorLightColors, actorLights, gone);
    std::erase_if(actorLights, gone);
    // The indices moved with the list.
    frameLightIndex.clear();
    for (size_t i = 0; i < frameLights.size(); ++i)
        frameLightIndex[frameLights[i]] = int32_t(i);
}

} // namespace vc
