#pragma once

#include <cstdio>
#include <ctime>
#include <string>

namespace bench {

// Processor seconds of this process, the clock Lua's os.clock reads: the
// ratio compares work done, not how long a loaded machine made either wait.
inline double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Seconds per iteration of `loop` in Lua 5.4 (timed by Lua itself, process
// start excluded), or 0 when lua5.4 is missing. `loop` runs N iterations.
inline double luaSecondsPerIteration(const std::string& loop) {
    constexpr long long kLuaIterations = 50'000'000;
    const std::string program = "local N = " + std::to_string(kLuaIterations) + "; local t = os.clock(); " +
                                loop + "; io.write(string.format(\"%.9f\", os.clock() - t))";
    const std::string command = "lua5.4 -e '" + program + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return 0.0;
    double elapsed = 0.0;
    if (std::fscanf(pipe, "%lf", &elapsed) != 1) elapsed = 0.0;
    pclose(pipe);
    return elapsed / double(kLuaIterations);
}

} // namespace bench
