#include "compiler/default_properties.h"
#include "compiler/package_compiler.h"
#include "compiler/script_package.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/package_output.h"
#include "engine/core/registry.h"
#include "tests/support/seed_core.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

namespace {

using namespace vc;

// Takes a saved package in memory.
class DiscardOutput : public PackageOutput {
public:
    bool open(const std::filesystem::path&) override { return true; }
    bool write(const uint8_t*, size_t) override { return true; }
    bool close() override { return true; }
};

// What the editor does with a compiled package: its classes' defaults
// written as text and read back, and the package saved (here into memory).
// Code the compiler emitted must always pass the save's bytecode rewrite.
void exportAndSave(compiler::PackageCompiler& compiler, UObject* package, bool compiled, size_t firstNew) {
    std::vector<UClass*> classes;
    for (size_t i = firstNew; i < objects::allObjects().size(); ++i)
        if (auto* cls = dynamic_cast<UClass*>(objects::allObjects()[i])) classes.push_back(cls);
    for (UClass* cls : classes) {
        std::string source = compiler::withDefaultProperties(cls);
        if (!compiled) continue;
        size_t block = source.rfind("defaultproperties\r\n{\r\n");
        if (block != std::string::npos)
            compiler::importDefaultProperties(compiler.state(), cls, source.substr(block));
    }
    if (compiled)
        compiler::saveScriptPackage(package, compiler::collectPackageObjects(package), "Fuzz.v", nullptr,
                                    std::make_unique<DiscardOutput>());
}

} // namespace

// Any class source either parses and compiles or fails with logged errors:
// no crash, hang or unbounded growth. Everything the compile made is erased
// again, so every input starts from the same registry.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool booted = (test::bootSeedCore(), true);
    static_cast<void>(booted);
    const size_t firstNew = objects::allObjects().size();
    {
        UObject* package = objects::findOrCreatePackage(Name("FuzzPackage"));
        compiler::PackageCompiler compiler(package, [](const std::string&) {});
        std::string text(reinterpret_cast<const char*>(data), size);
        if (compiler.addClass(text, "Classes/Fuzz.vsc"))
            exportAndSave(compiler, package, compiler.compile(), firstNew);
    }
    std::unordered_set<UObject*> made;
    auto& objects = objects::allObjects();
    for (size_t i = firstNew; i < objects.size(); ++i)
        if (objects[i]) made.insert(objects[i]);
    objects::eraseObjects(made);
    return 0;
}
