// The two programs as a user meets them: command lines run as child processes
// and judged by their exit status and first output line within a time limit.

#include "engine/core/directories.h"
#include "tests/game/process_harness.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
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
    if (row.status == 2) EXPECT_EQ(result.err.substr(line.size() + 1, 7), "Usage: ") << result.err;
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

// The processes of the group that run the program (its executable, by path),
// by id: a process comes before the children it forks, short of ids wrapping.
std::vector<pid_t> groupProcesses(pid_t group, const fs::path& program) {
    std::vector<pid_t> found;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = pid_t(std::stol(name));
        std::error_code error;
        if (getpgid(pid) == group && fs::read_symlink(entry.path() / "exe", error) == program)
            found.push_back(pid);
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool groupRuns(pid_t group, const fs::path& program) {
    return !groupProcesses(group, program).empty();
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
    const auto until = [](const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    };
    // The line comes before the box; the game and the child it forked for the box.
    ASSERT_TRUE(run.waitForErrors("map not found: NoSuchMap", 90s)) << run.errors();
    ASSERT_TRUE(until([&] { return groupProcesses(group, game).size() >= 2; }, 90s)) << run.errors();
    ::kill(groupProcesses(group, game).front(), SIGTERM);
    const ProcessResult result = run.finish(30s);
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(until([&] { return groupProcesses(group, game).empty(); }, 30s));
}

TEST(PlayMapFromTheBuild, StartsTheGameBesideTheEditor) {
    KelvoxProcess::Setup setup;
    setup.windowed = true;
    setup.args = {"--new", "T", "--frames", "60", "--at", "1:exec play", "--at", "2:expect status playing T.vkm"};
    KelvoxProcess editor(setup, KELVOX_EDITOR_PROGRAM);
    editor.closeInput();
    ASSERT_TRUE(editor.waitForOutput("expect status playing T.vkm: ", 90s)) << editor.errors();
    EXPECT_NE(editor.output().find("expect status playing T.vkm: passed"), std::string::npos)
        << editor.output() << editor.errors();
    // The game was started from the editor's folder and runs in the editor's
    // process group, which the harness ends with the editor.
    const fs::path game = fs::canonical(KELVOX_PROGRAM);
    EXPECT_EQ(game.parent_path(), fs::canonical(KELVOX_EDITOR_PROGRAM).parent_path());
    const auto end = std::chrono::steady_clock::now() + 30s;
    bool running = groupRuns(editor.pid(), game);
    while (!running && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        running = groupRuns(editor.pid(), game);
    }
    EXPECT_TRUE(running);
}

} // namespace
} // namespace vc::test
