#pragma once

#include "engine/core/class_lookup.h"
#include "engine/core/registry.h"
#include "tests/support/package_assembler.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vc::test {

// A raw package under construction whose names are added on first use, with
// shorthands for the usual imports and exports.
struct TestPackage {
    PackageAssembler assembler;

    TestPackage() { assembler.addName("None"); }

    int32_t name(const std::string& text) {
        for (size_t i = 0; i < assembler.names.size(); ++i)
            if (assembler.names[i].text == text) return int32_t(i);
        return assembler.addName(text);
    }
    // A top-level import of a package.
    int32_t importPackage(const std::string& package) {
        return assembler.addImport({name("Core"), name("Package"), 0, name(package)});
    }
    // An import of an object of the class inside `outer` (an import).
    int32_t importObject(int32_t outer, const std::string& className, const std::string& object) {
        return assembler.addImport({name("Core"), name(className), outer, name(object)});
    }
    int32_t exportObject(const std::string& object, int32_t classIndex, int32_t outer = 0, uint32_t flags = 0,
                         std::vector<uint8_t> data = {}) {
        return assembler.addExport({.classIndex = classIndex,
                                    .packageIndex = outer,
                                    .objectName = name(object),
                                    .objectFlags = flags,
                                    .data = std::move(data)});
    }
    // Writes the package as <package>.v into the sandbox and makes it known
    // to the registry under that name.
    std::filesystem::path install(const std::string& package) const {
        std::filesystem::path path = assembler.writeFile(package + ".v");
        objects::setPackagePath(Name(package), path);
        return path;
    }
};

// A Core package holding only its top-level Object class, without data.
inline void installMinimalCore() {
    TestPackage core;
    core.exportObject("Object", 0);
    core.install("Core");
}

// Boots the minimal Core and returns its Object class.
inline UClass* bootMinimalCore() {
    installMinimalCore();
    return objects::bootCore();
}

} // namespace vc::test
