// Loading and linking script packages while every native declaration is
// checked against the declaration its number was written for: the kit's game
// packages reloaded on the started engine, and a package of 2,000 compiled
// classes that each restate a Core native.

#include "bench/bench_engine.h"
#include "tests/support/mod_package.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int kModClasses = 2000;

// Unloads the packages and loads them again, every export and the load queue.
bool reload(const std::vector<const char*>& packages) {
    for (const char* name : packages) {
        vc::objects::detachLinker(vc::Name(name));
        vc::objects::erasePackageObjects(vc::Name(name));
    }
    for (const char* name : packages) {
        vc::Linker* linker = vc::objects::loadPackageLinker(vc::Name(name));
        if (!linker) return false;
        const size_t exports = linker->packageFile().exports().size();
        for (size_t i = 1; i <= exports; ++i)
            vc::objects::ensureLoaded(linker->objectAt(int32_t(i)));
        vc::objects::flushLoadQueue();
    }
    return vc::objects::loadProblems().empty();
}

void BM_ReloadKitGamePackages(benchmark::State& state) {
    startBenchEngine();
    const std::vector<const char*> packages = {"EngineTest", "Gorvane"};
    for (auto _ : state)
        if (!reload(packages)) {
            state.SkipWithError("the kit packages did not load cleanly");
            break;
        }
}
BENCHMARK(BM_ReloadKitGamePackages)->Unit(benchmark::kMillisecond);

// 2,000 classes, each restating Core's int + (native 146) under a name of its
// own and calling it, compiled once per process.
const std::vector<uint8_t>& modPackage() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<std::pair<std::string, std::string>> sources;
        for (int c = 0; c < kModClasses; ++c) {
            const std::string name = "Gen" + std::to_string(c);
            const std::string parent = c == 0 ? "Object" : "Gen" + std::to_string((c - 1) / 4);
            sources.emplace_back(name, "class " + name + " expands " + parent + ";\n" +
                                           "native(146) static final function int Plus" + std::to_string(c) +
                                           "(int A, int B);\nfunction int Run" + std::to_string(c) +
                                           "() { return Plus" + std::to_string(c) + "(1, 2); }\n");
        }
        vc::test::ModBuild build = vc::test::buildModPackage("BenchMod", sources);
        return build.compiled ? build.bytes : std::vector<uint8_t>{};
    }();
    return bytes;
}

void BM_LoadLinkClassesRestatingANative(benchmark::State& state) {
    startBenchEngine();
    const std::vector<uint8_t>& bytes = modPackage();
    if (bytes.empty()) {
        state.SkipWithError("the generated classes did not compile");
        return;
    }
    for (auto _ : state) {
        const std::vector<std::string> problems = vc::test::loadModPackage("BenchMod", bytes);
        state.PauseTiming();
        vc::test::unloadModPackage("BenchMod");
        state.ResumeTiming();
        if (!problems.empty()) {
            state.SkipWithError(problems.front().c_str());
            break;
        }
    }
    state.counters["classes"] = kModClasses;
}
BENCHMARK(BM_LoadLinkClassesRestatingANative)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
