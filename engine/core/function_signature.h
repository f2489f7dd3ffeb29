#pragma once

#include <string>
#include <string_view>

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

// What a declaration takes and gives, as one line: the result type, then the
// parameter types in order, out ones marked, e.g. "string(string, out int)"
// or "void(Actor, Vector)". Objects name their class, structs their struct,
// class references their meta class ("class<Actor>"); static arrays end in
// "[N]". Optional and coerce flags are left out: they change only how a call
// is written, not what the callee reads.
std::string signatureText(const UFunction& function);

// Whether the declaration fits `expected`, a signature as signatureText
// writes it for the declaration a native was written for. Two words there
// stand for more than one type: "Object" (and "class<Object>") for an object
// (a class reference) of any class, as a native written for any object
// assumes no subclass, and "*" for a value of any type that the native
// evaluates and drops.
bool matchesSignature(const UFunction& function, std::string_view expected);

} // namespace vc
