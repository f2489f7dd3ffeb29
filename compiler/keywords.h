#pragma once

#include "engine/core/name.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vc {
class UClass;
class UObject;
} // namespace vc

namespace vc::compiler {

// The reserved words of the script language as interned names, in table order.
struct Keywords {
    Name Vect, Rot, True, False, ArrayCount, EnumCount, Default, Static, Global, Super, Spawn, Class, Outer,
        Byte, Int, Bool, Float, Name_, String, Struct, Vector, Rotator, Self, New, Expands, Extends, Const,
        Var, Local, Config, GlobalConfig, Localized, Travel, Private, EditConst, Input, Transient, Intrinsic,
        Native, Out, Export, Skip, Coerce, Optional, Enum, Array, Map, Within, NoExport, NativeReplication,
        PerObjectConfig, NoUserCreate, Abstract, Guid, SafeReplace, Import, Package, From, Function, Operator,
        PreOperator, PostOperator, Final, Latent, Iterator, Singular, Exec, Event, Simulated, State, Auto,
        Ignores, Replication, Reliable, Unreliable, If, Else, Until, While, Do, Switch, Case, Return, Break,
        Continue, For, ForEach, Assert, Goto, Stop, None;

    static constexpr int Count = 91;
    // Entry i of the table.
    vc::Name at(int index) const;
};

// The table, built once on first use.
const Keywords& keywords();

// The class of that name from the object system, an intrinsic class made and
// linked on first use.
UClass* findClassNamed(std::string_view name);
// The name of the property class of an engine type code (ByteProperty for
// codes out of range). The engine's type is named in full here and below: the
// compiler's own PropertyType may already be declared where this is included.
const char* propertyClassName(vc::PropertyType type);
// A new object made in memory (marked loaded) and registered, with its name,
// outer, class and object flags; the registry owns it.
template <typename T, typename... Args>
T* createObject(Name name, UObject* outer, UClass* cls, uint32_t objectFlags, Args&&... args) {
    auto made = std::make_unique<T>(std::forward<Args>(args)...);
    made->name = name;
    made->outer = outer;
    made->objectClass = cls;
    made->objectFlags = objectFlags;
    made->loaded = true;
    T* raw = made.release();
    objects::registerObject(raw);
    return raw;
}

// A new registered property of that type code with name, outer and flags.
UProperty* makeProperty(vc::PropertyType type, UObject* outer, Name name, uint32_t objectFlags);
// A registered copy of `source`'s type, name, dimension, flags and links
// under a new outer.
UProperty* makeMemberProperty(const UProperty& source, UObject* outer);
// Whether the object is of the field kind named ("Field", "Property",
// "Function", "State", "Struct").
bool fieldKindName(const UObject* object, std::string_view kind);
bool isAscii(std::string_view text);
bool isAlphaNumeric(unsigned char c);

} // namespace vc::compiler
