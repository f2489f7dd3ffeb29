#include "bench/bench_engine.h"
#include "editor/assets/asset_handlers.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "tests/assets/mesh_source_files.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Mesh source pairs of a rolling grid of 51 × 41 vertices (4,000 triangles)
// in a scratch folder: 100 frames for the LodMesh, 200 for the plain mesh.
struct MeshScene {
    fs::path directory;
    vc::UObject* package = nullptr;

    MeshScene() {
        startBenchEngine();
        std::string pattern = (fs::temp_directory_path() / "kelvox-bench-mesh-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        directory = fs::path(pattern) / "Models";
        fs::create_directories(directory);
        for (const vc::test::SourcePair& pair : {vc::test::gridPair("Lod", 51, 41, 100, false),
                                                 vc::test::gridPair("Plain", 51, 41, 200, false)}) {
            write(pair.name + "_a.3d", pair.anim);
            write(pair.name + "_d.3d", pair.data);
        }
        package = vc::objects::findOrCreatePackage(vc::Name("BenchMeshes"));
    }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(directory / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    static MeshScene& get() {
        static MeshScene scene;
        return scene;
    }
    void import(const std::string& name, const char* options) {
        std::vector<std::string> log;
        const std::string line =
            "MESH IMPORT MESH=" + name + " ANIVFILE=" + name + "_a.3d DATAFILE=" + name + "_d.3d " + options;
        if (!vc::compiler::runAssetCommand(package, directory, line, log)) std::abort();
    }
    // The meshes an import replaced, erased so that the registry stays the same size.
    void eraseReplaced() {
        std::unordered_set<vc::UObject*> replaced;
        for (vc::UObject* object : vc::objects::allObjects())
            if (object && object->pendingKill && object->outer == package) replaced.insert(object);
        vc::objects::eraseObjects(replaced);
    }
    void run(benchmark::State& state, const std::string& name, const char* options) {
        for (auto _ : state) {
            import(name, options);
            state.PauseTiming();
            eraseReplaced();
            state.ResumeTiming();
        }
    }
};

// Both files read, triangles sorted, 100 frames decoded and bounded, the
// collapse order built; the target is under 500 ms.
void BM_ImportLodMesh100Frames(benchmark::State& state) {
    MeshScene::get().run(state, "Lod", "LODFRAME=0");
    state.SetLabel("target < 500 ms");
}
BENCHMARK(BM_ImportLodMesh100Frames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same grid as a plain mesh of 200 frames, with its vertex links; the target is under 50 ms.
void BM_ImportPlainMesh200Frames(benchmark::State& state) {
    MeshScene::get().run(state, "Plain", "MLOD=0");
    state.SetLabel("target < 50 ms");
}
BENCHMARK(BM_ImportPlainMesh200Frames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Reference: reading the plain mesh's two files into memory.
void BM_ReadPlainMeshFiles(benchmark::State& state) {
    MeshScene& scene = MeshScene::get();
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const char* name : {"Plain_a.3d", "Plain_d.3d"}) {
            std::ifstream in(scene.directory / name, std::ios::binary);
            std::vector<char> data{std::istreambuf_iterator<char>(in), {}};
            bytes += data.size();
            benchmark::DoNotOptimize(data.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_ReadPlainMeshFiles)->Unit(benchmark::kMillisecond);

} // namespace
