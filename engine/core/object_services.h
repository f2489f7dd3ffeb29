#pragma once

#include "engine/vm/frame.h"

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
};

ObjectServices& objectServices();

// Makes sure an object's data is present (nothing for null or loaded objects).
void loadIfNeeded(UObject* object);

} // namespace vc
