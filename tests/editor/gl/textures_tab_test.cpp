// The Textures tab and the Texture Properties window drawn in the editor's
// own frames, driven through the probes of their items.

#include "editor/geometry/poly.h"
#include "editor/panels/surface_selection.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/render/scene_renderer.h"
#include "tests/editor/gl/panel_shot.h"
#include "tests/editor/texture_room.h"
#include "tests/editor/ui_harness.h"
#include "tests/render/recording_render_device.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vc::test {
namespace {

class TexturesTab : public TextureRoomFixture {
protected:
    void SetUp() override {
        TextureRoomFixture::SetUp();
        if (HasFatalFailure()) return;
        ui = std::make_unique<UiHarness>(*editor);
        editor->uiProbes.enabled = true;
        editor->textureList("TestTex");
        editor->browserTabRequest = "textures";
        ui->frame();
        // Double clicks of the harness's frames count whatever the machine's speed.
        ImGui::GetIO().MouseDoubleClickTime = 1000.0f;
    }
    void TearDown() override {
        ui.reset();
        TextureRoomFixture::TearDown();
    }
    // The probes drawn in one fresh frame.
    bool drawn(const std::string& item) const { return editor->uiProbes.items.contains(item); }
    void freshFrame() {
        editor->uiProbes.items.clear();
        ui->frame();
    }
    ImVec2 centre(const std::string& item) const { return probeCentre(*editor, item); }
    // The text of the tooltip window of the last frame, when it drew that text.
    static bool tooltipShows(const std::string& text) {
        ImGuiWindow* tooltip = UiHarness::findWindow("##Tooltip", true);
        return tooltip && tooltip->Active && !UiHarness::findDrawnText(*tooltip->DrawList, text).empty();
    }

