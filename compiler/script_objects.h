#pragma once

// The registered objects that make up scripts, kept apart from the rest of
// the registry: walks over classes and what they own then cost nothing per
// instance or other object of a running map.

#include <vector>

namespace vc {
class UObject;
class UStruct;
} // namespace vc

namespace vc::compiler {

// Every registered struct (classes, structs, functions, states), pending kill
// or not, in registration order. Each newly registered object is looked at
// once, on the first call after it came; erased ones drop out. The reference
// is valid until the next call.
const std::vector<UStruct*>& registeredStructs();
// Likewise every other field (properties, constants, enumerations) and
// every text buffer.
const std::vector<UObject*>& registeredMembers();

} // namespace vc::compiler
