// The two programs as a user meets them: command lines run as child processes
// and judged by their exit status and first output line within a time limit.

#include "engine/core/directories.h"
#include "tests/game/process_harness.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace vc::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Program { Game, Editor };
// What a row needs in place before it runs.
enum class Needs {
    Nothing,
    // WhiteRoom saved by the editor into the user's Maps folder.
    SavedMap,
    // A map file Elsewhere.vkm in the folder "maps" of the sandbox, outside
    // the map search; the child runs in that folder.
    LooseMap,
    // My.Map, a name with a dot, saved by the editor into the user's Maps folder.
    DottedMap,
    // LooseMap, and a copy of it named like the script package Kit.
    KitMap,
    // Game data with the kit's packages and no map.
    NoMaps,
    // No display to show a window on.
    NoDisplay,
};

struct Row {
    const char* name;
    Program program;
    Needs needs;
    // "{sandbox}", "{maps}" (the user's Maps folder) and "{port}" are filled in.
    std::vector<std::string> args;
    int status;
    bool fromStdout;
    // The first line of that stream begins with it ("{sandbox}" filled in).
    std::string firstLine;
    std::chrono::seconds limit = 60s;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

std::string filled(std::string text, int port) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{sandbox}", sandboxDir().string()},
                                     {"{maps}", (userDataDirectory() / "Maps").string()},
                                     {"{port}", std::to_string(port)}})
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    return text;
}