    std::unique_ptr<UiHarness> ui;
};

TEST_F(TexturesTab, ThumbnailsChooseAndOpen) {
    freshFrame();
    for (const char* item : {"TestTex.Brick", "TestTex.Walls.Brick.Red", "TestTex.quartz", "TestTex.Flame"})
        EXPECT_TRUE(drawn(std::string("Textures/") + item)) << item;
    // Without a current texture or a selected surface the verb buttons are absent.
    for (const char* button : {"Apply to selected surfaces", "Properties...", "Select surfaces using it",
                               "Find texture of selected surface"})
        EXPECT_FALSE(drawn(std::string("Textures/") + button)) << button;

    UObject* brick = load("TestTex.Brick");
    ui->click(centre("Textures/TestTex.Brick"));
    EXPECT_EQ(editor->currentTexture, brick);
    EXPECT_EQ(currentTexture(), brick);
    EXPECT_FALSE(editor->texturePropertiesOpen);
    freshFrame();
    for (const char* button : {"Apply to selected surfaces", "Properties...", "Select surfaces using it"})
        EXPECT_TRUE(drawn(std::string("Textures/") + button)) << button;
    EXPECT_FALSE(drawn("Textures/Find texture of selected surface"));
    editor->selectedSurfaces = {0};
    freshFrame();
    EXPECT_TRUE(drawn("Textures/Find texture of selected surface"));

    // Tooltips: the cached size, and 0x0 for a texture without a GL texture.
    ui->hover(centre("Textures/TestTex.Brick"));
    ui->frames(2);
    EXPECT_TRUE(tooltipShows("Brick 64x64"));
    ui->hover(centre("Textures/TestTex.quartz"));
    ui->frames(2);
    EXPECT_TRUE(tooltipShows("quartz 0x0"));

    // A double click opens the properties of the texture under the mouse.
    const ImVec2 at = centre("Textures/TestTex.Zebra");
    ui->click(at);
    ui->click(at);
    EXPECT_TRUE(editor->texturePropertiesOpen);
    EXPECT_EQ(editor->texturePropertiesTexture, load("TestTex.Zebra"));
}

TEST_F(TexturesTab, GridShotWithTheCurrentTexturesGoldFrame) {
    ASSERT_EQ(editor->thumbnailSize, 64);
    editor->currentTexture = dynamic_cast<UTexture*>(load("TestTex.Brick"));
    ASSERT_NE(editor->currentTexture, nullptr);
    ui->frame();
    freshFrame();
    ImGuiWindow* grid = UiHarness::findWindow("Browser/textures", true);
    ASSERT_NE(grid, nullptr);
    const ImRect box = grid->InnerRect;
    const PanelShot shot = shootPanel(*editor, int(box.Min.x), int(box.Min.y), int(box.GetWidth()),
                                      int(box.GetHeight()));
    ASSERT_FALSE(shot.rgba.empty());
    // The padding of the current thumbnail's button is gold; another's is not.
    const auto padding = [&](const std::string& item) {
        const editor::PaneRect& probe = editor->uiProbes.items.at("Textures/" + item);
        return shot.pixel(int(probe.pos.x - box.Min.x) + 1, int(probe.pos.y - box.Min.y) + 1);
    };
    const std::array<int, 4> gold{230, 179, 26, 255};
    const std::array<int, 4> brick = padding("TestTex.Brick");
    for (size_t channel = 0; channel < 4; ++channel)
        EXPECT_NEAR(brick[channel], gold[channel], 2) << channel;
    const std::array<int, 4> zebra = padding("TestTex.Zebra");
    EXPECT_GT(std::abs(zebra[0] - gold[0]) + std::abs(zebra[1] - gold[1]), 60);
    EXPECT_TRUE(matchesPanelReference(shot, "textures_grid.bmp"));
}

TEST_F(TexturesTab, GroupFilterAndScrollRequest) {
    ASSERT_TRUE(command("texgroup (none)"));
    freshFrame();
    for (const char* item : {"TestTex.Brick", "TestTex.Zebra", "TestTex.quartz", "TestTex.Odd", "TestTex.Flame"})
        EXPECT_TRUE(drawn(std::string("Textures/") + item)) << item;
    for (const char* item : {"TestTex.Walls.Red", "TestTex.Walls.Brick.Red", "TestTex.Walls.Plain"})
        EXPECT_FALSE(drawn(std::string("Textures/") + item)) << item;

    // One column of large thumbnails; findtexture asks for the middle once.
    editor->thumbnailSize = 128;
    editor->selectedSurfaces = {0};
    ASSERT_TRUE(command("applytexture TestTex.Odd"));
    ASSERT_TRUE(command("findtexture"));
    ui->frame();
    EXPECT_FALSE(editor->scrollToCurrentTexture);
    freshFrame();
    ImGuiWindow* grid = UiHarness::findWindow("Browser/textures", true);
    ASSERT_NE(grid, nullptr);
    EXPECT_GT(grid->Scroll.y, 0.0f);
    const float middle = grid->InnerRect.Min.y + grid->InnerRect.GetHeight() / 2;
    EXPECT_NEAR(centre("Textures/TestTex.Odd").y, middle, 2.0f);
}

TEST_F(TexturesTab, PropertiesWindowEditsAndButtons) {
    auto log = std::make_shared<DeviceLog>();
    editor->sceneRenderer = std::make_unique<SceneRenderer>(std::make_unique<RecordingRenderDevice>(log));
    auto invalidations = [&] { return log->named("clearTextureCache").size(); };
    // No pane draws the scene: a perspective pane's cache rebuild would drop it again.
    for (std::int32_t pane = 0; pane < 4; ++pane)
        editor->setPaneKind(pane, editor::kPaneTop);
    ASSERT_TRUE(command("texprops TestTex.Brick"));
    UObject* brick = editor->texturePropertiesTexture;
    editor->currentTexture = nullptr;
    ui->frame();
    ASSERT_FALSE(editor->textureCache.textures.empty());

    // The rows are the property grid's: one edit of DrawScale through its text field.
    const size_t steps = editor->history.undoCount();
    const size_t dropped = invalidations();
    freshFrame();
    ASSERT_TRUE(drawn("Texture Properties/DrawScale"));
    // The row lies below the screen's edge: scrolled into the region first.
    ImGuiWindow* rows = UiHarness::findWindow("Texture Properties/textureProperties", true);
    ASSERT_NE(rows, nullptr);
    ImGui::SetScrollY(rows, rows->Scroll.y + centre("Texture Properties/DrawScale").y - rows->InnerRect.Min.y - 20);
    ui->frames(2);
    ui->click(centre("Texture Properties/DrawScale"));
    ui->frames(2);
    ASSERT_NE(editor->propertyEditId, 0u);
    ui->pressKey(SDL_SCANCODE_END);
    for (int i = 0; i < 12; ++i)
        ui->pressKey(SDL_SCANCODE_BACKSPACE);
    ui->type("2");
    ui->frame();
    editor->statusText = "before";
    ui->pressKey(SDL_SCANCODE_RETURN);
    ui->frames(2);
    float scale = 0;
    std::memcpy(&scale, brick->propertyValue(Name("DrawScale"), 0), sizeof scale);
    EXPECT_EQ(scale, 2.0f);
    EXPECT_EQ(editor->statusText, "edited Brick");
    EXPECT_EQ(invalidations(), dropped + 1);
    EXPECT_EQ(editor->history.undoCount(), steps);
    editor->statusText = "after";
    ui->frame();
    EXPECT_EQ(editor->statusText, "after");
    EXPECT_EQ(invalidations(), dropped + 1);

    ui->click(centre("Texture Properties/Use as current texture"));
    EXPECT_EQ(editor->currentTexture, brick);
    EXPECT_EQ(currentTexture(), brick);

    // Select surfaces: the texture becomes current and texusers replies.
    editor->selectedSurfaces = {0, 1};
    ASSERT_TRUE(command("applytexture TestTex.Brick"));
    ASSERT_TRUE(command("texture TestTex.Zebra"));
    editor->selectedSurfaces.clear();
    ui->click(centre("Texture Properties/Select surfaces using it"));
    EXPECT_EQ(editor->currentTexture, brick);
    EXPECT_EQ(editor->selectedSurfaces, (editor::SurfaceSet{0, 1}));
    EXPECT_EQ(editor->statusText, "selected 2 surfaces using Brick");

    // An object that is not a texture: buttons all the same.
    editor->texturePropertiesTexture = load("TestTex.Pal");
    freshFrame();
    EXPECT_TRUE(drawn("Texture Properties/Use as current texture"));
    EXPECT_TRUE(drawn("Texture Properties/Select surfaces using it"));
}

} // namespace
} // namespace vc::test
