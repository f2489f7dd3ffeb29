// Making a map current, creating one, saving it and starting the game program
// on it. Each operation sets the status text and returns whether it succeeded;
// a failed one leaves the current map, selection and history as they were.

#include "editor/app/command_verbs.h"
#include "editor/app/editor.h"
#include "editor/geometry/brush_actors.h"
#include "editor/geometry/primitive_brushes.h"
#include "editor/services/map_writer.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/package_scan.h"
#include "engine/core/registry.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace vc::editor {
namespace {

constexpr uint32_t kMapObjectFlags = 0x70001;

void printLine(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

UObject* makeObject(UClass* cls, UObject* package, Name name, uint32_t flags) {
    UObject* object = objects::constructObject(cls, package, name, flags);
    if (object) object->loaded = true;
    return object;
}

} // namespace

bool Editor::openMap(const std::string& name) {
    ULevel* found = nullptr;
    // A linker already open may read another file than the search names.
    const bool searched = !objects::findLinker(Name(name));
    try {
        Linker* linker = objects::loadPackageLinker(Name(name));
        if (!linker) {
            statusText = "map not found: " + name;
            printLine(statusText);
            return false;
        }
        const int32_t exportNumber = linker->findExport(Name("MyLevel"), Name("Level"), "*");
        found = exportNumber > 0 ? dynamic_cast<ULevel*>(linker->objectAt(exportNumber)) : nullptr;
    } catch (const std::runtime_error&) {
        // A damaged map file must not end the editor with the user's work.
        statusText = "cannot open " + name;
        printLine(statusText);
        return false;
    }
    if (!found) {
        statusText = "no level in " + name;
        printLine(statusText);
        return false;
    }
    if (!setLevel(found, name)) return false;
    // A map the search found in the user's Maps folder is saved back there:
    // that file is its own, not one a first save must not replace.
    const auto& paths = objects::registry().packagePaths;
    const auto file = paths.find(toLower(name));
    if (searched && file != paths.end() && file->second.parent_path() == userMapsDir())
        mapPath = file->second;
    return true;
}

bool Editor::openMapFile(const std::filesystem::path& path) {
    const std::string name = path.stem().string();
    if (name.empty() || !objects::mapFileMayTakeName(Name(name))) {
        statusText = "cannot open " + path.string();
        return false;
    }
    try {
        objects::openLinkerFromFile(Name(name), path, false);
    } catch (const std::exception&) {
        statusText = "cannot open " + path.string();
        return false;
    }
    if (!openMap(name)) return false;
    mapPath = path;
    return true;
}

bool Editor::newMap(const std::string& name) {
    UObject* package = objects::findOrCreatePackage(Name(name));
    UClass* infoClass = objects::findClass("Engine.LevelInfo");
    UClass* brushClass = objects::findClass("Engine.Brush");
    UClass* startClass = objects::findClass("Engine.PlayerStart");
    UClass* levelClass = objects::findClass("Engine.Level");
    UClass* modelClass = objects::findClass("Engine.Model");
    UClass* polysClass = objects::findClass("Engine.Polys");
    objects::flushLoadQueue();
    if (!package || !infoClass || !brushClass || !startClass || !levelClass || !modelClass || !polysClass) {
        statusText = "missing engine classes";
        return false;
    }
    // One live level per map package: lookups and the map writer take the
    // first "MyLevel" they meet.
    for (UObject* object : objects::allObjects())
        if (object && !object->pendingKill && object->outer == package && object->name == Name("MyLevel") &&
            dynamic_cast<ULevel*>(object))
            objects::markPendingKill(object);

    auto* newLevel = dynamic_cast<ULevel*>(makeObject(levelClass, package, Name("MyLevel"), kMapObjectFlags));
    auto* levelModel = dynamic_cast<UModel*>(makeObject(modelClass, package, Name(), kMapObjectFlags));
    UObject* info = makeObject(infoClass, package, Name(), kMapObjectFlags);
    UObject* builder = makeObject(brushClass, package, Name(), kBrushObjectFlags);
    auto* builderModel = dynamic_cast<UModel*>(makeObject(modelClass, package, Name(), kBrushObjectFlags));
    auto* builderPolys = dynamic_cast<UPolys*>(makeObject(polysClass, package, Name(), kMapObjectFlags));
    UObject* start = makeObject(startClass, package, Name(), kMapObjectFlags);
    if (!newLevel || !levelModel || !info || !builder || !builderModel || !builderPolys || !start) {
        statusText = "missing engine classes";
        return false;
    }
    newLevel->model = levelModel;
    builderModel->polys = builderPolys;
    buildCubeBrush(*builderPolys, nullptr, 256, 256, 256);
    geometry::refreshBounds(*builderModel);
    writeField(builder, offsets::Actor::Brush, static_cast<UObject*>(builderModel));
    writeField(builder, offsets::Brush::CsgOper, uint8_t(0));
    writeField(start, offsets::Actor::Location, Vector{0, 0, 0});
    newLevel->actors = {info, builder, start};
    for (UObject* actor : newLevel->actors)
        writeField(actor, offsets::Actor::Level, info);
    return setLevel(newLevel, name);
}

bool Editor::setLevel(ULevel* newLevel, const std::string& name) {
    if (sceneRenderer) sceneRenderer->invalidateCaches();
    if (level && level != newLevel) {
        // The previous package's linker goes, unless the new level was just
        // read through it (a map opened again from another file).
        const Name previous = level->outermost()->name;
        Linker* linker = objects::findLinker(previous);
        if (linker && linker != newLevel->linker) objects::detachLinker(previous);
    }
    level = newLevel;
    mapName = name;
    mapPath.clear();

    selectedActor = nullptr;
    selection.clear();
    contextActor = nullptr;
    selectedSurfaces.clear();
    history.clear();
    markLevelSaved();
    savedRegions.clear();

    objects::ensureLoaded(level);
    objects::flushLoadQueue();
    for (UObject* actor : level->actors) {
        objects::ensureLoaded(actor);
        objects::flushLoadQueue();
    }
    static const Name actorName("Actor");
    for (UObject* actor : level->actors) {
        if (!actor || !actor->values || !actor->isAName(actorName)) continue;
        PointRegion region = readField<PointRegion>(actor, offsets::Actor::Region);
        savedRegions.emplace(actor, region);
        region.zone = nullptr;
        writeField(actor, offsets::Actor::Region, region);
    }
    refreshActorList();

    objects::ensureLoaded(level->model);
    objects::flushLoadQueue();
    collectLevelEdges();
    brushPolygonCache.clear();
    cameraToPlayerStart();
    statusText = "opened " + name;
    return true;
}

bool Editor::saveMapFile(const std::filesystem::path& path) {
    restoreActorRegions(true);
    std::string error;
    const bool saved = mapwriter::saveMap(level, path, &error);
    restoreActorRegions(false);
    if (saved) {
        statusText = "saved " + path.filename().string();
        mapPath = path;
        markLevelSaved();
        // Opened by name later in this session too.
        objects::noteUserMapFile(path);
    } else {
        statusText = "save failed: " + error;
    }
    printLine(statusText);
    return saved;
}

void Editor::reapPlayedGames() {
    // Only our own children, by id: another part of the process may wait for its own.
    std::erase_if(playedGames, [this](const PlayedGame& game) {
        int status = 0;
        const pid_t done = waitpid(game.pid, &status, WNOHANG);
        if (done != game.pid) return done < 0 && errno == ECHILD;
        // A game ended by its player, or by a signal meant to end it, did not fail.
        const bool failed = WIFEXITED(status) ? WEXITSTATUS(status) != 0
                                              : WIFSIGNALED(status) && WTERMSIG(status) != SIGTERM &&
                                                    WTERMSIG(status) != SIGINT &&
                                                    WTERMSIG(status) != SIGKILL && WTERMSIG(status) != SIGHUP;
        if (failed) {
            statusText = "the game failed on " + game.map +
                         (WIFEXITED(status) ? " (status " + std::to_string(WEXITSTATUS(status)) + ")"
                                            : " (signal " + std::to_string(WTERMSIG(status)) + ")");
            printLine(statusText);
        }
        return true;
    });
}

void Editor::playMap(const std::filesystem::path& path) {
    reapPlayedGames();
    // The game reads its argument as a URL: "?" would start options and "#"
    // a portal, and a relative path's first part could name a host.
    std::error_code error;
    const std::string program = gameProgramPath.string();
    const std::string map = std::filesystem::absolute(path, error).string();
    if (error || map.find_first_of("?#") != std::string::npos) {
        statusText = "cannot play " + path.filename().string();
        return;
    }
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(map.c_str()), nullptr};
    // The game says why it fails on its standard error and ends, rather than
    // wait behind an error box: its status is then reported here.
    static const char kNoBox[] = "VC_NO_MESSAGE_BOX=1";
    std::vector<char*> environment{const_cast<char*>(kNoBox)};
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, kNoBox, sizeof "VC_NO_MESSAGE_BOX") != 0) environment.push_back(*entry);
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_t* useActions = nullptr;
    bool ready = true;
    if (logCapture.savedStderr() >= 0) {
        // The game writes to the terminal, not into the editor's log window.
        ready = posix_spawn_file_actions_init(&actions) == 0;
        if (ready) {
            useActions = &actions;
            ready = posix_spawn_file_actions_adddup2(&actions, logCapture.savedStderr(), 2) == 0;
        }
    }
    pid_t child = 0;
    const bool started =
        ready && posix_spawn(&child, program.c_str(), useActions, nullptr, argv, environment.data()) == 0;
    if (useActions) posix_spawn_file_actions_destroy(useActions);
    if (started) playedGames.push_back({child, path.filename().string()});
    statusText = started ? "playing " + path.filename().string() : "cannot start " + program;
}

} // namespace vc::editor
