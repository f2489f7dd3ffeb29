// The keyboard shortcuts: which command line each key or key combination
// runs, seen through what the command did to the selected light, the undo
// history and the status line.

#include "engine/core/class_lookup.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/gui_frames.h"

#include <string>

namespace vc::test {
namespace {

// Each test starts with one selected light on a new map. The fixture keeps a baseline of the
// light's place, yaw and undo count, and changes() reports against it and then moves it forward.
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
        // The baseline is taken last, so the spawn, the selection and the first frame do not count
        // as changes.
        mark();
    }
    // What changed since the last mark: the light's move and yaw turn, and the
    // undo steps recorded, as "dx dy dz yaw|label;label;".
    std::string changes() {
        const Vector at = readField<Vector>(light, offsets::Actor::Location);
        const int32_t yaw = readField<Rotator>(light, offsets::Actor::Rotation).Yaw;
        // Offsets are cut to whole units, so a move of less than 1 reads as 0. The local yaw hides
        // the member, hence this->yaw for the baseline.
        std::string text = std::to_string(int(at.X - location.X)) + " " + std::to_string(int(at.Y - location.Y)) +
                           " " + std::to_string(int(at.Z - location.Z)) + " " + std::to_string(yaw - this->yaw) + "|";
        const auto& steps = editor->history.undoSteps();
        // Lists the steps beyond the baseline count. If the history is no longer than it was, say
        // 2 steps after 3, the start equals the size and nothing is listed, so an undo shows only
        // through the light's values.
        for (size_t i = steps.size() > stepCount ? stepCount : steps.size(); i < steps.size(); ++i)
            text += steps[i].description + ";";
        // Moving the baseline makes the next call report only what happens after this one.
        mark();
        return text;
    }
    void mark() {
        location = readField<Vector>(light, offsets::Actor::Location);
        yaw = readField<Rotator>(light, offsets::Actor::Rotation).Yaw;
        stepCount = editor->history.undoCount();
    }

    UObject* light = nullptr;
    Vector location;
    int32_t yaw = 0;
    size_t stepCount = 0;
};

TEST_F(Shortcuts, ArrowPageAndBracketKeysMoveAndTurnTheSelection) {
    const std::string move = "Move " + light->name.toString() + ";";
    const std::string turn = "Rotate " + light->name.toString() + ";";
    struct Case {
        // The list does not own its strings' array, which lives as long as the table it is written
        // in. A Case copied to outlive the table would be left with a dangling list.
        std::initializer_list<const char*> keys;
        std::string changes;
    };
    // Opposite keys cancel per axis, and keys on several axes join into one move step. An arrow
    // with a bracket records two steps, the move before the turn. The light is not put back
    // between rows, since changes() is relative.
    const Case cases[] = {
        {{"LeftArrow"}, "-16 0 0 0|" + move},
        {{"RightArrow"}, "16 0 0 0|" + move},
        {{"UpArrow"}, "0 -16 0 0|" + move},
        {{"DownArrow"}, "0 16 0 0|" + move},
        {{"PageUp"}, "0 0 16 0|" + move},
        {{"PageDown"}, "0 0 -16 0|" + move},
        {{"LeftArrow", "RightArrow"}, "0 0 0 0|"},
        {{"PageUp", "PageDown", "LeftArrow"}, "-16 0 0 0|" + move},
        {{"RightArrow", "DownArrow", "PageUp"}, "16 16 16 0|" + move},
        {{"LeftBracket"}, "0 0 0 -2048|" + turn},
        {{"RightBracket"}, "0 0 0 2048|" + turn},
        {{"UpArrow", "RightBracket"}, "0 -16 0 2048|" + move + turn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changes);
        press(c.keys);
        EXPECT_EQ(changes(), c.changes);
    }
}

// The key stays down over 60 frames, and the baseline from SetUp is not moved until the end
// because changes() is not called.
TEST_F(Shortcuts, AHeldArrowRepeats) {
    guiFrame([](ImGuiIO& io) { setKeys(io, {"LeftArrow"}, true); });
    for (int frame = 0; frame < 60; ++frame)
        guiFrame();
    guiFrame([](ImGuiIO& io) { setKeys(io, {"LeftArrow"}, false); });
    const float moved = readField<Vector>(light, offsets::Actor::Location).X - location.X;
    // One press moves by 16, so anything further than that proves a repeat.
    EXPECT_LT(moved, -16.0f);
    // The number of repeats is not fixed here, only its tie to the history: each repeat is a step
    // of its own, so a move of -80 needs 5 steps.
    EXPECT_EQ(editor->history.undoCount() - stepCount, size_t(-moved / 16));
}

