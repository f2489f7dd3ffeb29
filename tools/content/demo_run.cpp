// Loads the sample map into a standalone world, logs the local player in and
// runs ten seconds of world steps at 60 Hz with no window or renderer, then
// says what ran: the demo's headless run of the sample map.
//
//   kelvox_demo_run <game-data directory>

#include "engine/core/class.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

namespace {

// The game's sample map, built from content/Maps/Sample.t3d.
constexpr const char* kSampleMap = "Sample";
// Sets both the length of a step and, with kSeconds, the number of steps.
constexpr int kStepsPerSecond = 60;
constexpr int kSeconds = 10;

std::string describe(const vc::UObject* actor) {
    if (!actor) return "none";
    const vc::Vector at = vc::readField<vc::Vector>(actor, vc::offsets::Actor::Location);
    // snprintf cuts off longer text and still ends it with a null, so huge coordinates cannot
    // overrun the buffer.
    char text[96];
    std::snprintf(text, sizeof text, "(%.1f, %.1f, %.1f)", double(at.X), double(at.Y), double(at.Z));
    return text;
}

// The actor list can hold null entries and actors already marked for removal, so its size alone
// would count too many.
size_t liveActors(const vc::World& world) {
    size_t count = 0;
    for (const vc::UObject* actor : world.actors)
        if (actor && !actor->pendingKill) ++count;
    return count;
}

int run(const std::string& gameData) {
    vc::startEngine(gameData);
    vc::World world;
    if (!world.loadMap(kSampleMap)) {
        std::fprintf(stderr, "demo: map %s did not start\n", kSampleMap);
        return 1;
    }
    vc::UObject* player = world.localPlayer;
    if (!world.game || !player) {
        // When both are missing, the message names the game.
        std::fprintf(stderr, "demo: map %s started with no %s\n", kSampleMap,
                     world.game ? "player" : "game");
        return 1;
    }
    std::printf("Map %s in a standalone world, game %s, %zu actors\n", kSampleMap,
                world.game->objectClass->pathName().c_str(), liveActors(world));
    std::printf("  player %s starts at %s\n", player->objectClass->pathName().c_str(),
                describe(player).c_str());

    // 60 * 10 = 600 steps.
    constexpr int steps = kStepsPerSecond * kSeconds;
    const auto started = std::chrono::steady_clock::now();
    // Each step advances the world by a fixed 1/60 s without waiting for real time, so the
    // measured time is the cost of the work alone.
    for (int i = 0; i < steps; ++i)
        world.tick(1.0f / kStepsPerSecond);
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - started;

    // spent is in microseconds: 30000 would print as 30.0 ms and, over 600 steps, 50.00 us per
    // step.
    std::printf("  %d steps of 1/%d s (%d s of play) in %.1f ms, %.2f us per step\n", steps, kStepsPerSecond,
                kSeconds, spent.count() / 1000.0, spent.count() / steps);
    // The player may be destroyed during the run, so pendingKill is read again here.
    std::printf("  player is %s at %s after %.1f s of level time, %zu actors\n",
                player->pendingKill ? "gone" : "in play", describe(player).c_str(), double(world.levelTime),
                liveActors(world));
    return 0;
}

} // namespace

// Returns 2 for wrong arguments, 1 when the map, game or player is missing or an exception
// arrives, and 0 after a full run.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvox_demo_run <game-data directory>\n");
        return 2;
    }
    try {
        return run(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "demo: %s\n", error.what());
        return 1;
    }
}
