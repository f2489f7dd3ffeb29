#pragma once

#include "compiler/package_compiler.h"
#include "tests/compiler/compiler_fixture.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/text_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vc::test {

// A package compiler over the package ScriptTest that keeps what it logs.
class PackageCompileTest : public CompilerTest {
protected:
    void SetUp() override {
        CompilerTest::SetUp();
        package = objects::findOrCreatePackage(Name("ScriptTest"));
        compiler = std::make_unique<compiler::PackageCompiler>(
            package, [this](const std::string& line) { log.push_back(line); });
    }

    // Adds a source as Classes/<name>.vsc.
    UClass* add(const std::string& name, const std::string& text) {
        return compiler->addClass(text, "Classes/" + name + ".vsc");
    }
    // Adds "class <name> expands <parent>;" followed by the body.
    UClass* addBody(const std::string& name, const std::string& body, const std::string& parent = "Object") {
        return add(name, "class " + name + " expands " + parent + ";\n" + body);
    }
    bool compile() { return compiler->compile(); }

    // The log lines that report errors, without the file and line.
    std::vector<std::string> errors() const {
        std::vector<std::string> found;
        for (const std::string& line : log) {
            size_t at = line.find(" : Error, ");
            if (at != std::string::npos) found.push_back(line.substr(at + 10));
        }
        return found;
    }
    std::string firstError() const {
        std::vector<std::string> found = errors();
        return found.empty() ? "(no error)" : found.front();
    }
    // The first error of compiling one class made of the body. One class
    // serves every call, so that a failed probe is not parsed again.
    std::string errorOf(const std::string& body, const std::string& parent = "Object") {
        log.clear();
        addBody("Probe", body, parent);
        compile();
        return firstError();
    }
    bool logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    template <typename T = UField> T* field(UStruct* scope, const char* name) {
        for (UField* f = scope->children; f; f = f->next)
            if (f->name == Name(name)) return dynamic_cast<T*>(f);
        return nullptr;
    }

    UObject* package = nullptr;
    std::vector<std::string> log;
    std::unique_ptr<compiler::PackageCompiler> compiler;
};

} // namespace vc::test
