#pragma once

#include "compiler/default_properties.h"
#include "compiler/package_compiler.h"
#include "fuzz/workspace_fuzz_support.h"
#include "editor/workspace/script_workspace.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/text_buffer.h"
#include "engine/vm/startup.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>

namespace vc::fuzzing {

// The sample game data with a package FzLd of two classes, Keep (with a live
// instance) and Ref. A class source file goes through the workspace's load:
// as New.vsc or Keep.vsc in FzLd's Classes folder, or as New.vsc elsewhere.
// A failed load leaves no class it made live and Keep as it was; a loaded
// class then takes one default from text, is exported (the file must hold
// exactly its source with defaults) and, when new, deleted. Every few runs
// the pending-kill objects are erased.
class WorkspaceLoadFuzz {
public:
    static constexpr const char* KeepSource = "class Keep expands Object;\r\n"
                                              "struct Pair { var int X; var string Label; };\r\n"
                                              "var int A;\r\nvar string S;\r\nvar int Arr[3];\r\nvar Pair P;\r\n"
                                              "var Ref R;\r\nvar float F;\r\n"
                                              "defaultproperties\r\n{\r\n\tA=4\r\n\tS=\"start\"\r\n}\r\n";
    static constexpr const char* FileNames[] = {"FzLd/Classes/New.vsc", "FzLd/classes/Keep.vsc", "loose/New.vsc"};

    WorkspaceLoadFuzz() {
        std::string scratch = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                              "/kelvox-workspace-load-fuzz-XXXXXX";
        if (!mkdtemp(scratch.data())) std::abort();
        scratch_ = scratch;
        setenv("XDG_DATA_HOME", (scratch + "/data").c_str(), 1);
        startEngine(KELVOX_FUZZ_GAME_DATA);
        UObject* package = objects::findOrCreatePackage(Name("FzLd"));
        compiler::PackageCompiler compiler(package, {});
        compiler.addClass(KeepSource, "Classes/Keep.vsc");
        compiler.addClass("class Ref expands Object;\r\nvar Keep Back;\r\n", "Classes/Ref.vsc");
        if (!compiler.compile()) std::abort();
        keep_ = objects::findClass("FzLd.Keep");
        if (!keep_) std::abort();
        instance_ = objects::constructObject(keep_, package, Name("KeepThing"), 0);
        *reinterpret_cast<std::string*>(instance_->propertyValue(Name("S"), 0)) = "kept text";
        settled_ = objects::allObjects().size();
    }

    // `fileChoice` picks one of FileNames.
    void run(uint8_t fileChoice, const std::string& text, const std::string& reference, const std::string& value) {
        const std::filesystem::path file = scratch_ / FileNames[fileChoice % std::size(FileNames)];
        std::filesystem::create_directories(file.parent_path());
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << text;
        }
        const size_t first = objects::allObjects().size();
        const std::vector<UProperty*> keepProperties = keep_->properties;
        UClass* loaded = workspace_.loadClass(file);
        if (workspace_.messages().empty()) std::abort();
        if (!loaded) {
            // A failed recompile of Keep puts it back; a failed new class leaves
            // no class of its package live (a parent loaded from another
            // package on the way stays).
            if (keep_->properties != keepProperties || keep_->pendingKill) std::abort();
            auto& all = objects::allObjects();
            for (size_t i = first; i < all.size(); ++i)
                if (auto* cls = dynamic_cast<UClass*>(all[i]); cls && !cls->pendingKill && cls->outer &&
                                                               (cls->outer->name == Name("FzLd") ||
                                                                cls->outer->name == Name("MyLevel")))
                    std::abort();
        } else {
            if (loaded->pendingKill || !loaded->scriptText || !(loaded->classFlags & ClassFlags::Compiled))
                std::abort();
            workspace_.setDefault(loaded, reference, value);
            readAllValues(loaded->defaultObject.get());
            if (workspace_.exportClass(loaded)) {
                std::ifstream in(workspace_.classSourcePath(loaded), std::ios::binary);
                std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
                if (written != compiler::withDefaultProperties(loaded)) std::abort();
            }
            if (loaded != keep_ && !workspace_.deleteClass(loaded)) std::abort();
        }
        readAllValues(instance_);
        if (++runs_ % 16 == 0) eraseKilledFrom(settled_);
    }

private:
    std::filesystem::path scratch_;
    editor::ScriptWorkspace workspace_;
    UClass* keep_ = nullptr;
    UObject* instance_ = nullptr;
    size_t settled_ = 0;
    uint64_t runs_ = 0;
};

inline WorkspaceLoadFuzz& workspaceLoadFuzz() {
    static WorkspaceLoadFuzz fuzz;
    return fuzz;
}

} // namespace vc::fuzzing
