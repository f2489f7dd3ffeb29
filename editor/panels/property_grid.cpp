// The property grid's pure parts (property_grid.h).

#include "editor/panels/property_grid.h"

#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/struct.h"
#include "engine/resources/resource_classes.h"

#include <cmath>
#include <vector>

namespace vc::editor {

// Works on raw property values without drawing anything: it groups a layout's properties, finds
// where an element lies, decides which object a reference takes and converts colours. A UProperty
// describes the type, offset and size, while the bytes belong to the object's value block or to a
// block the caller supplies. The colour conversions rely on isColorStruct having accepted the
// property first.
PropertyCategories propertyCategories(const UStruct& layout, bool editableOnly) {
    PropertyCategories categories;
    for (UProperty* property : layout.properties) {
        if (editableOnly && !(property->propertyFlags & kEditableProperty)) continue;
        categories[property->category.isNone() ? std::string("None") : property->category.toString()].push_back(
            property);
    }
    return categories;
}

std::uint8_t* propertyValueAddress(const UObject* object, const UProperty* property, std::int32_t element) {
    // Valid elements run from 0 to arrayDim - 1, so a plain property with arrayDim 1 takes element
    // 0 alone.
    if (!object || !object->values || !property || element < 0 || element >= property->arrayDim) return nullptr;
    // With offset 40 and an element size of 4, element 2 lies 48 bytes into the block.
    return object->values + property->offset + element * property->elementSize();
}

std::size_t dynamicArrayCount(const UProperty& array, const std::uint8_t* value) {
    const std::int64_t step = array.inner ? array.inner->elementSize() : 0;
    if (step <= 0) return 0;
    // The array is held as a vector of bytes whatever its element type, so its size is in bytes.
    // The division drops a partial element: 14 bytes at a step of 4 count as 3.
    return reinterpret_cast<const std::vector<std::uint8_t>*>(value)->size() / std::size_t(step);
}

bool propertyAcceptsObject(const UProperty* property, const UObject* object) {
    if (!property || !object || object->pendingKill) return false;
    switch (property->propertyType) {
    case PropertyType::ClassProperty: {
        // An object that is not itself a class fails the cast and is refused, even when no
        // meta-class is set.
        const auto* cls = dynamic_cast<const UClass*>(object);
        return cls && (!property->metaClass || cls->isChildOf(property->metaClass));
    }
    case PropertyType::ObjectProperty:
        return !property->propertyClass || object->isA(property->propertyClass);
    default:
        return false;
    }
}

UObject* firstAssignableObject(const UProperty* property, const std::vector<UObject*>& candidates) {
    for (UObject* candidate : candidates)
        if (candidate && propertyAcceptsObject(property, candidate)) return candidate;
    return nullptr;
}

namespace {

UProperty* colorChannel(const UProperty* property, const char* name) {
    UProperty* channel = property->structType->findProperty(Name(name));
    // A member of the wrong type is reported like a missing one, which makes isColorStruct reject
    // the struct.
    return channel && channel->propertyType == PropertyType::ByteProperty ? channel : nullptr;
}

constexpr const char* kChannels[4] = {"R", "G", "B", "A"};

} // namespace

bool isColorStruct(const UProperty* property) {
    if (!property || property->propertyType != PropertyType::StructProperty || !property->structType ||
        property->structType->name.toString() != "Color")
        return false;
    for (const char* channel : kChannels)
        if (!colorChannel(property, channel)) return false;
    return true;
}

// The channel lookups are dereferenced without a null test, so call this for a property that
// isColorStruct accepts. Channels are found by name, so the order of the members in the struct
// does not matter.
std::array<float, 4> colorToFloats(const UProperty* property, const std::uint8_t* value) {
    std::array<float, 4> channels{};
    for (std::size_t i = 0; i < 4; ++i)
        channels[i] = float(value[colorChannel(property, kChannels[i])->offset]) / 255.0f;
    return channels;
}

void floatsToColor(const UProperty* property, std::uint8_t* value, const std::array<float, 4>& channels) {
    for (std::size_t i = 0; i < 4; ++i) {
        // For example 0.5 becomes 127.5 and rounds to 128, while a channel that came from
        // colorToFloats returns to the same byte.
        const float x = channels[i];
        // NaN falls through both tests and would make the rounding undefined: it counts as 0.
        const std::uint8_t byte = x > 1.0f ? 255 : x > 0.0f ? std::uint8_t(std::lround(255.0f * x)) : 0;
        value[colorChannel(property, kChannels[i])->offset] = byte;
    }
}

std::vector<UObject*> levelInfoObjects(const ULevel* level) {
    if (!level || level->actors.empty() || !level->actors.front()) return {};
    return {level->actors.front()};
}

} // namespace vc::editor