std::string firstLineOf(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

const char* programPath(Program program) {
    return program == Program::Game ? KELVOX_PROGRAM : KELVOX_EDITOR_PROGRAM;
}

void saveMapWithTheEditor(const std::string& name = "WhiteRoom") {
    const ProcessResult saved =
        runKelvox({{"--new", "WhiteRoom", "--frames", "2", "--at", "1:exec saveas " + name}, {}, true}, 90s,
                  KELVOX_EDITOR_PROGRAM);
    ASSERT_EQ(saved.status, 0) << saved.err;
    ASSERT_TRUE(fs::is_regular_file(userDataDirectory() / "Maps" / (name + ".vkm"))) << saved.err;
}

// Box.vkm of the harness as the file `name` in the sandbox's folder "maps".
fs::path looseMap(const std::string& name) {
    const fs::path folder = sandboxDir() / "maps";
    fs::create_directories(folder);
    fs::copy_file(harnessGameData() / "Maps" / "Box.vkm", folder / name,
                  fs::copy_options::overwrite_existing);
    return folder;
}

class ProgramRuns : public testing::TestWithParam<Row> {};

TEST_P(ProgramRuns, EndWithTheirStatusAndFirstLine) {
    const Row& row = GetParam();
    KelvoxProcess::Setup setup;
    setup.windowed = row.args.empty() || row.args[0] != "--headless";
    // A scripted run must end by itself even where an error box could be shown.
    setup.unset = {"VC_NO_MESSAGE_BOX"};
    if (row.needs == Needs::SavedMap) {
        ASSERT_NO_FATAL_FAILURE(saveMapWithTheEditor());
    }
    if (row.needs == Needs::DottedMap) {
        ASSERT_NO_FATAL_FAILURE(saveMapWithTheEditor("My.Map"));
    }
    if (row.needs == Needs::NoMaps) {
        const fs::path data = sandboxDir() / "no-maps";
        fs::create_directories(data / "Maps");
        fs::create_directory_symlink(harnessGameData() / "System", data / "System");
        setup.env.push_back({"KELVOX_GAME_DATA", data.string()});
    }
    if (row.needs == Needs::NoDisplay) {
        setup.windowed = false;
        setup.unset.insert(setup.unset.end(), {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
    }
    if (row.needs == Needs::LooseMap || row.needs == Needs::KitMap)
        setup.workingDir = looseMap("Elsewhere.vkm");
    if (row.needs == Needs::KitMap) looseMap("Kit.vkm");
    const int port = freeUdpPort();
    for (const std::string& arg : row.args)
        setup.args.push_back(filled(arg, port));

    const ProcessResult result = runKelvox(setup, row.limit, programPath(row.program));
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, row.status) << result.out << result.err;
    const std::string line = firstLineOf(row.fromStdout ? result.out : result.err);
    const std::string wanted = filled(row.firstLine, port);
    EXPECT_EQ(line.substr(0, wanted.size()), wanted) << result.out << result.err;
    // A refused command line: one line of error, then the usage.
    if (row.status == 2) {
        EXPECT_EQ(result.err.substr(line.size() + 1, 7), "Usage: ") << result.err;
    }
}

const Row kRows[] = {
    {"MissingMapInAFramesRun", Program::Game, Needs::Nothing, {"--frames", "60", "NoSuchMap"}, 1, false,
     "map not found: NoSuchMap"},
    {"UnwritableScreenshot", Program::Game, Needs::Nothing,
     {"--frames", "1", "--screenshot", "{sandbox}/no/such/shot.bmp", "Box"}, 1, false,
     "cannot write screenshot {sandbox}/no/such/shot.bmp"},
    // The transport gives up within 30 s.
    {"HeadlessClientToAClosedPort", Program::Game, Needs::Nothing, {"--headless", "127.0.0.1:{port}"}, 1, true,
     "disconnected: Connection to the server was lost", 90s},
    {"GameOpensAUserMapByName", Program::Game, Needs::SavedMap, {"--frames", "1", "--at", "1:state", "WhiteRoom"},
     0, true, "player at "},
    {"EditorOpensAUserMapByName", Program::Editor, Needs::SavedMap,
     {"WhiteRoom", "--frames", "2", "--at", "1:expect status opened WhiteRoom"}, 0, true,
     "expect status opened WhiteRoom: passed"},
    {"MapPathWithOptions", Program::Game, Needs::LooseMap,
     {"--frames", "1", "--at", "1:players", "{sandbox}/maps/Elsewhere.vkm?Name=Ann"}, 0, true,
     "pawn TMale1 name Ann "},
    {"GameOpensABareFileName", Program::Game, Needs::LooseMap, {"--frames", "1", "--at", "1:state", "Elsewhere.vkm"},
     0, true, "player at "},
    {"EditorOpensABareFileName", Program::Editor, Needs::LooseMap,
     {"Elsewhere.vkm", "--frames", "2", "--at", "1:expect status opened Elsewhere"}, 0, true,
     "expect status opened Elsewhere: passed"},
    // The URL keeps the file's extension, so the dot in the name stays.
    {"GameOpensADottedMapByPath", Program::Game, Needs::DottedMap,
     {"--frames", "1", "--at", "1:state", "{maps}/My.Map.vkm"}, 0, true, "player at "},
    {"GameOpensADottedMapByName", Program::Game, Needs::DottedMap,
     {"--frames", "1", "--at", "1:state", "My.Map.vkm"}, 0, true, "player at "},
    {"MapFileNamedLikeAScriptPackage", Program::Game, Needs::KitMap, {"--frames", "1", "./Kit.vkm"}, 1, false,
     "cannot open ./Kit.vkm"},
    {"UnwritableShotAction", Program::Game, Needs::Nothing,
     {"--frames", "2", "--at", "1:shot {sandbox}/no/such/shot.bmp", "Box"}, 1, false,
     "cannot write screenshot {sandbox}/no/such/shot.bmp"},
};

// What a new user meets first.
const Row kFirstRuns[] = {
    {"GameHelp", Program::Game, Needs::Nothing, {"--help"}, 0, true, "Usage: kelvox [options] [URL]"},
    {"EditorHelp", Program::Editor, Needs::Nothing, {"--help"}, 0, true, "Usage: kelvox-editor [options] [MAP]"},
    {"GameUnknownOption", Program::Game, Needs::Nothing, {"--bogus", "Box"}, 2, false, "unknown option: --bogus"},
    {"GameOptionWithoutValue", Program::Game, Needs::Nothing, {"Box", "--frames"}, 2, false,
     "missing value after --frames"},
    {"EditorUnknownOption", Program::Editor, Needs::Nothing, {"Box", "--bogus"}, 2, false, "unknown option: --bogus"},
    {"EditorWithoutAMap", Program::Editor, Needs::NoMaps, {"--frames", "2", "--at", "1:expect status opened"}, 0,
     true, "expect status opened: passed"},
    {"GameWithoutADisplay", Program::Game, Needs::NoDisplay, {"Box"}, 1, false,
     "no display: set DISPLAY or run with --server / --headless", 30s},
};

INSTANTIATE_TEST_SUITE_P(FirstRuns, ProgramRuns, testing::ValuesIn(kFirstRuns),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Table, ProgramRuns, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// True once the process has a handler of its own for SIGTERM: the game's
// video system is up, and no error box (which restores the default) waits.
bool catchesSigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// The dedicated server binds a map file as the client does: by path, and by
// a bare file name in its working folder.
TEST(ServerRuns, OpenAMapFile) {
    for (const char* map : {"{sandbox}/maps/Elsewhere.vkm", "Elsewhere.vkm"}) {
        SCOPED_TRACE(map);
        KelvoxProcess::Setup setup;
        setup.workingDir = looseMap("Elsewhere.vkm");
        const int port = freeUdpPort();
        setup.args = {"--server", "--port", std::to_string(port), filled(map, port)};
        KelvoxProcess server(setup);
        server.closeInput();
        EXPECT_TRUE(server.waitForOutput("server running Elsewhere.vkm", 90s))
            << server.output() << server.errors();
    }
}

// An interactive run waiting behind its error box ends on SIGTERM, and the
// box (drawn by a child process of the run) goes with it.
TEST(ErrorBox, GoesWithARunEndedBySigterm) {
    KelvoxProcess::Setup setup;
    setup.windowed = true;
    setup.unset = {"VC_NO_MESSAGE_BOX"};
    setup.args = {"NoSuchMap"};
    KelvoxProcess run(setup);
    run.closeInput();
    const pid_t group = run.pid();
    const fs::path game = fs::canonical(KELVOX_PROGRAM);
    // The line comes before the box; the game and the child it forked for the box.
    ASSERT_TRUE(run.waitForErrors("map not found: NoSuchMap", 90s)) << run.errors();
    ASSERT_TRUE(waitUntil([&] { return groupProcesses(group, game).size() >= 2; }, 90s)) << run.errors();
    ::kill(groupProcesses(group, game).front(), SIGTERM);
    const ProcessResult result = run.finish(30s);
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(waitUntil([&] { return groupProcesses(group, game).empty(); }, 30s));
}

// The game the editor starts opens the map: asked to quit once it is up, it
// ends from its frame loop. A game that cannot open the map says so and ends
// with status 1 (the editor reports that), or, behind an error box, never ends
// on the request.
TEST(PlayMapFromTheBuild, StartsTheGameBesideTheEditor) {
    KelvoxProcess::Setup setup;
    setup.windowed = true;
    setup.args = {"--new", "T", "--at", "1:exec play", "--at", "2:expect status playing T.vkm"};
    KelvoxProcess editor(setup, KELVOX_EDITOR_PROGRAM);
    editor.closeInput();
    ASSERT_TRUE(editor.waitForOutput("expect status playing T.vkm: ", 90s)) << editor.errors();
    EXPECT_NE(editor.output().find("expect status playing T.vkm: passed"), std::string::npos)
        << editor.output() << editor.errors();
    // The game was started from the editor's folder and runs in the editor's
    // process group, which the harness ends with the editor.
    const fs::path game = fs::canonical(KELVOX_PROGRAM);
    EXPECT_EQ(game.parent_path(), fs::canonical(KELVOX_EDITOR_PROGRAM).parent_path());
    std::vector<pid_t> games;
    ASSERT_TRUE(waitUntil([&] { return !(games = groupProcesses(editor.pid(), game)).empty(); }, 30s))
        << editor.errors();
    const pid_t played = games.front();
    const fs::path entry = "/proc/" + std::to_string(played);
    // Until the game's video system is up, SIGTERM would end it outright.
    EXPECT_TRUE(waitUntil([&] { return catchesSigterm(played) || !fs::exists(entry); }, 90s)) << editor.errors();
    if (catchesSigterm(played)) ::kill(played, SIGTERM);
    // Gone from /proc once the editor has collected it and judged its status.
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(entry); }, 90s)) << editor.errors();
    const std::vector<pid_t> editors = groupProcesses(editor.pid(), fs::canonical(KELVOX_EDITOR_PROGRAM));
    ASSERT_EQ(editors.size(), 1u);
    ::kill(editors.front(), SIGTERM);
    const ProcessResult result = editor.finish(60s);
    EXPECT_FALSE(result.timedOut);
    // The game's standard error is the editor's.
    EXPECT_EQ(result.err.find("the game failed on T.vkm"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("The starting map could not be loaded."), std::string::npos) << result.err;
}

} // namespace
} // namespace vc::test
