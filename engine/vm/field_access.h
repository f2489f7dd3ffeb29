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

namespace detail {

// Element `element` of a T at `offset` in a value block of `size` bytes, or
// null when refused.
template <typename T> T* fieldIn(uint8_t* values, int64_t size, int64_t offset, int32_t element) {
    static_assert(!std::is_same_v<T, bool>, "bools are 32-bit words: use readBoolField and writeBoolField");
    constexpr int64_t width = int64_t(sizeof(T));
    if (!values || offset < 0 || element < 0 || offset > size) return nullptr;
    if ((size - offset) / width <= int64_t(element)) return nullptr;
    uint8_t* address = values + offset + int64_t(element) * width;
    if (reinterpret_cast<uintptr_t>(address) % alignof(T) != 0) return nullptr;
    return reinterpret_cast<T*>(address);
}

} // namespace detail

// Address of element `element` of a T at `offset`, or null when refused.
template <typename T> T* fieldAddress(const UObject* object, int64_t offset, int32_t element = 0) {
    if (!object || !object->objectClass) return nullptr;
    return detail::fieldIn<T>(object->values, object->objectClass->size, offset, element);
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

// The same access to the fields of one object, which reads the object's
// value block and class size once: a loop that reads many fields of every
// actor would otherwise read them again for each field, as any byte it
// writes may have changed them for all the compiler knows.
class FieldView {
public:
    explicit FieldView(const UObject* object)
        : values_(object && object->objectClass ? object->values : nullptr),
          size_(values_ ? object->objectClass->size : 0) {}

    template <typename T> T read(int64_t offset) const {
        const T* address = detail::fieldIn<T>(values_, size_, offset, 0);
        return address ? *address : T{};
    }
    bool readBool(int64_t offset) const { return read<uint32_t>(offset) != 0; }
    template <typename T> bool write(int64_t offset, const T& value) const {
        T* address = detail::fieldIn<T>(values_, size_, offset, 0);
        if (!address) return false;
        *address = value;
        return true;
    }
    bool writeBool(int64_t offset, bool value) const { return write<uint32_t>(offset, value ? 1u : 0u); }

private:
    uint8_t* values_;
    int64_t size_;
};

} // namespace vc
