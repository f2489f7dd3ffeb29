#pragma once

#include "compiler/package_compiler.h"
#include "compiler/script_package.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/registry.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <exception>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vc::test {

// A script package as a stranger hands it over: compiled from sources by the
// script compiler against the packages of the running engine, saved into
// bytes, and every object the compile made erased again, so that loading the
// bytes is the package's first appearance. Header-only: the fuzz targets
// share it with the tests.
struct ModBuild {
    bool compiled = false;
    std::vector<std::string> log;
    std::vector<uint8_t> bytes;
};

// Erases every registered object from registry index `first` on.
inline void eraseObjectsFrom(size_t first) {
    std::unordered_set<UObject*> made;
    const auto& all = objects::allObjects();
    for (size_t i = first; i < all.size(); ++i)
        if (all[i]) made.insert(all[i]);
    objects::eraseObjects(made);
}

// Sources are (class name, text) pairs. `beforeSave`, when given, may change
// the compiled objects (the package object is its argument) as no compiler
// would before they are saved.
inline ModBuild buildModPackage(const std::string& packageName,
                                const std::vector<std::pair<std::string, std::string>>& sources,
                                const std::function<void(UObject*)>& beforeSave = {}) {
    ModBuild build;
    const size_t first = objects::allObjects().size();
    {
        UObject* package = objects::findOrCreatePackage(Name::intern(packageName));
        compiler::PackageCompiler compiler(package, [&build](const std::string& line) { build.log.push_back(line); });
        bool added = true;
        for (const auto& [name, text] : sources)
            added = compiler.addClass(text, "Classes/" + name + ".vsc") && added;
        build.compiled = added && compiler.compile();
        // Saved through a scratch file (the writer renames what it wrote).
        const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                           ("kelvox-mod-" + std::to_string(getpid()) + "-" + packageName + ".v");
        std::string error;
        if (build.compiled && beforeSave) beforeSave(package);
        if (build.compiled) {
            bool saved = false;
            try {
                saved = compiler::savePackageObjects(package, file, &error);
            } catch (const std::exception& failure) {
                // Code changed before the save may not be writable at all.
                error = failure.what();
            }
            if (saved) {
                std::ifstream in(file, std::ios::binary);
                build.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            } else {
                build.compiled = false;
                build.log.push_back("save failed: " + error);
            }
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
    }
    eraseObjectsFrom(first);
    return build;
}

// Opens the bytes as the package and loads every export (unless `everyExport`
// is false: then what is asked for loads when it is) and the load queue;
// returns the load problems it caused (and takes them off the registry's
// list). The package stays open until unloadModPackage.
inline std::vector<std::string> loadModPackage(const std::string& packageName, const std::vector<uint8_t>& bytes,
                                               bool everyExport = true) {
    const Name package = Name::intern(packageName);
    std::vector<std::string> problems;
    std::unique_ptr<PackageFile> file;
    try {
        file = PackageFile::fromBytes(bytes, packageName + ".v");
    } catch (const std::exception& error) {
        return {error.what()};
    }
    const int32_t exportCount = int32_t(file->exports().size());
    auto owned = std::make_unique<Linker>(package, std::move(file));
    Linker* linker = owned.get();
    linker->packageObject = objects::findOrCreatePackage(package);
    objects::registry().linkers[package] = std::move(owned);
    const size_t before = objects::loadProblems().size();
    try {
        for (int32_t i = 1; everyExport && i <= exportCount; ++i)
            objects::ensureLoaded(linker->objectAt(i));
        objects::flushLoadQueue();
    } catch (const std::exception& error) {
        problems.push_back(error.what());
    }
    auto& all = objects::loadProblems();
    problems.insert(problems.end(), all.begin() + std::ptrdiff_t(std::min(before, all.size())), all.end());
    all.resize(std::min(before, all.size()));
    return problems;
}

inline void unloadModPackage(const std::string& packageName) {
    const Name package = Name::intern(packageName);
    objects::detachLinker(package);
    objects::erasePackageObjects(package);
}

} // namespace vc::test
