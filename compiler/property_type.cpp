/*
 * Describes script types as small records and answers layout and scope questions about engine
 * fields. A record usually starts in fromProperty; isCompatibleWith then tells whether a value may
 * be given to a destination, conversion looks up the entry for a change of kind, and size gives
 * the bytes. Records only borrow the engine objects they point to. Sizes are worked out in 64 bits
 * and clamped to int32_t on the way out. The scope helpers at the end walk engine chains with a
 * visitor that returns true to stop.
 */
#include "compiler/property_type.h"
#include "engine/core/script_layout.h"

#include "engine/core/chain_walk.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/function.h"
#include "engine/core/object_services.h"
#include "engine/core/property.h"
#include "engine/core/state.h"
#include "engine/core/struct.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace vc::compiler {

namespace {

using Code = vc::PropertyType;
using CompilerType = compiler::PropertyType;

// A null object matches no name, so a Struct record without a struct is neither a vector nor a
// rotator.
bool nameIs(const UObject* object, std::string_view text) {
    return object && equalsIgnoreCase(object->name.toString(), text);
}

// Object and class references share one kind; what tells them apart is the metaClass that
// describeElement fills in. Codes not listed, ArrayProperty among them, give None, which is why
// fromProperty unwraps an array before it asks for a kind.
int32_t kindOfCode(Code code) {
    switch (code) {
    case Code::ByteProperty:
        return TypeKind::Byte;
    case Code::IntProperty:
        return TypeKind::Int;
    case Code::BoolProperty:
        return TypeKind::Bool;
    case Code::FloatProperty:
        return TypeKind::Float;
    case Code::ObjectProperty:
    case Code::ClassProperty:
        return TypeKind::Object;
    case Code::NameProperty:
        return TypeKind::Name;
    case Code::StrProperty:
    case Code::StringProperty:
        return TypeKind::Str;
    case Code::StructProperty:
        return TypeKind::Struct;
    default:
        return TypeKind::None;
    }
}

// ArrayProperty passes this test because fromProperty handles it itself, so the check on an
// array's element has to refuse it separately.
bool isExpressible(Code code) {
    return code != Code::MapProperty && code != Code::FixedArrayProperty && code != Code::PointerProperty;
}

[[noreturn]] void unknownPropertyType(const UProperty& property) {
    throw std::runtime_error("Unknown property type '" + property.pathName() + "'");
}

// The kind and links of a property that is not an array.
void describeElement(const UProperty& property, CompilerType& type) {
    type.kind = kindOfCode(property.propertyType);
    switch (property.propertyType) {
    case Code::ByteProperty:
        type.object = reinterpret_cast<UObject*>(property.enumType);
        break;
    case Code::ObjectProperty:
        type.object = property.propertyClass;
        break;
    // Both links are kept: propertyClass says what kind of object is referenced, and metaClass
    // limits which classes isCompatibleWith accepts.
    case Code::ClassProperty:
        type.object = property.propertyClass;
        type.metaClass = property.metaClass;
        break;
    case Code::StructProperty:
        type.object = property.structType;
        break;
    default:
        break;
    }
}

// A negative size becomes 0 and a size above 2147483647 becomes 2147483647, so the ceiling
// returned by times also ends up as that maximum.
int32_t clampSize(int64_t size) {
    return int32_t(std::clamp<int64_t>(size, 0, std::numeric_limits<int32_t>::max()));
}

// Values above this stop growing, so that damaged dimensions cannot overflow.
constexpr int64_t SizeCeiling = int64_t(1) << 40;

// The limit is tested by division before multiplying, so the product itself cannot overflow. With
// size 12 and count 3 the result is 36; a count of 0 gives 0.
int64_t times(int64_t size, int64_t count) {
    if (size <= 0 || count <= 0) return 0;
    if (size > SizeCeiling / count) return SizeCeiling;
    return size * count;
}

int64_t layoutSize(UStruct* scope) {
    return scriptLayoutSize(scope);
}

} // namespace

CompilerType::PropertyType(UEnum* enumeration)
    : kind(TypeKind::Byte), object(reinterpret_cast<UObject*>(enumeration)) {}

CompilerType::PropertyType(UClass* cls, UClass* metaClass)
    : kind(TypeKind::Object), object(cls), metaClass(metaClass) {}

CompilerType::PropertyType(UStruct* structure) : kind(TypeKind::Struct), object(structure) {}

UEnum* CompilerType::enumType() const {
    return dynamic_cast<UEnum*>(object);
}
UClass* CompilerType::classType() const {
    return dynamic_cast<UClass*>(object);
}
UStruct* CompilerType::structType() const {
    return dynamic_cast<UStruct*>(object);
}

bool CompilerType::isVector() const {
    return kind == TypeKind::Struct && nameIs(structType(), "Vector");
}
bool CompilerType::isRotator() const {
    return kind == TypeKind::Struct && nameIs(structType(), "Rotator");
}

