/*
 * Decides whether a struct variable may be written in place through an out parameter, and raises
 * the error when a variable's type does not fit.
 */
#include "engine/vm/out_params.h"

#include <string>

namespace vc {
namespace {

// Struct chains are short; a damaged one that loops must not hang the check.
constexpr int kMaxStructChain = 128;

} // namespace

bool holdsStruct(const UProperty& property, Name structName, size_t size) {
    if (property.propertyType != PropertyType::StructProperty || !property.structType) return false;
    // A larger derived struct passes, since the value written covers only its first bytes; a
    // smaller one would be overrun.
    if (property.structType->size < int64_t(size)) return false;
    int steps = 0;
    for (const UStruct* s = property.structType; s && steps < kMaxStructChain; s = s->superStruct(), ++steps)
        if (s->name == structName) return true;
    return false;
}

void outParamTypeMismatch(Frame& frame, const char* valueType) {
    const std::string variable =
        frame.lastLvalueProperty ? frame.lastLvalueProperty->name.toString() : std::string("without type");
    frame.malformed(std::string(valueType) + " out parameter given the variable " + variable);
}

} // namespace vc
