// Opening, creating, saving and playing maps, on maps the tests write with
// the map writer and the kit's map builder.

#include "editor/services/map_writer.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/editor_kit.h"
#include "tests/support/sandbox.h"
#include "tools/kit/test_map.h"
#include "tests/core/temp_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vc::test {
namespace {

PointRegion lifecycleRegionOf(const UObject* actor) {
    return readField<PointRegion>(actor, offsets::Actor::Region);
}

// Fixture for tests that open maps themselves: the editor starts without one. It can write a map
// with known regions, ask whether a line reached the editor's log, and count the live levels in a
// package.
class MapLifecycle : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        startEditor({});
        gameData = sandboxDir() / "game-data";
    }

    // Writes a map with the map writer: a zone, two player starts and a light,
    // the zone in the Region of the starts and the light; registered by name.
    std::filesystem::path writeZoneMap(const std::string& name, const std::filesystem::path& folder,
                                       int extraActors = 0) {
        // The source objects live in a package of another name, so they stay apart from the
        // package that opens under the map's own name.
        TestMapBuilder map(name + "Src");
        // The builder's level starts with two actors, so the zone ends at index 2, the starts at 3
        // and 4 and the light at 5. Extra lights come after them and get no region.
        UObject* zone = map.addActor("Engine.ZoneInfo");
        UObject* first = map.addActor("Engine.PlayerStart");
        writeField(first, offsets::Actor::Location, Vector{100, 200, 300});
        writeField(first, offsets::Actor::Rotation, Rotator{1000, 2000, 3000});
        UObject* second = map.addActor("Engine.PlayerStart");
        writeField(second, offsets::Actor::Location, Vector{-5, -5, -5});
        UObject* light = map.addActor("Engine.Light");
        for (int i = 0; i < extraActors; ++i)
            map.addActor("Engine.Light");
        for (UObject* actor : {first, second, light})
            writeField(actor, offsets::Actor::Region, PointRegion{zone, 3, 1});
        std::filesystem::create_directories(folder);
        const std::filesystem::path path = folder / (name + ".vkm");
        std::string error;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return a path.
        EXPECT_TRUE(mapwriter::saveMap(map.level(), path, &error)) << error;
        // Later calls with the same name replace the registered path, so a test that writes two
        // files leaves the second one registered.
        objects::setPackagePath(Name(name), path);
        return path;
    }

    // Whether the line reached standard error since the previous call; the
    // marker written now proves the reader has caught up.
    bool stderrHolds(const std::string& line) {
        const std::string marker = "marker " + std::to_string(++markers);
        std::fprintf(stderr, "%s\n", marker.c_str());
        std::fflush(stderr);
        EXPECT_TRUE(waitForLogLine(editor->logCapture, marker));
        const editor::LogLines lines = editor->logCapture.lines();
        size_t from = 0;
        // Finds the last marker of an earlier call; the search below starts right after it, so a
        // line that was already asked about does not count twice.
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind("marker ", 0) == 0 && lines[i] != marker) from = i + 1;
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i] == line) return true;
        return false;
    }

    // Counts by name and package. The object table can hold empty slots and objects already marked
    // for removal, and both are skipped.
    size_t liveLevelsIn(const std::string& package) const {
        size_t count = 0;
        for (UObject* object : objects::allObjects())
            if (object && !object->pendingKill && object->name == Name("MyLevel") && object->outer &&
                object->outer->name == Name(package))
                ++count;
        return count;
    }

    std::filesystem::path gameData;
    int markers = 0;
};

