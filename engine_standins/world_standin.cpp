// Stand-in for the world simulation's class table until that subsystem
// exists: it looks the same classes up, so that start-up loads what it will
// load then, but keeps no table.

#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/vm/startup_services.h"

namespace vc {

void fillActorClassTable() {
    static const char* const paths[] = {
        "Engine.Actor",
        "Engine.Pawn",
        "Engine.PlayerPawn",
        "Engine.Decoration",
        "Engine.Inventory",
        "Engine.Weapon",
        "Engine.Projectile",
        "Engine.Mover",
        "Engine.Brush",
        "Engine.LevelInfo",
        "Engine.ZoneInfo",
        "Engine.SkyZoneInfo",
        "Engine.WarpZoneInfo",
        "Engine.NavigationPoint",
        "Engine.InterpolationPoint",
        "Engine.Carcass",
        "Engine.GameInfo",
        "Engine.Camera",
        "Engine.Light",
    };
    for (const char* path : paths)
        objects::findClass(path);
    if (!objects::findClass("Engine.Viewport")) objects::findClass("Engine.Player");
    objects::findClass("Engine.Canvas");
    objects::flushLoadQueue();
}

} // namespace vc
