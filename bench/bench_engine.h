#pragma once

#include "engine/vm/startup.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

// Starts the engine once per process on the sample game data the build made
// (KELVOX_GAME_DATA overrides it). The engine writes user files at start:
// HOME is a fresh scratch folder, so they stay out of the real home.
inline void startBenchEngine() {
    static const bool started = [] {
        std::string home = (std::filesystem::temp_directory_path() / "kelvox-bench-XXXXXX").string();
        if (!mkdtemp(home.data())) std::abort();
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/share").c_str(), 1);
        const char* data = std::getenv("KELVOX_GAME_DATA");
        vc::startEngine(data ? data : KELVOX_BENCH_GAME_DATA);
        return true;
    }();
    (void)started;
}
