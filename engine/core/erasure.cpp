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
#include <array>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace vc::objects {

namespace {

using ObjectSet = std::unordered_set<UObject*>;

uint64_t pendingKills = 0;

// The set being erased, as marks by registry index (and, for the rare
// members that are not registered, the set itself): the walk over every
// surviving object then costs a load per reference rather than a lookup.
// Between erasures every mark is 0; the marked indices are listed so that
// clearing them costs the set, not the registry.
struct Marks {
    std::vector<uint8_t> byIndex;
    std::vector<uint32_t> marked;
    const std::vector<UObject*>* objects = nullptr;
    ObjectSet unregistered;
};
Marks marks;

bool registeredAt(const UObject* object, const std::vector<UObject*>& objects) {
    return object->index != 0 && object->index < objects.size() && objects[object->index] == object;
}

void mark(UObject* object) {
    if (!object) return;
    const std::vector<UObject*>& objects = *marks.objects;
    if (!registeredAt(object, objects)) {
        marks.unregistered.insert(object);
        return;
    }
    if (marks.byIndex.size() < objects.size()) marks.byIndex.resize(objects.size(), 0);
    if (!marks.byIndex[object->index]) marks.marked.push_back(object->index);
    marks.byIndex[object->index] = 1;
}

// Marks are made for one erasure and all taken away after it.
void beginMarks(Registry& r) {
    marks.objects = &r.objects;
    if (marks.byIndex.size() < r.objects.size()) marks.byIndex.resize(r.objects.size(), 0);
    marks.unregistered.clear();
}

void endMarks() {
    for (uint32_t index : marks.marked)
        marks.byIndex[index] = 0;
    marks.marked.clear();
    marks.unregistered.clear();
    marks.objects = nullptr;
}

// The indices of the registry's occupied slots, in order. A slot is only ever
// appended or emptied (by erasure, which drops it here), so the list follows
// the registry by taking in the slots appended since the last look; the walks
// then pass over the many slots erased maps leave empty for good.
struct LiveSlots {
    std::vector<uint32_t> indices;
    size_t seen = 0;
    const std::vector<UObject*>* of = nullptr;
};
LiveSlots live;

const std::vector<uint32_t>& liveSlots(Registry& r) {
    if (live.of != &r.objects || live.seen > r.objects.size()) {
        live.indices.clear();
        live.seen = 0;
        live.of = &r.objects;
        r.refilledSlots.clear(); // the scan below finds them
    }
    // Free slots taken again lie among the ones listed: merged in order.
    if (!r.refilledSlots.empty()) {
        std::vector<uint32_t>& refilled = r.refilledSlots;
        std::erase_if(refilled, [&r](uint32_t index) { return index >= live.seen || !r.objects[index]; });
        std::sort(refilled.begin(), refilled.end());
        const auto middle = live.indices.insert(live.indices.end(), refilled.begin(), refilled.end());
        std::inplace_merge(live.indices.begin(), middle, live.indices.end());
        live.indices.erase(std::unique(live.indices.begin(), live.indices.end()), live.indices.end());
        refilled.clear();
    }
    for (; live.seen < r.objects.size(); ++live.seen)
        if (r.objects[live.seen]) live.indices.push_back(uint32_t(live.seen));
    return live.indices;
}

void dropEmptiedSlots(const Registry& r) {
    if (live.of != &r.objects) return;
    std::erase_if(live.indices, [&r](uint32_t index) { return index >= r.objects.size() || !r.objects[index]; });
}

inline bool goes(const UObject* object) {
    if (!object) return false;
    const uint32_t index = object->index;
    if (index < marks.byIndex.size() && marks.byIndex[index] && (*marks.objects)[index] == object)
        return true;
    return !marks.unregistered.empty() && marks.unregistered.contains(const_cast<UObject*>(object));
}

// What an object is, by its dynamic type. The walk over every surviving
// object asks whether each is a class or a script type, and a cast per object
// (which compares type names on its way up the hierarchy) costs more than the
// rest of the walk; the answer only depends on the dynamic type, and an
// erasure meets few of them.
struct Kind {
    bool field = false;
    bool structure = false;
    bool state = false; // classes are states too
    bool cls = false;
    bool property = false;
    bool function = false;
};

Kind kindOf(const UObject& object) {
    // A few dozen types, told apart by where their type information sits; a
    // collision only costs the casts again.
    static std::array<std::pair<const std::type_info*, Kind>, 128> known{};
    const std::type_info* type = &typeid(object);
    auto& entry = known[(reinterpret_cast<uintptr_t>(type) >> 4) % known.size()];
    if (entry.first != type)
        entry = {type, Kind{.field = dynamic_cast<const UField*>(&object) != nullptr,
                            .structure = dynamic_cast<const UStruct*>(&object) != nullptr,
                            .state = dynamic_cast<const UState*>(&object) != nullptr,
                            .cls = dynamic_cast<const UClass*>(&object) != nullptr,
                            .property = dynamic_cast<const UProperty*>(&object) != nullptr,
                            .function = dynamic_cast<const UFunction*>(&object) != nullptr}};
    return entry.second;
}

UField* asField(UObject& object) {
    return kindOf(object).field ? static_cast<UField*>(&object) : nullptr;
}

UClass* asClass(UObject& object) {
    return kindOf(object).cls ? static_cast<UClass*>(&object) : nullptr;
}

template <typename T> void forget(T*& pointer) {
    if (goes(pointer)) pointer = nullptr;
}

template <typename Map> void forgetMapped(Map& map) {
    std::erase_if(map, [](const auto& entry) { return goes(entry.second); });
}

// The first field of a declaration chain from `field` on that is not erased;
// the erased ones are still intact while references are being cleared.
UField* firstSurvivor(UField* field) {
    UField* survivor = nullptr;
    walkChain(
        field, [](UField* f) { return f->next; },
        [&](UField* f) {
            if (goes(f)) return false;
            survivor = f;
            return true;
        });
    return survivor;
}

// The kinds of script type in the set being erased: the function and state
// tables of every surviving state and class are only looked through for an
// entry that goes when the set holds one of their kind.
struct TypesGoing {
    bool functions = false;
    bool states = false;
};
TypesGoing typesGoing;

// A script type that stays must not point at types that go: the VM and the
// linker follow these pointers long after the erasure.
void forgetTypeReferences(UField& field) {
    const Kind kind = kindOf(field);
    forget(field.superField);
    if (goes(field.next)) field.next = firstSurvivor(field.next);
    if (kind.structure) {
        auto* structure = static_cast<UStruct*>(&field);
        if (goes(structure->children)) structure->children = firstSurvivor(structure->children);
        forget(structure->scriptText);
    }
    if (kind.property) {
        auto* property = static_cast<UProperty*>(&field);
        forget(property->enumType);
        forget(property->propertyClass);
        forget(property->metaClass);
        forget(property->structType);
        forget(property->inner);
        forget(property->valueProperty);
    }
    if (kind.state && typesGoing.functions) forgetMapped(static_cast<UState*>(&field)->functionMap);
    if (kind.cls) {
        auto* cls = static_cast<UClass*>(&field);
        forget(cls->withinClass);
        forget(cls->autoState);
        if (typesGoing.functions) forgetMapped(cls->classFunctionMap);
        if (typesGoing.states) forgetMapped(cls->stateMap);
        for (ClassDependency& dependency : cls->dependencies)
            forget(dependency.dependencyClass);
    }
}

// A state frame running code of an erased state or function starts over in no state.
void resetStateFrame(UObject& object) {
    StateFrame* frame = object.stateFrameData.get();
    if (!frame) return;
    if (!goes(frame->node) && !goes(frame->state)) return;
    *frame = StateFrame{};
    frame->object = &object;
    frame->node = goes(object.objectClass) ? nullptr : object.objectClass;
}

void clearValueReferences(const std::vector<UProperty*>& properties, uint8_t* block) {
    auto clear = [](UObject*& reference) {
        if (goes(reference)) reference = nullptr;
    };
    visitReferences(properties, block, clear);
}

// Whether the set holds script types (or their text), which other script
// types, state frames and the VM may point at.
bool holdsTypes(const ObjectSet& set) {
    return std::any_of(set.begin(), set.end(), [](UObject* object) {
        return (object && asField(*object)) || dynamic_cast<UTextBuffer*>(object);
    });
}

// A class's default object is registered and cleared as any object; one that
// is not registered is cleared with its class.
void forgetClassDefaults(UObject& object, bool values) {
    if (!values) return;
    UClass* cls = asClass(object);
    if (!cls || !cls->defaultObject || !cls->defaultObject->values) return;
    if (registeredAt(cls->defaultObject.get(), *marks.objects)) return;
    clearValueReferences(cls->properties, cls->defaultObject->values);
}

// The structs whose layouts a class's reference slots were taken from (the
// class, its superclasses and the structs its values hold, with theirs), each
// with the layout stamp it had then.
using LayoutStamps = std::vector<std::pair<const UStruct*, uint64_t>>;

void addLayouts(const UStruct* structure, LayoutStamps& layouts) {
    walkChain(
        structure, [](const UStruct* s) -> const UStruct* { return s->superStruct(); },
        [&layouts](const UStruct* s) {
            for (const auto& known : layouts)
                if (known.first == s) return true; // and its superclasses too
            layouts.emplace_back(s, s->layoutStamp);
            for (const UProperty* property : s->properties)
                if (property->propertyType == PropertyType::StructProperty && property->structType)
                    addLayouts(property->structType, layouts);
            return false;
        });
}

// The reference slots of a class's layout, with what the layout was taken from.
struct ClassSlots {
    ReferenceSlots slots;
    const UProperty* const* properties = nullptr;
    size_t count = 0;
    int64_t size = 0;
    LayoutStamps layouts;

