// The Textures tab's content tools drawn in the editor's own frames: the
// import dialog's request, fields and queued line.

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "tests/editor/gl/panel_shot.h"
#include "tests/editor/texture_room.h"
#include "tests/editor/ui_harness.h"
#include "tests/support/kit_scripts.h"

#include <algorithm>
#include <memory>
#include <string>

namespace vc::test {
namespace {

// Drives the texture import, new texture and save package controls by clicking and typing into
// real editor frames, then checks the command line each one leaves in `pendingCommand`. Widgets
// are found through `uiProbes`, the items recorded under names such as "Textures/Import..." while
// a frame is drawn. A test therefore draws a frame, looks up an item's centre, clicks it, and
// draws again before asking what is on screen. Queued lines are compared straight after the click,
// before another frame runs.
class ContentDialogs : public TextureRoomFixture {
protected:
    void SetUp() override {
        TextureRoomFixture::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before `editor` is dereferenced.
        if (HasFatalFailure()) return;
        ui = std::make_unique<UiHarness>(*editor);
        // Probing is switched on before the first frame so that this frame already records its
        // items.
        editor->uiProbes.enabled = true;
        editor->browserTabRequest = "textures";
        ui->frame();
    }
    void TearDown() override {
        // The harness was built on a reference to the editor, so it goes before the base class
        // tears its own state down.
        ui.reset();
        TextureRoomFixture::TearDown();
    }
    void freshFrame() {
        // Without the clear, items from earlier frames would remain and a closed dialog would
        // still count as drawn.
        editor->uiProbes.items.clear();
        ui->frame();
    }
    ImVec2 centre(const std::string& item) const { return probeCentre(*editor, item); }
    bool drawn(const std::string& item) const { return editor->uiProbes.items.contains(item); }
    void typeInto(const std::string& item, const std::string& text) {
        // The click comes first to give the field the keyboard focus; the closing frame then
        // refreshes the probes for the next lookup.
        ui->click(centre(item));
        ui->type(text);
        freshFrame();
    }

