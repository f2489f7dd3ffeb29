#pragma once

#include "tests/world/physics_fixture.h"
#include "tools/kit/reach_map.h"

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
        buildZoned(*map->model(), room, 1, {{{-1e6f, -1e6f, -1e6f}, {kPoolEdgeX, 1e6f, kWaterLine}, 2}});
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
};

} // namespace vc::test
