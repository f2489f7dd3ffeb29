// Builds the sample game data from the script sources under content/: a seed
// Core with the Object class and its intrinsic properties, then Core, Engine,
// Fire, Gorvane, Links and Editor compiled and saved one after the other, then
// the kit's asset packages, whose #exec lines import the sources beside them,
// the sample game Kit, and the ini files.
// A second run starts the engine on what the first wrote and adds the
// box-room map of the tests and benchmarks (Maps/BoxRooms.vkm).
//
//   kelvox_content <content directory> <game-data directory>
//   kelvox_content --box-rooms <game-data directory>
//
// Test and build infrastructure only: CMake runs it when a source changes.

#include "compiler/keywords.h"
#include "compiler/package_compiler.h"
#include "compiler/script_package.h"
#include "editor/assets/asset_context.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/package_paths.h"
#include "engine/core/package_scan.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/startup.h"
#include "tools/kit/box_rooms_map.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vc::content {
namespace {

// The packages in build order; each compiles against those before it.
const char* const kPackages[] = {"Core",   "Engine",      "Fire",      "EngineTest", "Gorvane",  "Links",
                                 "Editor", "KitTextures", "KitSounds", "KitFonts",   "KitModels", "Kit"};
// Packages whose #exec imports must all succeed: the compiler only warns
// about a failed import, which here would ship a package without its asset.
const char* const kStrictImportPackages[] = {"Engine", "KitTextures", "KitSounds", "KitFonts", "KitModels", "Kit"};
const char* const kIniFiles[] = {"Default.ini", "DefUser.ini"};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Saves through a temporary file, so a failed save leaves no half-written package.
void save(UObject* package, const fs::path& path) {
    fs::path temporary = path;
    temporary += ".tmp";
    std::string error;
    if (!compiler::savePackageObjects(package, temporary, &error)) {
        fs::remove(temporary);
        throw std::runtime_error("cannot save " + path.string() + ": " + error);
    }
    fs::rename(temporary, path);
}

// A texture import stamps the texture with the time it ran (InternalTime);
// cleared, so that the kit builds to the same bytes every time.
void clearImportTimes(UObject* package) {
    for (UObject* object : objects::allObjects()) {
        if (!dynamic_cast<UTexture*>(object) || object->pendingKill || object->outermost() != package) continue;
        for (int32_t element = 0; element < 2; ++element)
            if (uint8_t* value = object->propertyValue(Name("InternalTime"), element))
                std::memset(value, 0, sizeof(int32_t));
    }
}

// Core's Object class with the properties every object has natively, for
// Core's own sources to compile onto.
void writeSeedCore(const fs::path& system) {
    UObject* core = objects::findOrCreatePackage(Name("Core"));
    UClass* object = compiler::createObject<UClass>(Name("Object"), core, nullptr, 0x4000004);
    objects::registry().coreObjectClass = object;
    objects::fixClassMetaClass();
    struct Intrinsic {
        const char* name;
        PropertyType type;
    };
    const Intrinsic intrinsics[] = {{"Name", PropertyType::NameProperty},
                                    {"Class", PropertyType::ObjectProperty},
                                    {"Outer", PropertyType::ObjectProperty},
                                    {"ObjectFlags", PropertyType::IntProperty}};
    UField** tail = &object->children;
    for (const Intrinsic& i : intrinsics) {
        UProperty* property = compiler::makeProperty(i.type, object, Name(i.name), 0x4);
        // Native and const: each object's own identity.
        property->propertyFlags = 0x1002;
        if (i.type == PropertyType::ObjectProperty) property->propertyClass = object;
        *tail = property;
        tail = &property->next;
    }
    // The type classes made so far are Core's own, imported from itself.
    for (auto& [name, cls] : objects::registry().classes)
        if (!cls->outer) cls->outer = core;
    object->link();
    save(core, system / "Core.v");
}

// What the asset commands of a compile logged, with the #exec line that was
// running ("" for the finish step after the last line).
struct ImportProblem {
    std::string line;
    std::string message;
};
std::vector<ImportProblem>& importProblems() {
    static std::vector<ImportProblem> problems;
    return problems;
}

// Puts a watch on a compile's asset commands: every message they log, an
// #exec line no command takes, and an exception a command throws, is
// noted with its line before it goes on to the compiler as before.
void watchAssetCommands(compiler::PackageCompilerState& state) {
    auto watched = [](const compiler::AssetContext& context, const std::string& line) {
        return compiler::AssetContext{context.package, context.directory,
                                      [&context, line](const std::string& message) {
                                          importProblems().push_back({line, message});
                                          if (context.log) context.log(message);
                                      }};
    };
    state.assetCommand = [run = state.assetCommand, watched](const compiler::AssetContext& context,
                                                             const std::string& line) {
        bool taken = false;
        try {
            taken = run && run(watched(context, line), line);
        } catch (const std::exception& error) {
            importProblems().push_back({line, error.what()});
            throw;
        }
        if (!taken) importProblems().push_back({line, "no asset command takes this line"});
        return taken;
    };
    state.assetFinish = [finish = state.assetFinish, watched](const compiler::AssetContext& context) {
        if (!finish) return;
        try {
            finish(watched(context, ""));
        } catch (const std::exception& error) {
            importProblems().push_back({"", error.what()});
            throw;
        }
    };
}

// "file(line)" of the first #exec line with this text among the sources,
// or the package's name when none has it.
std::string execLinePlace(const std::vector<fs::path>& sources, const std::string& line,
                          const char* package) {
    if (!line.empty()) {
        for (const fs::path& source : sources) {
            std::istringstream text(readFile(source));
            std::string row;
            for (int number = 1; std::getline(text, row); ++number) {
                if (!row.empty() && row.back() == '\r') row.pop_back();
                size_t at = row.find_first_not_of(" \t");
                if (at == std::string::npos || row.compare(at, 1, "#") != 0) continue;
                if (row.size() >= line.size() &&
                    row.compare(row.size() - line.size(), line.size(), line) == 0)
                    return source.string() + "(" + std::to_string(number) + ")";
            }
        }
    }
    return package;
}

// The asset packages saved so far, for the packages after them to import from.
std::vector<const char*>& savedAssetPackages() {
    static std::vector<const char*> saved;
    return saved;
}

std::vector<fs::path> classSources(const fs::path& content, const char* package) {
    std::vector<fs::path> sources;
    fs::path classes = content / package / "Classes";
    for (const fs::directory_entry& entry : fs::directory_iterator(classes))
        if (entry.path().extension() == ".vsc") sources.push_back(entry.path());
    std::sort(sources.begin(), sources.end());
    return sources;
}

bool compilePackage(const fs::path& content, const fs::path& system, const char* name) {
    UObject* package = objects::findOrCreatePackage(Name(name));
    // The compiler's progress lines are shown only when the package fails;
    // warnings always.
    std::vector<std::string> log;
    compiler::PackageCompiler compiler(package, [&log](const std::string& line) {
        log.push_back(line);
        if (line.find("Warning") != std::string::npos) std::fprintf(stderr, "%s\n", line.c_str());
    });
    watchAssetCommands(compiler.state());
    const std::vector<fs::path> sources = classSources(content, name);
    for (const fs::path& source : sources)
        compiler.addClass(readFile(source), source);
    importProblems().clear();
    bool compiled = compiler.compile();
    const bool strict = std::find_if(std::begin(kStrictImportPackages), std::end(kStrictImportPackages),
                                     [name](const char* package) { return std::string(package) == name; }) !=
                        std::end(kStrictImportPackages);
    if (strict) {
        for (const ImportProblem& problem : importProblems())
            std::fprintf(stderr, "%s: Error, #exec %s: %s\n",
                         execLinePlace(sources, problem.line, name).c_str(), problem.line.c_str(),
                         problem.message.c_str());
        if (!importProblems().empty()) {
            std::fprintf(stderr, "%s: %zu failed import(s)\n", name, importProblems().size());
            return false;
        }
    }
    if (!compiled) {
        for (const std::string& line : log)
            if (line.find("Warning") == std::string::npos) std::fprintf(stderr, "%s\n", line.c_str());
        std::fprintf(stderr, "%s: %d error(s)\n", name, compiler.errorCount());
        return false;
    }
    fs::path path = system / (std::string(name) + ".v");
    // The package writer keeps a reference to an object made in this run (a
    // mesh's skin) only when the object's package is open. Open only for the
    // save: an open package answers lookups from its file, whose objects
    // would load over classes this run compiled, not from these objects.
    for (const char* saved : savedAssetPackages())
        objects::loadPackageLinker(Name(saved));
    clearImportTimes(package);
    try {
        save(package, path);
    } catch (...) {
        for (const char* saved : savedAssetPackages())
            objects::detachLinker(Name(saved));
        throw;
    }
    for (const char* saved : savedAssetPackages())
        objects::detachLinker(Name(saved));
    // The next packages import from this one, which the writer allows only
    // for a package it can find.
    objects::setPackagePath(Name(name), path);
    if (strict) savedAssetPackages().push_back(name);
    return true;
}

// The seed is written by a child process, so that the compile starts from
// a registry that boots Core from the file as the engine does.
void writeSeedCoreApart(const fs::path& system) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot start the seed writer");
    if (child == 0) {
        int status = 0;
        try {
            writeSeedCore(system);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "kelvox_content: %s\n", error.what());
            status = 1;
        }
        std::fflush(nullptr);
        _exit(status);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the seed Core could not be written");
}

