#include "tools/kit/box_rooms_map.h"

#include "engine/core/class_lookup.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tools/kit/box_room.h"
#include "tools/kit/test_map.h"

#include <stdexcept>

namespace vc::kit {

std::filesystem::path writeBoxRoomsMap(const std::filesystem::path& gameData) {
    UClass* game = objects::findClass("Gorvane.DeathMatchPlus");
    if (!game) throw std::runtime_error("the Gorvane package has no DeathMatchPlus");
    test::TestMapBuilder map(kBoxRoomsMapName);
    // Rooms of 1024 x 1024 with their floor 128 below the origin, split at
    // x = 512 by a wall with a 128-wide doorway. The space is zone 1: zone 0
    // is outside the world, where falling actors are removed.
    map.setModel(test::inZone(test::roomWithBlocks({-512, -512, -128}, {1536, 512, 256}, 32,
                                                   {test::boxBlock({480, -512, -128}, {544, -64, 256}),
                                                    test::boxBlock({480, 64, -128}, {544, 512, 256})}),
                              1));
    writeField<UObject*>(map.levelInfo(), offsets::LevelInfo::DefaultGameType, game);
    // The map has no lights and its surfaces no light maps, so they show the
    // zone's ambient light: without any the rooms are drawn black. Full
    // saturation is white light.
    writeField<uint8_t>(map.levelInfo(), offsets::ZoneInfo::AmbientBrightness, 64);
    writeField<uint8_t>(map.levelInfo(), offsets::ZoneInfo::AmbientSaturation, 255);
    for (const Vector& at : {Vector{256, 192, 0}, Vector{1024, -256, 64}}) {
        UObject* crate = map.addActor("Gorvane.GorvaneCrate");
        writeField(crate, offsets::Actor::Location, at);
    }
    return map.write(gameData);
}

} // namespace vc::kit