CompilerType CompilerType::fromProperty(const UProperty& property) {
    CompilerType type;
    if (!isExpressible(property.propertyType)) unknownPropertyType(property);
    if (property.propertyType == Code::ArrayProperty) {
        const UProperty* inner = property.inner;
        if (!inner) unknownPropertyType(property);
        // A record has a single arrayDim, where 0 already means a dynamic array, so an array of
        // dynamic arrays cannot be described. The error names the element property, not the array.
        if (!isExpressible(inner->propertyType) || inner->propertyType == Code::ArrayProperty)
            unknownPropertyType(*inner);
        describeElement(*inner, type);
        type.arrayDim = 0;
        // The flags are those of the element property; the array property's own flags are not
        // carried over.
        type.flags = inner->propertyFlags;
        return type;
    }
    describeElement(property, type);
    type.arrayDim = property.arrayDim;
    type.flags = property.propertyFlags;
    return type;
}

bool CompilerType::isCompatibleWith(const CompilerType& source, bool exact) const {
    // An Out destination needs a source that carries Out and is not Const, and from here on the
    // types must match exactly even if the caller did not ask for it.
    if (flags & TypeFlags::Out) {
        if (!(source.flags & TypeFlags::Out) || (source.flags & TypeFlags::Const)) return false;
        if (kind == TypeKind::None) return source.kind == TypeKind::None;
        exact = true;
    }
    // A destination without a kind takes anything unless exact. This comes before the kind and
    // dimension tests, which would otherwise refuse such sources.
    if (kind == TypeKind::None) return !exact || source.kind == TypeKind::None;
    if (kind != source.kind || arrayDim != source.arrayDim) return false;

    switch (kind) {
    case TypeKind::Byte:
        // A plain byte destination takes a byte of any enum when not exact, but an enum
        // destination takes only its own enum, not a plain byte.
        return object == source.object || (!object && !exact);
    case TypeKind::Object: {
        if (exact) return object == source.object && metaClass == source.metaClass;
        UClass* sourceClass = source.classType();
        // A source with no class fits every object destination. The test must precede the next
        // one, which refuses a null sourceClass.
        if (!source.object) return true;
        UClass* destinationClass = classType();
        if (!sourceClass || !destinationClass || !sourceClass->isChildOf(destinationClass)) return false;
        // For ordinary classes, descent is enough. When the destination is the Class meta-class,
        // the limits are compared too: a source limited to a derived class fits a destination
        // limited to its base, but not the reverse, and a missing limit on either side refuses.
        if (destinationClass != objects::classClass()) return true;
        return metaClass && source.metaClass && source.metaClass->isChildOf(metaClass);
    }
    case TypeKind::Struct: {
        if (exact) return object == source.object;
        UStruct* sourceStruct = source.structType();
        // A derived struct may be given to a destination of its base struct, but not the other way
        // round.
        return sourceStruct && sourceStruct->isChildOf(structType());
    }
    default:
        return true;
    }
}

// Object references count 4 bytes whatever the pointer size of the host, and so does each Bool: a
// static array of 3 Bools gives 12. A dynamic array has arrayDim 0 and therefore gives 0.
int32_t CompilerType::size() const {
    int64_t element = 0;
    switch (kind) {
    case TypeKind::Byte:
        element = 1;
        break;
    case TypeKind::Int:
    case TypeKind::Bool:
    case TypeKind::Float:
    case TypeKind::Object:
    case TypeKind::Name:
        element = 4;
        break;
    case TypeKind::Struct:
        element = layoutSize(structType());
        break;
    default:
        break;
    }
    return clampSize(times(element, arrayDim));
}

int32_t CompilerType::conversionIndex() const {
    if (isVector()) return TypeKind::Vector;
    if (isRotator()) return TypeKind::Rotator;
    return kind;
}

