/*
 * Compiles script sources into an in-memory package and reports a failed compile, with its
 * collected log, as a test failure.
 */
#include "tests/support/kit_scripts.h"

#include "compiler/package_compiler.h"
#include "engine/core/class_lookup.h"
#include "engine/core/name.h"

#include <gtest/gtest.h>

namespace vc::test {

UObject* compileScriptPackage(const std::string& packageName, const std::vector<ClassSource>& sources) {
    UObject* package = objects::findOrCreatePackage(Name(packageName));
    // Declared ahead of the compiler, whose callback holds a reference to it.
    std::vector<std::string> log;
    compiler::PackageCompiler compiler(package, [&log](const std::string& line) { log.push_back(line); });
    for (const auto& [name, text] : sources)
        compiler.addClass(text, "Classes/" + name + ".vsc");
    if (compiler.compile()) return package;
    std::string all;
    for (const std::string& line : log)
        all += line + "\n";
    // ADD_FAILURE does not stop the test, so the caller goes on with a null package and has to
    // check for it.
    ADD_FAILURE() << "script package " << packageName << " did not compile:\n" << all;
    return nullptr;
}

} // namespace vc::test
