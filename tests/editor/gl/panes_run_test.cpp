// The panes in whole frames of the editor: a screenshot of the room, and a
// run of the program whose views were given zooms out of the wheel's range.

#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/surface_room.h"
#include "tests/game/bmp_image.h"
#include "tests/support/sandbox.h"

#include <cstdlib>

namespace vc::test {
namespace {

using PanesShot = SurfaceRoomFixture;

// How many pixels of the rectangle lie within 2 of the colour on each channel.
int countColour(const BmpImage& image, const editor::PaneRect& rect, int r, int g, int b) {
    int count = 0;
    for (int y = int(rect.pos.y); y < int(rect.pos.y + rect.size.y) && y < image.height; ++y) {
        for (int x = int(rect.pos.x); x < int(rect.pos.x + rect.size.x) && x < image.width; ++x) {
            const uint8_t* p = image.rgba.data() + (size_t(y) * size_t(image.width) + size_t(x)) * 4;
            if (std::abs(p[0] - r) <= 2 && std::abs(p[1] - g) <= 2 && std::abs(p[2] - b) <= 2) ++count;
        }
    }
    return count;
}

TEST_F(PanesShot, RoomInPerspectiveAndTop) {
    // A smoothed line of 1 pixel need never reach its exact colour.
    ImGuiStyle& style = ImGui::GetStyle();
    style.AntiAliasedLines = false;
    style.AntiAliasedLinesUseTex = false;
    // The room's brush outlines the same square as its edges: hidden, the edges show.
    writeBoolField(room, offsets::Actor::bHiddenEd, true);
    UObject* builder = editor->builderBrush();
    ASSERT_NE(builder, nullptr);
    writeField(builder, offsets::Actor::Location, Vector{1200, 0, 256});
    editor->cameraLocation = {0, 0, 256};
    editor->cameraRotation = {0, 0, 0};
    const std::filesystem::path shot = sandboxDir() / "panes.bmp";
    editor->addAutomationAction(editor->frameNumber + 1, "shot " + shot.string());
    for (int i = 0; i < 2; ++i)
        editor->runFrame();
    const BmpImage image = loadBmp(shot);
    ASSERT_GT(image.width, 0);

    const editor::PaneRect view = editor->paneRects.at("perspective");
    const int cx = int(view.pos.x + view.size.x / 2), cy = int(view.pos.y + view.size.y / 2);
    const uint8_t* centre = image.rgba.data() + (size_t(cy) * size_t(image.width) + size_t(cx)) * 4;
    EXPECT_FALSE(std::abs(centre[0] - 26) <= 2 && std::abs(centre[1] - 26) <= 2 && std::abs(centre[2] - 31) <= 2);

    const editor::PaneRect top = editor->paneRects.at("top");
    EXPECT_GT(countColour(image, top, 150, 150, 150), 0);
    EXPECT_GT(countColour(image, top, 255, 40, 40), 0);
    EXPECT_GT(countColour(image, top, 20, 20, 24), 0);
}

TEST(PanesRun, ZoomsOutOfRangeStillDraw) {
    const std::filesystem::path shot = sandboxDir() / "zoom.bmp";
    const EditorRun run = runEditor({"--new", "T", "--width", "1280", "--height", "720", "--frames", "6", "--at",
                                     "1:exec zoom 0", "--at", "2:exec zoom -1", "--at", "3:exec zoom nan",
                                     "--screenshot", shot.string()});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.errText;
    int width = 0, height = 0;
    bmpPixel(shot, 0, 0, &width, &height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
}

} // namespace
} // namespace vc::test
