#include "fuzz/control_world.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bytes as standard input delivers them to the control channel, in two
// pieces split where the first byte says: the lines cut from them run as
// world commands on the sample map.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ControlFuzzWorld world;
    if (size == 0) return 0;
    const size_t split = 1 + (data[0] * (size - 1)) / 255;
    std::string pending;
    std::vector<std::string> lines;
    for (const auto& [from, to] : {std::pair<size_t, size_t>{1, split}, std::pair<size_t, size_t>{split, size}}) {
        pending.append(reinterpret_cast<const char*>(data) + from, to - from);
        cutControlLines(pending, lines);
    }
    for (const std::string& line : lines)
        world.runLine(line);
    return 0;
}