    bool matches(const UClass* cls) const {
        if (properties != cls->properties.data() || count != cls->properties.size() || size != cls->size)
            return false;
        return std::all_of(layouts.begin(), layouts.end(),
                           [](const auto& layout) { return layout.first->layoutStamp == layout.second; });
    }

    // Whether anything the entry points at is being erased.
    bool namesErased(const UClass* cls) const {
        auto slotGoes = [](const std::pair<int64_t, const UProperty*>& slot) { return goes(slot.second); };
        return goes(cls) ||
               std::any_of(layouts.begin(), layouts.end(), [](const auto& layout) { return goes(layout.first); }) ||
               std::any_of(slots.fixed.begin(), slots.fixed.end(), slotGoes) ||
               std::any_of(slots.arrays.begin(), slots.arrays.end(), slotGoes);
    }
};

// The reference slots of the registered classes, kept from one erasure to the
// next (each map erased walks the same few hundred classes of the game data).
// An entry is checked against the layout stamps it was taken from, so the
// layouts a map adds or changes leave the others' entries alone; an erasure
// of script types drops the entries that name any of them. Registered structs
// leave memory only through erasure, so a kept entry never points at freed
// memory; one whose layouts are not all registered is kept for a walk only.
struct KeptSlots {
    std::unordered_map<const UClass*, ClassSlots> byClass;
};
KeptSlots kept;

// The reference slots of each class met in one walk; objects of one class
// tend to sit together in the registry. Registered classes take the kept
// slots, others slots of this walk only.
class SlotCache {
public:
    const ReferenceSlots& of(const UClass* cls) {
        if (cls != last_) {
            ClassSlots* entry = nullptr;
            for (auto* table : {&kept.byClass, &slots_})
                if (auto found = table->find(cls); found != table->end() && found->second.matches(cls))
                    entry = &found->second;
            if (!entry) {
                ClassSlots fresh = taken(cls);
                const bool keep = registeredAt(cls, *marks.objects) &&
                                  std::all_of(fresh.layouts.begin(), fresh.layouts.end(), [](const auto& layout) {
                                      return registeredAt(layout.first, *marks.objects);
                                  });
                (keep ? slots_ : kept.byClass).erase(cls);
                entry = &(keep ? kept.byClass : slots_).insert_or_assign(cls, std::move(fresh)).first->second;
            }
            last_ = cls;
            lastSlots_ = &entry->slots;
        }
        return *lastSlots_;
    }

private:
    static ClassSlots taken(const UClass* cls) {
        ClassSlots entry;
        entry.slots = referenceSlots(cls->properties, false);
        entry.properties = cls->properties.data();
        entry.count = cls->properties.size();
        entry.size = cls->size;
        addLayouts(cls, entry.layouts);
        return entry;
    }

