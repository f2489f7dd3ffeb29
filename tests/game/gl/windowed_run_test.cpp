/*
 * Runs the game program in a window as a child process and judges it from outside, by its exit
 * status, its standard output and the BMP files it leaves. Two tests give a frame count and wait
 * for the run to end by itself. The third keeps the process open, sends it lines and counts the
 * "done" answers to stay in step with its frames.
 */
#include "tests/game/bmp_image.h"
#include "tests/game/process_harness.h"
#include "tests/support/sandbox.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vc::test {
namespace {

namespace fs = std::filesystem;

ProcessResult runWindowed(std::vector<std::string> args) {
    return runKelvox({std::move(args), {}, true});
}

TEST(WindowedRun, AScriptedRunWritesItsScreenshotAndRepeats) {
    const fs::path first = sandboxDir() / "first.bmp";
    const fs::path second = sandboxDir() / "second.bmp";
    for (const fs::path& path : {first, second}) {
        const ProcessResult result = runWindowed({"--frames", "3", "--screenshot", path.string(), "Box"});
        EXPECT_FALSE(result.timedOut);
        ASSERT_EQ(result.status, 0) << result.err;
    }
    const BmpImage a = loadBmp(first);
    const BmpImage b = loadBmp(second);
    EXPECT_EQ(a.width, 1280);
    EXPECT_EQ(a.height, 720);
    EXPECT_EQ(a.bitsPerPixel, 32);
    ASSERT_EQ(a.rgba.size(), b.rgba.size());
    // The two runs need not match byte for byte: a difference of up to 2 still counts as the same
    // picture.
    EXPECT_LE(largestDifference(a.rgba, b.rgba), 2);
}

TEST(WindowedRun, FrameActionsRunAfterTheirFrame) {
    // A shot asked for on the last frame would be written after it: never.
    const fs::path shot = sandboxDir() / "x.bmp";
    ProcessResult result =
        runWindowed({"--frames", "10", "--at", "10:shot " + shot.string(), "--at", "5:state", "Box"});
    EXPECT_FALSE(result.timedOut);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(fs::exists(shot));
    // The state action stands second on the command line but runs at frame 5, so its answer opens
    // the output. Scripted actions, unlike control lines, are not followed by "done".
    EXPECT_EQ(result.out.rfind("player at ", 0), 0u) << result.out;
    EXPECT_EQ(result.out.find("done"), std::string::npos) << result.out;
}

TEST(WindowedRun, ControlLinesAreAnsweredAndExitEndsTheRun) {
    const fs::path shot = sandboxDir() / "control.bmp";
    KelvoxProcess game({{"--control", "--fps", "60", "Box"}, {}, true});
    ASSERT_TRUE(game.send("state\n"));
    // The count covers the output since the start, so each later wait asks for one more.
    ASSERT_TRUE(game.waitForOutputCount("done\n", 1)) << game.output() << game.errors();
    EXPECT_NE(game.output().find("player at "), std::string::npos) << game.output();
    ASSERT_TRUE(game.send("shot " + shot.string() + "\n"));
    ASSERT_TRUE(game.waitForOutputCount("done\n", 2)) << game.output() << game.errors();
    // The shot is written at the end of the next frame, before its control lines.
    ASSERT_TRUE(game.send("nothing\n"));
    ASSERT_TRUE(game.waitForOutputCount("done\n", 3)) << game.output() << game.errors();
    EXPECT_EQ(loadBmp(shot).width, 1280);
    ASSERT_TRUE(game.send("exec exit\n"));
    const ProcessResult result = game.finish();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 0) << result.err;
    // The exit line is answered too before the process ends. At least three answers have arrived
    // by now, so the output is long enough for the subtraction.
    EXPECT_EQ(result.out.substr(result.out.size() - 5), "done\n");
}

} // namespace
} // namespace vc::test
