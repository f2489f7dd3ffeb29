/*
 * Carries the local player and the actors travelling with it from one map to the next.
 * collectTravellers walks the object references held in travel properties, starting at the player,
 * and saves the property elements that differ from the class defaults. restoreTravellers later
 * spawns replacements beside the new pawn and writes those elements back, turning references
 * between old actors into references between new ones. The records must be collected while the old
 * map's objects can still be read, because afterwards their old pointers serve as keys to compare.
 * writeObjectText uses the same walk to print objects as text.
 */
#include "engine/world/travel.h"

#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/object_references.h"
#include "engine/core/property.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_relations.h"
#include "engine/world/world.h"

#include <cinttypes>
#include <cstdio>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vc {

namespace {

// The text image's header is formatted into a buffer of this size.
constexpr size_t kHeaderBuffer = 512;

// These two kinds hold a bare object pointer as their whole value, so they can be remapped one by
// one. References nested in structs or arrays are dealt with separately.
bool isReference(const UProperty* property) {
    return property->propertyType == PropertyType::ObjectProperty ||
           property->propertyType == PropertyType::ClassProperty;
}

UObject* referenceAt(const void* value) {
    return *static_cast<UObject* const*>(value);
}

// Calls visit(property, element, address) for every element of the object's
// travel properties that differs from its class default, in property and
// element order.
template <typename Visit> void forEachChangedTravelElement(UObject* object, Visit&& visit) {
    // An object without a class or without values has nothing to visit. A class without default
    // values has nothing to compare with, so each travel element then counts as changed.
    UClass* cls = object ? object->objectClass : nullptr;
    if (!cls || !object->values) return;
    const UObject* defaults = cls->defaultObject.get();
    const uint8_t* defaultValues = defaults ? defaults->values : nullptr;
    for (UProperty* property : cls->properties) {
        if (!(property->propertyFlags & PropertyFlags::Travel)) continue;
        const int64_t size = property->elementSize();
        for (int32_t element = 0; element < property->arrayDim; ++element) {
            // Elements of a fixed array lie side by side: with offset 64 and size 4, element 2 is
            // at 72.
            const int64_t at = property->offset + element * size;
            if (defaultValues && property->identical(object->values + at, defaultValues + at)) continue;
            visit(property, element, object->values + at);
        }
    }
}

// Breadth-first from `start` through travel object references that differ
// from the defaults; `visit` says whether an object's references are followed.
template <typename Visit> void walkTravelGraph(UObject* start, Visit&& visit) {
    std::deque<UObject*> queue{start};
    std::unordered_set<UObject*> visited{start};
    while (!queue.empty()) {
        UObject* object = queue.front();
        queue.pop_front();
        if (!visit(object)) continue;
        forEachChangedTravelElement(object, [&](UProperty* property, int32_t, const uint8_t* value) {
            // Class references are saved as values but not walked, and neither are references
            // nested in structs or arrays.
            if (property->propertyType != PropertyType::ObjectProperty) return;
            UObject* referenced = referenceAt(value);
            // An object is marked as visited when it is queued, so two objects that refer to each
            // other are handled once and the walk ends.
            if (referenced && visited.insert(referenced).second) queue.push_back(referenced);
        });
    }
}

// Whether erasing `package` takes the object along: it lies inside the package,
// or its class, its outer or (for a field) its super field goes. A class
// elsewhere that derives from one of the package's, and an object elsewhere of
// one of its classes, go too.
bool goesWithPackage(UObject* object, const UObject* package) {
    if (!object || !package) return false;
    // The order of the search does not matter, as one path to the package is enough. The seen set
    // ends it where classes and outers lead back to each other.
    std::vector<UObject*> pending{object};
    std::unordered_set<UObject*> seen{object};
    auto follow = [&](UObject* next) {
        if (next && seen.insert(next).second) pending.push_back(next);
    };
    while (!pending.empty()) {
        UObject* current = pending.back();
        pending.pop_back();
        if (current == package) return true;
        follow(current->objectClass);
        follow(current->outer);
        if (auto* field = dynamic_cast<UField*>(current)) follow(field->superField);
    }
    return false;
}

// Writes one block with a line for each changed travel element. Ptr is the object's index as eight
// hex digits, not an address: index 255 prints as 000000ff. References print the same number, so a
// reader can match them to the blocks.
void appendObjectBlock(std::string& text, UObject* object) {
    char header[kHeaderBuffer];
    const std::string classPath = object->objectClass ? object->objectClass->pathName() : "None";
    std::snprintf(header, sizeof header, "Class=%s Name=%s Ptr=%08" PRIx32 "\r\n{\r\n", classPath.c_str(),
                  object->name.c_str(), object->index);
    text += header;
    forEachChangedTravelElement(object, [&](UProperty* property, int32_t element, const uint8_t* value) {
        text += property->name.toString();
        if (property->arrayDim > 1) text.append("[").append(std::to_string(element)).append("]");
        text += '=';
        if (property->propertyType == PropertyType::ObjectProperty) {
            const UObject* referenced = referenceAt(value);
            if (!referenced) {
                text += "None";
            } else {
                char pointer[16];
                std::snprintf(pointer, sizeof pointer, "%08" PRIx32 " ", referenced->index);
                text += pointer;
                text += referenced->name.toString();
            }
        } else {
            std::string exported = property->exportText(value);
            // A newline in the value would end the property's line early, so it becomes a
            // backslash.
            for (char& c : exported)
                if (c == '\n') c = '\\';
            text += exported;
        }
        text += "\r\n";
    });
    text += "}\r\n";
}

} // namespace

