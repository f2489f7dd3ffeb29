// T3D text of a large selection: 5,000 lights with 20 changed properties
// each, exported as one map text, and that text imported in adding mode into
// a level. No peer reads or writes this text, so no peer is measured.

#include "bench/bench_engine.h"
#include "editor/services/t3d_export.h"
#include "editor/services/t3d_import.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tools/kit/test_map.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vc;

// Built once and shared by the export and import benchmarks. The engine is started before the
// builder makes any object.
test::TestMapBuilder& selection() {
    static std::unique_ptr<test::TestMapBuilder> map = [] {
        startBenchEngine();
        auto built = std::make_unique<test::TestMapBuilder>("BenchT3d");
        for (int i = 0; i < 5000; ++i) {
            UObject* actor = built->addActor("Engine.Light");
            // Values follow the index, so the lights differ from one another in nearly every
            // property.
            const float f = float(i);
            namespace A = offsets::Actor;
            writeField(actor, A::Location, Vector{f, f + 1, f + 2});
            writeField(actor, A::Rotation, Rotator{i, 2 * i, 3 * i});
            writeField(actor, A::Tag, Name("Lamp"));
            writeField(actor, A::Event, Name("Switch"));
            // These nine floats, the four properties above and the seven bytes below make up the
            // 20. Values run from 1.5 to 5000.5.
            for (int64_t offset : {A::DrawScale, A::ScaleGlow, A::LifeSpan, A::AnimRate, A::LODBias,
                                   A::VisibilityRadius, A::CollisionRadius, A::CollisionHeight, A::Mass})
                writeField(actor, offset, 1.5f + f);
            // Stays within 1 to 200: it fits a byte and is never zero.
            for (int64_t offset : {A::LightType, A::LightBrightness, A::LightHue, A::LightSaturation, A::LightRadius,
                                   A::LightPeriod, A::LightCone})
                writeField(actor, offset, uint8_t(1 + i % 200));
        }
        return built;
    }();
    return *map;
}

// Leaves out the two entries that stand ahead of the added lights in the level's list. The
// pointers are copied; the level's builder still holds the actors.
std::vector<UObject*> lights() {
    const std::vector<UObject*>& actors = selection().level()->actors;
    return {actors.begin() + 2, actors.end()};
}

void BM_ExportT3d(benchmark::State& state) {
    const std::vector<UObject*> actors = lights();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = exportT3dMap(actors);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_ExportT3d)->Unit(benchmark::kMillisecond);

void BM_ImportT3dAdding(benchmark::State& state) {
    // Exported once before the loop, so the import is timed alone.
    const std::string text = exportT3dMap(lights());
    static test::TestMapBuilder target("BenchT3dPaste");
    // The level's actors before any paste, kept to put the list back after each round.
    const std::vector<UObject*> first = target.level()->actors;
    for (auto _ : state) {
        std::vector<UObject*> made = importT3d(target.level(), text, false);
        state.PauseTiming();
        // With the clock stopped, the pasted actors are marked as killed and the old list is
        // restored. Without this the level would grow by 5,000 actors a round and later rounds
        // would measure a different case.
        if (made.size() != 5000) state.SkipWithError("not every actor was imported");
        for (UObject* actor : made)
            actor->pendingKill = true;
        target.level()->actors = first;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportT3dAdding)->Unit(benchmark::kMillisecond);

} // namespace
