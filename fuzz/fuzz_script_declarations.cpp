#include "compiler/package_compiler.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/registry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

namespace {

using namespace vc;

// An in-memory Object class stands in for Core, so no package file is read.
void bootSeedCore() {
    objects::Registry& r = objects::registry();
    auto object = std::make_unique<UClass>();
    object->name = Name("Object");
    object->objectFlags = 0x4000000;
    r.coreObjectClass = object.get();
    objects::registerObject(object.release());
    objects::fixClassMetaClass();
    r.coreObjectClass->outer = objects::findOrCreatePackage(Name("Core"));
    r.coreObjectClass->link();
}

} // namespace

// Any class source either parses and compiles or fails with logged errors:
// no crash, hang or unbounded growth. Everything the compile made is erased
// again, so every input starts from the same registry.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool booted = (bootSeedCore(), true);
    static_cast<void>(booted);
    const size_t firstNew = objects::allObjects().size();
    {
        UObject* package = objects::findOrCreatePackage(Name("FuzzPackage"));
        compiler::PackageCompiler compiler(package, [](const std::string&) {});
        std::string text(reinterpret_cast<const char*>(data), size);
        if (compiler.addClass(text, "Classes/Fuzz.vsc")) compiler.compile();
    }
    std::unordered_set<UObject*> made;
    auto& objects = objects::allObjects();
    for (size_t i = firstNew; i < objects.size(); ++i)
        if (objects[i]) made.insert(objects[i]);
    objects::eraseObjects(made);
    return 0;
}
