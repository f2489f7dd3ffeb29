#pragma once

#include "engine/core/config_file.h"
#include "engine/core/config_store.h"
#include "engine/natives/console_command.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "tools/kit/box_rooms_map.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// The sample map running on the sample game data with its player logged in,
// for the console fuzz targets. Each line runs with the player as caller;
// afterwards the ini files are put back as they were and the actors the line
// spawned are destroyed, so that runs do not pile up.
class ConsoleFuzzWorld {
public:
    ConsoleFuzzWorld() {
        // The ini files the console saves go to a scratch folder, never the user's own.
        std::string scratch = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                              "/kelvox-console-fuzz-XXXXXX";
        if (char* made = mkdtemp(scratch.data())) setenv("XDG_DATA_HOME", made, 1);
        vc::startEngine(KELVOX_FUZZ_GAME_DATA);
        world_.loadMap(std::string(vc::kit::kBoxRoomsMapName) + "?Class=Gorvane.TMale1");
        baseActors_ = world_.actors.size();
    }

    void run(std::string_view line) {
        runWith([&] { vc::execConsoleCommand(world_.localPlayer, line); });
    }

    // Runs the step with the same clearing up afterwards.
    template <typename Step> void runWith(Step&& step) {
        const auto game = vc::config::gameIni().sections;
        const auto user = vc::config::userIni().sections;
        step();
        vc::config::gameIni().sections = game;
        vc::config::userIni().sections = user;
        if (vc::currentWorld() != &world_) vc::setCurrentWorld(&world_);
        for (size_t i = baseActors_; i < world_.actors.size(); ++i)
            if (world_.actors[i]) world_.destroyActor(world_.actors[i]);
        if (++runs_ % 64 == 0) world_.purgeDeletedReferences();
    }

    vc::World& world() { return world_; }

private:
    vc::World world_;
    size_t baseActors_ = 0;
    uint64_t runs_ = 0;
};
