#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace vc {
class UClass;
class UEnum;
class UField;
class UObject;
class UProperty;
class UStruct;
} // namespace vc

namespace vc::compiler {

// Type kinds of the compiler's type record. Vector and Rotator never stand in
// a record: they are the conversion-table indices of the structs of those names.
namespace TypeKind {
inline constexpr int32_t None = 0;
inline constexpr int32_t Byte = 1;
inline constexpr int32_t Int = 2;
inline constexpr int32_t Bool = 3;
inline constexpr int32_t Float = 4;
inline constexpr int32_t Object = 5;
inline constexpr int32_t Name = 6;
inline constexpr int32_t Struct = 10;
inline constexpr int32_t Vector = 11;
inline constexpr int32_t Rotator = 12;
inline constexpr int32_t Str = 13;
// Rows and columns of the conversion table.
inline constexpr int32_t Count = 14;
} // namespace TypeKind

// Property flag bits that type records carry.
namespace TypeFlags {
inline constexpr uint32_t Const = 0x2;
inline constexpr uint32_t Parm = 0x80;
inline constexpr uint32_t Out = 0x100;
inline constexpr uint32_t ReturnValue = 0x400;
inline constexpr uint32_t Coerce = 0x800;
} // namespace TypeFlags

// Bits of a conversion-table entry besides the conversion token in the low byte.
namespace ConversionBits {
inline constexpr uint32_t Automatic = 0x100;
inline constexpr uint32_t Narrowing = 0x200;
inline constexpr uint32_t None = 0x1000;
} // namespace ConversionBits

// The compiler's description of the type of a variable, parameter, return
// value, constant or expression. A plain value, copied freely.
struct PropertyType {
    int32_t kind = TypeKind::None;
    // 1 a single value, N a static array, 0 a dynamic array of the element type.
    int32_t arrayDim = 1;
    // PropertyFlags bits (0x2 const, 0x100 out ...).
    uint32_t flags = 0;
    // Byte: its enum (null for a plain byte); Object: the class of the
    // referenced objects (null fits every object type); Struct: the struct.
    UObject* object = nullptr;
    // For an Object whose class is the Class meta-class: the class the
    // referenced class must be or derive from.
    UClass* metaClass = nullptr;

    PropertyType() = default;
    explicit PropertyType(int32_t kind) : kind(kind) {}
    explicit PropertyType(UEnum* enumeration);
    PropertyType(UClass* cls, UClass* metaClass);
    explicit PropertyType(UStruct* structure);

    // The object as that type; null when absent or of another type.
    UEnum* enumType() const;
    UClass* classType() const;
    UStruct* structType() const;
    // A Struct whose struct is named Vector (Rotator), in any letter case.
    bool isVector() const;
    bool isRotator() const;

    // The type of an existing property. Throws std::runtime_error for
    // property types the compiler cannot express.
    static PropertyType fromProperty(const UProperty& property);
    // Whether a value of type `source` may be given to a destination of this
    // type; `exact` demands the same type.
    bool isCompatibleWith(const PropertyType& source, bool exact) const;
    // Bytes of a value by the script layout rule, times arrayDim.
    int32_t size() const;
    // The conversion-table entry for converting `source` to this type.
    uint32_t conversion(const PropertyType& source) const;
    // The conversion-table index: 11 for Vector, 12 for Rotator, else the kind.
    int32_t conversionIndex() const;
};

// The text the compiler prints for a kind (or conversion index).
const char* typeKindName(int32_t kind);

// Layout of script values (a 32-bit script layout, not the engine's memory).
int32_t structSize(UStruct* scope);
// (size, alignment) of one element of the property.
std::pair<int32_t, int32_t> propertySizeAlign(const UProperty& property);

// Scopes.
UClass* owningClass(UObject* object);
bool isPlainStruct(const UObject* object);
UStruct* outerScope(UStruct* scope);
std::vector<UField*> scopeFields(UStruct* scope);
int32_t parameterCount(UStruct* function);
UProperty* returnValueProperty(UStruct* function);

} // namespace vc::compiler
