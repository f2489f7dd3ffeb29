#include "engine/world/world.h"

#include "engine/core/class.h"
#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/world/map_url.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace vc {

namespace {

World* current = nullptr;

template <typename T> void removeErased(std::vector<T*>& list, const std::unordered_set<UObject*>& erased) {
    std::erase_if(list, [&](T* entry) { return erased.count(entry) != 0; });
}

std::vector<World*>& worldList() {
    static std::vector<World*>* worlds = [] {
        auto* list = new std::vector<World*>();
        // Erased objects must not linger in the lists a world scans later;
        // `actors` is the host's to clear with the map.
        objects::addEraseListener([list](const std::unordered_set<UObject*>& erased) {
            for (World* world : *list) {
                removeErased(world->newObjects, erased);
                removeErased(world->deletedActors, erased);
                removeErased(world->deferredActors, erased);
            }
        });
        return list;
    }();
    return *worlds;
}

std::unordered_map<const UObject*, std::vector<int64_t>>& offsetCache() {
    static auto* cache = [] {
        auto* map = new std::unordered_map<const UObject*, std::vector<int64_t>>();
        // A class erased and loaded again may sit at the same address with
        // another layout.
        objects::addEraseListener([map](const std::unordered_set<UObject*>& erased) {
            for (UObject* object : erased)
                map->erase(object);
        });
        return map;
    }();
    return *cache;
}

void clearDeadReferences(UObject* object) {
    if (!object || object->pendingKill || !object->values || !object->objectClass) return;
    for (int64_t offset : referenceOffsetsOf(object->objectClass)) {
        UObject*& reference = *reinterpret_cast<UObject**>(object->values + offset);
        if (reference && reference->pendingKill) reference = nullptr;
    }
}

} // namespace

World::World() {
    current = this;
    worldList().push_back(this);
}

World::~World() {
    std::erase(worldList(), this);
    if (current == this) current = nullptr;
    closeAllLinks();
}

std::string World::urlOption(std::string_view key) const {
    return vc::urlOption(parseUrl(url), key);
}

void World::purgeDeletedReferences() {
    purgePending = false;
    for (UObject* actor : actors)
        clearDeadReferences(actor);

    const std::vector<UObject*>& registered = objects::allObjects();
    for (size_t i = std::min(scannedObjectCount, registered.size()); i < registered.size(); ++i)
        newObjects.push_back(registered[i]);
    scannedObjectCount = registered.size();
    std::erase_if(newObjects, [](UObject* object) { return !object || object->pendingKill; });
    for (UObject* object : newObjects)
        clearDeadReferences(object);

    for (UObject* actor : deletedActors)
        objects::killObject(actor);
    deletedActors.clear();

    // Entries 0 and 1 (LevelInfo, default brush) keep their places.
    if (actors.size() > 2) actors.erase(std::remove(actors.begin() + 2, actors.end(), nullptr), actors.end());
    if (level) level->actors = actors;
}

World* currentWorld() {
    return current;
}

void setCurrentWorld(World* world) {
    current = world;
}

const std::vector<World*>& liveWorlds() {
    return worldList();
}

void forEachLiveActor(World& world, const std::function<void(UObject*)>& visit) {
    for (size_t i = 0; i < world.actors.size(); ++i) {
        UObject* actor = world.actors[i];
        if (actor && !actor->pendingKill) visit(actor);
    }
}

const std::vector<int64_t>& referenceOffsetsOf(UClass* cls) {
    auto& cache = offsetCache();
    const UObject* key = cls;
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    std::vector<int64_t> offsets;
    if (cls) {
        cls->ensureLinked();
        static const Name outerName = Name::intern("Outer");
        static const Name className = Name::intern("Class");
        for (const UProperty* property : cls->properties) {
            if (property->propertyType != PropertyType::ObjectProperty) continue;
            if (property->name == outerName || property->name == className) continue;
            const int64_t elementSize = property->elementSize();
            for (int32_t element = 0; element < property->arrayDim; ++element)
                offsets.push_back(property->offset + element * elementSize);
        }
    }
    return cache.emplace(key, std::move(offsets)).first->second;
}

} // namespace vc
