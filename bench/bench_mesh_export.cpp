/*
 * Times the check that writes a LodMesh out as source files, imports them again and compares the
 * result, with a single plain import as the reference. A scene made on first use writes two grid
 * meshes to a scratch folder and imports them into a package. The two check benchmarks wrap one of
 * those meshes in a SourceMesh, install their own reimport callback and hand it to scratchImport;
 * the callback counts the passes and, in one case, spoils the result. After each iteration, with
 * the clock paused, the objects left in the scratch package are erased so that the registry does
 * not grow from run to run.
 */
#include "bench/bench_engine.h"
#include "editor/assets/asset_handlers.h"
#include "editor/assets/mesh_assets.h"
#include "editor/assets/mesh_source_export.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "tests/assets/mesh_source_files.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vc;

// LodMeshes imported from rolling grids in a scratch package folder: 50 × 40
// vertices (2,000) in 4 frames, and 20 × 10 (200) in 2.
struct ExportScene {
    // Holds the source files, and is handed to the importer because the import lines name files
    // without a path.
    fs::path directory;
    UObject* package = nullptr;

    // The engine has to be up before the package is created, and both files of a pair must be on
    // disk before the command that names them. A failed import aborts, since the benchmarks have
    // nothing to measure without these meshes.
    ExportScene() {
        startBenchEngine();
        std::string pattern = (fs::temp_directory_path() / "kelvox-bench-export-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        directory = fs::path(pattern) / "Models";
        fs::create_directories(directory);
        package = objects::findOrCreatePackage(Name("BenchExport"));
        for (const test::SourcePair& pair : {test::gridPair("Large", 50, 40, 4, false),
                                             test::gridPair("Small", 20, 10, 2, false)}) {
            write(pair.name + "_a.3d", pair.anim);
            write(pair.name + "_d.3d", pair.data);
            std::vector<std::string> log;
            if (!compiler::runAssetCommand(package, directory, "MESH IMPORT " + line(pair.name), log)) {
                fprintf(stderr, "%s\n", log.empty() ? "" : log.front().c_str());
                std::abort();
            }
        }
    }
    // Parameters only, without the MESH IMPORT verb: the command runner gets the verb put in
    // front, while parseMeshImport takes this text as it is. Sharing one line keeps the later
    // parameters equal to those of the first import.
    static std::string line(const std::string& name) {
        return "MESH=" + name + " ANIVFILE=" + name + "_a.3d DATAFILE=" + name + "_d.3d";
    }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before an import reads it.
        std::ofstream(directory / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    static ExportScene& get() {
        static ExportScene scene;
        return scene;
    }
    // Describes an imported mesh as a single-part source. The reimport callback is left for the
    // caller to set before scratchImport. The cast yields null both for a missing mesh and for one
    // of another class, and either aborts.
    compiler::SourceMesh source(const std::string& name) {
        compiler::SourceMesh made;
        compiler::SourceMeshPart part;
        compiler::parseMeshImport(line(name), part.params);
        part.package = package;
        part.directory = directory;
        part.mesh = dynamic_cast<ULodMesh*>(compiler::findPackageMesh(package, name));
        if (!part.mesh) std::abort();
        part.sourceVertices = compiler::meshSourceVertices(*part.mesh);
        made.parts.push_back(std::move(part));
        return made;
    }
    // The scratch meshes of the runs so far.
    static void eraseScratch() {
        // Matches objects directly inside the package. They are gathered first and erased
        // together, so the registry is not changed while it is being walked.
        UObject* scratch = objects::findOrCreatePackage(Name("KelvoxExportCheck"));
        std::unordered_set<UObject*> made;
        for (UObject* object : objects::allObjects())
            if (object && object->outer == scratch) made.insert(object);
        objects::eraseObjects(made);
    }
};

// Both files written, re-imported with the full collapse build and compared;
// the target is under 1.5 s.
void BM_ExportCheckLodMesh2000(benchmark::State& state) {
    // Fetched before the loop, so building the scene is not timed.
    ExportScene& scene = ExportScene::get();
    int passes = 0;
    for (auto _ : state) {
        compiler::SourceMesh source = scene.source("Large");
        // Reset every iteration, so the label shows the passes of the last run and not a running
        // total.
        passes = 0;
        source.reimport = [&passes](const compiler::AssetContext& context, const compiler::MeshImportParams& params) {
            ++passes;
            compiler::importMesh(context, params);
        };
        // A check that fails aborts, so its time is never reported as that of a successful one.
        if (!compiler::scratchImport(source)) std::abort();
        state.PauseTiming();
        ExportScene::eraseScratch();
        state.ResumeTiming();
    }
    state.SetLabel("passes " + std::to_string(passes) + ", target < 1.5 s");
}
// At 1.5 s a run, three seconds leave room for at least two iterations.
BENCHMARK(BM_ExportCheckLodMesh2000)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// 64 passes of a 200-vertex mesh whose every re-import misplaces its last
// vertex: files written 64 times, trajectories compared 64 times; the
// target is under 5 s.
void BM_ExportCheck64Passes200(benchmark::State& state) {
    ExportScene& scene = ExportScene::get();
    for (auto _ : state) {
        compiler::SourceMesh source = scene.source("Small");
        const ULodMesh& mesh = *source.parts[0].mesh;
        int pass = 0;
        // The counter lives outside the callback and starts at 0 for each iteration, so every
        // iteration sees the same 64 misplacements.
        source.reimport = [&mesh, &pass](const compiler::AssetContext& context,
                                         const compiler::MeshImportParams& params) {
            compiler::importMesh(context, params);
            // The mesh's own vertices with the last one replaced by another's.
            UObject* scratch = context.package;
            // Meshes from earlier passes may still be registered, so those marked pendingKill are
            // passed over. The cast also turns null entries into null, so they need no test of
            // their own.
            for (UObject* object : objects::allObjects())
                if (auto* made = dynamic_cast<ULodMesh*>(object);
                    made && !made->pendingKill && made->outer == scratch) {
                    const size_t V = size_t(mesh.frameVertexCount);
                    made->vertices = mesh.vertices;
                    // Vertices are stored frame after frame, so with V = 200 the last vertex of
                    // frame 1 is 399; in pass 5 it takes the position of vertex 205. The modulus V
                    // - 1 keeps the last vertex from being chosen as its own replacement, and the
                    // same substitute is used in every frame.
                    for (size_t f = 0; f < size_t(mesh.frameCount); ++f)
                        made->vertices[f * V + V - 1] = mesh.vertices[f * V + size_t(pass) % (V - 1)];
                }
            ++pass;
        };
        compiler::scratchImport(source);
        // Any other number of passes would be a different workload from the one the target is set
        // for.
        if (pass != 64) std::abort();
        state.PauseTiming();
        ExportScene::eraseScratch();
        state.ResumeTiming();
    }
    state.SetLabel("target < 5 s");
}
BENCHMARK(BM_ExportCheck64Passes200)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Reference: importing the 2,000-vertex pair once.
void BM_ImportLodMesh2000(benchmark::State& state) {
    ExportScene& scene = ExportScene::get();
    UObject* scratch = objects::findOrCreatePackage(Name("KelvoxExportCheck"));
    compiler::MeshImportParams params;
    compiler::parseMeshImport(ExportScene::line("Large"), params);
    // Imports into the same package that eraseScratch empties, and drops the log messages.
    // Parameters and context are made once, so only importMesh is timed.
    const compiler::AssetContext context{scratch, scene.directory, [](const std::string&) {}};
    for (auto _ : state) {
        compiler::importMesh(context, params);
        state.PauseTiming();
        ExportScene::eraseScratch();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportLodMesh2000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
