#pragma once

#include "tests/world/physics_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace vc::test {

// The physics world rebuilt by buildPool() as a room from -1000 to 1000 in x and
// y and 0 to 1000 in z with the blocks given. The pool, x below -400 and z
// below 300, is zone 2, a water zone; the rest is zone 1. Both zone actors
// are plain ZoneInfos.
class FreeModesWorld : public PhysicsWorld {
protected:
    static constexpr float kPoolEdgeX = -400.0f;
    static constexpr float kWaterLine = 300.0f;

    void SetUp() override {
        PhysicsWorld::SetUp();
        recordEventsOf({"Phys2Pawn", "Phys2Player", "Phys2Point", "Phys2Thing", "Phys2Mover"});
        dry = map->addActor("Engine.ZoneInfo");
        water = map->addActor("Engine.ZoneInfo");
        writeBoolField(water, offsets::ZoneInfo::bWaterZone, true);
    }

    // Builds the level: the room and the blocks, split into the pool and the
    // dry rest.
    void buildPool(const std::vector<SolidBlock>& blocks) {
        const BoxRoomModel room = roomWithBlocks({-1000, -1000, 0}, {1000, 1000, 1000}, 64, blocks);
        UModel& model = *map->model();
        room.buildInto(model);
        const Box bounds = model.boundingBox;
        model.nodes.clear();
        model.surfaces.clear();
        model.leaves.clear();
        model.leafHulls.clear();
        const int32_t byX = split(model, {1, 0, 0, kPoolEdgeX});
        const int32_t byZ = split(model, {0, 0, 1, kWaterLine});
        model.nodes[size_t(byX)].front = appendRoom(model, room, 1);
        model.nodes[size_t(byX)].back = byZ;
        model.nodes[size_t(byZ)].front = appendRoom(model, room, 1);
        model.nodes[size_t(byZ)].back = appendRoom(model, room, 2);
        model.boundingBox = bounds;
        model.outside = 0;
        map->setZoneActor(1, dry);
        map->setZoneActor(2, water);
    }

    // An actor of the class at the place, in the hash, its zone known,
    // colliding with the world.
    UObject* place(const char* cls, Vector at, float radius = 17, float height = 39) {
        UObject* actor = add(cls, at, radius, height);
        writeBoolField(actor, offsets::Actor::bCollideWorld, true);
        writeBoolField(actor, offsets::Actor::bJustTeleported, false);
        return actor;
    }
    // An actor of the class at the place in the physics mode.
    UObject* inMode(const char* cls, Vector at, uint8_t mode) {
        UObject* p = place(cls, at);
        writeField(p, offsets::Actor::Physics, mode);
        return p;
    }

    static void setVector(UObject* actor, int64_t offset, Vector v) { writeField(actor, offset, v); }
    static void setFloat(UObject* actor, int64_t offset, float v) { writeField(actor, offset, v); }

    // Writes a property that has no bound offset, by name.
    template <typename T> static void setNamed(UObject* object, const char* property, const T& value) {
        uint8_t* at = object->propertyValue(Name(property), 0);
        ASSERT_NE(at, nullptr) << property;
        std::memcpy(at, &value, sizeof value);
    }

    // The recorded events on the actor, as "Name" or "Name:other" where other
    // is the index of the actor in `known`, "-" for None.
    static std::vector<std::string> eventLines(const UObject* actor,
                                               const std::vector<UObject*>& known = {}) {
        std::vector<std::string> lines;
        for (const RecordedEvent& event : recordedEvents()) {
            if (event.on != actor) continue;
            std::string line = event.name;
            if (!known.empty()) {
                line += ':';
                std::string other = event.other ? "?" : "-";
                for (size_t i = 0; i < known.size(); ++i)
                    if (known[i] == event.other) other = std::to_string(i);
                line += other;
            }
            lines.push_back(line);
        }
        return lines;
    }
    UObject* dry = nullptr;
    UObject* water = nullptr;

private:
    static int32_t split(UModel& model, Plane plane) {
        BspNode node;
        node.plane = plane;
        node.nodeFlags = 0x01;
        node.collisionHull = -1;
        node.leaf[0] = node.leaf[1] = -1;
        model.nodes.push_back(node);
        return int32_t(model.nodes.size() - 1);
    }

    // Appends a copy of the room's tree whose empty space is all in `zone`;
    // returns the index of its root.
    static int32_t appendRoom(UModel& model, const BoxRoomModel& room, uint8_t zone) {
        UModel scratch;
        inZone(room, zone).buildInto(scratch);
        const auto nodeBase = int32_t(model.nodes.size());
        const auto surfaceBase = int32_t(model.surfaces.size());
        const auto leafBase = int32_t(model.leaves.size());
        const auto hullBase = int32_t(model.leafHulls.size());
        for (BspNode node : scratch.nodes) {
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
};

} // namespace vc::test
