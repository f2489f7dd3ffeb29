#include "fuzz/game_command_line_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The bytes are the game program's arguments, separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(char(data[i]));
    }
    checkCommandLine(args);
    return 0;
}