// The buffer is initialised as a value of the property before the copy, so copyValue assigns over
// a valid value.
TravelValue::TravelValue(UProperty* prop, int32_t element, const void* source)
    : property(prop), index(element) {
    bytes = std::make_unique<uint8_t[]>(size_t(property->elementSize()) + 16);
    property->initializeValue(bytes.get());
    property->copyValue(bytes.get(), source);
}

// The value is destroyed through its property before the buffer is freed, so the property must
// outlive this object. A moved-from or default value has no property and is skipped.
TravelValue::~TravelValue() {
    if (property && bytes) property->destroyValue(bytes.get());
}

// Clearing the source's property leaves one object responsible for destroying the value.
TravelValue::TravelValue(TravelValue&& other) noexcept
    : property(std::exchange(other.property, nullptr)), index(other.index), bytes(std::move(other.bytes)),
      referencesActor(other.referencesActor), referencesOldMap(other.referencesOldMap) {}

TravelValue& TravelValue::operator=(TravelValue&& other) noexcept {
    // Moving onto itself would destroy the value it is meant to keep. Otherwise the old value goes
    // first, while its own property is still known.
    if (this != &other) {
        if (property && bytes) property->destroyValue(bytes.get());
        property = std::exchange(other.property, nullptr);
        index = other.index;
        bytes = std::move(other.bytes);
        referencesActor = other.referencesActor;
        referencesOldMap = other.referencesOldMap;
    }
    return *this;
}

std::string writeObjectText(UObject* object) {
    std::string text;
    if (!object) return text;
    // Returning true follows the references of each visited object, with no regard to bTravel or
    // pendingKill.
    walkTravelGraph(object, [&](UObject* visited) {
        appendObjectBlock(text, visited);
        return true;
    });
    return text;
}

