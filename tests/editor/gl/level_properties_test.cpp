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
    // The top of the text's last drawing in the window (a category's node comes
    // after the header that may hold the same word); -1 when it was not drawn.
    static float drawnAt(const std::string& text) {
        ImGuiWindow* window = UiHarness::findWindow("Level Properties");
        if (!window) return -1;
        const auto found = UiHarness::findDrawnText(*window->DrawList, text);
        return found.empty() ? -1.0f : found.back().at.y;
    }

    UObject* info = nullptr;
};

TEST_F(LevelProperties, RowsByCategory) {
    ASSERT_TRUE(editor->command("levelprops"));
    frame();
    ImGuiWindow* window = UiHarness::findWindow("Level Properties");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Pos.x, 420.0f);
    EXPECT_EQ(window->Pos.y, 80.0f);
    EXPECT_EQ(window->Size.x, 460.0f);
    EXPECT_EQ(window->Size.y, 560.0f);
    // Categories in byte order: upper-case initials first.
    const float none = drawnAt("None"), own = drawnAt("ProbeInfo"), zone = drawnAt("Zone"),
                deep = drawnAt("advanced");
    EXPECT_GT(none, 0);
    EXPECT_GT(own, none);
    EXPECT_GT(zone, own);
    EXPECT_GT(deep, zone);
    EXPECT_GT(drawnAt("ProbeInfo  " + info->name.toString()), 0);

    // Without a level the window is empty.
    editor->level = nullptr;
    editor->actors.clear();
    frame();
    EXPECT_LT(drawnAt("Zone"), 0);
}

} // namespace
} // namespace vc::test
