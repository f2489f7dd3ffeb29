#pragma once

// What the script workspace's fuzz targets share.

#include "engine/core/class.h"
#include "engine/core/erasure.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"

#include <cstddef>
#include <unordered_set>

namespace vc::fuzzing {

// Every value of the object as text, read in the layout its class now has:
// a block left in another layout is read wrongly and trips the sanitizers.
inline void readAllValues(const UObject* object) {
    if (!object || !object->values) return;
    for (const UProperty* property : object->objectClass->properties)
        for (int32_t i = 0; i < property->arrayDim; ++i)
            (void)property->exportText(object->values + property->offset + i * property->elementSize());
}

// Erases the pending-kill objects registered from `first` on, as the
// registry's collection would.
inline void eraseKilledFrom(size_t first) {
    std::unordered_set<UObject*> gone;
    auto& all = objects::allObjects();
    for (size_t i = first; i < all.size(); ++i)
        if (all[i] && all[i]->pendingKill) gone.insert(all[i]);
    if (!gone.empty()) objects::eraseObjects(gone);
}

} // namespace vc::fuzzing
