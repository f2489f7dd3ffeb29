#pragma once

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/registry.h"

#include <memory>

namespace vc::test {

// An in-memory Object class stands in for Core, so that no package file is
// read; for fuzz targets and benchmarks that link no test support. Boots once.
inline void bootSeedCore() {
    objects::Registry& r = objects::registry();
    if (r.coreObjectClass) return;
    auto object = std::make_unique<UClass>();
    object->name = Name("Object");
    object->objectFlags = 0x4000000;
    r.coreObjectClass = object.get();
    objects::registerObject(object.release());
    objects::fixClassMetaClass();
    r.coreObjectClass->outer = objects::findOrCreatePackage(Name("Core"));
    r.coreObjectClass->link();
}

} // namespace vc::test
