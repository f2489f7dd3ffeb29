/*
 * Resolves a name to a function on an object, and decides whether an event may run there and
 * whether a class owns a variable. An event passes the probe test before the lookup, which asks
 * the current state ahead of the class. Ownership of a variable is settled by walking up the
 * superclasses.
 */
#include "engine/vm/function_lookup.h"

#include "engine/core/chain_walk.h"
#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/vm/probes.h"

namespace vc {

UFunction* findFunction(const UObject* object, Name name, bool globalOnly) {
    if (!object || !object->objectClass) return nullptr;
    if (!globalOnly && object->stateFrameData && object->stateFrameData->state)
        if (UFunction* f = object->stateFrameData->state->findFunction(name)) return f;
    return object->objectClass->findFunction(name);
}

UFunction* findEventFunction(const UObject* object, Name event) {
    if (!object || object->pendingKill || !object->isProbing(event)) return nullptr;
    return findFunction(object, event, false);
}

bool UObject::isProbing(Name event) const {
    const int probe = probeIndex(event);
    if (probe < 0 || !stateFrameData) return true;
    const uint64_t bit = uint64_t(1) << probe;
    if (stateFrameData->probeDisableMask & bit) return false;
    if (!stateFrameData->state) return true;
    // A set ignoreMask bit lets the probe through here; a clear one blocks it, the reverse of
    // probeDisableMask above.
    return (stateFrameData->state->ignoreMask & bit) != 0;
}

bool declaresVariable(const UClass* cls, const UProperty* p) {
    return cls && walkChain(
                      static_cast<const UStruct*>(cls), [](const UStruct* s) { return s->superStruct(); },
                      [p](const UStruct* s) { return static_cast<const UObject*>(s) == p->outer; });
}

} // namespace vc
