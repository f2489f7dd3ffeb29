#pragma once

#include "compiler/package_compiler.h"
#include "fuzz/workspace_fuzz_support.h"
#include "editor/workspace/script_workspace.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/vm/startup.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <stdlib.h>

namespace vc::fuzzing {

// The sample game data with a package of two classes, Base and Mid below it,
// each with live instances holding values. An edited text of Base goes
// through the workspace compile: a failure must leave both classes and the
// instances as they were; a success must leave every instance's values
// readable in the new layout. Then Base's own source is compiled back, and
// every few runs the pending-kill objects the runs left are erased.
class WorkspaceCompileFuzz {
public:
    static constexpr const char* BaseSource =
        "class Base expands Object;\r\n"
        "struct Pair { var int X; var string Label; };\r\n"
        "var int A;\r\nvar string S;\r\nvar int Arr[3];\r\nvar Pair P;\r\nvar array<string> List;\r\n"
        "var Object Ref;\r\n"
        "function int GetA() { return A; }\r\n"
        "defaultproperties\r\n{\r\n\tA=4\r\n\tS=\"start\"\r\n}\r\n";

    WorkspaceCompileFuzz() {
        std::string scratch = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                              "/kelvox-workspace-fuzz-XXXXXX";
        if (char* made = mkdtemp(scratch.data())) setenv("XDG_DATA_HOME", made, 1);
        startEngine(KELVOX_FUZZ_GAME_DATA);
        UObject* package = objects::findOrCreatePackage(Name("FzWs"));
        compiler::PackageCompiler compiler(package, {});
        compiler.addClass(BaseSource, "Classes/Base.vsc");
        compiler.addClass("class Mid expands Base;\r\nvar string M;\r\n", "Classes/Mid.vsc");
        if (!compiler.compile()) std::abort();
        base_ = objects::findClass("FzWs.Base");
        mid_ = objects::findClass("FzWs.Mid");
        if (!base_ || !mid_) std::abort();
        for (UClass* cls : {base_, mid_})
            for (int i = 0; i < 3; ++i) {
                UObject* object = objects::constructObject(cls, package, Name(), 0);
                *reinterpret_cast<std::string*>(object->propertyValue(Name("S"), 0)) = "kept text";
                instances_.push_back(object);
            }
        settled_ = objects::allObjects().size();
    }

    void run(const std::string& text) {
        const Layout before(*base_), beforeMid(*mid_);
        std::vector<uint8_t*> blocks;
        for (UObject* object : instances_)
            blocks.push_back(object->values);
        if (!workspace_.compile({{base_, text}}, false)) {
            if (!(Layout(*base_) == before) || !(Layout(*mid_) == beforeMid)) std::abort();
            for (size_t i = 0; i < instances_.size(); ++i)
                if (instances_[i]->values != blocks[i]) std::abort();
        }
        readAll();
        if (!workspace_.compile({{base_, BaseSource}}, false)) std::abort();
        readAll();
        if (++runs_ % 16 == 0) eraseKilledFrom(settled_);
    }

private:
    struct Layout {
        explicit Layout(const UClass& cls)
            : properties(cls.properties), size(cls.size), defaults(cls.defaultObject.get()), text(cls.scriptText) {}
        bool operator==(const Layout&) const = default;
        std::vector<UProperty*> properties;
        int64_t size;
        UObject* defaults;
        UTextBuffer* text;
    };

    // Every value of every instance as text: reads each block whole in the
    // layout its class now has.
    void readAll() const {
        for (UObject* object : instances_) {
            if (!object->values) std::abort();
            readAllValues(object);
        }
    }

    editor::ScriptWorkspace workspace_;
    UClass* base_ = nullptr;
    UClass* mid_ = nullptr;
    std::vector<UObject*> instances_;
    size_t settled_ = 0;
    uint64_t runs_ = 0;
};

inline WorkspaceCompileFuzz& workspaceCompileFuzz() {
    static WorkspaceCompileFuzz fuzz;
    return fuzz;
}

} // namespace vc::fuzzing
