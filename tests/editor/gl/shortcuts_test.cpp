// The keyboard shortcuts: which command line each key or key combination
// hands to the dispatcher, seen through the verbs' stand-ins.

#include "engine/core/class_lookup.h"
#include "tests/editor/gui_frames.h"

#include <string>

namespace vc::test {
namespace {

class Shortcuts : public GuiFrameFixture {
protected:
    void SetUp() override {
        GuiFrameFixture::SetUp();
        startEditor({});
        ASSERT_TRUE(editor->newMap("T"));
        light = editor->spawnActor(objects::findClass("Engine.Light"), {0, 0, 64}, {}, nullptr);
        editor->refreshActorList();
        editor->selectActor(light);
        guiFrame();
        standins().calls.clear();
    }
    // Every stand-in call since the last clear, as "operation|verb|rest;".
    static std::string callList() {
        std::string list;
        for (const editor::StandinCall& call : standins().calls)
            list += call.operation + "|" + call.verb + "|" + call.rest + ";";
        standins().calls.clear();
        return list;
    }

    UObject* light = nullptr;
};

TEST_F(Shortcuts, ArrowPageAndBracketKeysMoveAndTurnTheSelection) {
    struct Case {
        std::initializer_list<const char*> keys;
        const char* calls;
    };
    const Case cases[] = {
        {{"LeftArrow"}, "moveVerb|move|-16 0 0;"},
        {{"RightArrow"}, "moveVerb|move|16 0 0;"},
        {{"UpArrow"}, "moveVerb|move|0 -16 0;"},
        {{"DownArrow"}, "moveVerb|move|0 16 0;"},
        {{"PageUp"}, "moveVerb|move|0 0 16;"},
        {{"PageDown"}, "moveVerb|move|0 0 -16;"},
        {{"LeftArrow", "RightArrow"}, ""},
        {{"PageUp", "PageDown", "LeftArrow"}, "moveVerb|move|-16 0 0;"},
        {{"RightArrow", "DownArrow", "PageUp"}, "moveVerb|move|16 16 16;"},
        {{"LeftBracket"}, "moveVerb|rotate|0 -2048 0;"},
        {{"RightBracket"}, "moveVerb|rotate|0 2048 0;"},
        {{"UpArrow", "RightBracket"}, "moveVerb|move|0 -16 0;moveVerb|rotate|0 2048 0;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls);
        press(c.keys);
        EXPECT_EQ(callList(), c.calls);
    }
}

TEST_F(Shortcuts, AHeldArrowRepeats) {
    guiFrame([](ImGuiIO& io) { setKeys(io, {"LeftArrow"}, true); });
    for (int frame = 0; frame < 60; ++frame)
        guiFrame();
    guiFrame([](ImGuiIO& io) { setKeys(io, {"LeftArrow"}, false); });
    EXPECT_GT(calls("moveVerb", "move", "-16 0 0"), 1u);
    EXPECT_EQ(standins().calls.size(), calls("moveVerb", "move", "-16 0 0"));
}

TEST_F(Shortcuts, WithoutASelectionOnlyDeleteActs) {
    editor->selectActor(nullptr);
    for (const char* key : {"LeftArrow", "UpArrow", "PageDown", "LeftBracket", "RightBracket"}) {
        press({key});
        EXPECT_EQ(callList(), "") << key;
    }
    press({"Delete"});
    EXPECT_EQ(callList(), "deleteVerb||;");
}

TEST_F(Shortcuts, CtrlCombinations) {
    const std::pair<const char*, const char*> cases[] = {
        {"Z", "undoVerb||;"},
        {"Y", "redoVerb||;"},
        {"S", "saveVerb||;"},
        {"D", "duplicateVerb||;"},
        {"C", "selectionCommand|copy|;"},
        {"X", "selectionCommand|cut|;"},
        {"V", "selectionCommand|paste|;"},
        {"A", "selectionCommand|selectall|;"},
        // With Ctrl held the other keys do nothing.
        {"Delete", ""},
        {"LeftArrow", ""},
        {"LeftBracket", ""},
    };
    for (const auto& [key, expected] : cases) {
        press({"LeftCtrl", key});
        EXPECT_EQ(callList(), expected) << key;
    }
    // Several in one frame run in the table's order.
    press({"RightCtrl", "A", "Z", "S"});
    EXPECT_EQ(callList(), "undoVerb||;saveVerb||;selectionCommand|selectall|;");
    // Without Ctrl the letters are no shortcuts.
    press({"Z"});
    EXPECT_EQ(callList(), "");
}

TEST_F(Shortcuts, NothingWhileATextFieldHasTheKeyboard) {
    editor->showGrid = true;
    guiFrame();
    guiFrame();
    click(gridRowPoint(1));
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    standins().calls.clear();
    press({"LeftCtrl", "Z"});
    press({"Delete"});
    press({"LeftArrow"});
    EXPECT_EQ(callList(), "");
}

} // namespace
} // namespace vc::test
