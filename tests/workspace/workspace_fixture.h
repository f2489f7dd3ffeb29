#pragma once

// The engine on the kit's packages with two test packages compiled from the
// sources in tests/workspace/scripts: WsShapes (Base < Mid, Bare without
// script text and Under below it, the native WsNative) and WsMore (Leaf,
// below Mid). A third, MyPkg, is compiled on request.

#include "editor/workspace/script_workspace.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/vm/startup.h"
#include "tests/support/kit_scripts.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace vc::test {

// A class source of the test packages, as its file holds it.
inline std::string workspaceSource(const std::string& package, const std::string& name) {
    std::ifstream in(std::filesystem::path(KELVOX_WORKSPACE_SCRIPTS) / package / "Classes" / (name + ".vsc"),
                     std::ios::binary);
    if (!in) throw std::runtime_error("no test class source " + package + "." + name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the bytes as the whole file, making its folders.
inline void writeTextFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The whole file; throws when it cannot be read.
inline std::string readTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text with its first `from` replaced by `to`; throws when it is absent.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("no \"" + from + "\" in the source");
    return text.replace(at, from.size(), to);
}

class WorkspaceTest : public ::testing::Test {
public:
    void SetUp() override {
        // As in the editor: script texts of package files are read, not skipped.
        objects::setEditorMode(true);
        startEngine(kitGameDataDir().string());
        ASSERT_NE(compileScriptPackage("WsShapes", sources("WsShapes", {"Base", "Mid", "Bare", "Under", "WsNative"})),
                  nullptr);
        ASSERT_NE(compileScriptPackage("WsMore", sources("WsMore", {"Leaf"})), nullptr);
        base = classOf("WsShapes.Base");
        mid = classOf("WsShapes.Mid");
        leaf = classOf("WsMore.Leaf");
        bare = classOf("WsShapes.Bare");
        under = classOf("WsShapes.Under");
        native = classOf("WsShapes.WsNative");
        bare->scriptText = nullptr;
    }

    // The package MyPkg (Foo, Target and Holder, whose property refers to
    // Target) compiled in memory; its class Foo.
    static UClass* compileMyPkg() {
        if (!compileScriptPackage("MyPkg", sources("MyPkg", {"Foo", "Target", "Holder"})))
            throw std::logic_error("MyPkg did not compile");
        return classOf("MyPkg.Foo");
    }

    // The package opened from its file's bytes as the editor opens a package
    // file: its linker in place, none of its exports made yet.
    static Linker* openPackageBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
        auto owned = std::make_unique<Linker>(Name(name), PackageFile::fromBytes(bytes, name + ".v"));
        Linker* linker = owned.get();
        linker->packageObject = objects::findOrCreatePackage(Name(name));
        objects::registry().linkers[Name(name)] = std::move(owned);
        return linker;
    }

    static std::vector<ClassSource> sources(const std::string& package, const std::vector<std::string>& names) {
        std::vector<ClassSource> list;
        for (const std::string& name : names)
            list.emplace_back(name, workspaceSource(package, name));
        return list;
    }
    static UClass* classOf(const char* path) {
        UClass* cls = objects::findClass(path);
        if (!cls) throw std::logic_error(std::string("no class ") + path);
        return cls;
    }
    static UObject* make(UClass* cls, const char* name) {
        return objects::constructObject(cls, objects::findOrCreatePackage(Name("WsObjects")), Name(name), 0);
    }
    static int32_t& intOf(UObject* object, const char* property, int32_t element = 0) {
        uint8_t* at = object->propertyValue(Name(property), element);
        if (!at) throw std::logic_error(std::string("no int ") + property);
        return *reinterpret_cast<int32_t*>(at);
    }
    static std::string& textOf(UObject* object, const char* property) {
        uint8_t* at = object->propertyValue(Name(property), 0);
        if (!at) throw std::logic_error(std::string("no text ") + property);
        return *reinterpret_cast<std::string*>(at);
    }
    static std::vector<std::string> propertyNames(const UClass* cls) {
        std::vector<std::string> names;
        for (const UProperty* property : cls->properties)
            names.push_back(property->name.toString());
        return names;
    }

    // Erases every pending-kill object, as the registry's collection would.
    static void eraseKilled() {
        std::unordered_set<UObject*> killed;
        for (UObject* object : objects::allObjects())
            if (object && object->pendingKill) killed.insert(object);
        objects::eraseObjects(killed);
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> list;
        for (const editor::ScriptMessage& message : workspace.messages())
            list.push_back(message.text);
        return list;
    }
    std::string lastText() const {
        return workspace.messages().empty() ? std::string() : workspace.messages().back().text;
    }
    bool compileEdited(UClass* cls, const std::string& text) { return workspace.compile({{cls, text}}, false); }

    editor::ScriptWorkspace workspace;
    UClass* base = nullptr;
    UClass* mid = nullptr;
    UClass* leaf = nullptr;
    UClass* bare = nullptr;
    UClass* under = nullptr;
    UClass* native = nullptr;
};

} // namespace vc::test
