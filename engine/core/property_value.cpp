/*
 * Builds, destroys, copies and compares script property values that live in raw memory blocks.
 * Calls go down by level: a UStruct walks its properties, a property walks its arrayDim elements,
 * and the single-value functions switch on the property's type, going back into a struct or an
 * inner property for nested values. A value must be initialized before it is copied, compared or
 * destroyed, because text and arrays are live C++ objects inside the block. Types that own no
 * memory are handled as plain bytes.
 */
#include "engine/core/property.h"
#include "engine/core/struct.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace vc {

namespace {

// The in-memory representation of text and dynamic-array values.
using Text = std::string;
using ByteList = std::vector<uint8_t>;
// Values are built in place at computed offsets, so their size is part of the block layout. A
// standard library with another layout, such as libc++ with its 24-byte string, stops the build
// here instead of letting neighbouring values overlap.
static_assert(sizeof(Text) == 32 && alignof(Text) <= 8, "text values take 32 bytes");
static_assert(sizeof(ByteList) == 24 && alignof(ByteList) <= 8, "array values take 24 bytes");

Text& text(void* value) {
    return *static_cast<Text*>(value);
}
const Text& text(const void* value) {
    return *static_cast<const Text*>(value);
}
ByteList& list(void* value) {
    return *static_cast<ByteList*>(value);
}
const ByteList& list(const void* value) {
    return *static_cast<const ByteList*>(value);
}

// Compares the raw byte, so a type added after PointerProperty counts as unknown until this bound
// moves. Unknown types are left untouched by initialize and copy, and never compare as identical.
bool isKnownType(PropertyType type) {
    return uint8_t(type) <= uint8_t(PropertyType::PointerProperty);
}

uint8_t* at(void* base, int64_t offset) {
    return static_cast<uint8_t*>(base) + offset;
}
const uint8_t* at(const void* base, int64_t offset) {
    return static_cast<const uint8_t*>(base) + offset;
}

// Elements of a dynamic array are packed in its byte list. When the inner type
// owns memory (text, structs holding text, nested arrays) every element is a
// live object that must be built, copied and released by that type; byte
// copies would alias its storage. Other inner types stay plain bytes.
const UProperty* memoryOwningElements(const UProperty& array) {
    const UProperty* inner = array.inner;
    // The size test also protects elementCount, which divides by the element size. A null result
    // tells callers to treat the list as plain bytes.
    if (!inner || !inner->needsDestruction() || inner->elementSize() <= 0) return nullptr;
    return inner;
}

// The division rounds down: 70 bytes of 32-byte text hold 2 elements, and the last 6 bytes belong
// to none.
size_t elementCount(const ByteList& bytes, const UProperty& inner) {
    return bytes.size() / size_t(inner.elementSize());
}

// The list keeps its size and now holds dead elements, so the caller must overwrite or destroy it
// next; a second pass would destroy them twice.
void destroyElements(ByteList& bytes, const UProperty& inner) {
    size_t count = elementCount(bytes, inner), step = size_t(inner.elementSize());
    for (size_t i = 0; i < count; ++i)
        inner.destroyValue(bytes.data() + i * step);
}

// The two lists must be different objects, since the destination's elements are gone before the
// source is read. copyValue ensures this by returning early when both addresses are equal.
void copyArray(const UProperty& array, ByteList& destination, const ByteList& source) {
    const UProperty* inner = memoryOwningElements(array);
    if (!inner) {
        destination = source;
        return;
    }
    // Release the old elements before the list may move its bytes: a live
    // element must never be relocated by a byte copy.
    destroyElements(destination, *inner);
    destination.assign(source.size(), 0);
    size_t count = elementCount(source, *inner), step = size_t(inner->elementSize());
    for (size_t i = 0; i < count; ++i) {
        // Zeroed bytes are not yet a live object, and copyValue assigns to an existing one, so
        // each element is built first.
        inner->initializeValue(destination.data() + i * step);
        inner->copyValue(destination.data() + i * step, source.data() + i * step);
    }
}

bool identicalArrays(const UProperty& array, const ByteList& a, const ByteList& b) {
    if (a.size() != b.size()) return false;
    const UProperty* inner = memoryOwningElements(array);
    // The empty test comes first because an empty vector may return a null data pointer, which
    // memcmp must not be given.
    if (!inner) return a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0;
    size_t count = elementCount(a, *inner), step = size_t(inner->elementSize());
    for (size_t i = 0; i < count; ++i)
        if (!inner->identical(a.data() + i * step, b.data() + i * step)) return false;
    // Bytes after the last whole element are compared raw. With 70 bytes and a step of 32, the
    // tail starts at 64 and 6 bytes are compared.
    size_t tail = count * step;
    return tail == a.size() || std::memcmp(a.data() + tail, b.data() + tail, a.size() - tail) == 0;
}

} // namespace

// Expects memory that holds no live value: the placement new here releases nothing, so calling it
// on a live text or array would leak its storage. Use resetValue for a live value.
void UProperty::initializeValue(void* value) const {
    switch (propertyType) {
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
        new (value) Text();
        return;
    case PropertyType::ArrayProperty:
        new (value) ByteList();
        return;
    case PropertyType::StructProperty:
        // A struct property without a structType has no known contents, so its bytes stay as they
        // are; the other functions skip it in the same way.
        if (structType) structType->initializeValues(value);
        return;
    case PropertyType::FixedArrayProperty:
        if (!inner) return;
        for (int32_t i = 0; i < fixedCount; ++i)
            inner->initializeValue(at(value, i * inner->elementSize()));
        return;
    default:
        if (isKnownType(propertyType)) std::memset(value, 0, size_t(elementSize()));
        return;
    }
}

