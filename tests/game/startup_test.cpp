#include "game/program.h"
#include "tests/game/process_harness.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using namespace std::chrono_literals;

// The one line a start-up failure prints: the prefix, then SDL's own reason.
void expectFailureLine(const ProcessResult& result, const std::string& prefix) {
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
    const size_t end = result.err.find('\n');
    EXPECT_GT(end, prefix.size()) << result.err;
}

TEST(Startup, NoVideoDriver) {
    const ProcessResult result = runKelvox({{}, {{"SDL_VIDEODRIVER", "nosuchdriver"}}});
    expectFailureLine(result, "Could not initialize the video system: ");
}

TEST(Startup, NoOpenGLWindow) {
    const ProcessResult result = runKelvox({{"Box"}, {{"SDL_VIDEODRIVER", "dummy"}}});
    expectFailureLine(result, "Could not create the game window: ");
}

TEST(Startup, MissingStartMapUnderAVirtualDisplay) {
    ProcessResult result = runKelvox({{"NoSuchMap"}, {}, true});
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("map not found: NoSuchMap\nThe starting map could not be loaded.\n"), std::string::npos)
        << result.err;

    // A builder map opens, the lines run, and the exit they ask for ends the first frame.
    result = runKelvox({{"--exec", "exit", "varkan://Box"}, {}, true});
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("could not"), std::string::npos) << result.err;
}

// A box waits for a click: only a run with somebody at the window shows one.
// Each run misses its start map where error boxes may be shown: a scripted
// run says why and ends; an interactive one shows the box (drawn by a child
// process of the game) and waits.
TEST(Startup, OnlyInteractiveRunsShowErrorBoxes) {
    const struct {
        std::vector<std::string> args;
        bool scripted;
    } runs[] = {
        {{"NoSuchMap"}, false},
        {{"--exec", "exit", "--screenshot", "x.bmp", "NoSuchMap"}, false},
        // A value without its colon is no action.
        {{"--at", "5", "NoSuchMap"}, false},
        {{"--frames", "0", "NoSuchMap"}, true},
        {{"--at", "5:shot x.bmp", "NoSuchMap"}, true},
        {{"--control", "NoSuchMap"}, true},
    };
    const std::filesystem::path game = std::filesystem::canonical(KELVOX_PROGRAM);
    for (const auto& run : runs) {
        std::string line;
        for (const std::string& arg : run.args)
            line += arg + " ";
        SCOPED_TRACE(line);
        KelvoxProcess::Setup setup;
        setup.windowed = true;
        setup.unset = {"VC_NO_MESSAGE_BOX"};
        setup.args = run.args;
        KelvoxProcess process(setup);
        process.closeInput();
        if (run.scripted) {
            const ProcessResult result = process.finish(60s);
            EXPECT_FALSE(result.timedOut) << result.err;
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err.rfind("map not found: NoSuchMap\n", 0), 0u) << result.err;
            continue;
        }
        ASSERT_TRUE(process.waitForErrors("The starting map could not be loaded.\n", 90s)) << process.errors();
        // The box waits for a click: the run is still there a while after its
        // line (a run without a box has ended by then), the game with the
        // child it forked for the box.
        EXPECT_FALSE(waitUntil([&] { return groupProcesses(process.pid(), game).empty(); }, 5s));
        const std::vector<pid_t> processes = groupProcesses(process.pid(), game);
        EXPECT_EQ(processes.size(), 2u);
        ASSERT_FALSE(processes.empty()) << process.errors();
        ::kill(processes.front(), SIGTERM);
        EXPECT_FALSE(process.finish(30s).timedOut);
    }
}

TEST(StartupDeathTest, CriticalErrorEndsAtOnce) {
    setenv("VC_NO_MESSAGE_BOX", "1", 1);
    EXPECT_EXIT(
        {
            std::atexit([] { std::fputs("at-exit handler ran\n", stderr); });
            reportCriticalError("boom", nullptr);
        },
        testing::ExitedWithCode(1), "^Critical Error: boom\n$");
}

} // namespace
} // namespace vc::test