TEST_F(MapLifecycle, NewMap) {
    // Overlays of an earlier level must not survive the change.
    editor->levelEdges.push_back({});
    ASSERT_TRUE(editor->newMap("T"));
    ULevel* level = editor->level;
    ASSERT_NE(level, nullptr);
    ASSERT_EQ(level->actors.size(), 3u);
    const char* classes[] = {"LevelInfo", "Brush", "PlayerStart"};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(level->actors[i]->objectClass->name.toString(), classes[i]);
    UObject* info = level->actors[0];
    UObject* builder = level->actors[1];
    // The cast gives null if the property holds no model, which the next check reports.
    auto* builderModel = dynamic_cast<UModel*>(readField<UObject*>(builder, offsets::Actor::Brush));
    ASSERT_NE(builderModel, nullptr);
    ASSERT_NE(builderModel->polys, nullptr);
    EXPECT_EQ(level->objectFlags, 0x70001u);
    EXPECT_EQ(level->model->objectFlags, 0x70001u);
    EXPECT_EQ(info->objectFlags, 0x70001u);
    EXPECT_EQ(level->actors[2]->objectFlags, 0x70001u);
    EXPECT_EQ(builderModel->polys->objectFlags, 0x70001u);
    // The builder brush and its model carry the bits 0x300000 on top of the flags the other
    // objects have, while the builder's polygon list does not.
    EXPECT_EQ(builder->objectFlags, 0x370001u);
    EXPECT_EQ(builderModel->objectFlags, 0x370001u);
    EXPECT_EQ(level->outermost()->name.toString(), "T");

    ASSERT_EQ(builderModel->polys->polys.size(), 6u);
    // A cube of 256 around the origin: each corner coordinate is 128 or -128.
    for (const Poly& poly : builderModel->polys->polys) {
        EXPECT_EQ(poly.vertices.size(), 4u);
        EXPECT_EQ(poly.texture, nullptr);
        for (const Vector& v : poly.vertices)
            for (float c : {v.X, v.Y, v.Z})
                EXPECT_FLOAT_EQ(std::abs(c), 128.0f);
    }
    EXPECT_FLOAT_EQ(builderModel->boundingBox.max.X, 128.0f);
    // An added brush has 1 here and a subtracted one 2; with 0 the builder counts as neither.
    EXPECT_EQ(readField<uint8_t>(builder, offsets::Brush::CsgOper), 0);
    // Each actor points to the LevelInfo, which points to itself.
    for (UObject* actor : level->actors)
        EXPECT_EQ(readField<UObject*>(actor, offsets::Actor::Level), info);

    EXPECT_EQ(editor->statusText, "opened T");
    EXPECT_EQ(editor->mapName, "T");
    // A new map has a name but no file until it is saved.
    EXPECT_TRUE(editor->mapPath.empty());
    EXPECT_EQ(editor->actors, level->actors);
    EXPECT_FLOAT_EQ(editor->cameraLocation.Z, 40.0f);
    EXPECT_FLOAT_EQ(editor->cameraLocation.X, 0.0f);
    // The views are centred on the camera at (0, 0, 40). The first leaves the height out and stays
    // at (0, 0); the other two have the height as their second coordinate, hence 40.
    const float centres[3][2] = {{0, 0}, {0, 40}, {0, 40}};
    for (size_t v = 0; v < 3; ++v) {
        EXPECT_FLOAT_EQ(editor->orthoViews[v].centreU, centres[v][0]) << v;
        EXPECT_FLOAT_EQ(editor->orthoViews[v].centreV, centres[v][1]) << v;
        EXPECT_FLOAT_EQ(editor->orthoViews[v].zoom, 0.08f) << v;
    }
    EXPECT_EQ(editor->history.undoCount(), 0u);
    EXPECT_TRUE(editor->levelEdges.empty());
    EXPECT_EQ(editor->brushPolygonCache.size(), 0u);

    // Again into the same package: still one live level there.
    editor->cachedBrushPolygons(builder);
    // The call before this put the old builder into the polygon cache, so the empty cache at the
    // end shows that entries for actors of the old level are dropped.
    ASSERT_TRUE(editor->newMap("T"));
    EXPECT_NE(editor->level, level);
    // The old level is marked for removal, so a lookup by name in the same package cannot meet two
    // live levels.
    EXPECT_TRUE(level->pendingKill);
    EXPECT_EQ(liveLevelsIn("T"), 1u);
    EXPECT_EQ(editor->brushPolygonCache.size(), 0u);
}