    std::unordered_map<const UClass*, ClassSlots> slots_;
    const UClass* last_ = nullptr;
    const ReferenceSlots* lastSlots_ = nullptr;
};

// Everything a surviving registered object holds of the set: references in
// its values (and in its class defaults when it is a class) and, when types
// go, its own type pointers and its state frame.
void forgetInObject(UObject& object, bool values, bool types, SlotCache& slots) {
    if (values && object.values && object.objectClass) {
        // Most references an object holds are the copies of its own class
        // and outer in the Object properties, which stay when it stays: they
        // are passed over without reading the object they point at.
        auto clear = [&object](UObject*& reference) {
            if (reference && reference != object.outer && reference != object.objectClass && goes(reference))
                reference = nullptr;
        };
        visitReferenceSlots(slots.of(object.objectClass), object.values, clear);
    }
    if (types) {
        if (UField* field = asField(object)) {
            forgetClassDefaults(*field, values);
            forgetTypeReferences(*field);
        }
        resetStateFrame(object);
    } else if (values) {
        forgetClassDefaults(object, values);
    }
}

// The VM keeps the function bound to each native number and the one being
// entered; trace and the report of unimplemented natives read them later.
void forgetInVm() {
    if (auto& forgetFunctions = objectServices().forgetNativeFunctions)
        forgetFunctions([](const UFunction* function) { return goes(function); });
}

void forgetInLinker(Linker& linker) {
    // Erased as a plain object (by the collector, or a caller's set): the
    // linker must not hand it out as the outer of later exports, nor
    // erasePackageObjects read it.
    forget(linker.packageObject);
    for (UObject*& object : linker.importObjects)
        forget(object);
    // An export erased from an open package (its class came from an unloaded
    // one, say) is made afresh if asked for again, never handed out.
    for (UObject*& object : linker.exportObjects)
        forget(object);
    std::erase_if(linker.standInClasses, [](const auto& entry) { return goes(entry.second); });
}

// The registry's own shortcuts to objects.
void forgetInRegistry(Registry& r) {
    forgetMapped(r.packages);
    forgetMapped(r.classes);
    forget(r.objectNameProperty);
    forget(r.objectClassProperty);
    forget(r.objectOuterProperty);
    forget(r.objectFlagsProperty);
    forget(r.coreObjectClass);
    forget(r.classClass);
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

// Whether another object may take the slot of an erased one: nothing may name
// it by its index any more. Script code keeps the indices it names, a linker
// may make an export again, and the script types and class defaults go with
// packages, whose emptied slots erasure's walks pass over anyway.
bool mayReuseSlot(UObject& object) {
    if (object.namedByCode || object.linker || object.exportIndex != 0 || asField(object)) return false;
    return !object.objectClass || object.objectClass->defaultObject.get() != &object;
}

// A name that uniqueObjectName made for the object waits for the next object
// of its class, unless another object holds it too.
void spareName(Registry& r, const UObject& object) {
    const Name name = object.name;
    if (!r.madeNames.contains(name) || r.sharedNames.contains(name)) return;
    r.madeNames.erase(name);
    r.spareNameMarks.insert(name);
    r.spareNames[object.objectClass ? object.objectClass->name : Name("Object")].push_back(name);
}

// Objects waiting for eraseInBatch to erase them together.
std::vector<UObject*> batch;

void erase(const ObjectSet& requested, bool valuesMayReferToSet) {
    if (requested.empty()) return;
    Registry& r = registry();
    ObjectSet widened;
    const ObjectSet& set = withDefaultObjects(requested, widened);

    // A listener may add another; that one hears of later sets only.
    for (size_t i = 0, count = r.eraseListeners.size(); i < count; ++i)
        r.eraseListeners[i](set);

    beginMarks(r);
    for (UObject* object : set)
        mark(object);
    bool types = holdsTypes(set);
    typesGoing = {};
    for (UObject* object : set)
        if (object) {
            const Kind kind = kindOf(*object);
            typesGoing.functions = typesGoing.functions || kind.function;
            typesGoing.states = typesGoing.states || kind.state;
        }
    {
        SlotCache slots;
        for (uint32_t index : liveSlots(r))
            if (UObject* object = r.objects[index]; object && !goes(object)) {
                forgetInObject(*object, valuesMayReferToSet, types, slots);
                object->forgetNativeReferences(goes);
            }
    }
    // Types that go may be what kept slots point at or were taken from.
    if (types)
        std::erase_if(kept.byClass, [](const auto& entry) { return entry.second.namesErased(entry.first); });
    // Killed objects of a class share one block, which stays after every one
    // of them went (none is left to clear it) and is handed to the next kill.
    for (auto& [cls, block] : r.killedDefaults)
        if (!goes(cls)) clearValueReferences(cls->properties, block);
    if (types) forgetInVm();
    forgetInRegistry(r);

    for (auto& [name, linker] : r.linkers)
        forgetInLinker(*linker);
    for (auto& linker : r.retiredLinkers)
        forgetInLinker(*linker);

    std::erase_if(r.loadQueue, [](UObject* object) { return goes(object); });
    std::erase_if(r.bootDeferred, [](UObject* object) { return goes(object); });
    std::erase_if(batch, [](UObject* object) { return goes(object); });
    endMarks();
    for (UObject* object : set)
        r.scriptObjects.erase(object);
    for (UObject* object : set)
        if (object && object->index < r.objects.size() && r.objects[object->index] == object) {
            r.objects[object->index] = nullptr;
            if (mayReuseSlot(*object)) r.freeSlots.push_back(object->index);
            spareName(r, *object);
        }
    dropEmptiedSlots(r);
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

void eraseInBatch(UObject* object) {
    if (!object) return;
    if (!object->pendingKill) markPendingKill(object);
    batch.push_back(object);
    // Each erasure walks every live object, so a batch of a share of them
    // keeps the walk's cost per object erased constant.
    constexpr size_t kLeastBatch = 64, kShareOfLive = 256;
    if (batch.size() < std::max(kLeastBatch, liveSlots(registry()).size() / kShareOfLive)) return;
    ObjectSet set(batch.begin(), batch.end());
    batch.clear();
    eraseObjects(set);
}

size_t batchedForErasure() {
    return batch.size();
}

size_t erasePackageObjects(Name packageName, const std::unordered_set<UObject*>& alongWith) {
    Registry& r = registry();
    if (r.linkers.contains(packageName)) return 0;
    ObjectSet doomed;
    std::vector<const Linker*> freed;
    beginMarks(r);
    auto marked = [&doomed](UObject* object) {
        mark(object);
        doomed.insert(object);
    };
    for (const auto& linker : r.retiredLinkers) {
        if (linker->packageName != packageName) continue;
        freed.push_back(linker.get());
        if (linker->packageObject) marked(linker->packageObject);
        // The classes made up for the package's imports are its own.
        for (const auto& [name, cls] : linker->standInClasses)
            marked(cls);
    }
    if (doomed.empty()) {
        endMarks();
        return 0;
    }
    bool typesGo = false;
    for (const Linker* linker : freed)
        typesGo = typesGo || !linker->standInClasses.empty();
    for (UObject* object : alongWith) {
        if (!object) continue;
        marked(object);
        typesGo = typesGo || asField(*object);
    }

    // Everything inside the package goes, and what depends on what goes: its
    // class, outer or super field (only a doomed script type can be another
    // type's super field). Marks tell membership, so a pass is one cheap look
    // at every object. Objects mostly come after what they depend on in the
    // registry, so one pass in registry order settles them; another is needed
    // only when something was added and a kept object depends on one after it
    // (or on a super field the pass did not look at yet).
    for (bool again = true; again;) {
        bool added = false, laterDependency = false;
        const bool typesWent = typesGo;
        for (uint32_t index : liveSlots(r)) {
            UObject* object = r.objects[index];
            if (!object || goes(object)) continue;
            // A kept outer met earlier in this pass had the same outermost
            // looked at (and noted as a later dependency if it was one).
            const bool outerSeen = object->outer && object->outer->index < object->index &&
                                   registeredAt(object->outer, r.objects);
            UObject* outermost = outerSeen ? nullptr : outermostOf(object);
            UField* field = typesGo ? asField(*object) : nullptr;
            UObject* super = field ? field->superField : nullptr;
            if (goes(object->objectClass) || goes(object->outer) || goes(outermost) || goes(super)) {
                marked(object);
                typesGo = typesGo || asField(*object);
                added = true;
                continue;
            }
            // An object that stays but was made by a linker about to be freed
            // (damaged data can place an export outside its own package)
            // forgets that linker, so no later load reads through it. One that
            // a later pass dooms after all goes with it anyway.
            if (object->linker && std::find(freed.begin(), freed.end(), object->linker) != freed.end()) {
                object->linker = nullptr;
                object->exportIndex = 0;
            }
            auto later = [&r, object](const UObject* other) {
                return other && other->index > object->index && registeredAt(other, r.objects);
            };
            laterDependency = laterDependency || later(object->objectClass) || later(object->outer) ||
                              later(outermost) || later(super);
        }
        again = added && (laterDependency || typesGo != typesWent);
    }

    std::erase_if(r.loadQueue, [](UObject* object) { return !object->linker && !object->loaded; });
    std::erase_if(r.retiredLinkers, [packageName](const std::unique_ptr<Linker>& linker) {
        return linker->packageName == packageName;
    });
    endMarks();
    eraseObjects(doomed);
    return doomed.size();
}

} // namespace vc::objects
