// The actor pass of a view: which actors the view draws (flags, owner, zone,
// bounding sphere against the frustum, the span-size limit, mirror portals
// and the leaves the visibility walk reached), their translucent sort key,
// and the hand-over of each one to the drawing of its kind. Two entries draw
// one actor on its own for the game's canvas.
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/render/level_cache.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/natives_vector.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vc {

using vector_ops::dot;
using vector_ops::operator-;

namespace A = offsets::Actor;

namespace {

constexpr uint8_t kSprite = 1;
constexpr uint8_t kMesh = 2;
constexpr uint8_t kBrush = 3;
constexpr uint8_t kAnimatedSprite = 7;
// A leaf test that has not decided after this many nodes answers visible.
constexpr int32_t kLeafTestPops = 256;
constexpr int32_t kSortKeyNodes = 10000;
constexpr float kNearPlane = 4.0f;
// A brush without a usable model is never culled for its size.
constexpr float kUnknownBrushRadius = 4096.0f;

float length(const Vector& v) {
    return std::sqrt(dot(v, v));
}

bool sameSpot(const Vector& a, const Vector& b) {
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}

struct LeafAndKey {
    int32_t leaf = -1;
    int32_t key = 0;
};

// One descent from node 0 that finds both the leaf at the point (as
// leafAtPoint does) and the actor's sort key (as setActorSortKey does): the
// key's walk follows the same path and only stops sooner, at a rejected node
// or at the leaf.
LeafAndKey leafAndSortKey(const SceneRenderer& r, const Vector& at) {
    LeafAndKey found{-1, r.orderKeyLimit};
    const UModel* model = r.levelCache.levelModel;
    if (!model) return found;
    const std::vector<BspNode>& nodes = model->nodes;
    const std::vector<uint32_t>& culledStamps = r.levelCache.culledVisibleStamp;
    const std::vector<int32_t>& culledKeys = r.levelCache.culledOrderKey;
    const std::vector<uint32_t>& leafStamps = r.levelCache.leafVisibleStamp;
    const uint32_t stamp = r.visibleStamp;
    bool keyed = false;
    size_t index = 0;
    for (int32_t visited = 0; visited < kSortKeyNodes && index < nodes.size(); ++visited) {
        if (!keyed && index < culledStamps.size() && culledStamps[index] == stamp) {
            if (index < culledKeys.size()) found.key = culledKeys[index];
            keyed = true;
        }
        const BspNode& node = nodes[index];
        // A point on the plane is in front of it.
        const int side = node.plane.X * at.X + node.plane.Y * at.Y + node.plane.Z * at.Z - node.plane.W >= 0.0f;
        found.leaf = node.leaf[side];
        const int32_t child = side ? node.front : node.back;
        if (child <= 0) {
            const int32_t leaf = found.leaf;
            if (!keyed && leaf >= 0 && size_t(leaf) < leafStamps.size() && size_t(leaf) < r.leafOrderKey.size() &&
                leafStamps[size_t(leaf)] == stamp)
                found.key = r.leafOrderKey[size_t(leaf)];
            break;
        }
        index = size_t(child);
    }
    return found;
}

} // namespace

void SceneRenderer::drawActors(const std::vector<UObject*>& actors, const View& view, UObject* viewActor,
                               bool fullFrame) {
    notePass("drawActors", view.depth);
    static const Name actorName("Actor");
    static const Name pawnName("Pawn");
    static const Name decalName("Decal");
    setupViewState(view);

    const bool behind = viewActor && viewActor->values && viewActor->isAName(pawnName) &&
                        readBoolField(viewActor, offsets::Pawn::bBehindView);
    // The owner's own first-person view.
    auto ownView = [&](const UObject* actor) {
        return readField<UObject*>(actor, A::Owner) == viewActor && !behind;
    };

    const UModel* model = levelCache.levelModel;
    const uint32_t stamp = visibleStamp;
    visibleActors.clear();
    visibleActorKeys.clear();
    for (UObject* actor : actors) {
        if (!actor || actor->pendingKill) continue;
        objects::ensureLoaded(actor);
        if (!actor->values || !actor->isAName(actorName)) continue;
        if (readBoolField(actor, A::bHidden) || readBoolField(actor, A::bDeleteMe)) continue;
        if (actor == viewActor && !behind) continue;
        if (readBoolField(actor, A::bOnlyOwnerSee) && !ownView(actor)) continue;
        if (readBoolField(actor, A::bOwnerNoSee) && viewActor && ownView(actor)) continue;
        const uint8_t zone = actorZone(actor);
        if (zone != 0 && !zoneInMask(view.zoneMask, zone)) continue;
        const float radius = actorRadius(actor);
        const Vector centre = readField<Vector>(actor, A::Location);
        if (!actorSphereVisible(view, centre, radius)) continue;
        // The leaf at the centre and the sort key come from one descent.
        const LeafAndKey found = leafAndSortKey(*this, centre);
        if (view.visibility && model && !model->nodes.empty() && !touchesReachedLeaf(centre, radius, found.leaf))
            continue;
        visibleActors.push_back(actor);
        visibleActorKeys.push_back({actor, centre, found.key});
    }
    if (fullFrame) runOcclusionQueries(visibleActors, view);

    visibleDecals.clear();
    // By index: drawing runs script code (a shadow's Update), which may
    // make an actor pending kill but never touches the list.
    size_t keyCursor = 0;
    for (size_t i = 0; i < visibleActors.size(); ++i) {
        UObject* actor = visibleActors[i];
        if (actor->isAName(decalName)) {
            visibleDecals.push_back(actor);
            continue;
        }
        // The key found by the leaf test stands while the actor stays where
        // it was tested and no other view has marked its visibility since;
        // the queries may have dropped actors, never reordered them.
        while (keyCursor < visibleActorKeys.size() && visibleActorKeys[keyCursor].actor != actor)
            ++keyCursor;
        const Vector at = readField<Vector>(actor, A::Location);
        if (keyCursor < visibleActorKeys.size() && visibleStamp == stamp && levelCache.levelModel == model &&
            sameSpot(visibleActorKeys[keyCursor].at, at)) {
            actorOrderKey = visibleActorKeys[keyCursor].key;
            actorDistance = length(at - view.eye);
            ++keyCursor;
        } else {
            setActorSortKey(actor, view);
        }
        drawActor(actor, view);
    }
    device->setOcclusionWeight(uint8_t(OcclusionWeight::Quarter));
    flushBatches(moverBatches);
    for (size_t i = 0; i < visibleDecals.size(); ++i)
        drawDecal(visibleDecals[i], view);
    device->setOcclusionWeight(uint8_t(OcclusionWeight::Full));
    flushBatches(meshBatches);
}

void SceneRenderer::drawActor(UObject* actor, const View& view) {
    static const Name actorName("Actor");
    static const Name pawnName("Pawn");
    static const Name decalName("Decal");
    static const Name moverName("Mover");
    if (actor->isAName(decalName)) {
        drawDecal(actor, view);
        return;
    }
    switch (readField<uint8_t>(actor, A::DrawType)) {
    case kSprite:
    case kAnimatedSprite:
        drawSprite(actor, view);
        break;
    case kMesh:
        if (actor->isAName(pawnName)) {
            UObject* shadow = readField<UObject*>(actor, offsets::Pawn::Shadow);
            if (shadow && !shadow->pendingKill && shadow->values && shadow->isAName(actorName)) {
                static const Name update("Update");
                ScriptCall::forEvent(shadow, update).addObject(nullptr).invoke();
            }
        }
        drawMeshActor(actor, view);
        break;
    case kBrush:
        if (actor->isAName(moverName)) drawMover(actor);
        break;
    default:
        break;
    }
}

float SceneRenderer::actorRadius(UObject* actor) {
    float s = std::fabs(readField<float>(actor, A::DrawScale));
    // Also for a scale that is not a number.
    if (!(s >= 0.01f)) s = 0.01f;
    const uint8_t drawType = readField<uint8_t>(actor, A::DrawType);
    if (drawType == kMesh) {
        UObject* object = readField<UObject*>(actor, A::Mesh);
        if (!object) return 128.0f * s + 32.0f;
        objects::ensureLoaded(object);
        const UMesh* mesh = dynamic_cast<const UMesh*>(object);
        if (!mesh || !mesh->boundingBox.valid) return 256.0f * s;
        const float h = 0.5f * length(mesh->boundingBox.max - mesh->boundingBox.min);
        const float m = std::max({std::fabs(mesh->scale.X), std::fabs(mesh->scale.Y), std::fabs(mesh->scale.Z)});
        return h * m * s + 32.0f;
    }
    if (drawType == kBrush) {
        UObject* object = readField<UObject*>(actor, A::Brush);
        if (object) objects::ensureLoaded(object);
        const UModel* model = dynamic_cast<const UModel*>(object);
        if (!model || !model->boundingBox.valid) return kUnknownBrushRadius;
        // Only a Brush has a MainScale; any other actor counts as unscaled.
        static const Name brushName("Brush");
        Vector k = actor->isAName(brushName) ? readField<Vector>(actor, offsets::Brush::MainScale) : Vector{};
        if (vector_ops::isZero(k)) k = {1.0f, 1.0f, 1.0f};
        const Vector pivot = readField<Vector>(actor, A::PrePivot);
        const Box& box = model->boundingBox;
        float largest = 0.0f;
        for (int corner = 0; corner < 8; ++corner) {
            const Vector q{corner & 1 ? box.max.X : box.min.X, corner & 2 ? box.max.Y : box.min.Y,
                           corner & 4 ? box.max.Z : box.min.Z};
            const Vector d = q - pivot;
            const float l = length({d.X * k.X, d.Y * k.Y, d.Z * k.Z});
            // A NaN first length counts as 0; a later one never wins.
            if (corner == 0) largest = std::isnan(l) ? 0.0f : l;
            else largest = std::max(largest, l);
        }
        return 32.0f + largest;
    }
    return 128.0f * s + 32.0f;
}

bool SceneRenderer::actorSphereVisible(const View& view, const Vector& c, float r) const {
    const float d = dot(c - view.eye, view.forward);
    if (d < -r) return false;
    // Under one pixel of radius.
    if (d > 0.0f && d * view.tanH > float(width) * r * 0.5f) return false;
    for (const ClipPlane& p : view.portalPlanes)
        if (p[0] * c.X + p[1] * c.Y + p[2] * c.Z + p[3] < -r) return false;
    return !sphereOutsideFrustum(view, c, r);
}

bool SceneRenderer::sphereOutsideFrustum(const View& view, const Vector& c, float r) const {
    const Vector d = c - view.eye;
    const float f = dot(d, view.forward);
    const float g = dot(d, view.right);
    const float u = dot(d, view.up);
    const float kH = 1.0f / std::sqrt(view.tanH * view.tanH + 1.0f);
    const float kV = 1.0f / std::sqrt(view.tanV * view.tanV + 1.0f);
    return kH * (view.tanH * f - g) < -r || kH * (view.tanH * f + g) < -r || kV * (view.tanV * f - u) < -r ||
           kV * (view.tanV * f + u) < -r;
}

bool SceneRenderer::actorLeafVisible(const View& view, const Vector& c, float r) {
    const UModel* model = levelCache.levelModel;
    if (!view.visibility || !model || model->nodes.empty()) return true;
    return touchesReachedLeaf(c, r, leafAtPoint(c));
}

bool SceneRenderer::touchesReachedLeaf(const Vector& c, float r, int32_t leafAtCentre) {
    const std::vector<uint32_t>& leafStamps = levelCache.leafVisibleStamp;
    const std::vector<uint32_t>& culledStamps = levelCache.culledVisibleStamp;
    auto reached = [&](int32_t leaf) {
        return leaf >= 0 && size_t(leaf) < leafStamps.size() && leafStamps[size_t(leaf)] == visibleStamp;
    };
    if (reached(leafAtCentre)) return true;

    const std::vector<BspNode>& nodes = levelCache.levelModel->nodes;
    leafWalkStack.clear();
    leafWalkStack.push_back(0);
    int32_t pops = 0;
    while (!leafWalkStack.empty()) {
        if (pops >= kLeafTestPops) return true;
        const int32_t n = leafWalkStack.back();
        leafWalkStack.pop_back();
        ++pops;
        if (n < 0 || size_t(n) >= nodes.size()) continue;
        if (size_t(n) < culledStamps.size() && culledStamps[size_t(n)] == visibleStamp) continue;
        const BspNode& node = nodes[size_t(n)];
        const float e = node.plane.X * c.X + node.plane.Y * c.Y + node.plane.Z * c.Z - node.plane.W;
        if (e > -r) {
            if (node.front >= 1) leafWalkStack.push_back(node.front);
            else if (reached(node.leaf[1])) return true;
        }
        if (e < r) {
            if (node.back > 0) leafWalkStack.push_back(node.back);
            else if (reached(node.leaf[0])) return true;
        }
    }
    return false;
}

float SceneRenderer::setActorSortKey(const UObject* actor, const View& view) {
    const Vector at = readField<Vector>(actor, A::Location);
    actorOrderKey = leafAndSortKey(*this, at).key;
    actorDistance = length(at - view.eye);
    return actorDistance;
}

void SceneRenderer::drawSingleActor(UObject* actor, const View& view) {
    device->bindSceneProgram();
    device->setViewProjection(view.viewProjection.data());
    device->setTexturePan(0.0f, 0.0f);
    device->setTint(1.0f, 1.0f, 1.0f, 1.0f);
    device->setDepthTest(true);
    device->setDepthFunc(uint8_t(DepthFunc::LessEqual));
    drawActor(actor, view);
    flushBatches(moverBatches);
    flushBatches(meshBatches);
    drawSortedTranslucents(view);
    device->setCulling(false);
    device->setDepthTest(false);
}

void SceneRenderer::drawActorInView(UObject* actor, const Vector& location, const Rotator& rotation, bool clearDepth,
                                    float fov) {
    device->flushCanvas();
    if (!actor || !actor->values) return;
    device->setViewport(0, 0, width, height);
    float nearPlane = kNearPlane;
    if (clearDepth) {
        device->setDepthWrite(true);
        device->clear(false, true, 1.0f);
        nearPlane = 1.0f;
    }
    const RotatorAxes axes = rotatorAxes(rotation);
    View view;
    makeView(view, location, axes.X, axes.Y, axes.Z, fov, nearPlane);
    view.rotation = rotation;
    drawSingleActor(actor, view);
}

void SceneRenderer::drawActorInRect(UObject* actor, int32_t x, int32_t y, int32_t w, int32_t h, float fov) {
    device->flushCanvas();
    if (!actor || !actor->values || w <= 0 || h <= 0) return;
    // In 64 bits: the rectangle comes from script and may lie anywhere; one
    // whose bottom edge no 32-bit viewport holds is off the frame.
    const int64_t bottom64 = int64_t(height) - int64_t(y) - int64_t(h);
    if (bottom64 < INT32_MIN || bottom64 > INT32_MAX) return;
    const int32_t bottom = int32_t(bottom64);
    device->setViewport(x, bottom, w, h);
    device->setScissor(x, bottom, w, h);
    device->setDepthWrite(true);
    device->clear(false, true, 1.0f);
    const float frameAspect = aspect;
    aspect = float(w) / float(h);
    View view;
    makeView(view, {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, fov, 1.0f);
    aspect = frameAspect;
    drawSingleActor(actor, view);
    device->disableScissor();
    device->setViewport(0, 0, width, height);
}

} // namespace vc
