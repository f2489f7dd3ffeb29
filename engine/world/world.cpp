#include "engine/world/world.h"

#include "engine/core/class.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/world/map_url.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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
                // An object made later at an erased one's address must not
                // meet its decal pieces or node lists.
                if (!world->decals.empty())
                    for (UObject* object : erased)
                        world->decals.erase(object);
                if (erased.count(const_cast<UModel*>(world->surfaceNodes.model)))
                    world->surfaceNodes = {};
                if (erased.count(world->viewport)) world->viewport = nullptr;
                // Destroyed spawned actors are erased while their map runs.
                for (UObject** actor : {&world->game, &world->localPlayer, &world->levelInfo})
                    if (erased.count(*actor)) *actor = nullptr;
            }
        });
        return list;
    }();
    return *worlds;
}

// The reference offsets of a class, and the same list padded with copies of
// its last offset to a whole number of groups (read together: most
// references are null, so a group is usually passed with one test).
constexpr size_t kGroup = 8;
struct ReferenceLayout {
    std::vector<int64_t> offsets;
    std::vector<int64_t> grouped;
};

std::unordered_map<const UObject*, ReferenceLayout>& layoutCache() {
    static auto* cache = [] {
        auto* map = new std::unordered_map<const UObject*, ReferenceLayout>();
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

const ReferenceLayout& referenceLayoutOf(UClass* cls) {
    auto& cache = layoutCache();
    const UObject* key = cls;
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    ReferenceLayout layout;
    if (cls) {
        cls->ensureLinked();
        static const Name outerName = Name::intern("Outer");
        static const Name className = Name::intern("Class");
        for (const UProperty* property : cls->properties) {
            if (property->propertyType != PropertyType::ObjectProperty) continue;
            if (property->name == outerName || property->name == className) continue;
            const int64_t elementSize = property->elementSize();
            for (int32_t element = 0; element < property->arrayDim; ++element)
                layout.offsets.push_back(property->offset + element * elementSize);
        }
        layout.grouped = layout.offsets;
        while (layout.grouped.size() % kGroup != 0)
            layout.grouped.push_back(layout.grouped.back());
    }
    return cache.emplace(key, std::move(layout)).first->second;
}

void clearIfDead(UObject*& reference) {
    if (reference && reference->pendingKill) reference = nullptr;
}

uintptr_t referenceBits(const uint8_t* values, int64_t offset) {
    uintptr_t bits;
    std::memcpy(&bits, values + offset, sizeof bits);
    return bits;
}

void clearGrouped(uint8_t* values, const std::vector<int64_t>& grouped) {
    for (size_t k = 0; k < grouped.size(); k += kGroup) {
        const int64_t* at = grouped.data() + k;
        const uintptr_t any = referenceBits(values, at[0]) | referenceBits(values, at[1]) |
                              referenceBits(values, at[2]) | referenceBits(values, at[3]) |
                              referenceBits(values, at[4]) | referenceBits(values, at[5]) |
                              referenceBits(values, at[6]) | referenceBits(values, at[7]);
        if (any == 0) continue;
        for (size_t j = 0; j < kGroup; ++j)
            clearIfDead(*reinterpret_cast<UObject**>(values + at[j]));
    }
}

// Clears the references to pending-kill objects in each live object of the
// list. This runs over every actor each time something was destroyed, so the
// layout is looked up once per run of objects of one class (actors of a class
// tend to sit together) and only set references are looked at one by one.
void clearDeadReferences(const std::vector<UObject*>& list) {
    const UClass* lastClass = nullptr;
    const std::vector<int64_t>* grouped = nullptr;
    for (UObject* object : list) {
        if (!object || object->pendingKill || !object->values || !object->objectClass) continue;
        if (object->objectClass != lastClass) {
            lastClass = object->objectClass;
            grouped = &referenceLayoutOf(object->objectClass).grouped;
        }
        clearGrouped(object->values, *grouped);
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
    clearDeadReferences(actors);

    // Only live slots: erased objects leave their slots empty for good, so a
    // scan from the start (a client's purge while its map loads) would copy
    // every slot that all earlier maps emptied.
    const std::vector<UObject*>& registered = objects::allObjects();
    for (size_t i = std::min(scannedObjectCount, registered.size()); i < registered.size(); ++i)
        if (UObject* object = registered[i]; object && !object->pendingKill) newObjects.push_back(object);
    scannedObjectCount = registered.size();
    std::erase_if(newObjects, [](UObject* object) { return !object || object->pendingKill; });
    clearDeadReferences(newObjects);

    for (UObject* actor : deletedActors)
        objects::killObject(actor);
    const std::vector<UObject*> killed = std::exchange(deletedActors, {});

    // Entries 0 and 1 (LevelInfo, default brush) keep their places.
    if (actors.size() > 2) actors.erase(std::remove(actors.begin() + 2, actors.end(), nullptr), actors.end());
    if (level) level->actors = actors;

    // Spawned actors, once killed, go for good: kept until the map goes, every
    // player who came and went (and every shot) would leave its actor, name
    // and registry slot behind. The level's own actors stay its package's
    // exports until then.
    for (UObject* actor : killed)
        if (!actor->linker && actor->exportIndex == 0) objects::eraseInBatch(actor);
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

void replaceWorld(std::unique_ptr<World>& world, const std::unordered_set<UObject*>& alongWith) {
    UObject* viewport = nullptr;
    Name package;
    if (world) {
        viewport = world->viewport;
        if (world->level) {
            package = world->level->outermost()->name;
            objects::detachLinker(package);
        }
        world.reset();
    }
    // Made before the erasure, which takes from the new world a viewport that
    // goes with the map.
    world = std::make_unique<World>();
    world->viewport = alongWith.count(viewport) ? nullptr : viewport;
    if (package != Name())
        objects::erasePackageObjects(package, alongWith);
    else if (!alongWith.empty())
        objects::eraseObjects(alongWith);
}

void forEachLiveActor(World& world, const std::function<void(UObject*)>& visit) {
    for (size_t i = 0; i < world.actors.size(); ++i) {
        UObject* actor = world.actors[i];
        if (actor && !actor->pendingKill) visit(actor);
    }
}

const std::vector<int64_t>& referenceOffsetsOf(UClass* cls) {
    return referenceLayoutOf(cls).offsets;
}

} // namespace vc
