// The Procedural Paint section drawn in a window of its own in the editor's
// frames: which textures get it, the spark type combo, the count line, and
// where a click on the image paints.

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/field.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/editor_kit.h"
#include "tests/editor/ui_harness.h"

#include <algorithm>
#include <memory>
#include <string>

namespace vc::test {
namespace {

namespace Fire = offsets::FireTexture;

class PaintSection : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        startEditor({});
        ui = std::make_unique<UiHarness>(*editor);
        editor->uiProbes.enabled = true;
        // Wide enough for the image's full 256 pixels, which the browser is not.
        ui->drawAfterUi = [this] {
            ImGui::SetNextWindowPos(ImVec2(420, 60));
            ImGui::SetNextWindowSize(ImVec2(320, 400));
            ImGui::Begin("PaintTest");
            editor->drawProceduralPaintSection();
            ImGui::End();
        };
        UObject* package = objects::findOrCreatePackage(Name("PaintTex"));
        fire = dynamic_cast<UFireTexture*>(make("Fire.FireTexture", package, "Flames"));
        plain = dynamic_cast<UTexture*>(make("Engine.Texture", package, "Plain"));
        ASSERT_TRUE(fire && plain);
        for (UTexture* texture : {static_cast<UTexture*>(fire), plain})
            texture->mips.push_back({.USize = 64, .VSize = 32, .data = std::vector<uint8_t>(64 * 32)});
        ASSERT_TRUE(writeField<int32_t>(fire, Fire::SparksLimit, 100));
    }
    void TearDown() override {
        ui.reset();
        EditorFixture::TearDown();
    }
    UObject* make(const char* cls, UObject* outer, const char* name) {
        UClass* c = objects::findClass(cls);
        EXPECT_NE(c, nullptr) << cls;
        return c ? objects::constructObject(c, outer, Name(name), 0) : nullptr;
    }
    void freshFrame() {
        editor->uiProbes.items.clear();
        ui->frame();
    }
    bool drawn(const std::string& item) const { return editor->uiProbes.items.contains(item); }
    // Whether the test window drew the text in the last frame.
    static bool windowShows(const char* window, const std::string& text) {
        ImGuiWindow* found = UiHarness::findWindow(window);
        return found && found->Active && !UiHarness::findDrawnText(*found->DrawList, text).empty();
    }

    std::unique_ptr<UiHarness> ui;
    UFireTexture* fire = nullptr;
    UTexture* plain = nullptr;
};

TEST_F(PaintSection, OnlyForPaintableTexturesWithTheTypeComboAndTheCountLine) {
    editor->currentTexture = plain;
    freshFrame();
    EXPECT_FALSE(drawn("Textures/Procedural Paint image"));
    EXPECT_FALSE(drawn("Textures/Spark"));

    // A spark type beyond the enumeration shows "?"; choosing an entry stores
    // its index. The kit's class declares a plain byte: the test gives the
    // property an enumeration of three names.
    UProperty* type = fire->objectClass->findProperty(Name("SparkType"));
    ASSERT_NE(type, nullptr);
    // Kept to the end of the process, which the class outlives the test in.
    static UEnum sparkTypes;
    sparkTypes.names = {Name("SparkLeft"), Name("SparkMiddle"), Name("SparkRight")};
    type->enumType = &sparkTypes;
    editor->currentTexture = fire;
    ASSERT_TRUE(writeField<uint8_t>(fire, Fire::SparkType, 250));
    freshFrame();
    ASSERT_TRUE(drawn("Textures/Spark"));
    EXPECT_TRUE(windowShows("PaintTest", "?"));
    EXPECT_TRUE(windowShows("PaintTest", "0 sparks, left paints, right erases"));
    const std::string second = "SparkRight";
    ui->click(probeCentre(*editor, "Textures/Spark"));
    ui->frame();
    ImGuiWindow* list = UiHarness::findWindow("##Combo_", true);
    ASSERT_NE(list, nullptr);
    const auto entries = UiHarness::findDrawnText(*list->DrawList, second);
    ASSERT_FALSE(entries.empty()) << second;
    ui->click(ImVec2(entries.front().at.x + 2, entries.front().at.y + 4));
    EXPECT_EQ(readField<uint8_t>(fire, Fire::SparkType), 2);
}

TEST_F(PaintSection, AClickAtTheImagesCentrePaintsItsCentreTexel) {
    ASSERT_TRUE(writeField<uint8_t>(fire, Fire::SparkType, 0));
    editor->currentTexture = fire;
    freshFrame();
    ASSERT_TRUE(drawn("Textures/Procedural Paint image"));
    const editor::PaneRect image = editor->uiProbes.items.at("Textures/Procedural Paint image");
    EXPECT_EQ(image.size.x, 256.0f);
    EXPECT_EQ(image.size.y, 128.0f);
    ui->click(ImVec2(image.pos.x + 128, image.pos.y + 64));
    ASSERT_EQ(readField<int32_t>(fire, Fire::NumSparks), 1);
    ASSERT_EQ(fire->sparks.size(), 1u);
    EXPECT_EQ(fire->sparks[0].bytes[2], 32);
    EXPECT_EQ(fire->sparks[0].bytes[3], 16);
    EXPECT_NE(
        std::find(editor->modifiedContentPackages.begin(), editor->modifiedContentPackages.end(), "PaintTex"),
        editor->modifiedContentPackages.end());
    freshFrame();
    EXPECT_TRUE(windowShows("PaintTest", "1 sparks, left paints, right erases"));

    // Hovering with no button down sends pen-up steps where the mouse is.
    ui->hover(ImVec2(image.pos.x + 4, image.pos.y + 8));
    ui->frames(2);
    EXPECT_EQ(editor->paintState.prevX, 1);
    EXPECT_EQ(editor->paintState.prevY, 2);
    EXPECT_FALSE(editor->paintState.prevPaint);
    EXPECT_EQ(readField<int32_t>(fire, Fire::NumSparks), 1);
}

} // namespace
} // namespace vc::test
