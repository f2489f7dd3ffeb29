#pragma once

#include <string>

namespace vc {

class UFunction;

// Whether two declarations take and give the same values: parameters and
// result of the same type code, element count and type parameters (struct,
// class, inner type), with the same out flags. A native's implementation is
// written for one such signature.
bool sameSignature(const UFunction& a, const UFunction& b);

// Why `replacement`, which overrides `overridden` (same name, reached by the
// same calls), cannot stand in for it, or empty when it can. A call is
// checked against the function the caller's class sees, so what a subclass
// or state puts in its place must lay out its arguments and result alike:
// the same parameter count and types, no out parameter where the original
// takes a value, the same result, and the same static, iterator and latent
// specifiers. Dropping an out flag or changing an optional flag is allowed,
// as the compiler allows it: the call still copies the same values.
std::string overrideMismatch(const UFunction& overridden, const UFunction& replacement);

} // namespace vc
