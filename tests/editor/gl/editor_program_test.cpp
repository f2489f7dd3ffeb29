#include "tests/editor/editor_kit.h"
#include "tests/fixtures/editor_checks.h"
#include "tests/support/sandbox.h"

#include <algorithm>
#include <fstream>

namespace vc::test {
namespace {

bool hasLineStarting(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// The program draws its side windows and the panes over the clear colour. No
// icon file is in the game data.
TEST(EditorProgram, ScreenshotRun) {
    const std::filesystem::path shot = sandboxDir() / "s.bmp";
    const EditorRun run = runEditor({"--frames", "2", "--width", "800", "--height", "600", "--screenshot", shot.string()});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.errText;
    EXPECT_TRUE(run.out.empty());
    int width = 0, height = 0;
    EXPECT_FALSE(near(bmpPixel(shot, 10, 300, &width, &height), 26, 26, 31));
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    EXPECT_FALSE(near(bmpPixel(shot, 400, 300), 26, 26, 31));
}

TEST(EditorProgram, UnwrittenScreenshotFailsTheRun) {
    const std::string shot = (sandboxDir() / "missing" / "s.bmp").string();
    const EditorRun run = runEditor({"--frames", "1", "--width", "320", "--height", "200", "--screenshot", shot});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(std::count(run.err.begin(), run.err.end(), "cannot write screenshot " + shot) == 1) << run.errText;
}

TEST(EditorProgram, NoDisplay) {
    const EditorRun run = runEditor({"--frames", "1"}, {}, {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", "x11"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(hasLineStarting(run.err, "SDL_Init failed: ")) << run.errText;
    EXPECT_GT(run.err.front().size(), std::string("SDL_Init failed: ").size());
}

// An exception out of start-up reaches the standard error the process began
// with (the editor restored descriptor 2 when it went), with no summary.
TEST(EditorProgram, ExceptionOutOfInit) {
    const std::filesystem::path data = makeEditorGameData();
    std::filesystem::remove(data / "Maps");
    std::ofstream(data / "Maps") << "not a folder";
    const EditorRun run = runEditor({"--frames", "1", "--width", "320", "--height", "200"}, data);
    EXPECT_EQ(run.status, 1);
    ASSERT_FALSE(run.err.empty());
    EXPECT_TRUE(hasLineStarting(run.err, "error: ")) << run.errText;
    EXPECT_NE(run.errText.find("Maps"), std::string::npos) << run.errText;
    EXPECT_TRUE(run.out.empty());
}

} // namespace
} // namespace vc::test
