// The script workspace's compile in a running editor: one edited class
// recompiled while thousands of live instances of it exist, once gaining an
// int property each time (every instance moves to the new layout) and once
// with only a function body changed (no instance is touched). The peer is the
// same reload in Lua 5.4: load the class chunk again and copy every instance
// table into a new one with the added field.

#include "bench/bench_engine.h"
#include "bench/lua_peer.h"
#include "compiler/package_compiler.h"
#include "editor/workspace/script_workspace.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/registry.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// The class text; `extras` ints added after the others, `variant` picks one
// of two bodies of GetA.
std::string shapeSource(const std::string& name, int extras, int variant) {
    std::string text = "class " + name + " expands Object;\r\n"
                       "var int A;\r\nvar string S;\r\nvar float F;\r\nvar vector V;\r\nvar name N;\r\n";
    for (int i = 0; i < extras; ++i)
        text += "var int Extra" + std::to_string(i) + ";\r\n";
    text += "function int GetA()\r\n{\r\n\treturn A" + std::string(variant ? " + 1" : "") + ";\r\n}\r\n";
    return text;
}

// A fresh class with `count` live instances holding values of their own.
struct Shapes {
    vc::UClass* cls = nullptr;
    std::vector<vc::UObject*> instances;

    Shapes(const std::string& name, int count) {
        vc::UObject* package = vc::objects::findOrCreatePackage(vc::Name("Bench" + name));
        vc::compiler::PackageCompiler compiler(package, {});
        compiler.addClass(shapeSource(name, 0, 0), "Classes/" + name + ".vsc");
        if (!compiler.compile()) return;
        cls = vc::objects::findClass("Bench" + name + "." + name);
        for (int i = 0; i < count; ++i) {
            vc::UObject* object = vc::objects::constructObject(cls, package, vc::Name(), 0);
            *reinterpret_cast<int32_t*>(object->propertyValue(vc::Name("A"), 0)) = i;
            *reinterpret_cast<std::string*>(object->propertyValue(vc::Name("S"), 0)) = "instance text";
            instances.push_back(object);
        }
    }
    // The instances go, so the next case starts from the same registry.
    ~Shapes() {
        std::unordered_set<vc::UObject*> gone(instances.begin(), instances.end());
        for (vc::UObject* object : instances)
            vc::objects::markPendingKill(object);
        vc::objects::eraseObjects(gone);
    }
};

// Recompiles the class `state.range(0)` instances live with, each time from
// the text `textFor(name, iteration)` gives.
template <typename TextFor> void recompileLoop(benchmark::State& state, const std::string& prefix, TextFor textFor) {
    startBenchEngine();
    const std::string name = prefix + std::to_string(state.range(0));
    Shapes shapes(name, int(state.range(0)));
    if (!shapes.cls) {
        state.SkipWithError("the class did not compile");
        return;
    }
    vc::editor::ScriptWorkspace workspace;
    int iteration = 0;
    for (auto _ : state) {
        ++iteration;
        if (!workspace.compile({{shapes.cls, textFor(name, iteration)}}, false)) {
            state.SkipWithError(workspace.messages().back().text.c_str());
            break;
        }
    }
    state.counters["instances"] = double(state.range(0));
}

// Every compile adds one more int: every instance moves to a new block.
void BM_RecompileGainingAnInt(benchmark::State& state) {
    recompileLoop(state, "Gain", [](const std::string& name, int i) { return shapeSource(name, i, 0); });
}
BENCHMARK(BM_RecompileGainingAnInt)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Only GetA's body changes: the instances keep their blocks.
void BM_RecompileUnchangedLayout(benchmark::State& state) {
    recompileLoop(state, "Same", [](const std::string& name, int i) { return shapeSource(name, 0, i % 2); });
}
BENCHMARK(BM_RecompileUnchangedLayout)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Lua: per reload, the class chunk compiled and run again, and each of the
// instance tables copied into a new table with the new field set.
void BM_LuaReloadGainingAField(benchmark::State& state) {
    const int count = int(state.range(0));
    const std::string program =
        "local src = [[local C = {} C.__index = C C.A = 0 C.S = '' C.F = 0.0 C.N = 'None' "
        "function C.GetA(self) return self.A end return C]] "
        "local inst = {} for i = 1, " + std::to_string(count) +
        " do inst[i] = {A = i, S = 'instance text', F = 1.5, V = {0, 0, 0}, N = 'None'} end "
        "local K = 20 local t = os.clock() "
        "for k = 1, K do local C = load(src .. string.rep(' ', k))() local field = 'Extra' .. k C[field] = 0 "
        "for i = 1, #inst do local o = inst[i] local n = {} for key, v in pairs(o) do n[key] = v end "
        "n[field] = 0 inst[i] = setmetatable(n, C) end end "
        "io.write(string.format('%.9f', (os.clock() - t) / K))";
    double seconds = 0.0;
    for (auto _ : state) {
        FILE* pipe = popen(("lua5.4 -e \"" + program + "\" 2>/dev/null").c_str(), "r");
        if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1) seconds = 0.0;
        if (pipe) pclose(pipe);
        state.SetIterationTime(seconds > 0 ? seconds : 1e-9);
    }
    if (seconds == 0.0) state.SkipWithError("lua5.4 is missing");
    state.counters["instances"] = double(count);
}
BENCHMARK(BM_LuaReloadGainingAField)->Arg(2000)->Arg(20000)->UseManualTime()->Iterations(3)->Unit(
    benchmark::kMillisecond);

} // namespace
