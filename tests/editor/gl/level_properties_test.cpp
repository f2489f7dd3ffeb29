// The Level Properties window over a LevelInfo of a test subclass: its rows
// by category, as the property grid is asked to draw them, and one edit.

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/vm/field_access.h"
#include "tests/editor/editor_kit.h"
#include "tests/editor/ui_harness.h"
#include "tests/support/kit_scripts.h"

#include <algorithm>

namespace vc::test {
namespace {

class LevelProperties : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        startEditor({});
        ASSERT_NE(compileScriptPackage(
                      "LevelPropsTest",
                      {{"ProbeInfoBase", "class ProbeInfoBase expands LevelInfo;\nvar(Zone) int BaseZone;\n"},
                       {"ProbeInfo", "class ProbeInfo expands ProbeInfoBase;\nvar(Zone) int ZoneDepth;\n"
                                     "var(advanced) int DeepSetting;\nvar() int Plain;\nvar() int Four[4];\n"
                                     "var int Hidden;\n"}}),
                  nullptr);
        UClass* probe = objects::findClass("LevelPropsTest.ProbeInfo");
        ASSERT_NE(probe, nullptr);
        // An editable property declared without a category.
        probe->findProperty(findName("Plain"))->category = Name();
        ASSERT_TRUE(editor->newMap("T"));
        info = editor->spawnActor(probe, {}, {}, nullptr);
        ASSERT_NE(info, nullptr);
        auto& list = editor->level->actors;
        std::rotate(list.begin(), list.end() - 1, list.end());
        editor->refreshActorList();
    }
    // The top of the category's node as last drawn; -1 when it was not drawn.
    float nodeAt(const std::string& category) const {
        const auto found = editor->uiProbes.items.find("Level Properties/" + category);
        return found == editor->uiProbes.items.end() ? -1.0f : found->second.pos.y;
    }

    UObject* info = nullptr;
};

TEST_F(LevelProperties, RowsByCategory) {
    editor->uiProbes.enabled = true;
    ASSERT_TRUE(editor->command("levelprops"));
    frame();
    ImGuiWindow* window = UiHarness::findWindow("Level Properties");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Pos.x, 420.0f);
    EXPECT_EQ(window->Pos.y, 80.0f);
    EXPECT_EQ(window->Size.x, 460.0f);
    EXPECT_EQ(window->Size.y, 560.0f);
    // Categories in byte order: upper-case initials first.
    const float none = nodeAt("None"), own = nodeAt("ProbeInfo"), zone = nodeAt("Zone"),
                deep = nodeAt("advanced");
    EXPECT_GT(none, 0);
    EXPECT_GT(own, none);
    EXPECT_GT(zone, own);
    EXPECT_GT(deep, zone);
    EXPECT_FALSE(UiHarness::findDrawnText(*window->DrawList, "ProbeInfo  " + info->name.toString()).empty());

    // One row per element; the non-editable property has none.
    for (const char* row : {"Four[0]", "Four[3]", "ZoneDepth", "BaseZone", "DeepSetting", "Plain"})
        EXPECT_TRUE(editor->uiProbes.items.count(std::string("Level Properties/") + row)) << row;
    EXPECT_FALSE(editor->uiProbes.items.count("Level Properties/Four[4]"));
    EXPECT_FALSE(editor->uiProbes.items.count("Level Properties/Hidden"));

    // One edit through the grid is one step; its undo shows in the next frame.
    UProperty* depth = info->objectClass->findProperty(findName("ZoneDepth"));
    const size_t steps = editor->history.undoCount();
    // The row into view first: the window is taller than the fixture's screen.
    ImGui::SetScrollY(window, window->Scroll.y + editor->uiProbes.items.at("Level Properties/ZoneDepth").pos.y -
                                  window->InnerRect.Min.y - 40);
    frame();
    frame();
    const editor::PaneRect cell = editor->uiProbes.items.at("Level Properties/ZoneDepth");
    const auto act = [&](const std::string& action, int frames) {
        editor->addAutomationAction(editor->frameNumber, action);
        for (int i = 0; i < frames; ++i) frame();
    };
    act("click " + std::to_string(cell.pos.x + 6) + " " + std::to_string(cell.pos.y + cell.size.y / 2), 6);
    act("type 7", 2);
    act("key Enter", 3);
    EXPECT_EQ(readField<int32_t>(info, depth->offset), 7);
    EXPECT_EQ(editor->history.undoCount(), steps + 1);
    EXPECT_EQ(editor->history.undoDescription(), "Set ZoneDepth");
    ASSERT_TRUE(editor->command("undo"));
    frame();
    EXPECT_EQ(readField<int32_t>(info, depth->offset), 0);
    EXPECT_TRUE(UiHarness::findDrawnText(*window->DrawList, "07").empty());

    // Without a level the window is empty.
    editor->level = nullptr;
    editor->actors.clear();
    editor->uiProbes.items.clear();
    frame();
    EXPECT_LT(nodeAt("Zone"), 0);
}

} // namespace
} // namespace vc::test
