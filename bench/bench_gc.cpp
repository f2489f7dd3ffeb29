#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/garbage_collection.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/writer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace vc;

constexpr int kRegistered = 100'000;
constexpr int kScriptObjects = 10'000;
// Script objects that become unreachable between two collections.
constexpr int kGarbagePerCollection = 1'000;
constexpr int kMapObjects = 10'000;

template <typename T, typename... Args> T* make(const std::string& name, UObject* outer, Args&&... args) {
    T* made = new T(std::forward<Args>(args)...);
    made->name = Name::intern(name);
    made->outer = outer;
    objects::registerObject(made);
    return made;
}

UProperty* declare(UStruct* owner, PropertyType type, const std::string& name, int32_t arrayDim = 1) {
    UProperty* property = make<UProperty>(name, owner, type);
    property->arrayDim = arrayDim;
    UField** tail = &owner->children;
    while (*tail)
        tail = &(*tail)->next;
    *tail = property;
    return property;
}

// An actor-like class of 31 properties: scalars, a vector struct, a text,
// object references, a static array of them and a dynamic array of them.
UClass* makeActorClass(UObject* package, const std::string& name) {
    UStruct* vector = make<UStruct>(name + "Vector", package);
    for (const char* axis : {"X", "Y", "Z"})
        declare(vector, PropertyType::FloatProperty, axis);
    vector->ensureLinked();

    UClass* cls = make<UClass>(name, package);
    for (int i = 0; i < 12; ++i)
        declare(cls, PropertyType::IntProperty, "Int" + std::to_string(i));
    for (int i = 0; i < 8; ++i)
        declare(cls, PropertyType::FloatProperty, "Float" + std::to_string(i));
    for (int i = 0; i < 3; ++i)
        declare(cls, PropertyType::StructProperty, "Vector" + std::to_string(i))->structType = vector;
    declare(cls, PropertyType::StrProperty, "Tag");
    for (int i = 0; i < 4; ++i)
        declare(cls, PropertyType::ObjectProperty, "Ref" + std::to_string(i));
    declare(cls, PropertyType::ObjectProperty, "Touching", 4);
    declare(cls, PropertyType::ArrayProperty, "Inventory")->inner =
        make<UProperty>("Inner", cls, PropertyType::ObjectProperty);
    cls->link();
    return cls;
}

UObject*& reference(UObject* object, int slot) {
    return reinterpret_cast<UObject**>(object->propertyValue(Name("Ref0"), 0))[slot];
}

UObject* makeInstance(UClass* cls, UObject* outer) {
    return objects::constructObject(cls, outer, Name(), 0);
}

int liveObjects() {
    int live = 0;
    for (UObject* object : objects::allObjects())
        live += object != nullptr;
    return live;
}

// The registered objects both benchmarks run among: an engine package with
// two actor classes, the script objects that stay reachable, and actors that
// fill the registry to kRegistered live objects together with the garbage
// made before each collection.
struct World {
    UObject* package = make<UObject>("Engine", nullptr);
    UClass* actor = makeActorClass(package, "Actor");
    UClass* info = makeActorClass(package, "Info");
    std::vector<UObject*> kept;
    std::vector<UObject*> actors;

    World() {
        for (int i = 0; i < kScriptObjects - kGarbagePerCollection; ++i) {
            kept.push_back(makeInstance(info, package));
            objects::addScriptObject(kept.back());
        }
        for (int live = liveObjects(); live < kRegistered - kGarbagePerCollection; ++live)
            actors.push_back(makeInstance(actor, package));
        // Each kept script object is reached from one actor; the other actors
        // point at each other.
        for (size_t i = 0; i < actors.size(); ++i)
            reference(actors[i], 1) = i < kept.size() ? kept[i] : actors[(i * 7919) % actors.size()];
    }
};

World& world() {
    static World instance;
    return instance;
}

void CollectScriptObjects(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kGarbagePerCollection; ++i)
            objects::addScriptObject(makeInstance(w.info, w.package));
        state.counters["registered"] = double(liveObjects());
        state.counters["scriptObjects"] = double(objects::scriptObjectCount());
        state.ResumeTiming();
        objects::collectScriptObjects();
    }
    if (objects::scriptObjectCount() != w.kept.size()) state.SkipWithError("kept objects were collected");
}
BENCHMARK(CollectScriptObjects)->Unit(benchmark::kMillisecond)->Iterations(30);

std::unique_ptr<PackageFile> emptyPackageFile() {
    Writer header;
    header.writeU32(PackageFile::Tag);
    header.writeU16(69);
    header.writeU16(0);
    header.writeU32(1);
    for (int i = 0; i < 13; ++i)
        header.writeU32(0);
    return PackageFile::fromBytes(header.bytes(), "Map.v");
}

// Leaving a map: its detached package with 10^4 objects inside it (actors of
// an engine class and of its own class), among the world's 10^5 registered
// objects, a tenth of whose actors point into the map.
void ErasePackageObjectsAtMapChange(benchmark::State& state) {
    World& w = world();
    size_t erased = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Name mapName = Name::intern("Map");
        UObject* map = make<UObject>("Map", nullptr);
        UObject* level = make<UObject>("Level", map);
        UClass* local = makeActorClass(map, "MapActor");
        std::vector<UObject*> mapObjects;
        for (int i = 0; i < kMapObjects; ++i)
            mapObjects.push_back(makeInstance(i % 10 == 0 ? local : w.actor, level));
        for (size_t i = 0; i < w.actors.size(); i += 10)
            reference(w.actors[i], 2) = mapObjects[i % mapObjects.size()];
        auto linker = std::make_unique<Linker>(mapName, emptyPackageFile());
        linker->packageObject = map;
        objects::registry().retiredLinkers.push_back(std::move(linker));
        state.counters["registered"] = double(liveObjects());
        state.ResumeTiming();
        erased = objects::erasePackageObjects(mapName);
    }
    // The map's objects plus its package, level, class and the class's types.
    if (erased < size_t(kMapObjects)) state.SkipWithError("map objects were not erased");
    state.counters["erased"] = double(erased);
}
BENCHMARK(ErasePackageObjectsAtMapChange)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
