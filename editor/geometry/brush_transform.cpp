/*
 * Moves points, polygons and pivots between brush and world space and keeps a mover's key fields
 * consistent. A world position is the point minus PrePivot, taken through the frame from
 * brushCoords, plus Location; the inverse runs these steps backwards. The pivot and bake functions
 * change several of these properties together so that the brush stays where it is in the world.
 * For movers, OldPos and OldRot hold the key offset contained in the current pose, from which the
 * base pose is recovered.
 */
#include "editor/geometry/brush_transform.h"

#include "editor/geometry/model_build.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cstdint>

namespace vc {
namespace {

using geometry::operator+;
using geometry::operator-;

// Keys run from 0 to 7; both key functions clamp to this before indexing KeyPos and KeyRot.
constexpr int32_t kLastKey = 7;

void writeIdentityScale(UObject* brush, int64_t offset) {
    if (offset < 0) return;
    writeField<Vector>(brush, offset, Vector{1, 1, 1});
    writeField<float>(brush, offset + 12, 0.0f);
    writeField<uint8_t>(brush, offset + 16, uint8_t(0));
}

Vector location(const UObject* actor) {
    return readField<Vector>(actor, offsets::Actor::Location);
}
Vector prePivot(const UObject* actor) {
    return readField<Vector>(actor, offsets::Actor::PrePivot);
}

// Unsigned so the wrap is defined behaviour.
int32_t wrapAdd(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) + uint32_t(b));
}
int32_t wrapSubtract(int32_t a, int32_t b) {
    return int32_t(uint32_t(a) - uint32_t(b));
}

} // namespace

namespace geometry {

// Gives null when the model or its polygon object is missing, so callers may use model->polys
// without another test.
UModel* brushModel(const UObject* brush) {
    auto* model = dynamic_cast<UModel*>(readField<UObject*>(brush, offsets::Actor::Brush));
    return model && model->polys ? model : nullptr;
}

} // namespace geometry

Vector brushMainScale(const UObject* brush) {
    return readField<Vector>(brush, offsets::Brush::MainScale);
}

void setBrushMainScale(UObject* brush, const Vector& scale) {
    writeField<Vector>(brush, offsets::Brush::MainScale, scale);
}

// Only the scale changes, not the vertices. Negating one component flips the sign brushCoords
// returns, which the polygon transforms receive as orientation. Any axis other than 0 or 1 means
// Z.
void mirrorBrush(UObject* brush, int axis) {
    Vector scale = brushMainScale(brush);
    float& component = axis == 0 ? scale.X : axis == 1 ? scale.Y : scale.Z;
    component = -component;
    setBrushMainScale(brush, scale);
}

void resetBrushScale(UObject* brush) {
    writeIdentityScale(brush, offsets::Brush::MainScale);
    writeIdentityScale(brush, offsets::Brush::PostScale);
}

void resetBrushRotation(UObject* brush) {
    writeField<Rotator>(brush, offsets::Actor::Rotation, Rotator{});
}

void resetBrushTransform(UObject* brush) {
    resetBrushScale(brush);
    resetBrushRotation(brush);
    writeField<Vector>(brush, offsets::Actor::Location, Vector{});
    writeField<Vector>(brush, offsets::Actor::PrePivot, Vector{});
}

Vector brushToWorld(const UObject* brush, const Vector& point) {
    return BrushToWorld(brush)(point);
}

// Takes the frame, pivot and location once, so many points can be converted without rebuilding
// them; later changes to the brush are not seen.
BrushToWorld::BrushToWorld(const UObject* brush) : pre(prePivot(brush)), post(location(brush)) {
    brushCoords(brush, &coords, nullptr);
}

Vector BrushToWorld::operator()(const Vector& point) const {
    return transformVector(point - pre, coords.point) + post;
}

Vector worldToBrush(const UObject* brush, const Vector& world) {
    ModelCoords uncoords;
    brushCoords(brush, nullptr, &uncoords);
    return transformVector(world - location(brush), uncoords.point) + prePivot(brush);
}

