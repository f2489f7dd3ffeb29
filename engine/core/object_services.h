#pragma once

#include "engine/core/frame.h"
#include "engine/core/name.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace vc {

class UClass;
class UFunction;
class UObject;

// Services of the object registry and the VM that the object model calls
// without depending on them. Their owners install them once; while one is
// unset the object model behaves as if every object were loaded, every lookup
// found nothing and no native were bound.
struct ObjectServices {
    // Loads the data of an export that is not loaded yet.
    std::function<void(UObject*)> ensureLoaded;
    // A class by dotted path or bare name, or null.
    std::function<UClass*(std::string_view path)> findClass;
    // An object by path that is of the required class (null: any), loading
    // packages on demand; null when not found.
    std::function<UObject*(std::string_view path, UClass* required)> loadObject;
    // The native that runs a native function.
    std::function<Native(UFunction*)> resolveNative;

    // What running script code asks of the registry and the VM.
    // The registered object at a registry index, loaded; null for 0, an index
    // past the end or an emptied slot.
    std::function<UObject*(int32_t index)> objectAtIndex;
    // A new registered object of the class with the given outer, name (None:
    // a unique one) and flags, its values copied from the class defaults.
    std::function<UObject*(UClass* cls, UObject* outer, Name name, uint32_t flags)> constructObject;
    // The package object of that name, created on first use.
    std::function<UObject*(Name name)> findOrCreatePackage;
    // Records an object made by script code, for the collector.
    std::function<void(UObject*)> addScriptObject;
    // Loads an object's per-object configuration.
    std::function<void(UObject*)> loadConfig;
    // Links a class once: layout, function and state maps, default object.
    std::function<void(UClass*)> linkClass;

    // What class linking and erasure ask of the VM's native table.
    // The native a native function is bound to when its class links; kept
    // apart from resolveNative, which only the layout consults.
    std::function<Native(UFunction*)> bindNative;
    // The function bound last to a native number, whose declaration says what
    // a call of that number takes and gives; null when none is.
    std::function<UFunction*(int number)> nativeDeclaration;
    // The hook replacing the script function of that name in the class, or null.
    std::function<Native(const UClass* cls, Name function)> findScriptHook;
    // Drops the VM's pointers to the functions `gone` accepts: the function
    // bound to each native number and the native being entered.
    std::function<void(const std::function<bool(const UFunction*)>& gone)> forgetNativeFunctions;
};

ObjectServices& objectServices();

// Makes sure an object's data is present (nothing for null or loaded objects).
void loadIfNeeded(UObject* object);

} // namespace vc
