// The lower half of the Brush menu, the Mover menu and the Brush Scale
// window's fields and lines, read and run as data on a new map.

#include "editor/app/main_menu.h"
#include "editor/brush/brush_menus.h"
#include "editor/geometry/brush_transform.h"
#include "editor/geometry/builder_brush.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/editor_kit.h"
#include "tests/editor/ui_harness.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using editor::MenuEntry;

// The pointer leads into the vector passed in and lasts only as long as that vector. With a
// temporary list it must be used within the same expression, as the tests do. A missing label
// gives null.
const MenuEntry* find(const std::vector<MenuEntry>& entries, const std::string& label) {
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&](const MenuEntry& e) { return e.label == label; });
    return it == entries.end() ? nullptr : &*it;
}

// Records the command lines that menu entries and buttons issue, so the tests can compare them
// with the verbs expected while the commands still run on the map.
class BrushMenus : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        builder = startOnNewMap();
        ASSERT_NE(builder, nullptr);
        // Set after the new map has been opened, so lines issued during that start don't end up in
        // the list.
        editor->commandObserver = [this](const std::string& line) { lines.push_back(line); };
    }
    // Chooses the entry and returns the line it issued (empty for none).
    std::string choose(const MenuEntry& entry) {
        // Cleared first, so that an entry that issues nothing gives an empty string and not the
        // line of an earlier choice.
        lines.clear();
        if (entry.action) entry.action();
        return lines.empty() ? std::string() : lines.back();
    }
    // Keeps the menu's order, so comparing with a list checks the order of the entries as well.
    // Separators are left out even if they are marked enabled.
    std::vector<std::string> enabledLabels(const std::vector<MenuEntry>& entries) {
        std::vector<std::string> out;
        for (const MenuEntry& e : entries)
            if (e.enabled && e.kind != MenuEntry::Kind::Separator) out.push_back(e.label);
        return out;
    }

    UObject* builder = nullptr;
    std::vector<std::string> lines;
};

TEST_F(BrushMenus, BrushEntriesFollowTheActiveBrushAndTheMarkers) {
    // The entries are a snapshot of the editor's state. After each change of markers or brushes
    // the test fetches them again.
    std::vector<MenuEntry> menu = editor->brushMenuEntries();
    EXPECT_EQ(enabledLabels(menu), (std::vector<std::string>{"Scale...", "Mirror", "Reset", "Transform Permanently",
                                                             "Snap Vertices to Grid", "Edit Mode", "Clip"}));
    EXPECT_EQ(choose(*find(find(menu, "Mirror")->entries(), "Y Axis")), "brush mirror y");
    EXPECT_EQ(choose(*find(find(menu, "Reset")->entries(), "All")), "brush reset all");
    EXPECT_EQ(choose(*find(menu, "Transform Permanently")), "brush applytransform");
    EXPECT_EQ(choose(*find(menu, "Snap Vertices to Grid")), "brush snap");

    // Clip: no markers, then one, then two on the builder brush.
    std::vector<MenuEntry> clip = find(menu, "Clip")->entries();
    EXPECT_EQ(enabledLabels(clip), std::vector<std::string>{"Clip Tool"});
    EXPECT_FALSE(find(clip, "Clip Tool")->checked);
    // Choosing an entry really runs its command: the clip mode is on afterwards, and the same
    // entry then offers "clipmode 0".
    EXPECT_EQ(choose(*find(clip, "Clip Tool")), "clipmode 1");
    ASSERT_TRUE(editor->clipMode);
    ASSERT_TRUE(command("clipmarker 0 0 0 2"));
    clip = find(editor->brushMenuEntries(), "Clip")->entries();
    EXPECT_EQ(enabledLabels(clip), (std::vector<std::string>{"Clip Tool", "Delete Clip Markers"}));
    EXPECT_TRUE(find(clip, "Clip Tool")->checked);
    EXPECT_EQ(choose(*find(clip, "Clip Tool")), "clipmode 0");
    ASSERT_TRUE(command("clipmarker 64 0 0 2"));
    // The entries checked next depend on which brush is active. For the builder, two markers
    // enable "Clip Brush" while "Split Brush" stays disabled.
    ASSERT_EQ(editor->activeBrush(), builder);
    clip = find(editor->brushMenuEntries(), "Clip")->entries();
    EXPECT_EQ(enabledLabels(clip),
              (std::vector<std::string>{"Clip Tool", "Clip Brush", "Flip Clip Side", "Delete Clip Markers"}));
    EXPECT_EQ(choose(*find(clip, "Flip Clip Side")), "clip flip");
    // A disabled entry issues nothing.
    EXPECT_EQ(choose(*find(clip, "Split Brush")), "");

    // Without any brush only the edit mode and clip menus stay.
    editor->selectActor(nullptr);
    std::erase_if(editor->actors, [](UObject* actor) { return actor->isAName(Name("Brush")); });
    ASSERT_EQ(editor->activeBrush(), nullptr);
    menu = editor->brushMenuEntries();
    EXPECT_EQ(enabledLabels(menu), (std::vector<std::string>{"Edit Mode", "Clip"}));
    for (const char* label : {"Scale...", "Mirror", "Reset", "Transform Permanently", "Snap Vertices to Grid"}) {
        const MenuEntry* entry = find(menu, label);
        ASSERT_NE(entry, nullptr) << label;
        EXPECT_FALSE(entry->enabled) << label;
    }
    EXPECT_EQ(choose(*find(menu, "Scale...")), "");
    // "Scale..." issues no line even when it is enabled, so the closed window is what shows that
    // the disabled entry did nothing.
    EXPECT_FALSE(editor->brushScaleWindowOpen);
}

