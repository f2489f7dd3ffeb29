#pragma once

#include "engine/core/frame.h"
#include "engine/core/math_types.h"
#include "engine/core/property.h"
#include "engine/core/struct.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace vc {

// Sixteen scratch values of one type for out parameters whose argument is not
// a variable. One ring per value type and thread, shared by every native
// group, so a native's slot survives up to fifteen further out parameters of
// the same type (nested calls in its own arguments included). A ring of
// values that own memory (strings) is built on the thread's first use and
// destroyed, last slot first, when the thread ends.
template <typename T> struct ScratchRing {
    static constexpr uint32_t kSlots = 16;
    std::array<T, kSlots> slots{};
    uint32_t uses = 0;

    // The next slot in turn, zero-filled (emptied for values owning memory).
    T& take() {
        T& slot = slots[uses % kSlots];
        ++uses;
        if constexpr (std::is_trivially_copyable_v<T>)
            std::memset(static_cast<void*>(&slot), 0, sizeof slot);
        else
            slot = T{};
        return slot;
    }
};

template <typename T> ScratchRing<T>& scratchRing() {
    thread_local ScratchRing<T> ring;
    return ring;
}

// Which variables an out parameter of type T may change in place: a value
// written over a variable of another type would overrun it or leave it
// holding another type's bits. A value type used with readOutParam
// specialises this with its script type name and
// `static bool accepts(const UProperty&)`.
template <typename T> struct OutParamTraits;

template <> struct OutParamTraits<uint8_t> {
    static constexpr const char* kTypeName = "byte";
    static bool accepts(const UProperty& p) { return p.propertyType == PropertyType::ByteProperty; }
};
template <> struct OutParamTraits<int32_t> {
    static constexpr const char* kTypeName = "int";
    static bool accepts(const UProperty& p) { return p.propertyType == PropertyType::IntProperty; }
};
template <> struct OutParamTraits<float> {
    static constexpr const char* kTypeName = "float";
    static bool accepts(const UProperty& p) { return p.propertyType == PropertyType::FloatProperty; }
};

template <> struct OutParamTraits<std::string> {
    static constexpr const char* kTypeName = "string";
    static bool accepts(const UProperty& p) {
        return p.propertyType == PropertyType::StrProperty || p.propertyType == PropertyType::StringProperty;
    }
};
template <> struct OutParamTraits<UObject*> {
    static constexpr const char* kTypeName = "object";
    static bool accepts(const UProperty& p) {
        return p.propertyType == PropertyType::ObjectProperty ||
               p.propertyType == PropertyType::ClassProperty;
    }
};

// True when the property holds a struct that is, or derives from, the struct
// called `structName` and is at least `size` bytes long.
bool holdsStruct(const UProperty& property, Name structName, size_t size);

template <> struct OutParamTraits<Vector> {
    static constexpr const char* kTypeName = "Vector";
    static bool accepts(const UProperty& p) {
        static const Name name("Vector");
        return holdsStruct(p, name, sizeof(Vector));
    }
};
template <> struct OutParamTraits<Rotator> {
    static constexpr const char* kTypeName = "Rotator";
    static bool accepts(const UProperty& p) {
        static const Name name("Rotator");
        return holdsStruct(p, name, sizeof(Rotator));
    }
};

// Throws the malformed-code error of an out parameter whose argument is a
// variable of another type.
[[noreturn]] void outParamTypeMismatch(Frame& frame, const char* valueType);

// Reads an out parameter: evaluates the argument into the next scratch slot
// and returns the variable it names, or the slot when it names none (so a
// change to a constant argument is lost). Take it before the native's other
// parameters and read its value only after all of them.
template <typename T> T& readOutParam(Frame& frame) {
    static_assert(std::is_trivially_copyable_v<T> || std::is_same_v<T, std::string>,
                  "out parameters are plain values or strings");
    T& slot = scratchRing<T>().take();
    frame.lastLvalue = nullptr;
    frame.lastLvalueProperty = nullptr;
    frame.step(frame.object, &slot);
    if (!frame.lastLvalue) return slot;
    if (!frame.lastLvalueProperty || !OutParamTraits<T>::accepts(*frame.lastLvalueProperty))
        outParamTypeMismatch(frame, OutParamTraits<T>::kTypeName);
    return *reinterpret_cast<T*>(frame.lastLvalue);
}

} // namespace vc