TEST_F(MapLifecycle, OpenFailuresKeepTheMap) {
    ASSERT_TRUE(editor->newMap("Kept"));
    ULevel* kept = editor->level;
    // A selection and one undo step are set up as something to lose: each failed open below must
    // leave both as they are.
    editor->selectActor(editor->actors[2]);
    editor->history.begin(kept, {editor->actors[2]}, "Touch");
    editor->history.commit();
    ASSERT_EQ(editor->history.undoCount(), 1u);
    TestMapBuilder noLevel("NoLevel");
    // The level is looked up by its fixed name, so renaming it yields a readable package without a
    // level.
    noLevel.level()->name = Name("Other");
    noLevel.write(gameData);
    const std::filesystem::path corrupt = gameData / "Maps" / "Corrupt.vkm";
    // A fixed multiplication gives scattered bytes that are the same in each run, so a failure can
    // be repeated.
    std::string bytes(4096, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 2654435761u) >> 13);
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is opened below.
    std::ofstream(corrupt, std::ios::binary) << bytes;
    // Registered, so that the lookup finds the file and the failure comes from reading it, not
    // from "map not found".
    objects::setPackagePath(Name("Corrupt"), corrupt);

    const std::pair<const char*, const char*> cases[] = {{"NoSuch", "map not found: NoSuch"},
                                                         {"NoLevel", "no level in NoLevel"},
                                                         {"Corrupt", "cannot open Corrupt"}};
    for (const auto& [name, status] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(editor->openMap(name));
        EXPECT_EQ(editor->statusText, status);
        // Failures to open by name go to standard error as well as to the status line.
        EXPECT_TRUE(stderrHolds(status));
        EXPECT_EQ(editor->level, kept);
        EXPECT_EQ(editor->mapName, "Kept");
        EXPECT_EQ(editor->selectedActor, editor->actors[2]);
        EXPECT_EQ(editor->history.undoCount(), 1u);
    }
    EXPECT_FALSE(editor->command("open Corrupt"));

    // A file that is no package: refused without a line on standard error.
    const std::filesystem::path garbage = sandboxDir() / "Garbage.vkm";
    std::ofstream(garbage, std::ios::binary) << "not a package";
    EXPECT_FALSE(editor->openMapFile(garbage));
    EXPECT_EQ(editor->statusText, "cannot open " + garbage.string());
    EXPECT_FALSE(stderrHolds(editor->statusText));
    EXPECT_EQ(editor->level, kept);

    // A map file named after a package of classes replaces nothing.
    const std::filesystem::path engineFile = writeZoneMap("Engine", sandboxDir() / "elsewhere");
    // Writing the map registered its file as package Engine. The name is pointed back to the real
    // class package, so the refusal has to come from opening the file and not from a changed path.
    objects::setPackagePath(Name("Engine"), gameData / "System" / "Engine.v");
    EXPECT_FALSE(editor->openMapFile(engineFile));
    EXPECT_EQ(editor->statusText, "cannot open " + engineFile.string());
    EXPECT_NE(objects::findClass("Engine.Mover"), nullptr);
    EXPECT_EQ(editor->level, kept);
}

TEST_F(MapLifecycle, OpenFileAgainFromAnotherPath) {
    // Both files hold a package of the same name. The second has two more lights, so 6 or 8 actors
    // tell which one was loaded.
    const std::filesystem::path first = writeZoneMap("Twice", sandboxDir() / "a");
    const std::filesystem::path second = writeZoneMap("Twice", sandboxDir() / "b", 2);
    ASSERT_TRUE(editor->openMapFile(first));
    EXPECT_EQ(editor->statusText, "opened Twice");
    EXPECT_EQ(editor->mapPath, first);
    ULevel* before = editor->level;
    EXPECT_EQ(before->actors.size(), 6u);
    ASSERT_TRUE(editor->openMapFile(second));
    EXPECT_NE(editor->level, before);
    EXPECT_EQ(editor->mapPath, second);
    ASSERT_EQ(editor->level->actors.size(), 8u);
    // Replacing a package by one of the same name must give complete actors: no empty slots and
    // none still waiting to be loaded.
    for (UObject* actor : editor->level->actors) {
        ASSERT_NE(actor, nullptr);
        EXPECT_TRUE(actor->loaded);
    }
    EXPECT_EQ(editor->actors.size(), 8u);
}

