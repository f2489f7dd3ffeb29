// Views of the scene renderer: building a camera view and the BSP and zone
// lookups every drawing pass uses.
#include "engine/render/scene_renderer.h"

#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <cmath>

namespace vc {

using vector_ops::cross;
using vector_ops::dot;
using vector_ops::operator-;
using vector_ops::operator*;

namespace {

// A cyclic tree ends its walk here.
constexpr int kMaxLookupNodes = 10000;
// makeView also writes twice this distance as the literal 131072 in the projection, so the two
// have to change together.
constexpr float kFarPlane = 65536.0f;

// Follows the point down from node 0 and returns what `pick` read from the
// side of the last node passed; `value` when there is no node.
template <typename T, typename Pick> T walkToLeaf(const UModel* model, const Vector& p, T value, Pick pick) {
    if (!model) return value;
    const std::vector<BspNode>& nodes = model->nodes;
    size_t index = 0;
    // An index past the end of the nodes also stops the walk, and the value picked last is kept.
    for (int visited = 0; index < nodes.size() && visited < kMaxLookupNodes; ++visited) {
        const BspNode& node = nodes[index];
        const Plane& plane = node.plane;
        // A point on the plane is in front of it.
        const int side = plane.X * p.X + plane.Y * p.Y + plane.Z * p.Z - plane.W >= 0.0f ? 1 : 0;
        // Each node passed overwrites the value, so what remains belongs to the side taken at the
        // last one.
        value = pick(node, side);
        const int32_t child = side ? node.front : node.back;
        // Node 0 is the root and can't be a child, so 0 ends the walk just as a negative index
        // does.
        if (child <= 0) break;
        index = size_t(child);
    }
    return value;
}

} // namespace

void SceneRenderer::makeView(View& view, const Vector& eye, const Vector& forward, const Vector& right,
                             const Vector& up, float fov, float nearPlane) const {
    view = View{};
    view.eye = eye;
    view.forward = forward;
    view.right = right;
    view.up = up;
    view.fov = fov;
    // The field of view is the full horizontal angle in degrees, so this is the tangent of its
    // half: 90 gives t = 1, and with an aspect of 2 tanV becomes 0.5.
    const float t = std::tan(fov * 3.14159265f / 360.0f);
    view.tanH = t;
    view.tanV = t / aspect;

    // The camera looks along -z of view space, right is +x and up is +y.
    const float v[4][4] = {
        {right.X, right.Y, right.Z, -dot(right, eye)},
        {up.X, up.Y, up.Z, -dot(up, eye)},
        {-forward.X, -forward.Y, -forward.Z, dot(forward, eye)},
        {0.0f, 0.0f, 0.0f, 1.0f},
    };
    const float f = kFarPlane;
    const float n = nearPlane;
    // Depth runs from -1 at the near plane to 1 at the far one: at distance n the third row gives
    // -n, divided by w = n. nearPlane must differ from kFarPlane, or f - n is zero.
    const float p[4][4] = {
        {1.0f / t, 0.0f, 0.0f, 0.0f},
        {0.0f, aspect / t, 0.0f, 0.0f},
        {0.0f, 0.0f, -(f + n) / (f - n), n * -131072.0f / (f - n)},
        {0.0f, 0.0f, -1.0f, 0.0f},
    };
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += p[row][k] * v[k][column];
            // The product is stored column by column, so column 3 fills elements 12 to 15. Points
            // pass through the view matrix first, then the projection.
            view.viewProjection[size_t(column * 4 + row)] = sum;
        }
    }
}

uint8_t SceneRenderer::zoneAtPoint(const Vector& point) const {
    return walkToLeaf<uint8_t>(levelCache.levelModel, point, 0,
                               [](const BspNode& node, int side) { return node.zone[side]; });
}

// Without a model or nodes the result is -1, where zoneAtPoint gives 0.
int32_t SceneRenderer::leafAtPoint(const Vector& point) const {
    return walkToLeaf<int32_t>(levelCache.levelModel, point, -1,
                               [](const BspNode& node, int side) { return node.leaf[side]; });
}

// A missing model, a zone out of range and a zone without an actor all fall back to the level's
// info, so the result is null only when that is.
UObject* SceneRenderer::zoneInfoFor(uint8_t zone) const {
    const UModel* model = levelCache.levelModel;
    if (model && zone < model->zones.size()) {
        if (UObject* actor = model->zones[zone].zoneActor) {
            objects::ensureLoaded(actor);
            return actor;
        }
    }
    return levelCache.levelInfo;
}

uint64_t SceneRenderer::zoneVisibilityMask(uint8_t zone) const {
    const UModel* model = levelCache.levelModel;
    // All bits set rules no zone out. It is the answer for zone 0, for an unknown zone and, below,
    // for a zone whose stored mask is empty.
    if (!model || zone == 0 || zone >= model->zones.size()) return ~uint64_t(0);
    const uint64_t mask = model->zones[zone].extraMask;
    if (mask == 0) return ~uint64_t(0);
    // The zone itself and zone 0 are added to whatever is stored: mask 1000 in binary for zone 2
    // becomes 1101.
    return mask | uint64_t(1) << zone | 1u;
}

uint8_t SceneRenderer::actorZone(const UObject* actor) const {
    const PointRegion region = readField<PointRegion>(actor, offsets::Actor::Region);
    // The stored number counts only while the region names a zone actor; otherwise the location is
    // looked up in the BSP.
    if (region.zone) return region.zoneNumber;
    return zoneAtPoint(readField<Vector>(actor, offsets::Actor::Location));
}

UObject* SceneRenderer::zoneActorOf(const UObject* actor) const {
    const PointRegion region = readField<PointRegion>(actor, offsets::Actor::Region);
    if (region.zone) return region.zone;
    if (!levelCache.levelModel) return levelCache.levelInfo;
    return zoneInfoFor(zoneAtPoint(readField<Vector>(actor, offsets::Actor::Location)));
}

UObject* SceneRenderer::skyZoneOf(const UObject* zoneActor) {
    static const Name zoneInfo("ZoneInfo");
    static const Name skyZoneInfo("SkyZoneInfo");
    // The class is checked before the read because the SkyZone offset only applies to a ZoneInfo.
    if (!zoneActor || !zoneActor->values || !zoneActor->isAName(zoneInfo)) return nullptr;
    UObject* sky = readField<UObject*>(zoneActor, offsets::ZoneInfo::SkyZone);
    if (!sky || sky->pendingKill || !sky->isAName(skyZoneInfo)) return nullptr;
    return sky;
}

SceneRenderer::ClipPlane SceneRenderer::edgePlane(const Vector& a, const Vector& b, const Vector& eye,
                                                  const Vector& centroid) {
    Vector n = cross(a - eye, b - eye);
    const float length2 = dot(n, n);
    // An edge in line with the eye has no usable normal. The zero plane gives 0 for every point
    // and avoids dividing by a length near zero.
    if (length2 < 1e-8f) n = {};
    else n = n * (1.0f / std::sqrt(length2));
    // The cross product's direction depends on the order of a and b; flipping it here puts the
    // centroid on the positive side for either winding.
    if (dot(centroid - eye, n) < 0.0f) n = -n;
    return {n.X, n.Y, n.Z, -dot(n, eye)};
}

} // namespace vc
