// The two programs as a user meets them: command lines run as child processes
// and judged by their exit status and first output line within a time limit.

#include "engine/core/directories.h"
#include "tests/game/process_harness.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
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
    // Game data with the kit's packages and no map.
    NoMaps,
    // No display to show a window on.
    NoDisplay,
};

struct Row {
    const char* name;
    Program program;
    Needs needs;
    // "{sandbox}" and "{port}" are filled in.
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

void saveMapWithTheEditor() {
    const ProcessResult saved =
        runKelvox({{"--new", "WhiteRoom", "--frames", "2", "--at", "1:exec saveas WhiteRoom"}, {}, true}, 90s,
                  KELVOX_EDITOR_PROGRAM);
    ASSERT_EQ(saved.status, 0) << saved.err;
    ASSERT_TRUE(fs::is_regular_file(userDataDirectory() / "Maps" / "WhiteRoom.vkm")) << saved.err;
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
    if (row.needs == Needs::LooseMap) {
        setup.workingDir = sandboxDir() / "maps";
        fs::create_directories(setup.workingDir);
        fs::copy_file(harnessGameData() / "Maps" / "Box.vkm", setup.workingDir / "Elsewhere.vkm");
    }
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

// Whether a process of the group runs the program (its executable, by path).
bool groupRuns(pid_t group, const fs::path& program) {
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = pid_t(std::stol(name));
        std::error_code error;
        if (getpgid(pid) == group && fs::read_symlink(entry.path() / "exe", error) == program) return true;
    }
    return false;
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
