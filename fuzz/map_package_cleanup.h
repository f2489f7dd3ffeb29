#pragma once

#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"

#include <string>
#include <unordered_set>

namespace vc::fuzz {

// Unloads a fuzzed map's package and erases what the run left outside it: the
// level build's objects (in "<package>_Build", a package without linker, which
// erasePackageObjects passes over) and whatever the caller adds in `leftOver`.
inline void unloadMapPackage(const std::string& package, std::unordered_set<UObject*> leftOver = {}) {
    objects::loadProblems().clear();
    objects::detachLinker(Name(package));
    objects::erasePackageObjects(Name(package));
    const UObject* buildPackage = objects::findOrCreatePackage(Name(package + "_Build"));
    for (UObject* object : objects::allObjects()) {
        const UObject* outermost = object;
        while (outermost && outermost->outer)
            outermost = outermost->outer;
        if (object && object != buildPackage && outermost == buildPackage) leftOver.insert(object);
    }
    objects::eraseObjects(leftOver);
}

} // namespace vc::fuzz
