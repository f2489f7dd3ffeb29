#include "engine/core/object_paths.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Three levels of 2,000 entries each; the one that matches sits among them in
// whatever place the file system lists it. A settled tree has not changed for
// an hour, like a source tree during a compile; a fresh one has just changed,
// so its listings cannot be reused.
fs::path makeTree(bool settled) {
    std::string pattern = (fs::temp_directory_path() / "kelvox-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    fs::path root = pattern;
    fs::path level = root;
    for (const char* name : {"Textures", "Wood"}) {
        for (int i = 0; i < 1999; ++i)
            fs::create_directory(level / ("Dir" + std::to_string(i)));
        level /= name;
        fs::create_directory(level);
    }
    for (int i = 0; i < 1999; ++i)
        std::ofstream(level / ("file" + std::to_string(i) + ".pcx"));
    std::ofstream(level / "floor.PCX");
    if (settled)
        for (fs::path dir : {root, root / "Textures", root / "Textures/Wood"})
            fs::last_write_time(dir, fs::file_time_type::clock::now() - std::chrono::hours(1));
    return root;
}

// One iteration is 1,000 lookups of a mixed-case path.
void BM_FindFileNoCase1000(benchmark::State& state) {
    fs::path root = makeTree(state.range(0) != 0);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            fs::path found = vc::compiler::findFileNoCase(root, "textures\\wood\\Floor.pcx");
            benchmark::DoNotOptimize(found);
        }
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
BENCHMARK(BM_FindFileNoCase1000)->ArgName("settled")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A folder holding x and X, and a path that goes down and back up 24 times
// before a name that is missing: 2^24 spellings lead to the same folder.
void BM_CaseTwinsUpAndDown24(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "kelvox-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    const fs::path root = pattern;
    fs::create_directory(root / "x");
    fs::create_directory(root / "X");
    fs::last_write_time(root, fs::file_time_type::clock::now() - std::chrono::hours(1));
    std::string path;
    for (int i = 0; i < 24; ++i)
        path += "x/../";
    path += "missing.pcx";
    std::vector<std::string> components;
    for (int i = 0; i < 24; ++i)
        components.insert(components.end(), {"x", ".."});
    components.push_back("missing.pcx");
    for (auto _ : state) {
        if (state.range(0)) {
            fs::path found = vc::compiler::resolvePathNoCase(root, path);
            benchmark::DoNotOptimize(found);
        } else {
            fs::path found;
            benchmark::DoNotOptimize(vc::compiler::findDirectoryEntryNoCase(root, components, 0, found));
        }
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
// resolved: dots read first; 0: the search itself walking every ".." on disk.
BENCHMARK(BM_CaseTwinsUpAndDown24)->ArgName("resolved")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace
