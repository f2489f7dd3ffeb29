// The content tabs' object list: objectsOfClass on a package file of 5,000
// exports (1,000 groups holding 4,000 sounds) and 1,000 sounds made in memory
// in the same package. Target: <= 30 ms. No outside program does the same;
// the floor is a walk of the registry's objects, which the list makes to find
// the in-memory ones.

#include "bench/bench_engine.h"
#include "editor/panels/content_lists.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/package_writer.h"
#include "engine/core/registry.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

namespace {

namespace fs = std::filesystem;

constexpr int Groups = 1000;
constexpr int SoundsPerGroup = 4;
constexpr int MemorySounds = 1000;

vc::UObject* makeSound(vc::UObject* outer, const std::string& name) {
    auto* sound = dynamic_cast<vc::USound*>(
        vc::objects::constructObject(vc::objects::findClass("Engine.Sound"), outer, vc::Name(name), 0x70004));
    if (!sound) std::abort();
    sound->format = vc::Name("WAV");
    sound->data.assign(16, 1);
    return sound;
}

// BenchSounds: its file written from a scratch package, then 1,000 sounds made
// in the package itself; the exports are listed once before timing.
void makeScene() {
    static const bool made = [] {
        startBenchEngine();
        std::string folder = (fs::temp_directory_path() / "kelvox-bench-lists-XXXXXX").string();
        if (!mkdtemp(folder.data())) std::abort();
        vc::UObject* scratch = vc::objects::findOrCreatePackage(vc::Name("BenchSoundsScratch"));
        vc::PackageWriter writer{vc::Name("BenchSounds")};
        for (int g = 0; g < Groups; ++g) {
            vc::UObject* group = vc::objects::constructObject(vc::objects::findClass("Core.Package"), scratch,
                                                              vc::Name("Group" + std::to_string(g)), 0x70004);
            writer.addExport(group, nullptr);
            for (int s = 0; s < SoundsPerGroup; ++s)
                writer.addExport(makeSound(group, "Sound" + std::to_string(s)), group);
        }
        writer.setNativeWriter(vc::writeResourceNativeData);
        const fs::path file = fs::path(folder) / "BenchSounds.vax";
        if (!writer.save(file)) std::abort();
        vc::objects::setPackagePath(vc::Name("BenchSounds"), file);
        vc::UObject* package = vc::objects::findOrCreatePackage(vc::Name("BenchSounds"));
        for (int i = 0; i < MemorySounds; ++i)
            makeSound(package, "Made" + std::to_string(i));
        return vc::editor::objectsOfClass("BenchSounds", {"Sound"}).size() ==
               size_t(Groups * SoundsPerGroup + MemorySounds);
    }();
    if (!made) std::abort();
}

void BM_ObjectsOfClass(benchmark::State& state) {
    makeScene();
    size_t listed = 0;
    for (auto _ : state) {
        const std::vector<vc::UObject*> list = vc::editor::objectsOfClass("BenchSounds", {"Sound"});
        listed = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["listed"] = double(listed);
    state.counters["registry"] = double(vc::objects::allObjects().size());
}
BENCHMARK(BM_ObjectsOfClass)->Unit(benchmark::kMillisecond);

// The floor: one walk of the registry asking each object its outermost package.
void BM_RegistryWalk(benchmark::State& state) {
    makeScene();
    vc::UObject* package = vc::objects::findOrCreatePackage(vc::Name("BenchSounds"));
    for (auto _ : state) {
        size_t inPackage = 0;
        for (vc::UObject* object : vc::objects::allObjects())
            inPackage += object && object->outermost() == package;
        benchmark::DoNotOptimize(inPackage);
    }
}
BENCHMARK(BM_RegistryWalk)->Unit(benchmark::kMillisecond);

} // namespace
