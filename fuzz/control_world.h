#pragma once

#include "engine/core/class_lookup.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "fuzz/console_world.h"
#include "game/control.h"

#include <cstdio>
#include <string>

// The console targets' sample world with its player named Bob (the name the
// control verbs find players by); the answers go nowhere.
class ControlFuzzWorld : public ConsoleFuzzWorld {
public:
    ControlFuzzWorld() {
        std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
        (void)quiet;
        vc::UObject* pawn = world().localPlayer;
        vc::UObject* info = vc::readField<vc::UObject*>(pawn, vc::offsets::Pawn::PlayerReplicationInfo);
        if (!info) {
            info = world().spawnActor(vc::objects::findClass("Engine.PlayerReplicationInfo"));
            vc::writeField(pawn, vc::offsets::Pawn::PlayerReplicationInfo, info);
        }
        vc::writeField(info, vc::offsets::PlayerReplicationInfo::PlayerName, std::string("Bob"));
    }

    // Runs one control line as both loops do with the world verbs.
    void runLine(const std::string& line) {
        runWith([&] {
            const ControlLine split = splitControlLine(line);
            runWorldCommand(world(), split.verb, split.rest);
        });
    }
};
