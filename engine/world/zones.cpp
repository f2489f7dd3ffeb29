/*
 * Finds the zone around a point by walking the level's BSP tree, and keeps the regions stored in
 * actors current. updateZone looks up the actor's location and, for pawns, the foot and head as
 * well, raising events where a zone has changed. The level info serves as the zone wherever the
 * tree gives no zone actor.
 */
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_relations.h"
#include "engine/world/world.h"

namespace vc {

namespace {

// Bounds the walk in case the node links form a loop.
constexpr int kMaxZoneSteps = 10000;

// Regions are read and written whole in actor memory, so another size would reach into
// neighbouring fields.
static_assert(sizeof(PointRegion) == 16, "PointRegion mirrors the script struct");

} // namespace

UObject* World::zoneAt(const Vector& point, int32_t* leaf, uint8_t* zone) const {
    const PointRegion region = regionAt(point);
    if (leaf) *leaf = region.leaf;
    if (zone) *zone = region.zoneNumber;
    return region.zone;
}

PointRegion World::regionAt(const Vector& point) const {
    PointRegion region{levelInfo, -1, 0};
    const UModel* model = level ? level->model : nullptr;
    if (!model || model->nodes.empty()) return region;
    const auto& nodes = model->nodes;
    int32_t index = 0;
    for (int step = 0; step < kMaxZoneSteps; ++step) {
        const BspNode& node = nodes[size_t(index)];
        const Plane& p = node.plane;
        // A point on the plane goes to the back.
        const int side = p.X * point.X + p.Y * point.Y + p.Z * point.Z - p.W > 0.0f ? 1 : 0;
        const int32_t child = side ? node.front : node.back;
        // A negative child ends the walk: leaf and zone number are then stored in this node, by
        // side.
        if (child < 0) {
            region.leaf = node.leaf[side];
            region.zoneNumber = node.zone[side];
            UObject* zoneActor =
                region.zoneNumber < model->zones.size() ? model->zones[region.zoneNumber].zoneActor : nullptr;
            // Without a zone actor the level info stays as the zone, but the leaf and zone number
            // are kept.
            if (zoneActor) region.zone = zoneActor;
            return region;
        }
        // A child past the node array ends the walk as a tree that never
        // reaches a leaf does.
        if (size_t(child) >= nodes.size()) break;
        index = child;
    }
    return {levelInfo, -1, 0};
}

namespace {

// bIsPawn is editable: only an actor of the pawn class has the foot and head
// region fields; elsewhere that offset holds other values.
bool hasPawnRegions(const UObject* actor) {
    return readBoolField(actor, offsets::Actor::bIsPawn) && actor->isA(actorClasses().pawn);
}

} // namespace

// With silent set, the regions are stored without raising events.
void World::updateZone(UObject* actor, const Vector& location, bool silent) {
    if (isDeletedActor(actor)) return;
    if (actor == levelInfo) {
        writeField(actor, offsets::Actor::Region, PointRegion{levelInfo, -1, 0});
        return;
    }
    const PointRegion region = regionAt(location);
    const PointRegion old = readField<PointRegion>(actor, offsets::Actor::Region);
    if (region.zone != old.zone && !silent) {
        // Leaving and ZoneChange are raised while Region still holds the old zone; ActorEntered
        // comes after the write. Each can destroy the actor, hence the checks.
        if (old.zone) raiseActorEvent(old.zone, "ActorLeaving", actor);
        raiseActorEvent(actor, "ZoneChange", region.zone);
        if (isDeletedActor(actor)) return;
        writeField(actor, offsets::Actor::Region, region);
        raiseActorEvent(region.zone, "ActorEntered", actor);
        if (!hasPawnRegions(actor) || isDeletedActor(actor)) return;
    } else {
        // Written even within the same zone, as the leaf may differ.
        writeField(actor, offsets::Actor::Region, region);
        if (!hasPawnRegions(actor)) return;
    }

    // Read from the actor again, as the events above may have moved it.
    const Vector at = readField<Vector>(actor, offsets::Actor::Location);
    const Vector foot{at.X, at.Y, at.Z - readField<float>(actor, offsets::Actor::CollisionHeight)};
    const PointRegion footRegion = regionAt(foot);
    // Raised before the write, so the event still finds the old foot region in the pawn.
    if (footRegion.zone != readField<PointRegion>(actor, offsets::Pawn::FootRegion).zone && !silent)
        raiseActorEvent(actor, "FootZoneChange", footRegion.zone);
    writeField(actor, offsets::Pawn::FootRegion, footRegion);

    const Vector head{at.X, at.Y, at.Z + readField<float>(actor, offsets::Pawn::EyeHeight)};
    const PointRegion headRegion = regionAt(head);
    if (headRegion.zone != readField<PointRegion>(actor, offsets::Pawn::HeadRegion).zone && !silent)
        raiseActorEvent(actor, "HeadZoneChange", headRegion.zone);
    writeField(actor, offsets::Pawn::HeadRegion, headRegion);
}

} // namespace vc