int run(const fs::path& content, const fs::path& gameData) {
    // The imports make textures, sounds, fonts and meshes: objects of the
    // engine's resource types, which their writers save with native data.
    registerEngineResources();
    registerMeshResources();
    fs::path system = gameData / "System";
    fs::create_directories(system);
    // Packages of an earlier run would be found by the scan and loaded in
    // place of the ones being compiled.
    for (const char* name : kPackages)
        fs::remove(system / (std::string(name) + ".v"));
    writeSeedCoreApart(system);
    objects::scanPackageDirectories(gameData);
    objects::bootCore();
    for (const char* name : kPackages)
        if (!compilePackage(content, system, name)) return 1;
    for (const char* ini : kIniFiles)
        fs::copy_file(content / ini, system / ini, fs::copy_options::overwrite_existing);
    return 0;
}

int writeBoxRoomsMap(const fs::path& gameData) {
    // A map of an earlier run would be found by the scan under the same name.
    fs::remove(gameData / "Maps" / (std::string(kit::kBoxRoomsMapName) + ".vkm"));
    startEngine(gameData.string());
    kit::writeBoxRoomsMap(gameData);
    return 0;
}

} // namespace
} // namespace vc::content

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvox_content <content directory> <game-data directory>\n"
                             "       kelvox_content --box-rooms <game-data directory>\n");
        return 2;
    }
    try {
        if (std::string(argv[1]) == "--box-rooms") return vc::content::writeBoxRoomsMap(argv[2]);
        return vc::content::run(argv[1], argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvox_content: %s\n", error.what());
        return 1;
    }
}