TEST_F(MapLifecycle, RegionsAreKeptAsideAndWrittenBySave) {
    writeZoneMap("Zones", gameData / "Maps");
    ASSERT_TRUE(editor->openMap("Zones"));
    ULevel* level = editor->level;
    ASSERT_EQ(level->actors.size(), 6u);
    UObject* zone = level->actors[2];
    EXPECT_EQ(zone->objectClass->name.toString(), "ZoneInfo");
    // True when no actor holds a zone pointer. While a map is open the editor keeps the regions
    // from the file in savedRegions and leaves the zones in the actors null.
    auto zonesCleared = [&] {
        for (UObject* actor : level->actors)
            if (lifecycleRegionOf(actor).zone) return false;
        return true;
    };
    EXPECT_TRUE(zonesCleared());
    // There is an entry for each of the six actors, also for those whose region had no zone.
    EXPECT_EQ(editor->savedRegions.size(), 6u);
    for (size_t i = 3; i < 6; ++i) {
        const PointRegion saved = editor->savedRegions.at(level->actors[i]);
        EXPECT_EQ(saved.zone, zone);
        EXPECT_EQ(saved.leaf, 3);
        EXPECT_EQ(saved.zoneNumber, 1);
        // Clearing touches the zone pointer and leaves the rest of the region: the leaf is still 3
        // in the actor.
        EXPECT_EQ(lifecycleRegionOf(level->actors[i]).leaf, 3);
    }

    // Two player starts: the camera stands 40 above the first.
    EXPECT_FLOAT_EQ(editor->cameraLocation.X, 100.0f);
    EXPECT_FLOAT_EQ(editor->cameraLocation.Y, 200.0f);
    EXPECT_FLOAT_EQ(editor->cameraLocation.Z, 340.0f);
    EXPECT_EQ(editor->cameraRotation.Pitch, 1000);
    EXPECT_EQ(editor->cameraRotation.Yaw, 2000);
    // Pitch and yaw come from the player start, but its roll of 3000 is dropped so that the view
    // stands upright.
    EXPECT_EQ(editor->cameraRotation.Roll, 0);

    // A failed save still clears the zones again and keeps the target.
    const std::filesystem::path plain = sandboxDir() / "plain";
    std::ofstream(plain) << "x";
    // "plain" is a file, so nothing can be written beneath it as if it were a folder; unlike
    // missing permissions this stops root too.
    EXPECT_FALSE(editor->saveMapFile(plain / "Zones.vkm"));
    EXPECT_EQ(editor->statusText.rfind("save failed: ", 0), 0u);
    EXPECT_GT(editor->statusText.size(), std::string("save failed: ").size());
    EXPECT_TRUE(stderrHolds(editor->statusText));
    // The map was opened by name and has no path yet; the failed target must not become one.
    EXPECT_TRUE(editor->mapPath.empty());
    EXPECT_TRUE(zonesCleared());

    const std::filesystem::path saved = sandboxDir() / "out" / "Back.vkm";
    std::filesystem::create_directories(saved.parent_path());
    ASSERT_TRUE(editor->saveMapFile(saved));
    EXPECT_EQ(editor->statusText, "saved Back.vkm");
    EXPECT_TRUE(stderrHolds("saved Back.vkm"));
    EXPECT_EQ(editor->mapPath, saved);
    // The zones go into the file but not into the open level: after the save its actors are
    // without them again.
    EXPECT_TRUE(zonesCleared());

    // Read back: the file holds the zones.
    ASSERT_TRUE(editor->openMapFile(saved));
    ULevel* back = editor->level;
    ASSERT_EQ(back->actors.size(), 6u);
    // The zone read back must be the actor of the newly opened level, not the one left over from
    // the level that was saved.
    for (size_t i = 3; i < 6; ++i) {
        const PointRegion region = editor->savedRegions.at(back->actors[i]);
        EXPECT_EQ(region.zone, back->actors[2]);
        EXPECT_EQ(region.zoneNumber, 1);
    }
}

