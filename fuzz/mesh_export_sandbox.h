#pragma once

// A package folder for the mesh source export targets: the package
// MyPackage in root/MyPackage, classes whose script texts hold exec lines,
// and the erasure of everything a run made, so that one run leaves nothing
// for the next.

#include "editor/assets/asset_handlers.h"
#include "editor/assets/mesh_source_export.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/registry.h"
#include "engine/vm/startup.h"
#include "tests/assets/script_class.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace vc::fuzzing {

struct MeshExportSandbox {
    std::filesystem::path root;
    std::filesystem::path directory;
    UObject* package = nullptr;
    size_t first = 0;

    MeshExportSandbox() {
        vc::startEngine(KELVOX_FUZZ_GAME_DATA);
        const char* tmp = std::getenv("TMPDIR");
        root = std::filesystem::path(tmp ? tmp : "/tmp") / ("mesh-export-" + std::to_string(::getpid()));
        directory = root / "MyPackage";
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(directory);
        package = objects::findOrCreatePackage(Name("MyPackage"));
        objects::findOrCreatePackage(Name("KelvoxExportCheck"));
    }

    // Call at the start of a run.
    void begin() {
        first = objects::allObjects().size();
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }

    // Erases what the run made: kept objects look like leaks to the fuzzer.
    void end() {
        std::unordered_set<UObject*> made;
        for (size_t i = first; i < objects::allObjects().size(); ++i)
            if (UObject* object = objects::allObjects()[i]) made.insert(object);
        if (!made.empty()) objects::eraseObjects(made);
    }

    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(directory / name, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    void addClass(const std::string& name, const std::string& text) { test::addScriptClass(package, name, text); }

    compiler::AssetContext context() const {
        return {package, directory, [](const std::string&) {}};
    }
};

} // namespace vc::fuzzing