std::vector<TravelRecord> World::collectTravellers() const {
    std::vector<TravelRecord> records;
    if (!localPlayer || localPlayer->pendingKill) return records;
    const UClass* actorClass = actorClasses().actor;
    std::vector<UObject*> travellers;
    // Objects that are not actors are walked through but not recorded. An actor without bTravel
    // ends its branch, so if the player lacks the flag nothing travels. An actor pending kill is
    // not recorded, though what it refers to may still be.
    walkTravelGraph(localPlayer, [&](UObject* object) {
        if (!object->isA(actorClass)) return true;
        if (!readBoolField(object, offsets::Actor::bTravel)) return false;
        if (!object->pendingKill) travellers.push_back(object);
        return true;
    });

    // The host erases the old map's objects before the next world restores:
    // what goes with the map package is marked now, while it can still be read.
    UObject* mapPackage = level ? level->outermost() : nullptr;
    auto inOldMap = [mapPackage](UObject* object) { return goesWithPackage(object, mapPackage); };
    for (UObject* actor : travellers) {
        TravelRecord& record = records.emplace_back();
        record.actorClass = actor->objectClass;
        record.oldActor = actor;
        record.isPlayer = actor == localPlayer;
        record.classInOldMap = inOldMap(actor->objectClass);
        // No values are saved for a class that goes with the map, since each value needs its
        // property to be destroyed. goesWithPackage follows super fields, so a class that is kept
        // has no ancestor in the map package.
        if (record.classInOldMap) continue;
        forEachChangedTravelElement(actor, [&](UProperty* property, int32_t element, const uint8_t* value) {
            TravelValue& saved = record.values.emplace_back(property, element, value);
            if (!isReference(property)) {
                // References inside structs and arrays are not remapped: those
                // to actors or to what goes with the map would be left dangling.
                objects::forEachReferenceInProperty(property, saved.bytes.get(), [&](UObject*& inner) {
                    if (inner && (inner->isA(actorClass) || inOldMap(inner))) inner = nullptr;
                });
                return;
            }
            // The pointer itself is saved unchanged. What it pointed to is noted now, as
            // restoreTravellers may not look at the old object.
            if (UObject* referenced = referenceAt(value)) {
                saved.referencesActor = referenced->isA(actorClass);
                saved.referencesOldMap = inOldMap(referenced);
            }
        });
    }
    return records;
}

// Works in two passes: first a new actor for each usable record, then the values. Two travellers
// that refer to each other can be linked only once both replacements exist. Returns the spawned
// actors, without the pawn.
std::vector<UObject*> World::restoreTravellers(UObject* pawn) {
    std::vector<UObject*> spawned;
    std::unordered_map<const UObject*, UObject*> newActors;
    // Points into travelRecords, so that list must not change until the second pass is over.
    std::vector<std::pair<const TravelRecord*, UObject*>> restored;
    const Vector location = readField<Vector>(pawn, offsets::Actor::Location);
    const Rotator rotation = readField<Rotator>(pawn, offsets::Actor::Rotation);
    for (const TravelRecord& record : travelRecords) {
        if (record.classInOldMap) continue;
        UObject* actor = pawn;
        if (!record.isPlayer) {
            // A failed spawn leaves no entry in newActors, so references to that actor become None
            // further down.
            actor = spawnActor(record.actorClass, pawn, Name(), location, rotation, nullptr, true, nullptr,
                               false);
            if (actor) spawned.push_back(actor);
        }
        if (!actor) continue;
        newActors[record.oldActor] = actor;
        restored.emplace_back(&record, actor);
    }

    for (const auto& [record, actor] : restored) {
        // An event of an earlier spawn may have destroyed it.
        if (isDeletedActor(actor) || !actor->values) continue;
        for (const TravelValue& value : record->values) {
            UProperty* property = value.property;
            const auto* owner = dynamic_cast<const UStruct*>(property->outer);
            // An offset has meaning only in objects whose class derives from the property's owner.
            // The new pawn may be of an unrelated class, and such values are left out.
            if (!owner || !actor->objectClass->isChildOf(owner)) continue;
            uint8_t* target = actor->values + property->offset + value.index * property->elementSize();
            if (!isReference(property)) {
                property->copyValue(target, value.bytes.get());
                continue;
            }
            UObject* saved = referenceAt(value.bytes.get());
            auto found = newActors.find(saved);
            // A saved null is written back as None, because it differed from the default. A
            // reference to something that is neither an actor nor part of the old map keeps its
            // pointer.
            UObject* restoredReference = saved;
            // The new pawn may be of another class than the old one: where the
            // property's class does not admit it, the reference becomes None.
            if (found != newActors.end())
                restoredReference = !property->propertyClass || found->second->isA(property->propertyClass)
                                        ? found->second
                                        : nullptr;
            else if (value.referencesActor || value.referencesOldMap)
                restoredReference = nullptr;
            *reinterpret_cast<UObject**>(target) = restoredReference;
        }
    }
    // The records are used once: a second call finds none and spawns nothing.
    clearTravelRecords();
    return spawned;
}

// Runs the destructor of each saved value, which calls into its property, so the classes of the
// saved actors must still exist.
void World::clearTravelRecords() {
    travelRecords.clear();
}

} // namespace vc