// Play Map, with a stub game program and standard error led into a file
// before the editor takes it over.
class PlayMap : public MapLifecycle {
protected:
    void SetUp() override {
        // The setup of MapLifecycle is passed over on purpose: it would start the editor before
        // standard error is redirected.
        EditorFixture::SetUp();
        gameData = sandboxDir() / "game-data";
        errFile = sandboxDir() / "stderr.txt";
        const int file = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(file, 0);
        // Keeps the real standard error so that TearDown can restore it.
        savedErr = ::dup(2);
        ::dup2(file, 2);
        ::close(file);
        // From here on the editor captures standard error, and what it finds there as the original
        // is the file.
        startEditor({});
        stub = sandboxDir() / "stub game";
        argsFile = sandboxDir() / "args.txt";
        // The script writes the number of arguments, its own path and the arguments to a temporary
        // file and renames it at the end. A rename shows the file at once and complete, so a
        // waiting test cannot read half of it, and the line for standard error has been written by
        // then.
        std::ofstream(stub) << "#!/bin/sh\n"
                               "printf '%s\\n' \"$#\" \"$0\" \"$@\" > '"
                            << argsFile.string() << ".tmp'\n"
                            << "echo stub says hello >&2\n"
                               "mv '"
                            << argsFile.string() << ".tmp' '" << argsFile.string() << "'\n";
        std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
        editor->gameProgramPath = stub;
    }
    void TearDown() override {
        // The editor is shut down first, so that it has let go of standard error before the saved
        // one is put back.
        EditorFixture::TearDown();
        // Still -1 if SetUp stopped before the copy was made; then there is nothing to restore.
        if (savedErr >= 0) {
            ::dup2(savedErr, 2);
            ::close(savedErr);
        }
    }
    // The game runs on its own, so this polls for its file and returns false after 20 seconds.
    bool waitForArgs() const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(argsFile)) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::filesystem::path errFile, stub, argsFile;
    int savedErr = -1;
};

TEST_F(PlayMap, StubGetsTheAbsoluteMapPathAndTheOriginalStderr) {
    // The path is relative to the test's working directory; the game must get it in absolute form.
    const std::filesystem::path relative = std::filesystem::relative(gameData / "Maps" / "T.vkm");
    editor->playMap(relative);
    EXPECT_EQ(editor->statusText, "playing T.vkm");
    ASSERT_TRUE(waitForArgs());
    // One argument, the stub's own path, then the map as a single argument.
    EXPECT_EQ(readFile(argsFile),
              "1\n" + stub.string() + "\n" + std::filesystem::absolute(relative).string() + "\n");
    // The game's output goes to the standard error that was there before the editor took it over,
    // and so it must not turn up in the editor's log.
    EXPECT_NE(readFile(errFile).find("stub says hello\n"), std::string::npos);
    EXPECT_FALSE(stderrHolds("stub says hello"));
}

