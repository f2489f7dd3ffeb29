#include "fuzz/control_world.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Builds well-formed control lines from the bytes: a verb, a player name, a
// class the sample map has actors of (or an item class) and numbers or
// property names, and runs them on the sample map.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ControlFuzzWorld world;
    static const char* const kVerbs[] = {"players", "dump", "place", "face", "give", "Players", ""};
    static const char* const kWords[] = {"Bob",      "Pawn",          "Actor",          "LevelInfo",
                                         "Brush",    "TMale1",        "GorvaneCrate",   "Gorvane.GorvaneCrate",
                                         "Location", "Health",        "Rotation",       "PlayerReplicationInfo",
                                         "Tag",      "EngineTest.GiveTestItem", "EngineTest.KeepTestItem",
                                         "Engine.Inventory", "Engine.Actor", "nan", "inf", "-1"};
    FuzzedDataProvider input(data, size);
    std::string line = kVerbs[input.ConsumeIntegralInRange<size_t>(0, std::size(kVerbs) - 1)];
    const int count = input.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < count && input.remaining_bytes() > 0; ++i) {
        line += input.ConsumeBool() ? " " : "  ";
        switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0: line += std::to_string(input.ConsumeIntegral<int64_t>() >> input.ConsumeIntegralInRange(0, 63)); break;
        case 1: line += std::to_string(input.ConsumeFloatingPoint<float>()); break;
        case 2: line += kWords[input.ConsumeIntegralInRange<size_t>(0, std::size(kWords) - 1)]; break;
        default: line += input.ConsumeRandomLengthString(32); break;
        }
    }
    world.runLine(line);
    return 0;
}
