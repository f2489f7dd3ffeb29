// The Textures tab's content tools drawn in the editor's own frames: the
// import dialog's request, fields and queued line.

#include "tests/editor/texture_room.h"
#include "tests/editor/ui_harness.h"

#include <memory>
#include <string>

namespace vc::test {
namespace {

class ContentDialogs : public TextureRoomFixture {
protected:
    void SetUp() override {
        TextureRoomFixture::SetUp();
        if (HasFatalFailure()) return;
        ui = std::make_unique<UiHarness>(*editor);
        editor->uiProbes.enabled = true;
        editor->browserTabRequest = "textures";
        ui->frame();
    }
    void TearDown() override {
        ui.reset();
        TextureRoomFixture::TearDown();
    }
    void freshFrame() {
        editor->uiProbes.items.clear();
        ui->frame();
    }
    ImVec2 centre(const std::string& item) const { return probeCentre(*editor, item); }
    void typeInto(const std::string& item, const std::string& text) {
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
        if (queued.empty()) queued = line;
    };
    ui->click(centre("Import Texture/Import"));
    EXPECT_EQ(editor->pendingCommand, R"(textureimport FILE="my file.pcx" PACKAGE="Pkg" GROUP="Walls" MIPS=1)");
    freshFrame();
    EXPECT_FALSE(editor->uiProbes.items.contains("Import Texture/Import"));
    EXPECT_EQ(queued.rfind("textureimport", 0), 0u) << queued;
    // The group stays for the next dialog.
    EXPECT_EQ(std::string(editor->importGroup.data()), "Walls");
}

} // namespace
} // namespace vc::test
