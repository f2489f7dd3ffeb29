#pragma once

// The open level and what the editor keeps about it and the game's content:
// its actors, the map and package lists, the classes, the build settings and
// the last map check. Part of the editor object (editor/app/editor.h); a file
// that only works on the map can include this alone.

#include "editor/app/map_check_results.h"
#include "editor/geometry/level_rebuild.h"
#include "engine/world/world.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace vc {
class UClass;
class ULevel;
class UObject;
class UTexture;
} // namespace vc

namespace vc::editor {

struct MapState {
    ULevel* level = nullptr;
    std::string mapName;
    std::filesystem::path mapPath;
    std::vector<UObject*> actors;
    // Each actor's Region as it was when the map opened; the actors' own
    // Region has no zone while the map is open.
    std::unordered_map<UObject*, PointRegion> savedRegions;
    std::vector<std::string> mapNames;
    std::vector<std::string> texturePackages;
    std::map<UClass*, std::vector<UClass*>> classChildren;
    UClass* actorClass = nullptr;
    UTexture* currentTexture = nullptr;

    // Build settings.
    RebuildOptions rebuildOptions{true, true, 2, 15, true, true};
    bool lightSelectedOnly = false;
    std::int32_t pathQuality = 1;

    // The issues of the last map check; an actor that leaves memory becomes none.
    std::vector<MapCheckIssue> mapCheckResults;
    IssueActorWatch mapCheckWatch{mapCheckResults};
};

} // namespace vc::editor
