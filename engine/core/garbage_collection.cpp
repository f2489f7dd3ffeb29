#include "engine/core/garbage_collection.h"

#include "engine/core/class.h"
#include "engine/core/erasure.h"
#include "engine/core/object_references.h"
#include "engine/core/registry.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vc::objects {

namespace {

// The script-made objects of one collection with their marks, in an open
// addressing table: the walk asks it about every outer and reference it
// meets, most of them not script-made, and such a miss ends at the first
// empty slot of a table kept at most half full. A slot is the object's
// address with the mark in its lowest bit, which alignment leaves free.
class ScriptObjectTable {
public:
    explicit ScriptObjectTable(const std::unordered_set<UObject*>& objects) {
        int bits = 4;
        while ((size_t(1) << bits) < objects.size() * 2)
            ++bits;
        slots_.assign(size_t(1) << bits, 0);
        shift_ = 64 - bits;
        for (UObject* object : objects)
            if (object) slots_[find(object)] = address(object);
    }

    bool contains(const UObject* object) const { return object && slots_[find(object)] != 0; }
    // True the first time a script-made object is marked.
    bool mark(const UObject* object) {
        if (!object) return false;
        uintptr_t& slot = slots_[find(object)];
        if (slot != address(object)) return false; // empty, or marked already
        slot |= kMarked;
        return true;
    }
    template <typename Visit> void forEach(Visit&& visit) const {
        for (uintptr_t slot : slots_)
            if (slot) visit(reinterpret_cast<UObject*>(slot & ~kMarked), (slot & kMarked) != 0);
    }

private:
    static constexpr uintptr_t kMarked = 1;

    static uintptr_t address(const UObject* object) { return reinterpret_cast<uintptr_t>(object); }

    // The slot holding the object, or the empty slot where it would go.
    size_t find(const UObject* object) const {
        // Fibonacci hashing spreads the aligned addresses over the table.
        size_t at = size_t((uint64_t(address(object)) * 0x9E3779B97F4A7C15ull) >> shift_);
        size_t mask = slots_.size() - 1;
        while (slots_[at] != 0 && (slots_[at] & ~kMarked) != address(object))
            at = (at + 1) & mask;
        return at;
    }

    std::vector<uintptr_t> slots_;
    int shift_ = 60;
};

// Marks the script-made objects one object keeps alive: its outer and every
// object its values refer to.
class Marker {
public:
    explicit Marker(ScriptObjectTable& table) : table_(table) {}

    void trace(const UObject& object) {
        mark(object.outer);
        if (object.values && object.objectClass) {
            auto keep = [this](UObject*& reference) { mark(reference); };
            visitReferences(object.objectClass->properties, object.values, keep);
        }
    }

    void drain() {
        while (!pending_.empty()) {
            UObject* next = pending_.back();
            pending_.pop_back();
            trace(*next);
        }
    }

private:
    void mark(UObject* object) {
        if (table_.mark(object)) pending_.push_back(object);
    }

    ScriptObjectTable& table_;
    std::vector<UObject*> pending_;
};

// The walk over every registered object waits on memory, not on work: fetch
// the objects and then their value blocks a few steps ahead of their turn.
void prefetchAhead(const std::vector<UObject*>& objects, size_t at) {
    constexpr size_t kObjectDistance = 16, kValuesDistance = 8, kLine = 64, kValueLines = 4;
    if (at + kObjectDistance < objects.size()) {
        if (const UObject* object = objects[at + kObjectDistance]) __builtin_prefetch(object);
    }
    if (at + kValuesDistance < objects.size()) {
        if (const UObject* object = objects[at + kValuesDistance]; object && object->values)
            for (size_t line = 0; line < kValueLines; ++line)
                __builtin_prefetch(object->values + line * kLine);
    }
}

} // namespace

void addScriptObject(UObject* object) {
    registry().scriptObjects.insert(object);
}

size_t scriptObjectCount() {
    return registry().scriptObjects.size();
}

bool shouldCollect(uint64_t minimum) {
    const Registry& r = registry();
    return r.scriptObjects.size() >= std::max(minimum, 2 * r.lastCollectCount);
}

void collectScriptObjects() {
    Registry& r = registry();
    ScriptObjectTable table(r.scriptObjects);
    Marker marker(table);
    const std::vector<UObject*>& objects = r.objects;
    for (size_t i = 0; i < objects.size(); ++i) {
        prefetchAhead(objects, i);
        const UObject* object = objects[i];
        if (object && !table.contains(object)) marker.trace(*object);
    }
    marker.drain();

    std::unordered_set<UObject*> kept, garbage;
    kept.reserve(r.scriptObjects.size());
    table.forEach([&](UObject* object, bool marked) { (marked ? kept : garbage).insert(object); });
    if (r.scriptObjects.contains(nullptr)) garbage.insert(nullptr);
    r.scriptObjects = std::move(kept);
    r.lastCollectCount = r.scriptObjects.size();
    // Marking walked the values of every object that stays without finding
    // the garbage there.
    eraseUnreferenced(garbage);
}

} // namespace vc::objects
