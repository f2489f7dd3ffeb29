#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vc {

class UClass;
class UObject;
class UProperty;

// One saved element of a travel property. The copy is made and destroyed with
// the property's own value operations, so texts and arrays are deep copies.
struct TravelValue {
    TravelValue() = default;
    // A copy of `source`, one element of `property`.
    TravelValue(UProperty* property, int32_t index, const void* source);
    ~TravelValue();
    TravelValue(TravelValue&& other) noexcept;
    TravelValue& operator=(TravelValue&& other) noexcept;
    TravelValue(const TravelValue&) = delete;
    TravelValue& operator=(const TravelValue&) = delete;

    UProperty* property = nullptr;
    int32_t index = 0;
    // The element size plus 16 bytes, zero-filled before the copy.
    std::unique_ptr<uint8_t[]> bytes;
    // For an object or class reference: the saved object was an actor, or
    // lay in the old map's package. Either may be gone when the records are
    // restored, so the pointer is compared but never followed.
    bool referencesActor = false;
    bool referencesOldMap = false;
};

// One actor travelling with the local player to the next map.
struct TravelRecord {
    UClass* actorClass = nullptr;
    // The actor in the old world; a key for remapping references, never followed.
    UObject* oldActor = nullptr;
    bool isPlayer = false;
    // The class was defined in the old map's package and goes with it: the
    // record restores nothing.
    bool classInOldMap = false;
    // Travel property elements that differ from the class defaults.
    std::vector<TravelValue> values;
};

// The text image of the object and of every object reachable from it through
// travel object references: one "Class=... Name=... Ptr=..." block each.
std::string writeObjectText(UObject* object);

} // namespace vc
