#pragma once

#include "engine/core/class.h"
#include "engine/core/object.h"

#include <cstdint>
#include <type_traits>

namespace vc {

// Typed access to the script properties of engine objects at their bound
// offsets (engine/vm/offsets.h). An offset is only trusted when element
// `element` of a T at that offset lies wholly inside the object's value block
// (as long as its class's layout) and is aligned for T; anything else (an
// unbound offset of -1, a layout from a different game version, an object
// without values) is refused: reads give the type's default and writes are
// skipped, so no access ever leaves the block.

// Address of element `element` of a T at `offset`, or null when refused.
template <typename T> T* fieldAddress(const UObject* object, int64_t offset, int32_t element = 0) {
    static_assert(!std::is_same_v<T, bool>, "bools are 32-bit words: use readBoolField and writeBoolField");
    if (!object || !object->values || !object->objectClass) return nullptr;
    int64_t size = object->objectClass->size;
    constexpr int64_t width = int64_t(sizeof(T));
    if (offset < 0 || element < 0 || offset > size) return nullptr;
    if ((size - offset) / width <= int64_t(element)) return nullptr;
    int64_t at = offset + int64_t(element) * width;
    uint8_t* address = object->values + at;
    if (reinterpret_cast<uintptr_t>(address) % alignof(T) != 0) return nullptr;
    return reinterpret_cast<T*>(address);
}

// The value, or T{} when the access is refused.
template <typename T> T readField(const UObject* object, int64_t offset, int32_t element = 0) {
    const T* address = fieldAddress<T>(object, offset, element);
    return address ? *address : T{};
}

// Stores the value; false (nothing written) when the access is refused.
template <typename T> bool writeField(UObject* object, int64_t offset, const T& value, int32_t element = 0) {
    T* address = fieldAddress<T>(object, offset, element);
    if (!address) return false;
    *address = value;
    return true;
}

// A bool property takes a whole 32-bit word; any non-zero word is true.
inline bool readBoolField(const UObject* object, int64_t offset, int32_t element = 0) {
    return readField<uint32_t>(object, offset, element) != 0;
}
inline bool writeBoolField(UObject* object, int64_t offset, bool value, int32_t element = 0) {
    return writeField<uint32_t>(object, offset, value ? 1u : 0u, element);
}

} // namespace vc
