#include "fuzz/game_command_line_checks.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Builds well-formed command lines from the bytes: the program's options
// (and near misses) with numbers, frame actions and URLs, in any order,
// sometimes with a value missing at the end, then checks them as the plain
// target does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kOptions[] = {"--screenshot", "--frames", "--width", "--height", "--port",
                                           "--fps",        "--headless", "--control", "--server", "-server",
                                           "--exec",       "--at",       "--Width",   "-frames",  "--"};
    static const char* const kNumbers[] = {"0", "3", "-1", "abc", "2147483648", "99999999999999999999",
                                           "12abc", " 7", "", "0x10", "-2147483649"};
    static const char* const kUrls[] = {"Box", "VARKAN://Box?x", "varkan://", "127.0.0.1?Name=Bob", "Maps/Box.vkm",
                                        "?Game=X", "Box?listen#Start", ""};
    FuzzedDataProvider in(data, size);
    std::vector<std::string> args;
    for (int count = in.ConsumeIntegralInRange(0, 12); count > 0; --count) {
        switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: args.emplace_back(in.PickValueInArray(kOptions)); break;
        case 1: args.emplace_back(in.PickValueInArray(kNumbers)); break;
        case 2: args.emplace_back(in.PickValueInArray(kUrls)); break;
        case 3:
            args.emplace_back(std::string(in.PickValueInArray(kNumbers)) + ":" + in.ConsumeRandomLengthString(16));
            break;
        default: args.push_back(in.ConsumeRandomLengthString(24)); break;
        }
    }
    checkCommandLine(args);
    return 0;
}
