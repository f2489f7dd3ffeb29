#pragma once

#include "engine/core/field.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vc {

class ConfigFile;
class UEnum;
class UStruct;

// The type code of a property; no code above 13 occurs in valid data, and
// every value operation treats such a property as holding nothing.
enum class PropertyType : uint8_t {
    ByteProperty = 0,
    IntProperty = 1,
    BoolProperty = 2,
    FloatProperty = 3,
    ObjectProperty = 4,
    ClassProperty = 5,
    NameProperty = 6,
    StrProperty = 7,
    StringProperty = 8,
    StructProperty = 9,
    ArrayProperty = 10,
    MapProperty = 11,
    FixedArrayProperty = 12,
    PointerProperty = 13,
};

namespace PropertyFlags {
inline constexpr uint32_t Input = 0x4;
inline constexpr uint32_t Replicated = 0x20;
inline constexpr uint32_t Parm = 0x80;
inline constexpr uint32_t OutParm = 0x100;
inline constexpr uint32_t ReturnParm = 0x400;
inline constexpr uint32_t Transient = 0x1000;
inline constexpr uint32_t NotSaved = 0x2000;
inline constexpr uint32_t Config = 0x4000;
inline constexpr uint32_t Localized = 0x8000;
inline constexpr uint32_t Travel = 0x10000;
inline constexpr uint32_t GlobalConfig = 0x40000;
} // namespace PropertyFlags

class UProperty : public UField {
public:
    explicit UProperty(PropertyType type) : propertyType(type) {}
    UProperty* asProperty() override { return this; }

    PropertyType propertyType;
    // Static array dimension, at least 1.
    int32_t arrayDim = 1;
    uint32_t propertyFlags = 0;
    Name category;
    uint16_t replicationOffset = 0;
    // Offset of element 0 in the owner's value block, assigned when the owner links.
    int64_t offset = 0;
    // Type parameters, null or 0 where the type has none.
    UEnum* enumType = nullptr;
    UClass* propertyClass = nullptr;
    UClass* metaClass = nullptr;
    UStruct* structType = nullptr;
    UProperty* inner = nullptr;
    UProperty* valueProperty = nullptr;
    int32_t fixedCount = 0;

    // Reads the property record with the type parameters of propertyType.
    void load(PackageReader& reader, Linker& linker) override;

    int64_t elementSize() const;
    // How many values value operations visit in one element: a struct's or a
    // fixed array's count, 1 for the rest. Never 0: an element of no size is
    // visited all the same.
    int64_t elementValueCount() const;
    int64_t alignment() const;
    // (arrayDim times the element size, the element size)
    std::pair<int64_t, int64_t> sizes() const;
    // Whether a value needs construction, copy and release beyond plain bytes.
    bool needsDestruction() const;

    // Value operations on one element, or on all arrayDim elements from `value`
    // on. None of them allocates the block the values lie in.
    void initializeValue(void* value) const;
    void initializeValues(void* value) const;
    void destroyValue(void* value) const;
    void destroyValues(void* value) const;
    void resetValue(void* value) const;
    void copyValue(void* destination, const void* source) const;
    void copyValues(void* destination, const void* source) const;
    bool identical(const void* a, const void* b) const;

    // The text form of one element.
    std::string exportText(const void* value) const;
    // Parses the text form into one element; false when the type takes no
    // text or an object reference was not found (or is of the wrong class).
    bool importText(void* value, std::string_view text) const;
    // Imports the property's keys (the bare name, or Name[i] per element when
    // arrayDim is 2 or more) found in `section` of `file` into the value block
    // `values`; elements whose key is missing keep their value.
    void importConfig(uint8_t* values, const ConfigFile& file, std::string_view section) const;
};

} // namespace vc
