// Brush and mover actors made from the builder brush, intersecting the builder brush with the level, the
// editor's rebuild, and small model services beside them.

#include "editor/geometry/brush_actors.h"

#include "editor/geometry/brush_transform.h"
#include "editor/geometry/bsp_build.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/poly.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <string>

namespace vc {

namespace {

// Gives null both for an empty Brush field and for an object that is no model, so callers need one
// test only.
UModel* brushModelOf(const UObject* actor) {
    return dynamic_cast<UModel*>(readField<UObject*>(actor, offsets::Actor::Brush));
}

// The scale record: scale vector, SheerRate, SheerAxis.
void copyScale(UObject* destination, const UObject* source, int64_t offset) {
    // The vector fills bytes 0 to 11, the float 12 to 15 and the axis byte 16. Copying field by
    // field leaves whatever follows the axis byte untouched.
    writeField<Vector>(destination, offset, readField<Vector>(source, offset));
    writeField<float>(destination, offset + 12, readField<float>(source, offset + 12));
    writeField<uint8_t>(destination, offset + 16, readField<uint8_t>(source, offset + 16));
}

// A new object of the class in the package, counted as loaded so no package data is ever read for it.
UObject* makeLoaded(UClass* cls, UObject* package, uint32_t flags) {
    UObject* object = cls ? objects::constructObject(cls, package, Name(), flags) : nullptr;
    if (object) object->loaded = true;
    return object;
}

UObject* firstActor(const ULevel& level) {
    return level.actors.empty() ? nullptr : level.actors.front();
}

} // namespace

// A scale record is skipped when its offset is negative. Location, Rotation and PrePivot are
// copied without such a test, so both objects must have these fields.
void copyBrushTransform(UObject* destination, const UObject* source) {
    writeField<Vector>(destination, offsets::Actor::Location,
                       readField<Vector>(source, offsets::Actor::Location));
    writeField<Rotator>(destination, offsets::Actor::Rotation,
                        readField<Rotator>(source, offsets::Actor::Rotation));
    writeField<Vector>(destination, offsets::Actor::PrePivot,
                       readField<Vector>(source, offsets::Actor::PrePivot));
    if (offsets::Brush::MainScale >= 0) copyScale(destination, source, offsets::Brush::MainScale);
    if (offsets::Brush::PostScale >= 0) copyScale(destination, source, offsets::Brush::PostScale);
}

// The source is loaded in two stages, first the model and then its polygon list, each flushed
// before its contents are read. Nothing is created until the source is known to have polygons, so
// an unsuitable one leaves no new objects behind.
UModel* duplicateBrushModel(UObject* source, UObject* package, int32_t objectFlags) {
    UModel* from = brushModelOf(source);
    if (!from) return nullptr;
    objects::ensureLoaded(from);
    objects::flushLoadQueue();
    if (!from->polys) return nullptr;
    objects::ensureLoaded(from->polys);
    objects::flushLoadQueue();
    if (from->polys->polys.empty()) return nullptr;

    auto* model = dynamic_cast<UModel*>(makeLoaded(findEngineClass("Model"), package, uint32_t(objectFlags)));
    if (!model) return nullptr;
    auto* polys = dynamic_cast<UPolys*>(makeLoaded(findEngineClass("Polys"), package, uint32_t(objectFlags)));
    if (!polys) return nullptr;
    model->outside = from->outside;
    // Copies the polygons by value, so later edits to the builder brush do not reach the new
    // model. The textures are still shared pointers.
    polys->polys = from->polys->polys;
    for (Poly& poly : polys->polys) {
        poly.brushPoly = -1;
        if (!poly.texture) poly.texture = currentTexture();
    }
    model->polys = polys;
    // Comes after the list is attached, because the bounds are computed from the model's polygons.
    geometry::buildBound(*model);
    return model;
}

// The new actor enters the level's list only once its model and the actor itself exist, so a
// failure on the way leaves the level as it was.
UObject* addBrush(ULevel* level, UObject* source, uint8_t operation, int32_t polyFlags) {
    if (!level || !source) return nullptr;
    UObject* package = level->outermost();
    UClass* brushClass = objects::findClass("Engine.Brush");
    // The results are not used here. The look-ups stand before the flush, and duplicateBrushModel
    // asks for both classes again.
    findEngineClass("Model");
    findEngineClass("Polys");
    objects::flushLoadQueue();
    if (!brushClass) return nullptr;
    UModel* model = duplicateBrushModel(source, package, int32_t(kBrushObjectFlags));
    if (!model) return nullptr;
    UObject* brush = makeLoaded(brushClass, package, kBrushObjectFlags);
    if (!brush) return nullptr;

    writeField<int32_t>(brush, offsets::Brush::PolyFlags, polyFlags);
    copyBrushTransform(brush, source);
    writeField<uint8_t>(brush, offsets::Brush::CsgOper, operation);
    // csgBrush is given the actor and not the model, so the Brush field and the transform have to
    // be in place before the cut.
    writeField<UObject*>(brush, offsets::Actor::Brush, model);
    writeField<UObject*>(brush, offsets::Actor::Level, firstActor(*level));
    level->actors.push_back(brush);

    // A level without a model still gets the actor; only the cut is left out.
    if (level->model) {
        geometry::ensurePolys(*level->model);
        csgBrush(brush, *level->model, polyFlags, operation, true);
    }
    return brush;
}

UObject* addMover(ULevel* level, UObject* source, UClass* moverClass) {
    if (!level || !source) return nullptr;
    UClass* base = objects::findClass("Engine.Mover");
    if (!base) return nullptr;
    // A null class, or one not derived from Engine.Mover, falls back to the base class instead of
    // failing.
    UClass* cls = moverClass && moverClass->isChildOf(base) ? moverClass : base;
    UObject* package = level->outermost();
    UModel* model = duplicateBrushModel(source, package, int32_t(kMoverObjectFlags));
    if (!model) return nullptr;
    UObject* mover = makeLoaded(cls, package, kMoverObjectFlags);
    if (!mover) return nullptr;

    // A mover starts with no polygon flags, whereas addBrush stores the ones it was given.
    writeField<int32_t>(mover, offsets::Brush::PolyFlags, 0);
    writeField<UObject*>(mover, offsets::Actor::Brush, model);
    // Has to precede gotoMoverKey, which takes the mover's base from the transform set here.
    copyBrushTransform(mover, source);
    // Works through the actor, so the Brush field must already hold the new model. This gives the
    // mover a tree of its own, which the duplicate lacks.
    rebuildBrushBsp(mover);
    writeField<UObject*>(mover, offsets::Actor::Level, firstActor(*level));
    // The key as the class defaults name it, clamped to the last one; the base follows the builder brush.
    gotoMoverKey(mover, readField<uint8_t>(mover, offsets::Mover::KeyNum));
    level->actors.push_back(mover);
    return mover;
}

// Checks everything csgBrush will need before calling it, so false means that nothing was changed
// apart from the model possibly having been loaded.
bool intersectBuilderBrush(ULevel* level, UObject* builderBrush, bool deintersect) {
    if (!level || !level->model || !builderBrush) return false;
    UModel* model = brushModelOf(builderBrush);
    if (!model) return false;
    objects::ensureLoaded(model);
    objects::flushLoadQueue();
    if (!model->polys) return false;
    csgBrush(builderBrush, *level->model, 0,
             deintersect ? CsgOperation::Deintersect : CsgOperation::Intersect, false);
    return true;
}

BuildStats rebuildCommand(ULevel* level, const RebuildOptions& options) {
    BuildStats stats;
    if (!level || !level->model) return stats;
    if (options.rebuildGeometry) stats = rebuildGeometry(level);
    if (options.rebuildBsp) {
        // The BSP pass replaces the whole record, so the brush count is carried across it. If
        // geometry was not rebuilt, it is the count of a fresh BuildStats.
        const uint64_t brushes = stats.brushes;
        stats = rebuildBsp(level, options.optimisation, options.balance, options.buildZones,
                           options.optimiseGeometry);
        stats.brushes = brushes;
    }
    return stats;
}

UClass* findEngineClass(const char* name) {
    if (!name || !*name) return nullptr;
    if (UClass* found = objects::findClass(std::string("Engine.") + name)) return found;
    return objects::findOrCreateIntrinsicClass(Name::intern(name));
}

uint8_t pointZone(const UModel& model, const Vector& point) {
    return geometry::pointZone(model, point, nullptr);
}

namespace geometry {

void refreshBounds(UModel& model) {
    buildBound(model);
}

// Carries an outside state down the tree, starting from the model's own: the front of a solid face
// makes it true, the back makes it false, and other faces leave it alone. With outside set and a
// single solid node on the plane Z = 0, a point at Z = 5 ends outside, and one at Z = -5 ends in
// solid.
bool pointInSolid(const UModel& model, const Vector& point) {
    const size_t count = model.nodes.size();
    // Without nodes the whole space has one state, the one given by the model's flag.
    if (count == 0) return model.outside == 0;
    bool outside = model.outside != 0;
    int32_t at = 0;
    // A walk visits at most as many nodes as the model has, so a cycle in a damaged tree ends.
    for (size_t steps = 1;; ++steps) {
        const BspNode& node = model.nodes[size_t(at)];
        const Plane& p = node.plane;
        // Signed distance from the plane, for a normal of unit length. A point exactly on the
        // plane has d = 0 and counts as in front.
        const float d = p.X * point.X + p.Y * point.Y + p.Z * point.Z - p.W;
        const bool solid = isSolidFace(node, 0);
        int32_t next;
        if (d >= 0.0f) {
            outside = outside || solid;
            next = node.front;
        } else {
            outside = outside && !solid;
            next = node.back;
        }
        // The state is updated before this test, so the last face passed still has its say when
        // its child is missing.
        if (next < 0 || size_t(next) >= count || steps >= count) return !outside;
        at = next;
    }
}

} // namespace geometry
} // namespace vc
