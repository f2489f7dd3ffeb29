#include "game/options.h"
#include "game/program.h"
#include "tests/game/process_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vc::test {
namespace {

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
TEST(Startup, OnlyInteractiveRunsShowErrorBoxes) {
    const struct {
        std::vector<const char*> args;
        bool scripted;
    } runs[] = {
        {{"kelvox", "Box"}, false},
        {{"kelvox", "--exec", "exit", "--screenshot", "x.bmp", "Box"}, false},
        {{"kelvox", "--frames", "0"}, true},
        {{"kelvox", "--at", "5:shot x.bmp"}, true},
        {{"kelvox", "--control"}, true},
        // A value without its colon is no action.
        {{"kelvox", "--at", "5"}, false},
    };
    for (const auto& run : runs)
        EXPECT_EQ(isScriptedRun(parseOptions(int(run.args.size()), run.args.data())), run.scripted) << run.args[1];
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
