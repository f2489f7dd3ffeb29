/*
 * Answers two questions for the compiler: which field a name means in a scope, and how well an
 * argument type fits a formal one. expectedError searches from the innermost struct outward.
 * conversionCost gives 0 for an exact fit, larger numbers for worse ones and the int maximum for
 * an impossible one, so costs can be compared directly.
 */
#include "compiler/keywords.h"
#include "compiler/script_compiler.h"

#include "engine/core/chain_walk.h"
#include "engine/core/class.h"
#include "engine/core/struct.h"

#include <limits>

namespace vc::compiler {

UField* ScriptCompiler::expectedError(UStruct* scope, std::string_view name, const char* kind,
                                      const char* context) {
    Name wanted = findName(name);
    if (wanted.isNone() || !scope) return nullptr;
    UField* result = nullptr;
    // Outward through the enclosing structs: function, state, class.
    walkChain(
        scope, [](UStruct* s) { return dynamic_cast<UStruct*>(s->outer); },
        [&](UStruct* s) {
            for (UField* field : scopeFields(s)) {
                if (field->name != wanted) continue;
                if (fieldKindName(field, kind)) {
                    result = field;
                } else if (context) {
                    std::string className = field->objectClass ? field->objectClass->name.toString() : "None";
                    detail::throwCompileError(std::string(context) + ": expecting " + kind + ", got " +
                                              className);
                }
                // The first field of that name ends the walk whatever its kind, so an inner field
                // of the wrong kind hides an outer one. The result is then null, or an error if a
                // context was given.
                return true;
            }
            return false;
        });
    return result;
}

int32_t ScriptCompiler::conversionCost(const PropertyType& formal, const PropertyType& actual) {
    constexpr int32_t Impossible = std::numeric_limits<int32_t>::max();
    if (formal.isCompatibleWith(actual, true)) return 0;
    if (formal.flags & TypeFlags::Out) return Impossible;
    // Structs are copied whole: only the very struct fits (see finish).
    if (formal.kind == TypeKind::Struct && actual.kind == TypeKind::Struct) return Impossible;
    if (formal.isCompatibleWith(actual, false)) {
        UClass* actualClass = actual.kind == TypeKind::Object ? actual.classType() : nullptr;
        if (!actualClass) return 1;
        UClass* formalClass = formal.classType();
        // Counts the steps up to the formal class. If C extends B and B extends A, passing a C for
        // an A costs 3 and for a B costs 2, so the nearer class wins.
        int32_t cost = 1;
        walkChain(
            actualClass, [](UClass* c) { return dynamic_cast<UClass*>(c->superField); },
            [&](UClass* c) {
                if (c == formalClass) return true;
                ++cost;
                return false;
            });
        return cost;
    }
    if (formal.arrayDim != 1 || actual.arrayDim != 1) return Impossible;
    if ((formal.kind == TypeKind::Byte && formal.enumType()) ||
        (formal.kind == TypeKind::Object && formal.classType()))
        return Impossible;
    uint32_t conv = formal.conversion(actual);
    if (formal.flags & TypeFlags::Coerce) {
        if (conv == ConversionBits::None) return Impossible;
    } else if (!(conv & ConversionBits::Automatic)) {
        return Impossible;
    }
    // Narrowing is tested first and ranks worst. Conversions start at 101 to come after class
    // matches a few levels apart.
    if (conv & ConversionBits::Narrowing) return 104;
    if ((actual.kind == TypeKind::Byte || actual.kind == TypeKind::Int) && formal.kind == TypeKind::Float)
        return 103;
    return 101;
}

} // namespace vc::compiler
