/*
 * Holds the shared service table, built on first use, and the load on demand that goes through it.
 */
#include "engine/core/object_services.h"

#include "engine/core/object.h"

namespace vc {

ObjectServices& objectServices() {
    static ObjectServices services;
    return services;
}

void loadIfNeeded(UObject* object) {
    if (!object || object->loaded) return;
    if (auto& load = objectServices().ensureLoaded) load(object);
}

} // namespace vc
