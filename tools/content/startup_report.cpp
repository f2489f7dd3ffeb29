// Starts the engine on a game-data directory and prints what it loaded: the
// README's demo runs it first, before the game program.
//
//   kelvox_startup_report <game-data directory>

#include "engine/core/class.h"
#include "engine/core/registry.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"

#include <cstdio>
#include <exception>
#include <map>
#include <string>

// Exits with 2 for a wrong argument count, 1 when start-up throws, and 0 otherwise. Unbound
// properties only lower the printed figure and leave the exit code at 0.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvox_startup_report <game-data directory>\n");
        return 2;
    }
    try {
        vc::startEngine(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "start-up failed: %s\n", error.what());
        return 1;
    }
    // The map sorts by package name, so the lines come out in the same order whatever order the
    // objects were loaded in.
    std::map<std::string, int> classes;
    for (vc::UObject* object : vc::objects::allObjects())
        if (auto* cls = dynamic_cast<vc::UClass*>(object); cls && !cls->pendingKill && cls->outer)
            ++classes[cls->outermost()->name.toString()];
    size_t bound = 0, total = 0;
    for (auto table : {vc::engineOffsetTable(), vc::fireOffsetTable()})
        for (const vc::OffsetClassBinding& entry : table)
            for (const vc::OffsetBinding& binding : entry.properties) {
                // Counts entries of both offset tables, so the total does not depend on the game
                // data. A variable of 0 or more counts as found, since 0 is a valid offset; a
                // negative one means unresolved.
                ++total;
                if (*binding.variable >= 0) ++bound;
            }
    std::printf("Engine started on %s\n", argv[1]);
    for (const auto& [package, count] : classes)
        std::printf("  %-10s %4d classes loaded\n", package.c_str(), count);
    std::printf("  %zu of %zu bound script properties found\n", bound, total);
    return 0;
}