uint32_t CompilerType::conversion(const CompilerType& source) const {
    using namespace TypeKind;
    struct Entry {
        int32_t target, source;
        uint32_t value;
    };
    // Each entry reads target, source, value. Byte from Int is 0x33D: token 0x3D with both
    // Automatic and Narrowing. Int from Byte is 0x13A: token 0x3A with Automatic only. Bool from
    // Int is 0x03E: token 0x3E with neither bit.
    static constexpr Entry entries[] = {
        {Byte, Int, 0x33D},       {Byte, Bool, 0x040},   {Byte, Float, 0x343},     {Byte, Str, 0x049},
        {Int, Byte, 0x13A},       {Int, Bool, 0x041},    {Int, Float, 0x344},      {Int, Str, 0x04A},
        {Bool, Byte, 0x03B},      {Bool, Int, 0x03E},    {Bool, Float, 0x045},     {Bool, Object, 0x047},
        {Bool, Name, 0x048},      {Bool, Vector, 0x04F}, {Bool, Rotator, 0x051},   {Bool, Str, 0x04B},
        {Float, Byte, 0x13C},     {Float, Int, 0x13F},   {Float, Bool, 0x042},     {Float, Str, 0x04C},
        {Vector, Rotator, 0x039}, {Vector, Str, 0x04D},  {Rotator, Vector, 0x050}, {Rotator, Str, 0x04E},
        {Str, Byte, 0x052},       {Str, Int, 0x053},     {Str, Bool, 0x054},       {Str, Float, 0x055},
        {Str, Object, 0x056},     {Str, Name, 0x057},    {Str, Vector, 0x058},     {Str, Rotator, 0x059},
    };
    struct Table {
        uint32_t cells[Count][Count];
        Table() {
            // Every cell starts as None, so pairs without an entry report no conversion. That
            // includes a kind paired with itself, so None does not mean that two types differ;
            // isCompatibleWith answers that.
            for (auto& row : cells)
                for (uint32_t& cell : row)
                    cell = ConversionBits::None;
            for (const Entry& e : entries)
                cells[e.target][e.source] = e.value;
        }
    };
    static const Table table;
    int32_t to = conversionIndex();
    int32_t from = source.conversionIndex();
    // The kind is a plain integer that a caller can set freely, so both indices are checked before
    // they reach the table.
    if (to < 0 || to >= Count || from < 0 || from >= Count) return ConversionBits::None;
    return table.cells[to][from];
}

const char* typeKindName(int32_t kind) {
    switch (kind) {
    case TypeKind::Byte:
        return "Byte";
    case TypeKind::Int:
        return "Int";
    case TypeKind::Bool:
        return "Bool";
    case TypeKind::Float:
        return "Float";
    case TypeKind::Object:
        return "Object";
    case TypeKind::Name:
        return "Name";
    case TypeKind::Struct:
        return "Struct";
    case TypeKind::Vector:
        return "Vector";
    case TypeKind::Rotator:
        return "Rotator";
    case TypeKind::Str:
        return "Str";
    default:
        return "None";
    }
}

int32_t structSize(UStruct* scope) {
    return clampSize(layoutSize(scope));
}

std::pair<int32_t, int32_t> propertySizeAlign(const UProperty& property) {
    const auto [size, alignment] = scriptLayoutSizeAlign(property);
    return {clampSize(size), int32_t(alignment)};
}

// The walk starts at the object itself, so a class is its own owning class; otherwise the nearest
// enclosing class is found.
UClass* owningClass(UObject* object) {
    UClass* found = nullptr;
    walkChain(
        object, [](UObject* o) { return o->outer; },
        [&](UObject* o) {
            found = dynamic_cast<UClass*>(o);
            return found != nullptr;
        });
    return found;
}

bool isPlainStruct(const UObject* object) {
    return dynamic_cast<const UStruct*>(object) && !dynamic_cast<const UFunction*>(object) &&
           !dynamic_cast<const UState*>(object);
}

// Follows superField, not outer: a class leads to its superclass, a struct to its base. A function
// ends the walk, since its superField is the function it overrides. The class test comes before
// the state test because a class also passes as a state, and a state's walk stops before it would
// enter a class.
UStruct* outerScope(UStruct* scope) {
    if (!scope || dynamic_cast<UFunction*>(scope)) return nullptr;
    if (dynamic_cast<UClass*>(scope)) return dynamic_cast<UClass*>(scope->superField);
    if (dynamic_cast<UState*>(scope)) {
        auto* parent = dynamic_cast<UState*>(scope->superField);
        return parent && !dynamic_cast<UClass*>(parent) ? parent : nullptr;
    }
    return dynamic_cast<UStruct*>(scope->superField);
}

// The scope's own fields come first, then those of each parent, so the first match by name is the
// most derived one. Fields with the same name are all kept.
std::vector<UField*> scopeFields(UStruct* scope) {
    std::vector<UField*> fields;
    walkChain(scope, outerScope, [&](UStruct* s) {
        // The scope is loaded before its children are read, as the list may not be there earlier.
        loadIfNeeded(s);
        walkChain(
            s->children, [](UField* f) { return f->next; },
            [&](UField* child) {
                loadIfNeeded(child);
                fields.push_back(child);
                return false;
            });
        return false;
    });
    return fields;
}

// A return value is counted as well when it carries Parm.
int32_t parameterCount(UStruct* function) {
    int32_t count = 0;
    if (!function) return 0;
    walkChain(
        function->children, [](UField* f) { return f->next; },
        [&](UField* child) {
            auto* property = dynamic_cast<UProperty*>(child);
            if (property && (property->propertyFlags & TypeFlags::Parm)) ++count;
            return false;
        });
    return count;
}

UProperty* returnValueProperty(UStruct* function) {
    UProperty* found = nullptr;
    if (!function) return nullptr;
    walkChain(
        function->children, [](UField* f) { return f->next; },
        [&](UField* child) {
            auto* property = dynamic_cast<UProperty*>(child);
            if (property && (property->propertyFlags & TypeFlags::ReturnValue)) found = property;
            return found != nullptr;
        });
    return found;
}

} // namespace vc::compiler
