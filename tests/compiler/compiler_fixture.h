#pragma once

#include "compiler/property_type.h"
#include "engine/core/class_lookup.h"
#include "engine/core/package_scan.h"
#include "engine/core/registry.h"
#include "tests/support/engine_packages.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <memory>

namespace vc::test {

// A booted seed Core (the Object class with its intrinsic properties and the
// Vector and Rotator structs) and the Engine package on disk; `types` builds
// registered script types in the package CompilerTest.
class CompilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        objects::scanPackageDirectories(writeEnginePackages({.fire = false}));
        types = std::make_unique<TypeBuilder>(TypeBuilder::Registered{}, "CompilerTest");
    }

    // A class of the Engine package, loaded.
    static UClass* engineClass(const char* name) {
        UClass* cls = objects::findClass(std::string("Engine.") + name);
        if (!cls) throw std::logic_error(std::string("no Engine class ") + name);
        return cls;
    }
    static UClass* objectClass() { return objects::bootCore(); }
    static UStruct* coreStruct(const char* name) {
        auto* found = dynamic_cast<UStruct*>(objects::findObject(std::string("Core.") + name, nullptr));
        if (!found) throw std::logic_error(std::string("no Core struct ") + name);
        return found;
    }

    std::unique_ptr<TypeBuilder> types;
};

// Type records in short.
inline compiler::PropertyType kindType(int32_t kind, uint32_t flags = 0, int32_t arrayDim = 1) {
    compiler::PropertyType type(kind);
    type.flags = flags;
    type.arrayDim = arrayDim;
    return type;
}

} // namespace vc::test