// Moves the pivot to the world position without moving the brush. Unscaled and unrotated, with
// Location 100 and PrePivot 0, a pivot at 130 gives PrePivot 30 and Location 130; a vertex at 50
// stays at 150, since 50 - 30 + 130 = 150.
void setBrushPivot(UObject* brush, const Vector& world) {
    ModelCoords uncoords;
    if (brushCoords(brush, nullptr, &uncoords) == 0.0f) return;
    // Needs the old Location and PrePivot, so it is computed before either is written.
    const Vector pivot = prePivot(brush) + transformVector(world - location(brush), uncoords.point);
    writeField<Vector>(brush, offsets::Actor::PrePivot, pivot);
    writeField<Vector>(brush, offsets::Actor::Location, world);
}

// The reverse of setBrushPivot: PrePivot 30 and Location 130 go back to 0 and 100. It needs only
// the forward frame, so a zero scale does not stop it.
void resetBrushPivot(UObject* brush) {
    ModelCoords coords;
    brushCoords(brush, &coords, nullptr);
    const Vector moved = location(brush) - transformVector(prePivot(brush), coords.point);
    writeField<Vector>(brush, offsets::Actor::Location, moved);
    writeField<Vector>(brush, offsets::Actor::PrePivot, Vector{});
}

void applyBrushTransform(UObject* brush) {
    UModel* model = geometry::brushModel(brush);
    if (!model) return;
    ModelCoords coords;
    const float orientation = brushCoords(brush, &coords, nullptr);
    // Baking a zero scale would flatten the polygons for good.
    if (orientation == 0.0f) return;
    for (Poly& poly : model->polys->polys) {
        geometry::transform(poly, coords, Vector{}, Vector{}, orientation);
        geometry::computeNormal(poly);
        if (!poly.vertices.empty()) poly.base = poly.vertices[0];
    }
    // PrePivot is in brush space and must be scaled and turned with the vertices. With scale 2,
    // vertex 15 and PrePivot 10, the offset from Location is 10; afterwards it is 30 - 20, again
    // 10.
    writeField<Vector>(brush, offsets::Actor::PrePivot, transformVector(prePivot(brush), coords.point));
    resetBrushScale(brush);
    resetBrushRotation(brush);
    geometry::buildBound(*model);
}

std::vector<Poly> brushWorldPolys(const UObject* brush) {
    const UModel* model = geometry::brushModel(brush);
    if (!model) return {};
    ModelCoords coords;
    const float orientation = brushCoords(brush, &coords, nullptr);
    const Vector pre = prePivot(brush), post = location(brush);
    // Works on a copy in the model's order, so refreshBrushWorldPolys can later replace entries by
    // the same index.
    std::vector<Poly> world = model->polys->polys;
    for (Poly& poly : world)
        geometry::transform(poly, coords, pre, post, orientation);
    return world;
}

void refreshBrushWorldPolys(const UObject* brush, std::span<const uint32_t> indices, std::vector<Poly>& world) {
    const UModel* model = geometry::brushModel(brush);
    if (!model) return;
    ModelCoords coords;
    const float orientation = brushCoords(brush, &coords, nullptr);
    const Vector pre = prePivot(brush), post = location(brush);
    const std::vector<Poly>& polys = model->polys->polys;
    for (const uint32_t i : indices) {
        if (i >= polys.size() || i >= world.size()) continue;
        // Starts again from the brush-space polygon, since transforming the world entry would
        // apply the frame twice. The list is never resized here; after the polygon count changes,
        // call brushWorldPolys instead.
        world[i] = polys[i];
        geometry::transform(world[i], coords, pre, post, orientation);
    }
}

Rotator addRotators(const Rotator& a, const Rotator& b) {
    return {wrapAdd(a.Pitch, b.Pitch), wrapAdd(a.Yaw, b.Yaw), wrapAdd(a.Roll, b.Roll)};
}

