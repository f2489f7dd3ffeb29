/*
 * Keeps one process-wide table of engine classes that native code compares actors against.
 * fillActorClassTable looks each class up by its path and stores the result in the table, and
 * actorClasses hands out that same table by const reference. Before the fill has run, the entries
 * are all null, so code that needs them must come after it in the start-up order.
 */
#include "engine/world/actor_classes.h"

#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/vm/startup_services.h"

namespace vc {

namespace {
ActorClassTable table;
} // namespace

const ActorClassTable& actorClasses() {
    return table;
}

void fillActorClassTable() {
    struct Entry {
        const char* path;
        UClass* ActorClassTable::*slot;
    };
    // Path and member are paired by hand and nothing checks the pairing, so a new class needs both
    // its field in ActorClassTable and a row here.
    static const Entry entries[] = {
        {"Engine.Actor", &ActorClassTable::actor},
        {"Engine.Pawn", &ActorClassTable::pawn},
        {"Engine.PlayerPawn", &ActorClassTable::playerPawn},
        {"Engine.Decoration", &ActorClassTable::decoration},
        {"Engine.Inventory", &ActorClassTable::inventory},
        {"Engine.Weapon", &ActorClassTable::weapon},
        {"Engine.Projectile", &ActorClassTable::projectile},
        {"Engine.Mover", &ActorClassTable::mover},
        {"Engine.Brush", &ActorClassTable::brush},
        {"Engine.LevelInfo", &ActorClassTable::levelInfo},
        {"Engine.ZoneInfo", &ActorClassTable::zoneInfo},
        {"Engine.SkyZoneInfo", &ActorClassTable::skyZoneInfo},
        {"Engine.WarpZoneInfo", &ActorClassTable::warpZoneInfo},
        {"Engine.NavigationPoint", &ActorClassTable::navigationPoint},
        {"Engine.InterpolationPoint", &ActorClassTable::interpolationPoint},
        {"Engine.Carcass", &ActorClassTable::carcass},
        {"Engine.GameInfo", &ActorClassTable::gameInfo},
        {"Engine.Camera", &ActorClassTable::camera},
        {"Engine.Light", &ActorClassTable::light},
    };
    for (const Entry& entry : entries)
        table.*entry.slot = objects::findClass(entry.path);
    table.viewport = objects::findClass("Engine.Viewport");
    if (!table.viewport) table.viewport = objects::findClass("Engine.Player");
    // The canvas natives need their class loaded before the first frame.
    objects::findClass("Engine.Canvas");
    // Flushed once, after the last lookup, so that loads queued by the lookups are done before
    // start-up goes on.
    objects::flushLoadQueue();
}

} // namespace vc
