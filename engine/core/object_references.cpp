/*
 * Turns a property list into the block offsets that hold object and class references, and runs the
 * header's template walk for std::function visitors. Struct members are folded into flat offsets,
 * while arrays stay whole until a block is visited. A counter lets holders of kept slots notice
 * that layouts changed.
 */
#include "engine/core/object_references.h"

namespace vc::objects {

void forEachReference(const std::vector<UProperty*>& properties, uint8_t* block,
                      const ReferenceVisitor& visit) {
    // Checked up front, so an empty visitor throws even when the block holds no reference.
    if (!visit) throw std::bad_function_call();
    visitReferences(properties, block, visit);
}

void forEachReferenceInProperty(const UProperty* property, uint8_t* value, const ReferenceVisitor& visit) {
    if (!visit) throw std::bad_function_call();
    visitReferencesInProperty(*property, value, visit);
}

namespace {

void collectSlots(const std::vector<UProperty*>& properties, int64_t base, bool skipMirrors,
                  ReferenceSlots& slots) {
    static const Name outerName = Name::intern("Outer");
    static const Name className = Name::intern("Class");
    for (const UProperty* property : properties) {
        if (skipMirrors && (property->name == outerName || property->name == className)) continue;
        const int64_t step = property->elementSize();
        for (int32_t element = 0; element < property->arrayDim; ++element) {
            // In a struct at base 64, a member at offset 16 with step 8 and arrayDim 3 gives 80,
            // 88 and 96.
            const int64_t at = base + property->offset + element * step;
            switch (property->propertyType) {
            case PropertyType::ObjectProperty:
            case PropertyType::ClassProperty:
                slots.fixed.emplace_back(at, property);
                break;
            case PropertyType::StructProperty:
                if (property->structType)
                    collectSlots(property->structType->properties, at, skipMirrors, slots);
                break;
            case PropertyType::ArrayProperty:
            case PropertyType::FixedArrayProperty:
                // A dynamic array's elements live outside the block, so they have no fixed offset
                // to record.
                slots.arrays.emplace_back(at, property);
                break;
            default:
                break;
            }
        }
    }
}

} // namespace

namespace {
uint64_t layouts = 0;
} // namespace

uint64_t layoutGeneration() {
    return layouts;
}

void noteLayoutChanged() {
    ++layouts;
}

// The result keeps raw property pointers and must not outlive them.
ReferenceSlots referenceSlots(const std::vector<UProperty*>& properties, bool skipMirrors) {
    ReferenceSlots slots;
    collectSlots(properties, 0, skipMirrors, slots);
    return slots;
}

} // namespace vc::objects
