/*
 * Finds classes, structs and other objects by name, either by walking the whole registry along a
 * dotted path or through per-index maps from name to object. Each map lookup first enters the
 * structs registered since the previous one, then repairs an entry whose object has been killed.
 * The indexes share one set of living instances, which a single erase listener walks so that no
 * map keeps a pointer to an erased object.
 */
#include "compiler/class_index.h"

#include "compiler/property_type.h"
#include "compiler/script_objects.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/object_services.h"
#include "engine/core/registry.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace vc::compiler {

namespace {

// Splits at the dots and resolves each part with findName. One empty or unknown part empties the
// whole result, so "A..B" and "A." match nothing.
std::vector<Name> pathComponents(std::string_view path) {
    std::vector<Name> names;
    size_t start = 0;
    while (true) {
        size_t dot = path.find('.', start);
        std::string_view part =
            path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        Name name = part.empty() ? Name() : findName(part);
        if (name.isNone()) return {};
        names.push_back(name);
        if (dot == std::string_view::npos) return names;
        start = dot + 1;
    }
}

bool live(const UObject* object) {
    return object && !object->pendingKill;
}

// The indexes alive now, so that erasure can take erased objects out of them.
std::unordered_set<ClassIndex*>& liveIndexes() {
    static std::unordered_set<ClassIndex*> indexes;
    return indexes;
}

} // namespace

UObject* findObjectByPath(UClass* objectClass, std::string_view path) {
    std::vector<Name> names = pathComponents(path);
    if (names.empty() || !objectClass) return nullptr;
    const std::vector<UObject*>& objects = objects::allObjects();
    UObject* found = nullptr;

    // For "P.G.N" the candidates are first the live objects named P without an outer, then those
    // named G directly inside one of them. The last component is left to the final loop, since
    // only it must match the class.
    if (names.size() > 1) {
        std::unordered_set<const UObject*> candidates;
        for (UObject* object : objects)
            if (live(object) && !object->outer && object->name == names.front()) candidates.insert(object);
        for (size_t i = 1; i + 1 < names.size() && !candidates.empty(); ++i) {
            std::unordered_set<const UObject*> next;
            for (UObject* object : objects)
                if (live(object) && object->name == names[i] && object->outer &&
                    candidates.contains(object->outer))
                    next.insert(object);
            candidates = std::move(next);
        }
        // Registry order is index order: the first match has the lowest index.
        if (!candidates.empty())
            for (UObject* object : objects)
                if (live(object) && object->name == names.back() && object->outer &&
                    candidates.contains(object->outer) && object->isA(objectClass)) {
                    found = object;
                    break;
                }
    }
    // Reached for a bare name, and for a path whose outer parts led nowhere: only the last
    // component counts now. The outer test keeps top-level objects out of the result.
    if (!found)
        for (UObject* object : objects)
            if (live(object) && object->name == names.back() && object->outer && object->isA(objectClass)) {
                found = object;
                break;
            }
    loadIfNeeded(found);
    return found;
}

ClassIndex::ClassIndex() {
    // Runs once, when the first index is built. The listener goes through the shared set instead
    // of capturing one index, so it serves those built later too.
    static const bool listening = [] {
        objects::addEraseListener([](const std::unordered_set<UObject*>& erased) {
            for (ClassIndex* index : liveIndexes())
                index->forget(erased);
        });
        return true;
    }();
    static_cast<void>(listening);
    liveIndexes().insert(this);
}

ClassIndex::~ClassIndex() {
    // The listener would otherwise call forget on a destroyed index.
    liveIndexes().erase(this);
}

void ClassIndex::catchUp() {
    const size_t end = objects::allObjects().size();
    if (cursor_ >= end) return;
    // Only structs are indexed: the registry's other objects are skipped unseen.
    const std::vector<UStruct*>& structs = registeredStructs();
    // The binary search relies on the structs being in index order. With the cursor at 120 and 150
    // objects registered, structs 120 to 149 are entered and the cursor moves to 150.
    auto from = std::lower_bound(structs.begin(), structs.end(), cursor_,
                                 [](const UStruct* structure, uint64_t index) { return structure->index < index; });
    for (; from != structs.end(); ++from)
        if (live(*from)) add(*from);
    cursor_ = end;
}

template <typename T> void ClassIndex::enter(std::unordered_map<Name, T*>& map, T* object) {
    // The lowest index wins whatever the order of calls: against a held 40, 25 takes over and 60
    // does not. A killed holder yields to any newcomer, and entering the same object twice changes
    // nothing.
    auto [it, added] = map.try_emplace(object->name, object);
    if (!added && (it->second->pendingKill || object->index < it->second->index)) it->second = object;
}

void ClassIndex::add(UObject* object) {
    if (!object) return;
    // Separate maps let a class and a struct share a name without displacing each other.
    if (auto* cls = dynamic_cast<UClass*>(object))
        enter(classes_, cls);
    else if (isPlainStruct(object))
        enter(structs_, static_cast<UStruct*>(object));
}

void ClassIndex::catchUpAndAdd(UStruct* object) {
    catchUp();
    // Needed for an object behind the cursor, which catching up no longer visits.
    if (live(object)) add(object);
}

template <typename T> T* ClassIndex::lookup(std::unordered_map<Name, T*>& map, Name name) {
    if (name.isNone()) return nullptr;
    auto it = map.find(name);
    if (it == map.end()) return nullptr;
    if (it->second->pendingKill) {
        // A killed entry gives way to the live object of that name registered
        // first, so that no dead type is handed to the compiler.
        T* replacement = nullptr;
        for (UStruct* object : registeredStructs()) {
            auto* candidate = dynamic_cast<T*>(object);
            if (live(candidate) && candidate->name == name &&
                (std::is_same_v<T, UClass> || isPlainStruct(candidate))) {
                replacement = candidate;
                break;
            }
        }
        // The dead entry stays in the map, so a later object of that name can still replace it
        // through enter.
        if (!replacement) return nullptr;
        it->second = replacement;
    }
    loadIfNeeded(it->second);
    return it->second;
}

UStruct* ClassIndex::findStruct(std::string_view name) {
    catchUp();
    return lookup(structs_, findName(name));
}

UClass* ClassIndex::findObject(std::string_view name) {
    catchUp();
    if (name.empty()) return nullptr;
    // Dotted names bypass the maps, which know only bare names.
    if (name.find('.') != std::string_view::npos)
        return dynamic_cast<UClass*>(findObjectByPath(objects::classClass(), name));
    if (UClass* cls = lookup(classes_, findName(name))) return cls;
    // Intrinsic classes are created on demand, and only after the map had no live class of that
    // name.
    if (!objects::isIntrinsicClassName(name)) return nullptr;
    UClass* intrinsic = objects::findOrCreateIntrinsicClass(Name::intern(name));
    catchUp();
    if (live(intrinsic)) add(intrinsic);
    return intrinsic;
}

void ClassIndex::forget(const std::unordered_set<UObject*>& erased) {
    // Entries are compared by pointer alone, without reading the erased object. Taking the
    // iterator that erase returns keeps the loop valid after a removal.
    auto drop = [&](auto& map) {
        for (auto it = map.begin(); it != map.end();)
            it = erased.contains(it->second) ? map.erase(it) : std::next(it);
    };
    drop(classes_);
    drop(structs_);
    // Another object of an erased entry's name may have been passed over
    // while the erased one held the name: index everything again.
    cursor_ = 0;
}

} // namespace vc::compiler