TEST_F(BrushMenus, MoverMenuNeedsAMoverAndChecksItsKey) {
    EXPECT_FALSE(editor->moverKeyMenu().enabled);
    ASSERT_TRUE(command("addmover"));
    UObject* mover = editor->selectedActor;
    // The key is written straight into the mover, so the check mark must come from its KeyNum and
    // not from a command run earlier. The menu is built after this.
    writeField<uint8_t>(mover, offsets::Mover::KeyNum, 3);
    const MenuEntry menu = editor->moverKeyMenu();
    ASSERT_TRUE(menu.enabled);
    const std::vector<MenuEntry> keys = menu.entries();
    // The number of keys must be right before the first and last are read by index.
    ASSERT_EQ(keys.size(), 8u);
    EXPECT_EQ(keys[0].label, "Key 0 (Base)");
    EXPECT_EQ(keys[7].label, "Key 7");
    // Exactly one entry may be checked, the one whose index equals KeyNum.
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i].checked, i == 3) << i;
    EXPECT_EQ(choose(keys[3]), "mover key 3");
    EXPECT_EQ(editor->statusText, "mover key 3");
}

TEST_F(BrushMenus, ScaleWindowFieldsComeFromTheBrushAndOnlyChangeByHand) {
    // A scale other than 1 on one axis shows that the fields are filled from the brush and not
    // with a default.
    setBrushMainScale(builder, {1, 1, 4});
    ASSERT_TRUE(choose(*find(editor->brushMenuEntries(), "Scale...")).empty());
    ASSERT_TRUE(editor->brushScaleWindowOpen);
    EXPECT_EQ(editor->brushScaleValues, (std::array<float, 3>{1, 1, 4}));
    // Numbers are written in short form, 0.5 and 2 and not 0.500 and 2.000.
    EXPECT_EQ(editor::brushScaleLine({2, 0.5f, 1}), "brush scale 2 0.5 1");
    // A scale typed elsewhere leaves the fields alone.
    ASSERT_TRUE(command("brush scale 3 3 3"));
    EXPECT_EQ(editor->brushScaleValues, (std::array<float, 3>{1, 1, 4}));
    lines.clear();
    // Resetting does two things together: it issues the verb, which takes the brush from 3 back to
    // 1, and it sets the fields to 1, which the verb alone would not do.
    editor->resetBrushScaleFields();
    EXPECT_EQ(lines, std::vector<std::string>{"brush reset scale"});
    EXPECT_EQ(editor->brushScaleValues, (std::array<float, 3>{1, 1, 1}));
    const Vector scale = brushMainScale(builder);
    EXPECT_EQ(scale.X, 1.0f);
    EXPECT_EQ(scale.Z, 1.0f);
}

// The window itself, drawn and clicked in the editor's frames.
TEST_F(BrushMenus, ScaleWindowButtonsAndCloseBox) {
    setBrushMainScale(builder, {1, 1, 4});
    UiHarness ui(*editor);
    editor->uiProbes.enabled = true;
    editor->openBrushScaleWindow();
    // ImGui knows a window only once it has been drawn, so frames must run between opening it and
    // looking it up.
    ui.frames(2);
    ImGuiWindow* window = UiHarness::findWindow("Brush Scale");
    ASSERT_NE(window, nullptr);
    // The fields show three decimals, so the scale (1, 1, 4) appears as "1.000" and "4.000".
    for (const char* shown : {"1.000", "4.000"})
        EXPECT_FALSE(UiHarness::findDrawnText(*window->DrawList, shown).empty()) << shown;

    // Changes the fields without touching the brush, so the line sent by Apply must have been made
    // from the fields.
    editor->brushScaleValues = {2, 0.5f, 1};
    lines.clear();
    ui.click(probeCentre(*editor, "Brush Scale/Apply"));
    EXPECT_EQ(lines, std::vector<std::string>{"brush scale 2 0.5 1"});
    EXPECT_EQ(brushMainScale(builder).X, 2.0f);
    lines.clear();
    ui.click(probeCentre(*editor, "Brush Scale/Reset"));
    EXPECT_EQ(lines, std::vector<std::string>{"brush reset scale"});
    EXPECT_EQ(editor->brushScaleValues, (std::array<float, 3>{1, 1, 1}));
    EXPECT_EQ(brushMainScale(builder).X, 1.0f);
    ui.click(probeCentre(*editor, "Brush Scale/Close"));
    EXPECT_FALSE(editor->brushScaleWindowOpen);

    // The close box in the title bar.
    editor->openBrushScaleWindow();
    ui.frames(2);
    window = UiHarness::findWindow("Brush Scale");
    ASSERT_NE(window, nullptr);
    // The centre of ImGui's close box is worked out from the style: a square as wide as the font
    // is high, set in from the title bar's top right corner by the frame padding. With a font size
    // of 13 and a padding of (4, 3), the click lands 10.5 left of the right edge and 9.5 below the
    // top.
    const float box = ImGui::GetFontSize();
    const ImGuiStyle& style = ImGui::GetStyle();
    ui.click({window->TitleBarRect().Max.x - style.FramePadding.x - box / 2,
              window->TitleBarRect().Min.y + style.FramePadding.y + box / 2});
    EXPECT_FALSE(editor->brushScaleWindowOpen);
}

} // namespace
} // namespace vc::test
