#pragma once

namespace vc {

class UClass;

// The engine classes that native code tests actors against, looked up once at
// engine start. A class the Engine package lacks leaves a null entry, and no
// object is ever of a null class.
struct ActorClassTable {
    UClass* actor = nullptr;
    UClass* pawn = nullptr;
    UClass* playerPawn = nullptr;
    UClass* decoration = nullptr;
    UClass* inventory = nullptr;
    UClass* weapon = nullptr;
    UClass* projectile = nullptr;
    UClass* mover = nullptr;
    UClass* brush = nullptr;
    UClass* levelInfo = nullptr;
    UClass* zoneInfo = nullptr;
    UClass* skyZoneInfo = nullptr;
    UClass* warpZoneInfo = nullptr;
    UClass* navigationPoint = nullptr;
    UClass* interpolationPoint = nullptr;
    UClass* carcass = nullptr;
    UClass* gameInfo = nullptr;
    UClass* camera = nullptr;
    UClass* light = nullptr;
    // Engine.Viewport, or Engine.Player when the package has no Viewport class.
    UClass* viewport = nullptr;
};

const ActorClassTable& actorClasses();

} // namespace vc
