#include "engine/core/function_signature.h"

#include "engine/core/function.h"
#include "engine/core/property.h"

#include <cstdint>

namespace vc {

namespace {

// One parameter or result type: the same type code, element count and type
// parameters (struct, class, inner type); flags are not compared.
bool sameType(const UProperty* a, const UProperty* b, int depth = 0) {
    if (!a || !b) return a == b;
    if (a->propertyType != b->propertyType || a->arrayDim != b->arrayDim || a->fixedCount != b->fixedCount)
        return false;
    if (a->structType != b->structType || a->propertyClass != b->propertyClass || a->metaClass != b->metaClass)
        return false;
    if (depth > 8) return false;
    return sameType(a->inner, b->inner, depth + 1) && sameType(a->valueProperty, b->valueProperty, depth + 1);
}

bool isOut(const UProperty* p) {
    return p && (p->propertyFlags & PropertyFlags::OutParm);
}

} // namespace

bool sameSignature(const UFunction& a, const UFunction& b) {
    if (a.parameters.size() != b.parameters.size()) return false;
    for (size_t i = 0; i < a.parameters.size(); ++i)
        if (!sameType(a.parameters[i], b.parameters[i]) || isOut(a.parameters[i]) != isOut(b.parameters[i]))
            return false;
    return sameType(a.returnProperty, b.returnProperty);
}

std::string overrideMismatch(const UFunction& overridden, const UFunction& replacement) {
    constexpr uint32_t kCallShape = FunctionFlags::Static | FunctionFlags::Iterator | FunctionFlags::Latent;
    if ((overridden.functionFlags ^ replacement.functionFlags) & kCallShape)
        return "its static, iterator or latent specifiers differ";
    if (overridden.parameters.size() != replacement.parameters.size())
        return "it takes " + std::to_string(replacement.parameters.size()) + " parameters, not " +
               std::to_string(overridden.parameters.size());
    for (size_t i = 0; i < overridden.parameters.size(); ++i) {
        const UProperty* original = overridden.parameters[i];
        const UProperty* mine = replacement.parameters[i];
        if (!sameType(original, mine)) return "parameter " + std::to_string(i + 1) + " has another type";
        if (isOut(mine) && !isOut(original))
            return "parameter " + std::to_string(i + 1) + " is out where the original takes a value";
    }
    if (!sameType(overridden.returnProperty, replacement.returnProperty)) return "the return type differs";
    return {};
}

} // namespace vc
