#pragma once

#include "engine/core/name.h"

namespace vc {

class UClass;
class UFunction;
class UObject;
class UProperty;

// The function a name denotes on an object: the current state's first unless
// `globalOnly`, then the class's. Null for a null object or one without class.
UFunction* findFunction(const UObject* object, Name name, bool globalOnly);

// The function that handles an event of that name: null for a null or
// pending-kill object and for a probe the object does not let through.
UFunction* findEventFunction(const UObject* object, Name event);

// Whether the class declares the property or inherits it: a variable of
// another class lies in a block laid out otherwise.
bool declaresVariable(const UClass* cls, const UProperty* p);

} // namespace vc
