/*
 * Times finding classes by name or path, and the checksum work behind a compile's dependencies,
 * over a made-up package of script classes. The classes are built on the first call of classes()
 * and shared by the benchmarks that need them, so what one run attaches to a class stays for later
 * runs. Lookups go either straight through findObjectByPath or through a ClassIndex that each
 * benchmark makes for itself. The last two benchmarks use the same text size, so a repeated
 * dependency can be set against one full checksum.
 */
#include "compiler/class_index.h"
#include "compiler/dependencies.h"
#include "engine/core/class.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/text_buffer.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace vc;

constexpr int ClassCount = 300;
constexpr int PropertiesPerClass = 10;

// 300 classes of one package, ten properties each, registered as a loaded
// script package would leave them (about 3,300 registry objects).
struct Classes {
    std::vector<UClass*> classes;

    // The metaclass comes first because every later class points to it. The objects are made with
    // plain new and not deleted here, as they stay registered.
    Classes() {
        objects::Registry& r = objects::registry();
        auto* meta = new UClass;
        meta->name = Name("Class");
        // The metaclass is its own class, which closes the chain.
        meta->objectClass = meta;
        objects::registerObject(meta);
        r.classClass = meta;

        auto* package = new UObject;
        package->name = Name("BenchPackage");
        objects::registerObject(package);
        UClass* super = nullptr;
        for (int i = 0; i < ClassCount; ++i) {
            auto* cls = new UClass;
            cls->name = Name("BenchClass" + std::to_string(i));
            cls->outer = package;
            cls->objectClass = meta;
            cls->superField = super;
            objects::registerObject(cls);
            for (int p = 0; p < PropertiesPerClass; ++p) {
                auto* property = new UProperty(vc::PropertyType::IntProperty);
                // The same ten names recur in every class, so only the outer tells one Field0 from
                // another.
                property->name = Name("Field" + std::to_string(p));
                property->outer = cls;
                objects::registerObject(property);
            }
            // Cuts the inheritance into chains of ten: BenchClass12 derives from 11, then 10,
            // which has no superclass because class 9 reset super to null.
            super = (i % 10 == 9) ? nullptr : cls;
            classes.push_back(cls);
        }
    }
};

Classes& classes() {
    static Classes c;
    return c;
}

void BM_FindObjectByPathDotted(benchmark::State& state) {
    UClass* meta = objects::registry().classClass;
    classes();
    for (auto _ : state)
        benchmark::DoNotOptimize(compiler::findObjectByPath(meta, "BenchPackage.BenchClass150"));
}
BENCHMARK(BM_FindObjectByPathDotted);

void BM_FindObjectByPathBare(benchmark::State& state) {
    UClass* meta = objects::registry().classClass;
    classes();
    for (auto _ : state)
        benchmark::DoNotOptimize(compiler::findObjectByPath(meta, "BenchClass150"));
}
BENCHMARK(BM_FindObjectByPathBare);

void BM_ClassIndexFindByName(benchmark::State& state) {
    classes();
    compiler::ClassIndex index;
    // Done before timing, so the loop measures lookups in an index that has already read the
    // registry.
    index.catchUp();
    int i = 0;
    std::vector<std::string> names;
    // The names are built ahead to keep string building out of the timed loop, which cycles
    // through all 300.
    for (int c = 0; c < ClassCount; ++c)
        names.push_back("BenchClass" + std::to_string(c));
    for (auto _ : state)
        benchmark::DoNotOptimize(index.findObject(names[i++ % ClassCount]));
}
BENCHMARK(BM_ClassIndexFindByName);

void BM_ClassIndexFindByPath(benchmark::State& state) {
    classes();
    compiler::ClassIndex index;
    for (auto _ : state)
        benchmark::DoNotOptimize(index.findObject("BenchPackage.BenchClass150"));
}
BENCHMARK(BM_ClassIndexFindByPath);

// The first catch-up of a new index over the whole registry.
void BM_ClassIndexFirstCatchUp(benchmark::State& state) {
    classes();
    for (auto _ : state) {
        // A fresh index per iteration starts from the beginning of the registry; reusing one would
        // leave the later catch-ups nothing to read.
        compiler::ClassIndex index;
        index.catchUp();
        benchmark::DoNotOptimize(index.cursor());
    }
}
BENCHMARK(BM_ClassIndexFirstCatchUp);

// A compile asks for the checksum of the same superclass texts over and over:
// after the first request each one is a cache hit, whatever the text's length.
void BM_AddDependencyRepeatedText(benchmark::State& state) {
    Classes& c = classes();
    UClass* compiled = c.classes[0];
    UClass* used = c.classes[1];
    // The library may call this function several times while settling the iteration count, and the
    // class is shared, so the text is attached only once.
    if (!used->scriptText) {
        auto* text = new UTextBuffer;
        text->name = Name("ScriptText");
        text->outer = used;
        text->text = std::string(size_t(state.range(0)), 'x');
        objects::registerObject(text);
        used->scriptText = text;
    }
    for (auto _ : state) {
        compiler::addDependency(compiled, used, false);
        // Keeps the list bounded however many iterations run.
        if (compiled->dependencies.size() > 4096) compiled->dependencies.clear();
    }
}
BENCHMARK(BM_AddDependencyRepeatedText)->Arg(64 * 1024);

// The checksum itself, for comparison: what every request would cost uncached.
void BM_TextCrc(benchmark::State& state) {
    std::string text(size_t(state.range(0)), 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(compiler::textCrc(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TextCrc)->Arg(64 * 1024);

} // namespace