TEST_F(Shortcuts, WithoutASelectionOnlyDeleteActs) {
    // The light stays on the map and is still the one changes() reads, so a key acting on it
    // regardless would be noticed.
    editor->selectActor(nullptr);
    editor->statusText = "before";
    for (const char* key : {"LeftArrow", "UpArrow", "PageDown", "LeftBracket", "RightBracket"}) {
        press({key});
        EXPECT_EQ(changes(), "0 0 0 0|") << key;
    }
    EXPECT_EQ(editor->statusText, "before");
    // Nothing deletable is selected.
    press({"Delete"});
    EXPECT_EQ(editor->statusText, "cannot delete this actor");
    editor->selectActor(light);
    press({"Delete"});
    EXPECT_EQ(editor->statusText, "deleted " + light->name.toString());
}

TEST_F(Shortcuts, CtrlCombinations) {
    // Gives Ctrl+Z a step to undo, which Ctrl+Y then redoes. The rows share one editor and depend
    // on this order.
    ASSERT_TRUE(editor->command("move 8 0 0"));
    mark();
    const std::string name = light->name.toString();
    struct Case {
        const char* key;
        const char* status;
        // The first command line the key must run, or null where the status shows the result.
        const char* selectionVerb;
    };
    const Case cases[] = {
        {"Z", "undo done", nullptr},       {"Y", "redo done", nullptr},       {"S", "saved T.vkm", nullptr},
        {"D", "duplicated as ", nullptr},  {"C", "", "copy"},                {"X", "", "cut"},
        {"V", "", "paste"},                {"A", "selected ", "selectall"},
        // With Ctrl held the other keys do nothing.
        {"Delete", "before", nullptr},     {"LeftArrow", "before", nullptr},  {"LeftBracket", "before", nullptr},
    };
    std::vector<std::string> lines;
    // The observer holds a reference to the local lines, so it must be removed before this test
    // returns.
    editor->commandObserver = [&](const std::string& line) { lines.push_back(line); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        editor->statusText = "before";
        lines.clear();
        press({"LeftCtrl", c.key});
        // rfind with position 0 is a prefix test, so "duplicated as " accepts any new name. An
        // empty prefix accepts every status, which leaves C, X and V to the check of their command
        // line.
        EXPECT_EQ(editor->statusText.rfind(c.status, 0), 0u) << editor->statusText;
        if (c.selectionVerb) {
            EXPECT_EQ(lines.empty() ? "" : lines.front(), c.selectionVerb);
        }
        // Rows without a verb may run a line of their own, such as "undo", but must not start with
        // the select-all of the A key.
        if (!c.selectionVerb && !lines.empty()) {
            EXPECT_NE(lines.front(), "selectall");
        }
    }
    // Several in one frame run in the table's order: undo, save, then select all.
    editor->statusText = "before";
    lines.clear();
    // The keys are given as A, S, Z, so the expected order cannot come from the order of pressing.
    // This also covers the right Ctrl key.
    press({"RightCtrl", "A", "S", "Z"});
    EXPECT_EQ(lines, (std::vector<std::string>{"undo", "save", "selectall"}));
    editor->commandObserver = nullptr;
    // Without Ctrl the letters are no shortcuts.
    editor->statusText = "before";
    press({"Z"});
    EXPECT_EQ(editor->statusText, "before");
}

TEST_F(Shortcuts, NothingWhileATextFieldHasTheKeyboard) {
    editor->showGrid = true;
    guiFrame();
    guiFrame();
    click(gridRowPoint(1));
    // Without the keyboard in a text field the presses below would act as shortcuts, so the test
    // stops here if the click did not reach one.
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    // Run directly and not by a key, this leaves one step that a stray Ctrl+Z would undo.
    ASSERT_TRUE(editor->command("move 8 0 0"));
    mark();
    editor->statusText = "before";
    press({"LeftCtrl", "Z"});
    press({"Delete"});
    press({"LeftArrow"});
    EXPECT_EQ(changes(), "0 0 0 0|");
    EXPECT_EQ(editor->statusText, "before");
    // changes() cannot show a history that got shorter, so the count confirms that the move is
    // still there to undo.
    EXPECT_EQ(editor->history.undoCount(), 1u);
}

} // namespace
} // namespace vc::test
