// Builds a map of the game data from its T3D source with the editor's own
// level services, without a window: the packages the source refers to are
// loaded, the source is checked line by line and imported into a new level,
// then the geometry and lighting are built, path nodes placed and the paths
// defined, the map check must find no error, and the level is saved as
// <game-data>/Maps/<source name>.vkm.
//
//   kelvox_map_build <game-data directory> <map source .t3d> [package...]
//
// Build infrastructure: CMake runs it after the packages are compiled.

#include "editor/geometry/brush_actors.h"
#include "editor/geometry/level_rebuild.h"
#include "editor/geometry/primitive_brushes.h"
#include "editor/services/lighting_build.h"
#include "editor/services/map_check.h"
#include "editor/services/map_writer.h"
#include "editor/services/path_definition.h"
#include "editor/services/path_placement.h"
#include "editor/services/t3d_import.h"
#include "editor/services/t3d_source_check.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/object_paths.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace vc::maps {
namespace {

// Objects of a map as the editor makes them.
constexpr uint32_t kMapObjectFlags = 0x70001;

UObject* make(const char* classPath, UObject* package, Name name, uint32_t flags) {
    UClass* cls = objects::findClass(classPath);
    UObject* object = cls ? objects::constructObject(cls, package, name, flags) : nullptr;
    if (!object) throw std::runtime_error(std::string("cannot make a ") + classPath);
    object->loaded = true;
    return object;
}

// An empty level as a new map starts: its model, the LevelInfo and the
// builder brush; the source's own LevelInfo takes the first place on import.
ULevel* newLevel(const std::string& name) {
    UObject* package = objects::findOrCreatePackage(Name(name));
    auto* level = dynamic_cast<ULevel*>(make("Engine.Level", package, Name("MyLevel"), kMapObjectFlags));
    auto* model = dynamic_cast<UModel*>(make("Engine.Model", package, Name(), kMapObjectFlags));
    UObject* info = make("Engine.LevelInfo", package, Name(), kMapObjectFlags);
    UObject* builder = make("Engine.Brush", package, Name(), kBrushObjectFlags);
    auto* builderModel = dynamic_cast<UModel*>(make("Engine.Model", package, Name(), kBrushObjectFlags));
    auto* builderPolys = dynamic_cast<UPolys*>(make("Engine.Polys", package, Name(), kMapObjectFlags));
    if (!level || !model || !builderModel || !builderPolys) throw std::runtime_error("the engine classes are missing");
    level->model = model;
    builderModel->polys = builderPolys;
    buildCubeBrush(*builderPolys, nullptr, 256, 256, 256);
    geometry::refreshBounds(*builderModel);
    writeField(builder, offsets::Actor::Brush, static_cast<UObject*>(builderModel));
    writeField(builder, offsets::Brush::CsgOper, uint8_t(0));
    level->actors = {info, builder};
    for (UObject* actor : level->actors)
        writeField(actor, offsets::Actor::Level, info);
    return level;
}

std::string readSource(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int buildMap(const fs::path& gameData, const fs::path& source, const std::vector<std::string>& packages) {
    const std::string name = source.stem().string();
    const fs::path out = gameData / "Maps" / (name + ".vkm");
    // A map of an earlier run would be found by the scan under the same name.
    fs::remove(out);
    startEngine(gameData.string());
    for (const std::string& package : packages) {
        if (!objects::loadPackageLinker(Name(package))) {
            std::fprintf(stderr, "%s: no package %s to load\n", source.string().c_str(), package.c_str());
            return 1;
        }
        compiler::loadPackageContents(objects::findOrCreatePackage(Name(package)));
    }
    objects::flushLoadQueue();

    const std::string text = readSource(source);
    const std::vector<MapSourceFault> faults = checkMapSource(text);
    for (const MapSourceFault& fault : faults)
        std::fprintf(stderr, "%s:%d: %s\n", source.string().c_str(), fault.line, fault.reason.c_str());
    if (!faults.empty()) return 1;

    ULevel* level = newLevel(name);
    const size_t imported = importT3d(level, text, true).size();
    if (imported == 0) {
        std::fprintf(stderr, "%s: no actor to import\n", source.string().c_str());
        return 1;
    }
    const BuildStats geometry = rebuildGeometry(level);
    const LightingCounts lighting = buildLighting(level, nullptr);
    // The source's own path nodes stay: the path build explores from them
    // and adds its own.
    const int32_t placed = placePathNodes(level);
    int32_t pathNodes = 0;
    for (UObject* actor : level->actors)
        pathNodes += actor && actor->isA(objects::findClass("Engine.PathNode"));
    undefinePaths(level);
    definePaths(level);

    int errors = 0;
    for (const MapCheckIssue& issue : checkMap(level)) {
        errors += issue.severity == MapCheckSeverity::Error;
        std::fprintf(stderr, "%s: %s: %s%s%s\n", source.string().c_str(), mapCheckSeverityName(issue.severity),
                     issue.actor ? issue.actor->name.toString().c_str() : "", issue.actor ? ": " : "",
                     issue.text.c_str());
    }
    if (errors > 0) return 1;

    fs::create_directories(out.parent_path());
    std::string error;
    if (!mapwriter::saveMap(level, out, &error)) {
        std::fprintf(stderr, "%s: cannot save %s: %s\n", source.string().c_str(), out.string().c_str(),
                     error.c_str());
        return 1;
    }
    std::printf("%s: %zu actors, %llu brushes, %llu nodes, %llu zones, %llu geometry problems; %llu lights, "
                "%llu light maps; %d path nodes placed, %d in all, %zu reach specs\n",
                name.c_str(), imported, (unsigned long long)geometry.brushes, (unsigned long long)geometry.nodes,
                (unsigned long long)geometry.zones, (unsigned long long)geometry.problems,
                (unsigned long long)lighting.lights, (unsigned long long)lighting.lightMaps, placed, pathNodes,
                level->reachSpecs.size());
    return 0;
}

} // namespace
} // namespace vc::maps

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kelvox_map_build <game-data directory> <map source .t3d> [package...]\n");
        return 2;
    }
    try {
        return vc::maps::buildMap(argv[1], argv[2], std::vector<std::string>(argv + 3, argv + argc));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[2], error.what());
        return 1;
    }
}