TEST_F(PlayMap, RefusalsAndFailuresKeepTheEditor) {
    // Names with ? or # are refused before a game is started, and the status gives the file name
    // without its folder.
    for (const char* name : {"x?listen?.vkm", "a#b.vkm"}) {
        editor->playMap(gameData / "Maps" / name);
        EXPECT_EQ(editor->statusText, std::string("cannot play ") + name);
    }
    // The stub is still there but may no longer be executed; the second program does not exist.
    // Both must be reported by the editor itself.
    std::filesystem::permissions(stub,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    for (const std::filesystem::path& program : {stub, sandboxDir() / "no such game"}) {
        editor->gameProgramPath = program;
        editor->playMap(gameData / "Maps" / "T.vkm");
        EXPECT_EQ(editor->statusText, "cannot start " + program.string());
    }
    EXPECT_FALSE(std::filesystem::exists(argsFile));
    EXPECT_TRUE(editor->running);
}

// A process's state letter from /proc ('Z' for an ended child whose exit
// nobody collected), 0 once it is gone.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state follows the command name, which stands in parentheses and may hold spaces or
    // parentheses of its own, so the last closing one counts. In "123 (stub game) Z 1" the letter
    // is two places after it.
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

bool becomesZombie(pid_t pid) {
    // Waits up to 20 seconds for the child to end. Its parent has to leave it uncollected
    // meanwhile, or the state would go straight to 0 and the wait would time out.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (processState(pid) != 'Z') {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST_F(PlayMap, EndedGamesAreCollectedAndRunningOnesLeftAlone) {
    // This game runs until the test lets it end.
    const std::filesystem::path hold = sandboxDir() / "hold";
    // Writing over the stub keeps its permissions, so it can still be executed.
    std::ofstream(stub) << "#!/bin/sh\nwhile [ ! -e '" << hold.string() << "' ]; do sleep 0.02; done\n";
    editor->playMap(gameData / "Maps" / "T.vkm");
    ASSERT_EQ(editor->playedGames.size(), 1u);
    const pid_t first = editor->playedGames[0].pid;
    // Collecting must not wait for a game that still runs: the call returns and the entry stays.
    editor->reapPlayedGames();
    ASSERT_EQ(editor->playedGames.size(), 1u);
    EXPECT_EQ(editor->playedGames[0].pid, first);
    EXPECT_NE(processState(first), 0);

    // Ended, it stays a zombie until the next play collects it.
    std::ofstream(hold) << "go";
    // Waiting for the end first makes the next check certain; a game still running would rightly
    // stay in the list and make it two.
    ASSERT_TRUE(becomesZombie(first));
    editor->playMap(gameData / "Maps" / "T.vkm");
    EXPECT_EQ(processState(first), 0);
    ASSERT_EQ(editor->playedGames.size(), 1u);
    // The file that ends the stub is still there, so this second game stops by itself.
    const pid_t second = editor->playedGames[0].pid;
    EXPECT_NE(second, first);

    // Or the next frame.
    ASSERT_TRUE(becomesZombie(second));
    editor->runFrame();
    EXPECT_EQ(processState(second), 0);
    EXPECT_TRUE(editor->playedGames.empty());
}

// A game that fails is reported once it ends; it runs without an error box,
// which would keep it waiting where the editor cannot tell.
TEST_F(PlayMap, AGameThatFailsIsReported) {
    // This stub stores the variable the editor is to set for the game, then ends with status 3.
    std::ofstream(stub) << "#!/bin/sh\necho \"$VC_NO_MESSAGE_BOX\" > '" << argsFile.string() << ".tmp'\n"
                        << "mv '" << argsFile.string() << ".tmp' '" << argsFile.string() << "'\nexit 3\n";
    editor->playMap(gameData / "Maps" / "T.vkm");
    EXPECT_EQ(editor->statusText, "playing T.vkm");
    ASSERT_EQ(editor->playedGames.size(), 1u);
    // Waits for the end and not for the file, since the exit status exists only after the process
    // is over. The file has been written by then.
    ASSERT_TRUE(becomesZombie(editor->playedGames[0].pid));
    EXPECT_EQ(readFile(argsFile), "1\n");
    // The frame collects the ended game, and its exit status of 3 appears in the message together
    // with the map's file name.
    editor->runFrame();
    EXPECT_EQ(editor->statusText, "the game failed on T.vkm (status 3)");
    EXPECT_TRUE(stderrHolds(editor->statusText));
    EXPECT_TRUE(editor->playedGames.empty());
}

// The real game on a map it opens and on one it refuses (named like the
// script package Kit): only the second is reported, while the first runs on.
TEST_F(MapLifecycle, PlayMapTellsAGameThatRunsFromOneThatFailed) {
    editor->gameProgramPath = KELVOX_PROGRAM;
    ASSERT_TRUE(command("new T"));
    ASSERT_TRUE(command("play"));
    ASSERT_EQ(editor->playedGames.size(), 1u);
    const pid_t running = editor->playedGames[0].pid;
    // Saving under another name lets the same editor start a second game while the first still has
    // its own file.
    ASSERT_TRUE(command("saveas Kit"));
    ASSERT_TRUE(command("play"));
    EXPECT_EQ(editor->statusText, "playing Kit.vkm");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // Loops until one of the two games has ended and been collected, or 90 seconds are over; the
    // checks below then tell which one it was.
    while (editor->playedGames.size() == 2 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        editor->reapPlayedGames();
    }
    EXPECT_EQ(editor->statusText, "the game failed on Kit.vkm (status 1)");
    // The other game had as long as this one to fail, and some more.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    editor->reapPlayedGames();
    ASSERT_EQ(editor->playedGames.size(), 1u);
    EXPECT_EQ(editor->playedGames[0].pid, running);
    ::kill(running, SIGTERM);
    // The test ends the remaining game itself and collects it, so no process outlives the test.
    int status = 0;
    EXPECT_EQ(::waitpid(running, &status, 0), running);
    // That process has been collected here, so the entry is removed before the editor could ask
    // for a child that no longer exists.
    editor->playedGames.clear();
}

} // namespace
} // namespace vc::test
