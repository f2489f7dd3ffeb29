#include "engine/core/config_file.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A game configuration of typical size (40 sections of 12 keys) in a folder
// removed at exit.
struct SampleIni {
    std::filesystem::path dir, file;
    SampleIni() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvox-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        file = dir / "Game.ini";
        std::ofstream out(file, std::ios::binary);
        for (int s = 0; s < 40; ++s) {
            out << "[Package" << s << ".Class" << s << "]\r\n";
            for (int k = 0; k < 12; ++k)
                out << "SettingNumber" << k << "=Value " << s * 100 + k << "\r\n";
            out << "\r\n";
        }
    }
    ~SampleIni() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const std::filesystem::path& sampleIni() {
    static const SampleIni sample;
    return sample.file;
}

void BM_LoadIni(benchmark::State& state) {
    for (auto _ : state) {
        vc::ConfigFile file;
        benchmark::DoNotOptimize(file.load(sampleIni()));
    }
}
BENCHMARK(BM_LoadIni);

// The lookup every setting read does: a linear scan of sections, then keys.
void BM_GetLastKey(benchmark::State& state) {
    vc::ConfigFile file;
    file.load(sampleIni());
    for (auto _ : state)
        benchmark::DoNotOptimize(file.get("package39.class39", "settingnumber11"));
}
BENCHMARK(BM_GetLastKey);

} // namespace
