#pragma once

#include "engine/core/property.h"
#include "engine/core/struct.h"

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vc {

class UObject;

namespace objects {

// Receives each object or class reference slot of a value; it may overwrite it.
using ReferenceVisitor = std::function<void(UObject*&)>;

// Visits every object and class reference stored in a value block laid out by
// `properties` (a struct's flat property list, inherited properties first):
// plain and static-array elements, struct members, and the elements of
// dynamic and fixed arrays. Throws std::bad_function_call for an empty visitor.
void forEachReference(const std::vector<UProperty*>& properties, uint8_t* block,
                      const ReferenceVisitor& visit);
// The same for one value of one property (no static-array loop).
void forEachReferenceInProperty(const UProperty* property, uint8_t* value, const ReferenceVisitor& visit);

// The walk itself, for callers that visit so many blocks that the call
// through a std::function shows (the collector). A visitor taking
// (const UProperty&, UObject*&) also gets the object or class property that
// declares the slot (an array's inner property for its elements).
template <typename Visit>
void visitReferences(const std::vector<UProperty*>& properties, uint8_t* block, Visit& visit);

template <typename Visit>
void visitReferencesInProperty(const UProperty& property, uint8_t* value, Visit& visit) {
    switch (property.propertyType) {
    case PropertyType::ObjectProperty:
    case PropertyType::ClassProperty:
        // Value blocks and array storage are aligned for pointers, and every
        // element size is a multiple of its alignment.
        if constexpr (std::is_invocable_v<Visit&, const UProperty&, UObject*&>)
            visit(property, *reinterpret_cast<UObject**>(value));
        else
            visit(*reinterpret_cast<UObject**>(value));
        return;
    case PropertyType::StructProperty:
        if (property.structType) visitReferences(property.structType->properties, value, visit);
        return;
    case PropertyType::ArrayProperty: {
        const UProperty* inner = property.inner;
        if (!inner) return;
        int64_t step = inner->elementSize();
        if (step <= 0) return;
        auto& elements = *reinterpret_cast<std::vector<uint8_t>*>(value);
        // Only whole elements; a trailing partial one holds no value.
        size_t count = elements.size() / size_t(step);
        for (size_t i = 0; i < count; ++i)
            visitReferencesInProperty(*inner, elements.data() + i * size_t(step), visit);
        return;
    }
    case PropertyType::FixedArrayProperty: {
        const UProperty* inner = property.inner;
        if (!inner) return;
        int64_t step = inner->elementSize();
        if (step <= 0) return;
        for (int32_t i = 0; i < property.fixedCount; ++i)
            visitReferencesInProperty(*inner, value + i * step, visit);
        return;
    }
    default:
        return;
    }
}

template <typename Visit>
void visitReferences(const std::vector<UProperty*>& properties, uint8_t* block, Visit& visit) {
    for (const UProperty* property : properties) {
        PropertyType type = property->propertyType;
        // Most properties are scalars; pass over them without touching the block.
        bool mayHoldReferences =
            type == PropertyType::ObjectProperty || type == PropertyType::ClassProperty ||
            type == PropertyType::StructProperty || type == PropertyType::ArrayProperty ||
            type == PropertyType::FixedArrayProperty;
        if (!mayHoldReferences || property->arrayDim <= 0) continue;
        int64_t step = property->elementSize();
        for (int32_t i = 0; i < property->arrayDim; ++i)
            visitReferencesInProperty(*property, block + property->offset + i * step, visit);
    }
}

// Where a layout's values hold object and class references: slots at fixed
// offsets (plain, static-array and struct members) with the property that
// types them, and the dynamic and fixed arrays, whose elements are walked.
// Walking these instead of the property list passes over the scalars, which
// are most of an actor's properties.
struct ReferenceSlots {
    std::vector<std::pair<int64_t, const UProperty*>> fixed;
    std::vector<std::pair<int64_t, const UProperty*>> arrays;
};

// The slots of a layout; `skipMirrors` leaves out the Object properties that
// mirror an object's own outer and class.
ReferenceSlots referenceSlots(const std::vector<UProperty*>& properties, bool skipMirrors);

// Counts the layouts computed (or dropped) so far: slots kept from an earlier
// count may no longer match a layout.
uint64_t layoutGeneration();
void noteLayoutChanged();

// Visits the slots of `block` as visitReferences visits its layout's.
template <typename Visit>
void visitReferenceSlots(const ReferenceSlots& slots, uint8_t* block, Visit& visit) {
    for (const auto& [offset, property] : slots.fixed) {
        if constexpr (std::is_invocable_v<Visit&, const UProperty&, UObject*&>)
            visit(*property, *reinterpret_cast<UObject**>(block + offset));
        else
            visit(*reinterpret_cast<UObject**>(block + offset));
    }
    for (const auto& [offset, property] : slots.arrays)
        visitReferencesInProperty(*property, block + offset, visit);
}

} // namespace objects
} // namespace vc
