/*
 * Lets script save and reload configuration: one native saves the calling object itself, the other
 * two work on its class's default object, and all end the parameter list before testing for null.
 */
#include "engine/vm/natives_config.h"

#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/vm/natives_registration.h"
#include "engine/vm/registry.h"

namespace vc {

void nativeSaveConfig(UObject* object, Frame& frame, void*) {
    // Runs even without an object, so the frame still moves past the call's parameters.
    frame.endParms();
    if (object && object->objectClass) object->saveConfig(object->objectClass);
}

void nativeStaticSaveConfig(UObject* object, Frame& frame, void*) {
    frame.endParms();
    UClass* cls = object ? object->objectClass : nullptr;
    // Saves the default object's values, not the caller's own.
    if (cls && cls->defaultObject) cls->defaultObject->saveConfig(cls);
}

void nativeResetConfig(UObject* object, Frame& frame, void*) {
    frame.endParms();
    UClass* cls = object ? object->objectClass : nullptr;
    if (cls && cls->defaultObject) cls->defaultObject->loadConfig();
}

void vm::registerConfigNatives() {
    registerNative(536, nativeSaveConfig);
    static constexpr NamedNativeEntry natives[] = {
        {"Core.Object", "StaticSaveConfig", "void()", nativeStaticSaveConfig},
        {"Core.Object", "ResetConfig", "void()", nativeResetConfig},
    };
    registerNamedNatives(natives);
}

} // namespace vc
