#include "engine/core/erasure.h"

#include "engine/core/chain_walk.h"
#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/linker.h"
#include "engine/core/object_references.h"
#include "engine/core/object_services.h"
#include "engine/core/property.h"
#include "engine/core/text_buffer.h"

#include <algorithm>
#include <vector>

namespace vc::objects {

namespace {

using ObjectSet = std::unordered_set<UObject*>;

uint64_t pendingKills = 0;

template <typename T> void forget(T*& pointer, const ObjectSet& gone) {
    if (pointer && gone.contains(pointer)) pointer = nullptr;
}

template <typename Map> void forgetMapped(Map& map, const ObjectSet& gone) {
    std::erase_if(map, [&gone](const auto& entry) { return entry.second && gone.contains(entry.second); });
}

// The first field of a declaration chain from `field` on that is not erased;
// the erased ones are still intact while references are being cleared.
UField* firstSurvivor(UField* field, const ObjectSet& gone) {
    UField* survivor = nullptr;
    walkChain(
        field, [](UField* f) { return f->next; },
        [&](UField* f) {
            if (gone.contains(f)) return false;
            survivor = f;
            return true;
        });
    return survivor;
}

// A script type that stays must not point at types that go: the VM and the
// linker follow these pointers long after the erasure.
void forgetTypeReferences(UField& field, const ObjectSet& gone) {
    forget(field.superField, gone);
    if (field.next && gone.contains(field.next)) field.next = firstSurvivor(field.next, gone);
    if (auto* structure = dynamic_cast<UStruct*>(&field)) {
        if (structure->children && gone.contains(structure->children))
            structure->children = firstSurvivor(structure->children, gone);
        forget(structure->scriptText, gone);
    }
    if (auto* property = dynamic_cast<UProperty*>(&field)) {
        forget(property->enumType, gone);
        forget(property->propertyClass, gone);
        forget(property->metaClass, gone);
        forget(property->structType, gone);
        forget(property->inner, gone);
        forget(property->valueProperty, gone);
    }
    if (auto* state = dynamic_cast<UState*>(&field)) forgetMapped(state->functionMap, gone);
    if (auto* cls = dynamic_cast<UClass*>(&field)) {
        forget(cls->withinClass, gone);
        forget(cls->autoState, gone);
        forgetMapped(cls->classFunctionMap, gone);
        forgetMapped(cls->stateMap, gone);
        for (ClassDependency& dependency : cls->dependencies)
            forget(dependency.dependencyClass, gone);
    }
}

// A state frame running code of an erased state or function starts over in no state.
void resetStateFrame(UObject& object, const ObjectSet& gone) {
    StateFrame* frame = object.stateFrameData.get();
    if (!frame) return;
    bool stale = (frame->node && gone.contains(frame->node)) || (frame->state && gone.contains(frame->state));
    if (!stale) return;
    *frame = StateFrame{};
    frame->object = &object;
    frame->node = object.objectClass && !gone.contains(object.objectClass) ? object.objectClass : nullptr;
}

void clearValueReferences(const std::vector<UProperty*>& properties, uint8_t* block, const ObjectSet& gone) {
    auto clear = [&gone](UObject*& reference) {
        if (reference && gone.contains(reference)) reference = nullptr;
    };
    visitReferences(properties, block, clear);
}

// Whether the set holds script types (or their text), which other script
// types, state frames and the VM may point at.
bool holdsTypes(const ObjectSet& set) {
    return std::any_of(set.begin(), set.end(), [](UObject* object) {
        return dynamic_cast<UField*>(object) || dynamic_cast<UTextBuffer*>(object);
    });
}

// Everything a surviving registered object holds of the set: references in
// its values (and in its class defaults when it is a class) and, when types
// go, its own type pointers and its state frame.
void forgetInObject(UObject& object, const ObjectSet& gone, bool values, bool types) {
    if (values && object.values && object.objectClass)
        clearValueReferences(object.objectClass->properties, object.values, gone);
    if (auto* field = dynamic_cast<UField*>(&object)) {
        if (auto* cls = dynamic_cast<UClass*>(field);
            values && cls && cls->defaultObject && cls->defaultObject->values)
            clearValueReferences(cls->properties, cls->defaultObject->values, gone);
        if (types) forgetTypeReferences(*field, gone);
    }
    if (types) resetStateFrame(object, gone);
}

// The VM keeps the function bound to each native number and the one being
// entered; trace and the report of unimplemented natives read them later.
void forgetInVm(const ObjectSet& gone) {
    if (auto& forgetFunctions = objectServices().forgetNativeFunctions)
        forgetFunctions(
            [&gone](const UFunction* function) { return gone.contains(const_cast<UFunction*>(function)); });
}

void forgetInLinker(Linker& linker, const ObjectSet& gone) {
    linker.forgetImports(gone);
    // An export erased from an open package (its class came from an unloaded
    // one, say) is made afresh if asked for again, never handed out.
    for (UObject*& object : linker.exportObjects)
        forget(object, gone);
}

// The registry's own shortcuts to objects.
void forgetInRegistry(Registry& r, const ObjectSet& gone) {
    forgetMapped(r.packages, gone);
    forgetMapped(r.classes, gone);
    forget(r.objectNameProperty, gone);
    forget(r.objectClassProperty, gone);
    forget(r.objectOuterProperty, gone);
    forget(r.objectFlagsProperty, gone);
    forget(r.coreObjectClass, gone);
    forget(r.classClass, gone);
}

// A class owns its default object, so the two can only go together.
const ObjectSet& withDefaultObjects(const ObjectSet& set, ObjectSet& widened) {
    std::vector<UObject*> missing;
    for (UObject* object : set)
        if (auto* cls = dynamic_cast<UClass*>(object); cls && cls->defaultObject)
            if (!set.contains(cls->defaultObject.get())) missing.push_back(cls->defaultObject.get());
    if (missing.empty()) return set;
    widened = set;
    widened.insert(missing.begin(), missing.end());
    return widened;
}

// Plain objects first, while every layout is intact; then the script types.
void destroyObjects(Registry& r, const ObjectSet& set) {
    std::vector<UField*> fields;
    for (UObject* object : set) {
        if (!object) continue;
        if (auto* field = dynamic_cast<UField*>(object)) {
            fields.push_back(field);
            continue;
        }
        if (UClass* cls = object->objectClass; cls && cls->defaultObject.get() == object)
            (void)cls->defaultObject.release(); // deleted just below
        delete object;
    }
    for (UField* field : fields) {
        auto* cls = dynamic_cast<UClass*>(field);
        if (!cls) continue;
        auto shared = r.killedDefaults.find(cls);
        if (shared == r.killedDefaults.end()) continue;
        cls->destroyValues(shared->second);
        freeValueBlock(shared->second);
        r.killedDefaults.erase(shared);
    }
    // A field may hold values laid out by a class of the set (a damaged
    // package can make a property an instance of its own class): free them
    // all while every layout is intact.
    for (UField* field : fields) {
        if (field->values && !field->sharedValues) {
            if (field->objectClass) field->objectClass->destroyValues(field->values);
            freeValueBlock(field->values);
        }
        field->values = nullptr;
    }
    for (UField* field : fields)
        delete field;
}

UObject* outermostOf(UObject* object) {
    UObject* last = nullptr;
    bool loops = !walkChain(
        object, [](UObject* o) { return o->outer; },
        [&last](UObject* o) {
            last = o;
            return o->outer == nullptr;
        });
    return loops ? nullptr : last;
}

void erase(const ObjectSet& requested, bool valuesMayReferToSet) {
    if (requested.empty()) return;
    Registry& r = registry();
    ObjectSet widened;
    const ObjectSet& set = withDefaultObjects(requested, widened);

    // A listener may add another; that one hears of later sets only.
    for (size_t i = 0, count = r.eraseListeners.size(); i < count; ++i)
        r.eraseListeners[i](set);

    bool types = holdsTypes(set);
    if (valuesMayReferToSet || types) {
        for (UObject* object : r.objects)
            if (object && !set.contains(object)) forgetInObject(*object, set, valuesMayReferToSet, types);
    }
    // Killed objects of a class share one block, which stays after every one
    // of them went (none is left to clear it) and is handed to the next kill.
    for (auto& [cls, block] : r.killedDefaults)
        if (!set.contains(cls)) clearValueReferences(cls->properties, block, set);
    if (types) forgetInVm(set);
    forgetInRegistry(r, set);

    for (auto& [name, linker] : r.linkers)
        forgetInLinker(*linker, set);
    for (auto& linker : r.retiredLinkers)
        forgetInLinker(*linker, set);

    std::erase_if(r.loadQueue, [&set](UObject* object) { return set.contains(object); });
    std::erase_if(r.bootDeferred, [&set](UObject* object) { return set.contains(object); });
    for (UObject* object : set)
        r.scriptObjects.erase(object);
    for (UObject* object : set)
        if (object && object->index < r.objects.size() && r.objects[object->index] == object)
            r.objects[object->index] = nullptr;
    ++objectEraseCount;

    destroyObjects(r, set);
}

} // namespace

void markPendingKill(UObject* object) {
    if (!object) return;
    ++pendingKills;
    object->pendingKill = true;
}

uint64_t pendingKillCount() {
    return pendingKills;
}

void killObject(UObject* object) {
    if (!object || !object->pendingKill || object->sharedValues || !object->values || !object->objectClass)
        return;
    UClass* cls = object->objectClass;
    const UObject* defaults = cls->defaultObject.get();
    if (!defaults || !defaults->values) return;

    Registry& r = registry();
    auto found = r.killedDefaults.find(cls);
    if (found == r.killedDefaults.end()) {
        uint8_t* block = allocateValueBlock(cls->size);
        cls->initializeValues(block);
        cls->copyValues(block, defaults->values);
        found = r.killedDefaults.emplace(cls, block).first;
    }
    cls->destroyValues(object->values);
    freeValueBlock(object->values);
    object->sharedValues = true;
    object->values = found->second;
    object->stateFrameData.reset();
}

void addEraseListener(EraseListener listener) {
    if (!listener) throw std::bad_function_call();
    registry().eraseListeners.push_back(std::move(listener));
}

void eraseObjects(const std::unordered_set<UObject*>& set) {
    erase(set, true);
}

void eraseUnreferenced(const std::unordered_set<UObject*>& set) {
    erase(set, false);
}

size_t erasePackageObjects(Name packageName) {
    Registry& r = registry();
    if (r.linkers.contains(packageName)) return 0;
    ObjectSet seeds;
    for (const auto& linker : r.retiredLinkers)
        if (linker->packageName == packageName && linker->packageObject) seeds.insert(linker->packageObject);
    if (seeds.empty()) return 0;

    ObjectSet doomed;
    // Everything inside the package goes in the first pass; later passes add
    // what depends on doomed objects that come later in the registry.
    for (bool firstPass = true, added = true; added; firstPass = false) {
        added = false;
        for (UObject* object : r.objects) {
            if (!object || doomed.contains(object)) continue;
            auto* field = dynamic_cast<UField*>(object);
            bool goes = (firstPass && seeds.contains(outermostOf(object))) ||
                        (object->objectClass && doomed.contains(object->objectClass)) ||
                        (object->outer && doomed.contains(object->outer)) ||
                        (field && field->superField && doomed.contains(field->superField));
            if (goes) added = doomed.insert(object).second || added;
        }
    }

    // An object that stays but was made by a linker about to be freed (damaged
    // data can place an export outside its own package) forgets that linker, so
    // no later load reads through it.
    std::unordered_set<const Linker*> freed;
    for (const auto& linker : r.retiredLinkers)
        if (linker->packageName == packageName) freed.insert(linker.get());
    for (UObject* object : r.objects) {
        if (!object || doomed.contains(object) || !freed.contains(object->linker)) continue;
        object->linker = nullptr;
        object->exportIndex = 0;
    }
    std::erase_if(r.loadQueue, [](UObject* object) { return !object->linker && !object->loaded; });
    std::erase_if(r.retiredLinkers, [packageName](const std::unique_ptr<Linker>& linker) {
        return linker->packageName == packageName;
    });
    eraseObjects(doomed);
    return doomed.size();
}

} // namespace vc::objects
