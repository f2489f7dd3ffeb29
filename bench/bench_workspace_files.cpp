// The script workspace's file side: exporting every class source of the
// sample game data plus classes of a package of its own (each file written
// through a scratch file and a rename), and deleting a class, whose checks
// walk the whole object list, with 100,000 objects registered.

#include "bench/bench_engine.h"
#include "compiler/package_compiler.h"
#include "editor/workspace/script_workspace.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/registry.h"

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Compiles the sources into the package; true when they compiled.
bool compileClasses(const std::string& package, const std::vector<std::pair<std::string, std::string>>& sources) {
    vc::compiler::PackageCompiler compiler(vc::objects::findOrCreatePackage(vc::Name(package)), {});
    for (const auto& [name, text] : sources)
        if (!compiler.addClass(text, "Classes/" + name + ".vsc")) return false;
    return compiler.compile();
}

// A class of a few properties with defaults, so that its file carries a
// defaultproperties block.
std::string exportedSource(const std::string& name) {
    return "class " + name + " expands Object;\r\nvar int A;\r\nvar float B;\r\nvar string C;\r\nvar int D[4];\r\n"
           "function int Twice()\r\n{\r\n\treturn A * 2;\r\n}\r\n"
           "defaultproperties\r\n{\r\n\tA=3\r\n\tB=1.5\r\n\tC=\"text\"\r\n\tD(2)=9\r\n}\r\n";
}

void BM_ExportAllScripts(benchmark::State& state) {
    startBenchEngine();
    static const bool made = [] {
        std::vector<std::pair<std::string, std::string>> sources;
        for (int i = 0; i < 300; ++i) {
            std::string name = "Exported" + std::to_string(i);
            sources.emplace_back(name, exportedSource(name));
        }
        return compileClasses("BenchExport", sources);
    }();
    if (!made) {
        state.SkipWithError("the classes did not compile");
        return;
    }
    vc::editor::ScriptWorkspace workspace;
    int32_t written = 0;
    for (auto _ : state) {
        written = workspace.exportScripts(false);
        if (written == 0) {
            state.SkipWithError(workspace.messages().front().text.c_str());
            break;
        }
    }
    state.counters["classes"] = double(written);
}
BENCHMARK(BM_ExportAllScripts)->Unit(benchmark::kMillisecond);

// 100,000 objects registered: instances of a filler class, then one instance
// of the class to delete at the very end of the list.
struct Registry100k {
    vc::UClass* kept = nullptr;
    bool ready = false;

    Registry100k() {
        if (!compileClasses("BenchFill", {{"Filler", "class Filler expands Object;\r\nvar int F;\r\n"},
                                          {"Kept", "class Kept expands Object;\r\nvar int K;\r\n"}}))
            return;
        vc::UClass* filler = vc::objects::findClass("BenchFill.Filler");
        kept = vc::objects::findClass("BenchFill.Kept");
        vc::UObject* outer = vc::objects::findOrCreatePackage(vc::Name("BenchFillObjects"));
        while (vc::objects::allObjects().size() < 100000)
            vc::objects::constructObject(filler, outer, vc::Name(), 0);
        vc::objects::constructObject(kept, outer, vc::Name(), 0);
        ready = true;
    }
};

// The registry, made on first use; null (the run skipped) when it could not be.
Registry100k* registry100k(benchmark::State& state) {
    startBenchEngine();
    static Registry100k registry;
    if (registry.ready) return &registry;
    state.SkipWithError("the classes did not compile");
    return nullptr;
}

// The whole list is walked: the one instance that refuses lies last.
void BM_DeleteClassScan100k(benchmark::State& state) {
    Registry100k* registry = registry100k(state);
    if (!registry) return;
    vc::editor::ScriptWorkspace workspace;
    for (auto _ : state)
        if (workspace.deleteClass(registry->kept)) {
            state.SkipWithError("the class was deleted");
            break;
        }
    state.counters["objects"] = double(vc::objects::allObjects().size());
}
BENCHMARK(BM_DeleteClassScan100k)->Unit(benchmark::kMillisecond);

// A class nothing uses, made anew for each run: the walk that finds nothing,
// then the walk that marks what the class owns.
void BM_DeleteClassSucceeding100k(benchmark::State& state) {
    if (!registry100k(state)) return;
    vc::editor::ScriptWorkspace workspace;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string name = "Gone" + std::to_string(run++);
        const bool made = compileClasses("BenchGone", {{name, "class " + name + " expands Object;\r\nvar int G;\r\n"}});
        vc::UClass* gone = made ? vc::objects::findClass("BenchGone." + name) : nullptr;
        state.ResumeTiming();
        if (!gone || !workspace.deleteClass(gone)) {
            state.SkipWithError("the class was not deleted");
            break;
        }
    }
    state.counters["objects"] = double(vc::objects::allObjects().size());
}
BENCHMARK(BM_DeleteClassSucceeding100k)->Unit(benchmark::kMillisecond);

} // namespace