// Undoes addRotators exactly even where an angle wrapped, as both work modulo 2^32.
Rotator subtractRotators(const Rotator& a, const Rotator& b) {
    return {wrapSubtract(a.Pitch, b.Pitch), wrapSubtract(a.Yaw, b.Yaw), wrapSubtract(a.Roll, b.Roll)};
}

void gotoMoverKey(UObject* mover, int key) {
    const int32_t k = std::clamp(key, 0, kLastKey);
    writeField<uint8_t>(mover, offsets::Mover::KeyNum, uint8_t(k));
    // Recovers the base from the current pose, so a mover that was dragged carries its base along.
    // With Location 100 and OldPos 20 the base is 80; going to a key at 50 then gives Location
    // 130. OldPos must be read here, before it is overwritten below.
    const Vector basePos = location(mover) - readField<Vector>(mover, offsets::Mover::OldPos);
    const Rotator baseRot = subtractRotators(readField<Rotator>(mover, offsets::Actor::Rotation),
                                             readField<Rotator>(mover, offsets::Mover::OldRot));
    const Vector oldPos = readField<Vector>(mover, offsets::Mover::KeyPos, k);
    const Rotator oldRot = readField<Rotator>(mover, offsets::Mover::KeyRot, k);
    writeField<Vector>(mover, offsets::Mover::BasePos, basePos);
    writeField<Rotator>(mover, offsets::Mover::BaseRot, baseRot);
    writeField<Vector>(mover, offsets::Mover::OldPos, oldPos);
    writeField<Rotator>(mover, offsets::Mover::OldRot, oldRot);
    writeField<Vector>(mover, offsets::Actor::Location, basePos + oldPos);
    writeField<Rotator>(mover, offsets::Actor::Rotation, addRotators(baseRot, oldRot));
    storeMoverKey(mover);
}

void storeMoverKey(UObject* mover) {
    const int32_t k = std::min<int32_t>(readField<uint8_t>(mover, offsets::Mover::KeyNum), kLastKey);
    const Vector here = location(mover);
    const Rotator turned = readField<Rotator>(mover, offsets::Actor::Rotation);
    // At key 0 the base takes up the movement and KeyPos 0 stays as it is; the other keys are
    // offsets from the base, so they move along.
    if (k == 0) {
        const Vector basePos = here - readField<Vector>(mover, offsets::Mover::OldPos);
        writeField<Vector>(mover, offsets::Mover::BasePos, basePos);
        writeField<Rotator>(mover, offsets::Mover::BaseRot,
                            subtractRotators(turned, readField<Rotator>(mover, offsets::Mover::OldRot)));
        writeField<Vector>(mover, offsets::Actor::Location,
                           basePos + readField<Vector>(mover, offsets::Mover::KeyPos, 0));
        return;
    }
    const Vector basePos = readField<Vector>(mover, offsets::Mover::BasePos);
    const Rotator baseRot = readField<Rotator>(mover, offsets::Mover::BaseRot);
    // What is left of the pose after the base and key 0 are taken off. With Location 130, base 80
    // and key 0 at zero, the key is stored as 50, and 80 + 50 leaves Location at 130.
    const Vector keyPos = here - (basePos + readField<Vector>(mover, offsets::Mover::KeyPos, 0));
    const Rotator keyRot =
        subtractRotators(turned, addRotators(baseRot, readField<Rotator>(mover, offsets::Mover::KeyRot, 0)));
    writeField<Vector>(mover, offsets::Mover::KeyPos, keyPos, k);
    writeField<Rotator>(mover, offsets::Mover::KeyRot, keyRot, k);
    // Records the offset now contained in the pose, which the next gotoMoverKey subtracts to find
    // the base.
    writeField<Vector>(mover, offsets::Mover::OldPos, keyPos);
    writeField<Rotator>(mover, offsets::Mover::OldRot, keyRot);
    writeField<Vector>(mover, offsets::Actor::Location, basePos + keyPos);
}

} // namespace vc
