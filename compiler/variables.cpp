/*
 * Parses variable declarations in two steps: parseVariableType reads modifiers and a type word
 * into a PropertyType, then parseVariable reads the name and array size and links a new property
 * into the scope. Between the two, an arrayDim of 0 stands for a dynamic array: the first step
 * sets it for 'array<...>', and the second builds an array property with an inner element from it.
 * Properties that own memory are flagged as they are made, so the flag of a struct variable relies
 * on the struct's members having been parsed before it.
 */
#include "compiler/keywords.h"
#include "compiler/script_compiler.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/property.h"

namespace vc::compiler {

namespace {

using Code = vc::PropertyType;

constexpr uint32_t OwnsMemoryFlag = 0x400000;
// The same bit that the words Native and Intrinsic set in the modifier table of parseVariableType.
constexpr uint32_t NativeMemberFlag = 0x1000;

struct Modifier {
    Name word;
    uint32_t flags;
};

} // namespace

bool structOwnsMemory(UStruct* structure) {
    // Looks one level deep only. A struct nested in this one is covered by the flag its own member
    // received from setOwnsMemoryFlag when that member was made.
    for (UField* field : scopeFields(structure)) {
        auto* property = dynamic_cast<UProperty*>(field);
        if (property && (property->propertyFlags & OwnsMemoryFlag)) return true;
    }
    return false;
}

// Call this after propertyType, structType and propertyFlags are set: it decides from all three,
// and a later assignment to propertyFlags would wipe its result.
void setOwnsMemoryFlag(UProperty& property) {
    if (property.propertyFlags & NativeMemberFlag) return;
    switch (property.propertyType) {
    case Code::StrProperty:
    case Code::StringProperty:
    case Code::ArrayProperty:
        property.propertyFlags |= OwnsMemoryFlag;
        break;
    case Code::StructProperty:
        // A member whose type is the very struct that contains it is passed over, as that struct's
        // field list is the one still being built.
        if (property.structType && property.structType != property.outer &&
            structOwnsMemory(property.structType))
            property.propertyFlags |= OwnsMemoryFlag;
        break;
    default:
        break;
    }
}

// Without a context, a missing or unknown type gives false and the reader stands at the offending
// word, with the modifiers before it already consumed. With a context both cases throw. Errors
// inside a type, such as a missing '>', throw either way.
bool ScriptCompiler::parseVariableType(UStruct* scope, PropertyType& type, uint32_t& objectFlags,
                                       uint32_t disallowed, const char* context) {
    const Keywords& k = keywords();
    // Flags are combined by OR, so repeating a word changes nothing. GlobalConfig (0x44000)
    // contains the bit of Config (0x4000), so a disallowed mask with 0x4000 rejects both words.
    const Modifier modifiers[] = {
        {k.Const, 0x2},        {k.Input, 0x4},         {k.Export, 0x8},           {k.Optional, 0x10},
        {k.Out, 0x100},        {k.Skip, 0x200},        {k.Coerce, 0x800},         {k.Native, 0x1000},
        {k.Intrinsic, 0x1000}, {k.Transient, 0x2000},  {k.Config, 0x4000},        {k.Localized, 0x8000},
        {k.Travel, 0x10000},   {k.EditConst, 0x20000}, {k.GlobalConfig, 0x44000},
    };
    // Private is reported through objectFlags and not among the property flags: the value is 0x4
    // unless the word appears, then 0.
    objectFlags = 0x4;
    uint32_t flags = 0;
    Token token;
    while (getToken(token, nullptr, true)) {
        if (!token.isIdentifier()) {
            rewindTo(token);
            break;
        }
        if (token.name == k.Private) {
            objectFlags = 0;
            continue;
        }
        const Modifier* found = nullptr;
        for (const Modifier& m : modifiers)
            if (m.word == token.name) found = &m;
        if (!found) {
            // The first word that is no modifier should be the type, so it goes back for
            // getIdentifier below.
            rewindTo(token);
            break;
        }
        flags |= found->flags;
    }

    Token word;
    if (!getIdentifier(word, true)) {
        if (context) detail::throwCompileError(std::string(context) + ": Missing variable type");
        return false;
    }
    Name n = word.name;
    if (n == k.Enum) {
        type = PropertyType(parseEnum(scope));
    } else if (n == k.Struct) {
        type = PropertyType(parseStruct(scope));
    } else if (n == k.Byte) {
        type = PropertyType(TypeKind::Byte);
    } else if (n == k.Int) {
        type = PropertyType(TypeKind::Int);
    } else if (n == k.Bool) {
        type = PropertyType(TypeKind::Bool);
    } else if (n == k.Float) {
        type = PropertyType(TypeKind::Float);
    } else if (n == k.Name_) {
        type = PropertyType(TypeKind::Name);
    } else if (n == k.Array) {
        // The element type is parsed by recursion, and an array within an array is refused only
        // after the inner call returns. The guard therefore bounds the depth of input such as
        // 'array<array<array<'.
        detail::NestingGuard depth(declarationDepth, MaxTypeDepth, "Declaration is");
        requireSymbol("<", "'array'");
        const uint32_t outerObjectFlags = objectFlags;
        // The result needs no test: with a context given, each failure throws.
        parseVariableType(scope, type, objectFlags, disallowed, "'array'");
        // The inner call has overwritten objectFlags. The AND lets Private on either side win: 0x4
        // outside and 0 inside give 0.
        objectFlags &= outerObjectFlags;
        if (type.arrayDim == 0) detail::throwCompileError("Arrays within arrays not supported");
        type.arrayDim = 0;
        requireSymbol(">", "'array'");
        // Modifiers before the word join those of the element.
        flags |= type.flags;
    } else if (n == k.Map) {
        detail::throwCompileError("Map are not supported in VarkanScript yet");
    } else if (n == k.String) {
        // The size is checked for syntax and then dropped, so 'string[32]' and 'string' give the
        // same type.
        if (matchSymbol("[")) {
            std::string where = context ? context : "Declaration";
            int32_t ignored = 0;
            if (!getConstInt(ignored, nullptr)) detail::throwCompileError(where + ": Missing string size");
            if (!matchSymbol("]")) detail::throwCompileError(where + ": Missing ']'");
        }
        type = PropertyType(TypeKind::Str);
    } else if (UClass* cls = classIndex->findObject(word.text)) {
        UClass* metaClass = nullptr;
        if (cls == objects::classClass()) {
            if (matchSymbol("<")) {
                Token limit;
                if (!getIdentifier(limit, true)) detail::throwCompileError("'class': Missing class limitor");
                metaClass = classIndex->findObject(limit.text);
                if (!metaClass)
                    detail::throwCompileError("'class': Limitor '" + limit.text + "' is not a class name");
                requireSymbol(">", "'class limitor'");
            } else {
                metaClass = objects::bootCore();
            }
        }
        type = PropertyType(cls, metaClass);
    } else {
        // Reached only when no class has this name, so a class wins over an enum or struct of the
        // same name.
        UField* field = expectedError(scope, word.text, "Field", nullptr);
        if (auto* enumeration = dynamic_cast<UEnum*>(field)) {
            type = PropertyType(enumeration);
        } else if (isPlainStruct(field)) {
            type = PropertyType(static_cast<UStruct*>(field));
        } else {
            if (context) detail::throwCompileError("Unrecognized type '" + word.text + "'");
            rewindTo(word);
            return false;
        }
    }
    type.flags |= flags;
    // Tested after the merge, so flags that came with the type itself count as well as the words
    // read here.
    if (type.flags & disallowed) detail::throwCompileError("Specified type modifiers not allowed here");
    return true;
}

// With noCreate the name and size are still parsed and type.arrayDim is still updated, but the
// check for duplicates is skipped, nothing is made and the result is null. Otherwise the new
// property is returned, already linked into the scope.
UProperty* ScriptCompiler::parseVariable(UStruct* scope, PropertyType& type, uint32_t objectFlags,
                                         bool noArrays, const char* givenName, const char* context,
                                         Name category, bool noCreate) {
    std::string name;
    if (givenName) {
        name = givenName;
    } else {
        Token token;
        if (!getIdentifier(token, true)) detail::throwCompileError("Missing variable name");
        name = token.text;
    }
    if (!noCreate) {
        UField* existing = expectedError(scope, name, "Field", nullptr);
        // Only a field of this very scope is a duplicate; one found in another scope may be hidden
        // by the new name.
        if (existing && existing->outer == scope)
            detail::throwCompileError(std::string(context) + ": '" + name + "' already defined");
    }
    if (matchSymbol("[")) {
        if (noArrays) detail::throwCompileError("Arrays aren't allowed in this context");
        if (type.kind == TypeKind::Bool) detail::throwCompileError("Bool arrays are not allowed");
        if (!peekSymbol("]")) {
            int32_t size = 0;
            // A size below 1 would make a dynamic array or break the layout.
            if (!getConstInt(size, nullptr) || size < 1)
                detail::throwCompileError(std::string(context) + " " + name + ": Bad or missing array size");
            type.arrayDim = size;
        }
        if (!matchSymbol("]")) detail::throwCompileError(std::string(context) + " " + name + ": Missing ']'");
    } else if (peekSymbol("(")) {
        detail::throwCompileError("Use [] for arrays, not ()");
    }
    if (noCreate) return nullptr;

    UProperty* last = nullptr;
    // The walk ends at the first field that belongs to another scope, so last is the scope's own
    // last property, or null when it has none.
    for (UField* field = scope->children; field && field->outer == scope; field = field->next)
        if (auto* property = dynamic_cast<UProperty*>(field)) last = property;

    Name propertyName = Name::intern(name);
    UProperty* array = nullptr;
    UObject* elementOuter = scope;
    uint32_t elementFlags = objectFlags;
    // The array property takes the variable's place in the scope. The element gets the same name
    // but has the array as its outer, and is reached through inner instead of the field list.
    // Setting arrayDim to 1 also tells the caller's type that the marker has been used up.
    if (type.arrayDim == 0) {
        array = makeProperty(Code::ArrayProperty, scope, propertyName, objectFlags);
        elementOuter = array;
        elementFlags = 0x4;
        type.arrayDim = 1;
    }
    Code code;
    switch (type.kind) {
    case TypeKind::Byte:
        code = Code::ByteProperty;
        break;
    case TypeKind::Int:
        code = Code::IntProperty;
        break;
    case TypeKind::Bool:
        code = Code::BoolProperty;
        break;
    case TypeKind::Float:
        code = Code::FloatProperty;
        break;
    case TypeKind::Object:
        code = type.classType() == objects::classClass() ? Code::ClassProperty : Code::ObjectProperty;
        break;
    case TypeKind::Name:
        code = Code::NameProperty;
        break;
    case TypeKind::Struct:
        code = Code::StructProperty;
        break;
    case TypeKind::Str:
        code = Code::StrProperty;
        break;
    default:
        detail::throwCompileError("Unknown property type " + std::to_string(type.kind));
    }
    UProperty* element = makeProperty(code, elementOuter, propertyName, elementFlags);
    element->enumType = type.enumType();
    element->propertyClass = type.kind == TypeKind::Object ? type.classType() : nullptr;
    element->metaClass = code == Code::ClassProperty ? type.metaClass : nullptr;
    element->structType = type.kind == TypeKind::Struct ? type.structType() : nullptr;

    UProperty* property = array ? array : element;
    if (array) array->inner = element;
    property->arrayDim = array ? 1 : type.arrayDim;
    // For a dynamic array these flags go on the array property alone. The assignment replaces what
    // was there, so the memory flags have to follow it.
    property->propertyFlags = type.flags;
    property->category = category;
    if (!(type.flags & NativeMemberFlag)) setOwnsMemoryFlag(*property);
    if (array && !(element->propertyFlags & NativeMemberFlag)) setOwnsMemoryFlag(*element);

    // Inserting after the last property keeps the variables in order of declaration. With children
    // A, B and then a function, a new C goes between B and the function; with no property yet it
    // goes to the head of the list.
    if (last) {
        property->next = last->next;
        last->next = property;
    } else {
        property->next = scope->children;
        scope->children = property;
    }
    return property;
}

} // namespace vc::compiler