void UProperty::destroyValue(void* value) const {
    switch (propertyType) {
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
        text(value).~Text();
        return;
    case PropertyType::ArrayProperty:
        // The elements go first, because the list's own destructor frees only the bytes and knows
        // nothing of the objects built in them.
        if (const UProperty* owning = memoryOwningElements(*this)) destroyElements(list(value), *owning);
        list(value).~ByteList();
        return;
    case PropertyType::StructProperty:
        if (structType) structType->destroyValues(value);
        return;
    case PropertyType::FixedArrayProperty:
        if (!inner || !inner->needsDestruction()) return;
        for (int32_t i = 0; i < fixedCount; ++i)
            inner->destroyValue(at(value, i * inner->elementSize()));
        return;
    default:
        return;
    }
}

// Needs a live value and leaves a live, freshly initialized one in the same place.
void UProperty::resetValue(void* value) const {
    destroyValue(value);
    initializeValue(value);
}

// Both sides must already be initialized, as text and arrays are assigned, not constructed. The
// destination's old contents are released by that assignment.
void UProperty::copyValue(void* destination, const void* source) const {
    if (destination == source) return;
    switch (propertyType) {
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
        text(destination) = text(source);
        return;
    case PropertyType::ArrayProperty:
        copyArray(*this, list(destination), list(source));
        return;
    case PropertyType::StructProperty:
        if (structType) structType->copyValues(destination, source);
        return;
    case PropertyType::FixedArrayProperty:
        if (!inner) return;
        for (int32_t i = 0; i < fixedCount; ++i) {
            int64_t offset = i * inner->elementSize();
            inner->copyValue(at(destination, offset), at(source, offset));
        }
        return;
    default:
        if (isKnownType(propertyType)) std::memcpy(destination, source, size_t(elementSize()));
        return;
    }
}

bool UProperty::identical(const void* a, const void* b) const {
    switch (propertyType) {
    // Compares truth, not bits: 1 and 4 are different bytes but both mean true, so they are
    // identical.
    case PropertyType::BoolProperty: {
        uint32_t x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        return (x != 0) == (y != 0);
    }
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
        return text(a) == text(b);
    case PropertyType::ArrayProperty:
        return identicalArrays(*this, list(a), list(b));
    case PropertyType::StructProperty:
        return !structType || structType->identical(a, b);
    case PropertyType::FixedArrayProperty:
        if (!inner) return true;
        for (int32_t i = 0; i < fixedCount; ++i) {
            int64_t offset = i * inner->elementSize();
            if (!inner->identical(at(a, offset), at(b, offset))) return false;
        }
        return true;
    default:
        // Without a known type the bytes cannot be judged, so even a value compared with itself is
        // reported as different.
        if (!isKnownType(propertyType)) return false;
        return std::memcmp(a, b, size_t(elementSize())) == 0;
    }
}

// The address is that of the first element, with the property's offset already added. With
// arrayDim 3 and a step of 32, elements are built at 0, 32 and 64.
void UProperty::initializeValues(void* value) const {
    int64_t step = elementSize();
    for (int32_t i = 0; i < arrayDim; ++i)
        initializeValue(at(value, i * step));
}

void UProperty::destroyValues(void* value) const {
    int64_t step = elementSize();
    for (int32_t i = 0; i < arrayDim; ++i)
        destroyValue(at(value, i * step));
}

void UProperty::copyValues(void* destination, const void* source) const {
    if (destination == source) return;
    int64_t step = elementSize();
    // Values that own no memory are plain bytes (or none): copied at once.
    if (!needsDestruction()) {
        // The arrayDim test keeps a negative count from turning into a huge size_t. Four 4-byte
        // elements become one copy of 16 bytes.
        if (isKnownType(propertyType) && arrayDim > 0)
            std::memcpy(destination, source, size_t(arrayDim * step));
        return;
    }
    for (int32_t i = 0; i < arrayDim; ++i)
        copyValue(at(destination, i * step), at(source, i * step));
}

void UStruct::initializeValues(void* block) const {
    // Zeroing must come before the loop, or it would wipe the objects just built. It also gives
    // the properties outside nonTrivialProperties their initial value, so that list has to name
    // each one for which zero bytes are not enough.
    if (size > 0) std::memset(block, 0, size_t(size));
    for (const UProperty* property : nonTrivialProperties)
        property->initializeValues(at(block, property->offset));
}

void UStruct::destroyValues(void* block) const {
    for (const UProperty* property : nonTrivialProperties)
        property->destroyValues(at(block, property->offset));
}

void UStruct::copyValues(void* destination, const void* source) const {
    if (destination == source) return;
    // With no such property the whole block is copied at once, gaps between properties included.
    // Otherwise a byte copy would make two texts share one buffer, so the loop below copies
    // property by property.
    if (nonTrivialProperties.empty()) {
        if (size > 0) std::memcpy(destination, source, size_t(size));
        return;
    }
    for (const UProperty* property : properties)
        property->copyValues(at(destination, property->offset), at(source, property->offset));
}

bool UStruct::identical(const void* a, const void* b) const {
    for (const UProperty* property : properties) {
        // Tested before the element loop so that an unknown type makes the structs differ even
        // when its arrayDim is 0.
        if (!isKnownType(property->propertyType)) return false;
        int64_t step = property->elementSize();
        for (int32_t i = 0; i < property->arrayDim; ++i) {
            int64_t offset = property->offset + i * step;
            if (!property->identical(at(a, offset), at(b, offset))) return false;
        }
    }
    return true;
}

} // namespace vc
