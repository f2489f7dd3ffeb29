#include "engine/core/class.h"
#include "engine/core/property.h"
#include "engine/core/struct.h"

#include "bench/allocation_counter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using vc::Name;
using vc::PropertyType;
using vc::UProperty;
using vc::UStruct;

// Owns a struct and its properties for the length of one benchmark.
struct Layout {
    std::vector<std::unique_ptr<UProperty>> owned;
    std::unique_ptr<UStruct> structure = std::make_unique<UStruct>();

    UProperty* add(PropertyType type, const std::string& name, UStruct* structType = nullptr) {
        owned.push_back(std::make_unique<UProperty>(type));
        UProperty* p = owned.back().get();
        p->name = Name(name);
        p->structType = structType;
        if (owned.size() > 1)
            owned[owned.size() - 2]->next = p;
        else
            structure->children = p;
        return p;
    }
};

void reportAllocations(benchmark::State& state, size_t before) {
    state.counters["allocs_per_op"] =
        benchmark::Counter(double(bench::allocations() - before) / double(state.iterations()));
}

// Property lookup by name after the first call: one hash lookup, no allocation,
// independent of the number of properties.
void BM_FindPropertyHit(benchmark::State& state) {
    Layout layout;
    std::vector<Name> names;
    for (int64_t i = 0; i < state.range(0); ++i) {
        names.push_back(Name("Property" + std::to_string(i)));
        layout.add(PropertyType::IntProperty, names.back().toString());
    }
    UStruct* s = layout.structure.get();
    s->link();
    benchmark::DoNotOptimize(s->findProperty(names[0])); // builds the cache
    size_t i = 0, before = bench::allocations();
    for (auto _ : state)
        benchmark::DoNotOptimize(s->findProperty(names[i++ % names.size()]));
    reportAllocations(state, before);
}
BENCHMARK(BM_FindPropertyHit)->Arg(8)->Arg(64)->Arg(512);

// For comparison: the lookup when every call finds the list changed and
// rebuilds the cache.
void BM_FindPropertyRebuild(benchmark::State& state) {
    Layout layout;
    for (int64_t i = 0; i < state.range(0); ++i)
        layout.add(PropertyType::IntProperty, "Property" + std::to_string(i));
    UStruct* s = layout.structure.get();
    s->link();
    Name last("Property" + std::to_string(state.range(0) - 1));
    for (auto _ : state) {
        s->propertyCache.length = 0;
        benchmark::DoNotOptimize(s->findProperty(last));
    }
}
BENCHMARK(BM_FindPropertyRebuild)->Arg(8)->Arg(64)->Arg(512);

// A struct of four ints, a vector, two texts too long for the inline buffer
// and one short text, copied into a freshly initialised value: the two long
// texts are the only allocations.
void BM_CopyStructWithTexts(benchmark::State& state) {
    Layout vector;
    for (const char* axis : {"X", "Y", "Z"})
        vector.add(PropertyType::FloatProperty, axis);
    vector.structure->link();

    Layout layout;
    for (const char* n : {"A", "B", "C", "D"})
        layout.add(PropertyType::IntProperty, n);
    layout.add(PropertyType::StructProperty, "Location", vector.structure.get());
    UProperty* first = layout.add(PropertyType::StrProperty, "Title");
    UProperty* second = layout.add(PropertyType::StrProperty, "Description");
    UProperty* shortText = layout.add(PropertyType::StrProperty, "Tag");
    UStruct* s = layout.structure.get();
    s->link();

    std::unique_ptr<uint8_t[]> source(new uint8_t[size_t(s->size)]), target(new uint8_t[size_t(s->size)]);
    s->initializeValues(source.get());
    *reinterpret_cast<std::string*>(source.get() + first->offset) = std::string(64, 't');
    *reinterpret_cast<std::string*>(source.get() + second->offset) = std::string(200, 'd');
    *reinterpret_cast<std::string*>(source.get() + shortText->offset) = "short";

    size_t before = bench::allocations();
    for (auto _ : state) {
        s->initializeValues(target.get());
        s->copyValues(target.get(), source.get());
        benchmark::DoNotOptimize(target.get());
        s->destroyValues(target.get());
    }
    reportAllocations(state, before);
    s->destroyValues(source.get());
}
BENCHMARK(BM_CopyStructWithTexts);

// A struct without memory-owning members is copied as one block.
void BM_CopyPlainStruct(benchmark::State& state) {
    Layout layout;
    for (int i = 0; i < 16; ++i)
        layout.add(PropertyType::FloatProperty, std::string("F").append(std::to_string(i)));
    UStruct* s = layout.structure.get();
    s->link();
    std::vector<uint8_t> source(size_t(s->size), 1), target(size_t(s->size));
    size_t before = bench::allocations();
    for (auto _ : state) {
        s->copyValues(target.data(), source.data());
        benchmark::DoNotOptimize(target.data());
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_CopyPlainStruct);

} // namespace
