/*
 * Holds the compiler's keywords as interned names and offers small helpers for creating properties
 * and testing objects and characters. The word table is turned into one shared Keywords record on
 * the first call of keywords(), and its named fields can also be read by index. Property creation
 * goes from a type code to a class name, then to the class object, then to the new property.
 */
#include "compiler/keywords.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/function.h"
#include "engine/core/registry.h"
#include "engine/core/state.h"

#include <memory>

namespace vc::compiler {

namespace {

// The order must match the field order in Keywords. The size check below notices an added or
// removed field, but not two swapped ones, which would silently exchange their meanings.
constexpr const char* KeywordTexts[Keywords::Count] = {
    "Vect",
    "Rot",
    "True",
    "False",
    "ArrayCount",
    "EnumCount",
    "Default",
    "Static",
    "Global",
    "Super",
    "Spawn",
    "Class",
    "Outer",
    "Byte",
    "Int",
    "Bool",
    "Float",
    "Name",
    "String",
    "Struct",
    "Vector",
    "Rotator",
    "Self",
    "New",
    "Expands",
    "Extends",
    "Const",
    "Var",
    "Local",
    "Config",
    "GlobalConfig",
    "Localized",
    "Travel",
    "Private",
    "EditConst",
    "Input",
    "Transient",
    "Intrinsic",
    "Native",
    "Out",
    "Export",
    "Skip",
    "Coerce",
    "Optional",
    "Enum",
    "Array",
    "Map",
    "Within",
    "NoExport",
    "NativeReplication",
    "PerObjectConfig",
    "NoUserCreate",
    "Abstract",
    "Guid",
    "SafeReplace",
    "Import",
    "Package",
    "From",
    "Function",
    "Operator",
    "PreOperator",
    "PostOperator",
    "Final",
    "Latent",
    "Iterator",
    "Singular",
    "Exec",
    "Event",
    "Simulated",
    "State",
    "Auto",
    "Ignores",
    "Replication",
    "Reliable",
    "Unreliable",
    "If",
    "Else",
    "Until",
    "While",
    "Do",
    "Switch",
    "Case",
    "Return",
    "Break",
    "Continue",
    "For",
    "ForEach",
    "Assert",
    "Goto",
    "Stop",
    "None",
};

// The fields of Keywords in table order; the record holds nothing else.
static_assert(sizeof(Keywords) == Keywords::Count * sizeof(Name));

} // namespace

Name Keywords::at(int index) const {
    if (index < 0 || index >= Count) return Name();
    return reinterpret_cast<const Name*>(this)[index];
}

const Keywords& keywords() {
    // Built once, on first use; later calls return the same record, so references to it stay
    // valid.
    static const Keywords table = [] {
        Keywords k;
        Name* slots = reinterpret_cast<Name*>(&k);
        for (int i = 0; i < Keywords::Count; ++i)
            slots[i] = Name(KeywordTexts[i]);
        return k;
    }();
    return table;
}

UClass* findClassNamed(std::string_view name) {
    return objects::findOrCreateIntrinsicClass(Name::intern(name));
}

// The names are indexed by the numeric value of the type, so their order must follow the enum.
// Code 4 gives ObjectProperty; a code of 14 or more falls back to ByteProperty.
const char* propertyClassName(PropertyType type) {
    static constexpr const char* names[] = {
        "ByteProperty",  "IntProperty",  "BoolProperty",       "FloatProperty",   "ObjectProperty",
        "ClassProperty", "NameProperty", "StrProperty",        "StringProperty",  "StructProperty",
        "ArrayProperty", "MapProperty",  "FixedArrayProperty", "PointerProperty",
    };
    size_t code = size_t(type);
    return code < std::size(names) ? names[code] : names[0];
}

UProperty* makeProperty(PropertyType type, UObject* outer, Name name, uint32_t objectFlags) {
    return createObject<UProperty>(name, outer, findClassNamed(propertyClassName(type)), objectFlags, type);
}

// The copy keeps the source's name under a new outer, but takes object flags of 4 instead of the
// source's own.
UProperty* makeMemberProperty(const UProperty& source, UObject* outer) {
    UProperty* copy = makeProperty(source.propertyType, outer, source.name, 4);
    copy->arrayDim = source.arrayDim;
    copy->propertyFlags = source.propertyFlags;
    copy->enumType = source.enumType;
    copy->propertyClass = source.propertyClass;
    copy->metaClass = source.metaClass;
    copy->structType = source.structType;
    return copy;
}

// A null object is of no kind. 'State' excludes classes, while 'Struct' accepts whatever derives
// from UStruct.
bool fieldKindName(const UObject* object, std::string_view kind) {
    if (!object) return false;
    if (kind == "Field") return true;
    if (kind == "Property") return dynamic_cast<const UProperty*>(object) != nullptr;
    if (kind == "Function") return dynamic_cast<const UFunction*>(object) != nullptr;
    if (kind == "State") return dynamic_cast<const UState*>(object) && !dynamic_cast<const UClass*>(object);
    if (kind == "Struct") return dynamic_cast<const UStruct*>(object) != nullptr;
    return false;
}

// Empty text counts as ASCII. The loop variable must be unsigned, or bytes from 0x80 up could be
// negative and pass.
bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

bool isAlphaNumeric(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace vc::compiler
