// Saving a large level: 5,000 actors with 10 changed properties each and a
// 100,000-node model, written to a file in a temporary folder; and the
// admission walk alone. No peer writes this format, so no peer is measured.

#include "bench/bench_engine.h"
#include "editor/services/map_writer.h"
#include "engine/core/package_writer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tools/kit/test_map.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace vc;

// Built once, on the first call, and shared by both benchmarks, so the cost of making 5,000 actors
// falls outside their loops. The engine is started inside the same initialiser because the builder
// and its actors need it running.
test::TestMapBuilder& largeLevel() {
    static std::unique_ptr<test::TestMapBuilder> map = [] {
        startBenchEngine();
        auto built = std::make_unique<test::TestMapBuilder>("BenchSave");
        for (int i = 0; i < 5000; ++i) {
            UObject* actor = built->addActor("Engine.Pawn");
            float f = float(i);
            // The first three values depend on the index, so actors differ: actor 7 gets location
            // (7, 8, 9), radius 27 and height 47. The other seven are the same for every actor.
            writeField(actor, offsets::Actor::Location, Vector{f, f + 1, f + 2});
            writeField(actor, offsets::Actor::CollisionRadius, 20.0f + f);
            writeField(actor, offsets::Actor::CollisionHeight, 40.0f + f);
            writeField(actor, offsets::Actor::DrawScale, 1.5f);
            writeField(actor, offsets::Actor::ScaleGlow, 0.5f);
            writeField(actor, offsets::Actor::LifeSpan, 9.0f);
            writeField(actor, offsets::Actor::AnimRate, 2.0f);
            writeField(actor, offsets::Actor::LODBias, 3.0f);
            writeField(actor, offsets::Actor::VisibilityRadius, 500.0f);
            writeField(actor, offsets::Actor::OddsOfAppearing, 0.25f);
        }
        UModel& model = *built->model();
        model.nodes.resize(100000);
        for (size_t i = 0; i < model.nodes.size(); ++i) {
            model.nodes[i].plane = {1, 0, 0, float(i)};
            // Planes and links vary by index too: node 5 gets distance 5 and front 6.
            model.nodes[i].front = int32_t(i + 1);
        }
        // Only the sizes matter here; the elements keep their default values.
        model.surfaces.resize(20000);
        model.points.resize(100000);
        model.vertexPool.resize(300000);
        return built;
    }();
    return *map;
}

// One folder and one path per process, so each save goes to the same file. mkdtemp replaces the
// X's in place, which is why the string is mutable and the path is made from it afterwards.
std::filesystem::path scratchFile() {
    static const std::filesystem::path path = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "kelvox-mapwriter-XXXXXX").string();
        if (!mkdtemp(dir.data())) std::abort();
        return std::filesystem::path(dir) / "BenchSaved.vkm";
    }();
    return path;
}

void BM_SaveMapLargeLevel(benchmark::State& state) {
    ULevel* level = largeLevel().level();
    std::string error;
    for (auto _ : state)
        if (!mapwriter::saveMap(level, scratchFile(), &error)) state.SkipWithError(error.c_str());
    // Read after the loop, so the lookup is not timed; it is the size left by the last save.
    state.counters["bytes"] = double(std::filesystem::file_size(scratchFile()));
}
BENCHMARK(BM_SaveMapLargeLevel)->Unit(benchmark::kMillisecond);

void BM_AdmissionWalkLargeLevel(benchmark::State& state) {
    ULevel* level = largeLevel().level();
    for (auto _ : state) {
        // A fresh writer each time, since exports admitted by an earlier pass would otherwise
        // still be in it. Its construction and destruction are part of the measured time.
        PackageWriter writer{Name("BenchSaved")};
        mapwriter::admitExports(writer, level);
        benchmark::DoNotOptimize(writer.exportEntries().size());
    }
}
BENCHMARK(BM_AdmissionWalkLargeLevel)->Unit(benchmark::kMillisecond);

} // namespace
