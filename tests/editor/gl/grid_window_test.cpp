// The Grid window in the editor's own frames, driven by the automation's
// synthetic clicks and typed text.

#include "editor/geometry/builder_brush.h"
#include "tests/editor/gui_frames.h"

#include <string>

namespace vc::test {
namespace {

// Puts editorGrid() back to its defaults before and after each test, so values typed in one test
// cannot become the starting values of another.
class GridWindow : public GuiFrameFixture {
protected:
    void SetUp() override {
        GuiFrameFixture::SetUp();
        startEditor({});
        editorGrid() = {};
        editor->showGrid = true;
        // The first frames lay the window out.
        frames(2);
    }
    void TearDown() override {
        editorGrid() = {};
        GuiFrameFixture::TearDown();
    }

    void frames(int count) {
        for (int i = 0; i < count; ++i)
            frame();
    }
    // The input action from the next frame on, and the frames it takes.
    void input(const std::string& action, int frameCount) {
        // Tagged with the current frame number, so the first frame() below picks the action up;
        // the remaining frames let the window react before the caller checks.
        editor->addAutomationAction(editor->frameNumber, action);
        frames(frameCount);
    }
    void click(ImVec2 at) { input("click " + std::to_string(at.x) + " " + std::to_string(at.y), 4); }
    void type(const std::string& text) { input("type " + text, 2); }

    const ImVec2 kOutside{790, 590};
};

TEST_F(GridWindow, TypedValuesAreKeptInRange) {
    const GridSettings& grid = editorGrid();
    ASSERT_NE(ImGui::FindWindowByName("Grid"), nullptr);
    struct Case {
        int row;
        const char* text;
        float size;
        int32_t angle;
    };
    // The cases build on one another, because the grid is not reset between them: the size stays
    // 24 from the second case on, and the angle stays 1024 until row 3 is edited. The size 0.4 is
    // raised to 1, and so are the angles 0 and -5.
    const Case cases[] = {
        {1, "0.4", 1, 1024}, {1, "24", 24, 1024}, {3, "0", 24, 1}, {3, "-5", 24, 1}, {3, "512", 24, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        click(gridRowPoint(c.row));
        type(c.text);
        // Clicking elsewhere ends the edit, so the checks below see the typed value in the grid.
        click(kOutside);
        EXPECT_EQ(grid.gridSize.X, c.size);
        EXPECT_EQ(grid.gridSize.Y, c.size);
        EXPECT_EQ(grid.gridSize.Z, c.size);
        EXPECT_EQ(grid.rotationGrid.Pitch, c.angle);
        EXPECT_EQ(grid.rotationGrid.Yaw, c.angle);
        EXPECT_EQ(grid.rotationGrid.Roll, c.angle);
    }
}

TEST_F(GridWindow, CheckBoxesAndCloseButton) {
    const GridSettings& grid = editorGrid();
    click(gridRowPoint(0));
    EXPECT_TRUE(grid.snapLocation);
    EXPECT_FALSE(grid.snapRotation);
    click(gridRowPoint(2));
    EXPECT_TRUE(grid.snapRotation);
    click(gridRowPoint(0));
    EXPECT_FALSE(grid.snapLocation);
    EXPECT_TRUE(grid.snapRotation);
    EXPECT_TRUE(editor->showGrid);
    click(gridCloseButton());
    EXPECT_FALSE(editor->showGrid);
}

} // namespace
} // namespace vc::test
