/*
 * Builds a walled test level split into zones and places navigation points and the reach specs
 * between them. The level's tree is a chain of axis-aligned splits with one copy of the room's
 * tree per zone below it, so the copy a point ends up in decides its zone. The ReachMap
 * constructor makes the model and zone actors, attaches the map to the world and only then adds
 * the door. Afterwards node() adds points to the level's list, and link() joins two of them
 * through the path slots that node() has cleared.
 */
#include "tools/kit/reach_map.h"

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <cmath>
#include <stdexcept>

namespace vc::test {

namespace {

// Appends the room's tree with all its empty space in `zone`; its root.
int32_t appendRoomCopy(UModel& model, const BoxRoomModel& room, uint8_t zone) {
    // The copy is built alone first, so its indices count from 0 and can be shifted to where the
    // lists of the target model end now.
    UModel scratch;
    inZone(room, zone).buildInto(scratch);
    // All four bases are taken before anything is appended. With 18 nodes already in the model,
    // the copy's child 5 becomes node 23.
    const auto nodeBase = int32_t(model.nodes.size());
    const auto surfaceBase = int32_t(model.surfaces.size());
    const auto leafBase = int32_t(model.leaves.size());
    const auto hullBase = int32_t(model.leafHulls.size());
    for (BspNode node : scratch.nodes) {
        // Negative indices mean there is no child, leaf or hull, so they stay as they are; a base
        // added to them would turn them into links to unrelated entries.
        if (node.front >= 0) node.front += nodeBase;
        if (node.back >= 0) node.back += nodeBase;
        node.surface += surfaceBase;
        for (int32_t& leaf : node.leaf)
            if (leaf >= 0) leaf += leafBase;
        if (node.collisionHull >= 0) node.collisionHull += hullBase;
        model.nodes.push_back(node);
    }
    model.surfaces.insert(model.surfaces.end(), scratch.surfaces.begin(), scratch.surfaces.end());
    model.leaves.insert(model.leaves.end(), scratch.leaves.begin(), scratch.leaves.end());
    // A hull run: node indices, -1, then the six floats of its box.
    for (size_t i = 0; i < scratch.leafHulls.size();) {
        const int32_t entry = scratch.leafHulls[i];
        if (entry < 0) {
            // The marker and the six floats are copied bit for bit. The floats sit in int32
            // entries, so they must be skipped as a block: read one by one, a positive float would
            // pass for a node index and be shifted.
            for (size_t k = 0; k < 7; ++k)
                model.leafHulls.push_back(scratch.leafHulls[i + k]);
            i += 7;
        } else {
            model.leafHulls.push_back(entry + nodeBase);
            ++i;
        }
    }
    return nodeBase;
}

void setSlots(UObject* node, int64_t offset, int32_t value) {
    for (int32_t slot = 0; slot < 16; ++slot)
        writeField<int32_t>(node, offset, value, slot);
}

// Puts the value in the first free (-1) slot of the list.
void appendSlot(UObject* node, int64_t offset, int32_t value) {
    // The list ends at its first -1, so entries stay packed from slot 0 in the order they were
    // added. A seventeenth entry throws.
    for (int32_t slot = 0; slot < 16; ++slot)
        if (readField<int32_t>(node, offset, slot) == -1) {
            writeField<int32_t>(node, offset, value, slot);
            return;
        }
    throw std::logic_error("a navigation point's path list is full");
}

// A ramp block whose slope has the given normal Z, rising along +x from
// `x0` over `run` units.
SolidBlock slope(float x0, float run, float laneY, float normalZ) {
    // The normal's Z is the cosine of the slope angle, so the rise is run times sine over cosine.
    // A run of 400 with normal Z 0.8 rises 400 * 0.6 / 0.8 = 300. The normal Z must be above 0 and
    // at most 1.
    const float rise = run * std::sqrt(1.0f - normalZ * normalZ) / normalZ;
    return rampBlock({x0, laneY - 100, 0}, {x0 + run, laneY + 100, rise});
}

} // namespace

void buildZoned(UModel& model, const BoxRoomModel& room, uint8_t restZone,
                const std::vector<ZoneBox>& boxes) {
    // This first build supplies the bounding box; its tree is thrown away, because the copies
    // below replace it.
    room.buildInto(model);
    const Box bounds = model.boundingBox;
    model.nodes.clear();
    model.surfaces.clear();
    model.leaves.clear();
    model.leafHulls.clear();
    // Six splitting nodes a box first, so that the first box's is node 0:
    // in front of any face lies the next box's test, behind all six the box.
    for (const ZoneBox& box : boxes) {
        // The normals point out of the box, so the front of a face is outside. With min.X at 1000
        // the second plane is (-1, 0, 0, -1000), whose front is x below 1000.
        const Plane faces[6] = {{1, 0, 0, box.max.X},   {-1, 0, 0, -box.min.X}, {0, 1, 0, box.max.Y},
                                {0, -1, 0, -box.min.Y}, {0, 0, 1, box.max.Z},   {0, 0, -1, -box.min.Z}};
        for (const Plane& face : faces) {
            BspNode node;
            node.plane = face;
            node.nodeFlags = 0x01;
            node.collisionHull = -1;
            node.leaf[0] = node.leaf[1] = -1;
            model.nodes.push_back(node);
        }
    }
    // The copies go behind all the splitting nodes, which keeps the box nodes at b * 6 + k. With
    // three boxes the root of the rest is node 18.
    const int32_t rest = appendRoomCopy(model, room, restZone);
    for (size_t b = 0; b < boxes.size(); ++b) {
        const int32_t inside = appendRoomCopy(model, room, boxes[b].zone);
        // With three boxes, the faces of box 0 lead to node 6 in front, those of box 1 to node 12
        // and those of box 2 to the rest. Behind, each face leads to the next one and the sixth to
        // the box's own copy.
        const int32_t next = b + 1 < boxes.size() ? int32_t(b + 1) * 6 : rest;
        for (int32_t k = 0; k < 6; ++k) {
            // The reference is taken after the copy is appended, as growing the node list can move
            // it.
            BspNode& node = model.nodes[b * 6 + size_t(k)];
            node.front = next;
            node.back = k < 5 ? int32_t(b * 6) + k + 1 : inside;
        }
    }
    // The masks below each split: its box's zone and everything after it.
    uint64_t below = restZone ? uint64_t(1) << (restZone % 64) : 0;
    // Runs from the last box to the first, because each box's front side reaches all later ones.
    // For zones 2, 3 and 4 with rest 1 the masks are 0x1E, 0x1A and 0x12. Zone 0 sets no bit.
    for (size_t b = boxes.size(); b-- > 0;) {
        if (boxes[b].zone) below |= uint64_t(1) << (boxes[b].zone % 64);
        for (size_t k = 0; k < 6; ++k)
            model.nodes[b * 6 + k].zoneMask = below;
    }
    model.boundingBox = bounds;
    model.outside = 0;
}

ReachMap::ReachMap(World& w) : world(w), map("Reach") {
    const std::vector<SolidBlock> blocks = {
        boxBlock({100, kStepLane - 100, 0}, {600, kStepLane + 100, 20}),
        boxBlock({-600, kLedgeLane - 100, 0}, {0, kLedgeLane + 100, kPlatformTop}),
        boxBlock({kGapEnd, kLedgeLane - 100, 0}, {600, kLedgeLane + 100, kPlatformTop}),
        slope(100, 400, kGentleLane, 0.9f),
        slope(100, 150, kSteepLane, 0.6f),
        slope(100, 400, kSlopeLane, 0.8f),
        boxBlock({600, -2048, 0}, {kPoolX, -1000, kWaterLine}),
    };
    const BoxRoomModel room = roomWithBlocks({-2048, -2048, 0}, {2048, 2048, 1024}, 64, blocks);
    // The zone numbers given here must match those passed to setZoneActor below.
    buildZoned(*map.model(), room, 1,
               {{{kPoolX, -2048, 0}, {2048, -1000, kWaterLine}, 2},
                {{kPainX, -600, 0}, {2048, 0, 300}, 3},
                {{1000, 700, 0}, {2048, 1000, 1024}, 4}});
    dryZone = map.addActor("EngineTest.ReachTestZone");
    waterZone = map.addActor("EngineTest.ReachTestZone");
    painZone = map.addActor("EngineTest.ReachTestZone");
    floatZone = map.addActor("EngineTest.ReachTestZone");
    writeBoolField(waterZone, offsets::ZoneInfo::bWaterZone, true);
    writeBoolField(painZone, offsets::ZoneInfo::bPainZone, true);
    writeField(painZone, offsets::ZoneInfo::DamageType, Name("Burned"));
    writeField(floatZone, offsets::ZoneInfo::ZoneGravity, Vector{0, 0, 0});
    map.setZoneActor(1, dryZone);
    map.setZoneActor(2, waterZone);
    map.setZoneActor(3, painZone);
    map.setZoneActor(4, floatZone);
    map.attachTo(world);

    auto* brush = dynamic_cast<UModel*>(
        objects::constructObject(objects::findClass("Engine.Model"), nullptr, Name(), 0));
    if (!brush) throw std::logic_error("missing class Engine.Model");
    // Half sizes around the door's location: at z 100 the door spans z 0 to 200 and x 484 to 516.
    brushBox({16, 100, 100}).buildInto(*brush);
    door = add("EngineTest.MoveTestMover", {500, kDoorLane, 100}, 100, 100);
    writeField<UObject*>(door, offsets::Actor::Brush, brush);
    writeBoolField(door, offsets::Mover::bPlayerOnly, true);
    // add() entered the door in the hash before it had its brush, so the entry is renewed now.
    world.collisionHash.addOrUpdateActor(door);
}

UObject* ReachMap::add(const char* cls, const Vector& at, float radius, float height) {
    UObject* actor = map.addActor(world, cls, at, radius, height);
    world.collisionHash.addOrUpdateActor(actor);
    world.updateZone(actor, at, true);
    return actor;
}

UObject* ReachMap::node(const Vector& at, const char* cls) {
    UObject* point = add(cls, at, 46, 50);
    // appendSlot takes only -1 as free, so a slot left at 0 would count as taken by reach spec 0.
    setSlots(point, offsets::NavigationPoint::Paths, -1);
    setSlots(point, offsets::NavigationPoint::PrunedPaths, -1);
    setSlots(point, offsets::NavigationPoint::upstreamPaths, -1);
    // The first point becomes the head of the level's list and each later one hangs on the point
    // before it, so the chain follows the order of calls.
    if (lastNode_)
        writeField(lastNode_, offsets::NavigationPoint::nextNavigationPoint, point);
    else
        writeField(world.levelInfo, offsets::LevelInfo::NavigationPointList, point);
    lastNode_ = point;
    return point;
}

// The link is one-way; a path back needs a second call with the ends swapped.
int32_t ReachMap::link(UObject* from, UObject* to, int32_t radius, int32_t height, int32_t flags,
                       bool pruned) {
    const Vector a = readField<Vector>(from, offsets::Actor::Location);
    const Vector b = readField<Vector>(to, offsets::Actor::Location);
    const float dx = b.X - a.X, dy = b.Y - a.Y, dz = b.Z - a.Z;
    ReachSpec spec;
    // The distance is cut to whole units: points 100 apart in both x and y give 141.
    spec.distance = int32_t(std::sqrt(dx * dx + dy * dy + dz * dz));
    spec.start = from;
    spec.end = to;
    spec.collisionRadius = radius;
    spec.collisionHeight = height;
    spec.moveFlags = flags;
    spec.pruned = pruned ? 1 : 0;
    const int32_t index = map.addReachSpec(spec);
    appendSlot(from, pruned ? offsets::NavigationPoint::PrunedPaths : offsets::NavigationPoint::Paths, index);
    appendSlot(to, offsets::NavigationPoint::upstreamPaths, index);
    return index;
}

} // namespace vc::test