    std::unique_ptr<UiHarness> ui;
};

TEST_F(ContentDialogs, ImportTextureQueuesItsLineOnlyWhenTheRequiredFieldsAreFilled) {
    freshFrame();
    ui->click(centre("Textures/Import..."));
    freshFrame();
    ASSERT_TRUE(editor->uiProbes.items.contains("Import Texture/Import"));
    EXPECT_EQ(std::string(editor->importPackage.data()), "MyTextures");
    // The package field starts out filled with "MyTextures", so it is blanked to make the first
    // click on Import meet an empty required field.
    editor->importPackage.fill('\0');
    ui->click(centre("Import Texture/Import"));
    freshFrame();
    EXPECT_TRUE(editor->pendingCommand.empty());
    EXPECT_TRUE(editor->uiProbes.items.contains("Import Texture/Import"));

    typeInto("Import Texture/File (.pcx/.bmp)", "my file.pcx");
    typeInto("Import Texture/Package", "Pkg");
    typeInto("Import Texture/Group", "Walls");
    std::string queued;
    editor->commandObserver = [&queued](const std::string& line) {
        // Keeps the first line observed; later ones don't overwrite it.
        if (queued.empty()) queued = line;
    };
    ui->click(centre("Import Texture/Import"));
    EXPECT_EQ(editor->pendingCommand, R"(textureimport FILE="my file.pcx" PACKAGE="Pkg" GROUP="Walls" MIPS=1)");
    freshFrame();
    EXPECT_FALSE(editor->uiProbes.items.contains("Import Texture/Import"));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(queued.rfind("textureimport", 0), 0u) << queued;
    // The group stays for the next dialog.
    EXPECT_EQ(std::string(editor->importGroup.data()), "Walls");
}

TEST_F(ContentDialogs, SavePackageQueuesTheShownPackage) {
    freshFrame();
    // The row wraps in the narrow browser, so the button lies inside it.
    ImGuiWindow* browser = UiHarness::findWindow("Browser");
    ASSERT_NE(browser, nullptr);
    EXPECT_LT(centre("Textures/Save Package").x, browser->Pos.x + browser->Size.x - 8);
    ui->click(centre("Textures/Save Package"));
    // No texture package is shown yet, so the click queues nothing; once TestTex is listed, the
    // same button queues its save.
    EXPECT_TRUE(editor->pendingCommand.empty());
    editor->textureList("TestTex");
    freshFrame();
    ui->click(centre("Textures/Save Package"));
    EXPECT_EQ(editor->pendingCommand, "savecontent TestTex");
}

TEST_F(ContentDialogs, ImportTextureShotAndCurrentTextureAsDetail) {
    editor->currentTexture = dynamic_cast<UTexture*>(load("TestTex.Brick"));
    ASSERT_NE(editor->currentTexture, nullptr);
    freshFrame();
    ui->click(centre("Textures/Import..."));
    freshFrame();
    ASSERT_TRUE(drawn("Import Texture/Use current as detail"));
    ui->click(centre("Import Texture/Use current as detail"));
    EXPECT_EQ(std::string(editor->importDetail.data()), "TestTex.Brick");

    // The open dialog against its reference, with the mouse away from it; an
    // opaque background keeps the windows behind it out of the shot.
    ImGui::GetStyle().Colors[ImGuiCol_PopupBg].w = 1.0f;
    ui->hover(ImVec2(790, 590));
    ui->frames(2);
    ImGuiWindow* dialog = UiHarness::findWindow("Import Texture");
    ASSERT_NE(dialog, nullptr);
    // ImGui keeps a window's record after it stops being drawn, so finding it by name isn't
    // enough.
    ASSERT_TRUE(dialog->Active);
    const PanelShot shot = shootWindow(*editor, *dialog);
    ASSERT_FALSE(shot.rgba.empty());
    EXPECT_TRUE(matchesPanelReference(shot, "import_texture_dialog.bmp"));
}

TEST_F(ContentDialogs, NewTextureOffersTheTextureClassesItBuiltOnce) {
    freshFrame();
    ui->click(centre("Textures/New..."));
    freshFrame();
    ASSERT_TRUE(drawn("New Texture/Create"));
    // A copy, compared at the end with the list the reopened dialog offers.
    const std::vector<UClass*> classes = editor->textureClasses;
    UClass* texture = objects::findClass("Engine.Texture");
    ASSERT_NE(texture, nullptr);
    ASSERT_GT(classes.size(), 1u);
    for (UClass* cls : classes) {
        EXPECT_TRUE(cls->isChildOf(texture)) << cls->name.toString();
        EXPECT_FALSE(cls->classFlags & ClassFlags::Abstract) << cls->name.toString();
    }
    EXPECT_TRUE(std::is_sorted(classes.begin(), classes.end(), [](const UClass* a, const UClass* b) {
        return a->name.toString() < b->name.toString();
    }));
    UClass* fire = objects::findClass("Fire.FireTexture");
    EXPECT_NE(std::find(classes.begin(), classes.end(), fire), classes.end());
    // Both bounds are asserted before indexing, since a negative index cast to size_t would become
    // a huge one.
    ASSERT_GE(editor->newTextureClass, 0);
    ASSERT_LT(size_t(editor->newTextureClass), classes.size());
    EXPECT_EQ(classes[size_t(editor->newTextureClass)], texture);

    // Create without a name does nothing; with one it queues the line at 256 x 256.
    ui->click(centre("New Texture/Create"));
    freshFrame();
    EXPECT_TRUE(editor->pendingCommand.empty());
    EXPECT_TRUE(drawn("New Texture/Create"));
    typeInto("New Texture/Name", "Fresh");
    ui->click(centre("New Texture/Create"));
    // Only the name was typed: the class, package and both sizes are the dialog's defaults.
    EXPECT_EQ(editor->pendingCommand,
              R"(texturenew NAME="Fresh" CLASS=Engine.Texture PACKAGE="MyTextures" USIZE=256 VSIZE=256)");
    freshFrame();
    EXPECT_FALSE(drawn("New Texture/Create"));

    // The list is built once: a texture class compiled later is not offered.
    ASSERT_NE(compileScriptPackage("LaterTex", {{"LaterTexture", "class LaterTexture expands Texture;\n"}}),
              nullptr);
    ui->click(centre("Textures/New..."));
    freshFrame();
    ASSERT_TRUE(drawn("New Texture/Create"));
    // Compares the class pointers in order, so an added, dropped or moved entry would fail.
    EXPECT_EQ(editor->textureClasses, classes);
}

} // namespace
} // namespace vc::test
