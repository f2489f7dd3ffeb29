// The map check in runs of the program and in process: its lines, its
// summary, the Results window and the verb that selects an issue's actor.

#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "tests/editor/editor_kit.h"
#include "tests/editor/ui_harness.h"

#include <algorithm>
#include <cmath>

namespace vc::test {
namespace {

// The map T broken through verbs: the player start deleted, a Light whose
// LightType is LT_None and one whose LightBrightness is 0.
const std::vector<std::string> kBreakMap = {
    "exec selectclass Engine.PlayerStart",
    "exec delete",
    "exec add Light",
    "exec set LightType 0",
    "exec add Light",
    "exec set LightType 1",
    "exec set LightBrightness 0",
};

std::vector<std::string> mapCheckLines(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found), [](const std::string& line) {
        return line.rfind("MapCheck: ", 0) == 0 || line.rfind("map check: ", 0) == 0;
    });
    return found;
}

TEST(MapCheckRuns, LinesAndSummary) {
    std::vector<std::string> args = {"--new",    "T",
                                     "--frames", "2",
                                     "--at",     "1:exec mapcheck",
                                     "--at",     "1:expect status map check: 0 errors, 0 warnings"};
    for (const std::string& action : kBreakMap)
        args.insert(args.end(), {"--at", "1:" + action});
    args.insert(args.end(),
                {"--at", "1:exec mapcheck", "--at", "1:expect status map check: 1 errors, 2 warnings"});
    const EditorRun run = runEditor(args);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.errText;
    EXPECT_EQ(mapCheckLines(run.err),
              (std::vector<std::string>{
                  "map check: 0 errors, 0 warnings",
                  "MapCheck: Error: T: No PlayerStart in the level, the player has nowhere to spawn",
                  "MapCheck: Warning: Light0: Light has no effect, its LightType is LT_None",
                  "MapCheck: Warning: Light1: Light has no effect, its LightBrightness is 0",
                  "map check: 1 errors, 2 warnings",
              }))
        << run.errText;
    EXPECT_EQ(
        std::count_if(run.out.begin(), run.out.end(),
                      [](const std::string& line) { return line.find(": passed (") != std::string::npos; }),
        2)
        << run.errText;

    // Without a level nothing is checked and nothing printed.
    const EditorRun none =
        runEditor({"NoSuchMap", "--frames", "2", "--at", "1:exec mapcheck", "--at", "1:state"});
    ASSERT_FALSE(none.timedOut);
    EXPECT_EQ(none.status, 0) << none.errText;
    EXPECT_TRUE(mapCheckLines(none.err).empty()) << none.errText;
    ASSERT_EQ(none.out.size(), 1u);
    EXPECT_NE(none.out[0].find(" status=map check: no level"), std::string::npos) << none.out[0];
}

class MapCheck : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        startEditor({});
        ASSERT_TRUE(editor->newMap("T"));
        editor->uiProbes.enabled = true;
        editor->commandObserver = [this](const std::string& line) { lines.push_back(line); };
    }
    // The map of kBreakMap, checked: an error without actor, then the two lights.
    void breakMap() {
        for (const std::string& action : kBreakMap)
            ASSERT_TRUE(command(action.substr(5))) << action << ": " << editor->statusText;
        lights = {editor->actors.end()[-2], editor->actors.end()[-1]};
        ASSERT_TRUE(command("mapcheck"));
        ASSERT_EQ(editor->mapCheckResults.size(), 3u);
    }
    // Clicks the item that the last frame probed, over the three frames a click takes.
    void click(const std::string& item) {
        const auto found = editor->uiProbes.items.find(item);
        ASSERT_NE(found, editor->uiProbes.items.end()) << item;
        const editor::PaneRect& rect = found->second;
        editor->addAutomationAction(editor->frameNumber,
                                    "click " + std::to_string(rect.pos.x + rect.size.x / 2) + " " +
                                        std::to_string(rect.pos.y + rect.size.y / 2));
        for (int i = 0; i < 3; ++i)
            frame();
    }
    // Whether a window of the Results window drew the text.
    static bool resultsShow(const std::string& text) {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            if (window->Active && std::string(window->Name).rfind("Results", 0) == 0 &&
                !UiHarness::findDrawnText(*window->DrawList, text).empty())
                return true;
        return false;
    }
    // Whether the row's rectangle is filled with the colour of a selected item.
    static bool rowShowsSelected(const editor::PaneRect& row) {
        const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Header);
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (!window->Active || std::string(window->Name).rfind("Results", 0) != 0) continue;
            const ImVector<ImDrawVert>& vertices = window->DrawList->VtxBuffer;
            for (int i = 0; i + 2 < vertices.Size; ++i)
                if (vertices[i].col == colour && std::abs(vertices[i].pos.y - row.pos.y) <= 4 &&
                    std::abs(vertices[i + 2].pos.y - (row.pos.y + row.size.y)) <= 4)
                    return true;
        }
        return false;
    }

    std::vector<std::string> lines;
    std::vector<UObject*> lights;
};

TEST_F(MapCheck, IssuesAndTheResultVerb) {
    breakMap();
    const auto& issues = editor->mapCheckResults;
    EXPECT_EQ(issues[0].actor, nullptr);
    EXPECT_EQ(issues[1].actor, lights[0]);
    EXPECT_EQ(issues[2].actor, lights[1]);
    EXPECT_TRUE(editor->showResults);
    EXPECT_EQ(editor->statusText, "map check: 1 errors, 2 warnings");

    ASSERT_TRUE(command("result 1"));
    EXPECT_EQ(editor->selectedActor, lights[0]);
    EXPECT_EQ(editor->selectedActors(), std::vector<UObject*>{lights[0]});
    EXPECT_EQ(editor->statusText,
              lights[0]->name.toString() + ": Light has no effect, its LightType is LT_None");
    // Out of range, negative (wrapped) and the issue without actor fail and keep the status.
    const std::string status = editor->statusText;
    for (const char* line : {"result 7", "result -1", "result x", "result", "result 0"}) {
        EXPECT_FALSE(command(line)) << line;
        EXPECT_EQ(editor->statusText, status) << line;
    }
    // A deleted actor, kept for undo, is no issue's actor; an erased one becomes none.
    editor->selectActor(lights[1]);
    ASSERT_TRUE(command("delete"));
    EXPECT_FALSE(command("result 2"));
    EXPECT_EQ(issues[2].actor, lights[1]);
    objects::eraseObjects({lights[1]});
    EXPECT_EQ(issues[2].actor, nullptr);
    EXPECT_EQ(issues[1].actor, lights[0]);

    // A clean check and no level both leave an open, empty list.
    editor->showResults = false;
    ASSERT_TRUE(editor->newMap("Clean"));
    ASSERT_TRUE(command("mapcheck"));
    EXPECT_TRUE(editor->mapCheckResults.empty());
    EXPECT_EQ(editor->statusText, "map check: 0 errors, 0 warnings");
    EXPECT_TRUE(editor->showResults);
    breakMap();
    editor->showResults = false;
    editor->level = nullptr;
    editor->actors.clear();
    ASSERT_TRUE(command("mapcheck"));
    EXPECT_TRUE(editor->mapCheckResults.empty());
    EXPECT_EQ(editor->statusText, "map check: no level");
    EXPECT_TRUE(editor->showResults);
}

TEST_F(MapCheck, ResultsWindow) {
    ASSERT_TRUE(command("mapcheck"));
    frame();
    ImGuiWindow* window = UiHarness::findWindow("Results");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Pos.x, 360.0f);
    EXPECT_EQ(window->Pos.y, 560.0f);
    EXPECT_EQ(window->Size.x, 640.0f);
    EXPECT_EQ(window->Size.y, 280.0f);
    EXPECT_TRUE(resultsShow("0 problems"));
    // Into the fixture's 800 x 600 window, where the rows can be clicked.
    ImGui::SetWindowPos("Results", ImVec2(100, 100));

    breakMap();
    frame();
    EXPECT_TRUE(resultsShow("3 problems"));
    EXPECT_TRUE(resultsShow("Level"));
    EXPECT_TRUE(resultsShow(lights[1]->name.toString()));
    ASSERT_TRUE(editor->uiProbes.items.count("Results/row 2"));
    const float row1 = editor->uiProbes.items.at("Results/row 1").pos.y;
    const float row2 = editor->uiProbes.items.at("Results/row 2").pos.y;
    EXPECT_LT(row1, row2);

    lines.clear();
    click("Results/row 2");
    EXPECT_EQ(lines, std::vector<std::string>{"result 2"});
    EXPECT_EQ(editor->selectedActor, lights[1]);
    // The mouse leaves the rows, whose hover colour would hide the selection's.
    editor->addAutomationAction(editor->frameNumber, "wheel 790 590 0");
    frame();
    EXPECT_TRUE(rowShowsSelected(editor->uiProbes.items.at("Results/row 2")));
    EXPECT_FALSE(rowShowsSelected(editor->uiProbes.items.at("Results/row 1")));

    // The issue without actor runs its line and selects nothing.
    lines.clear();
    click("Results/row 0");
    EXPECT_EQ(lines, std::vector<std::string>{"result 0"});
    EXPECT_EQ(editor->selectedActor, lights[1]);

    // Validate Level: the new rows are drawn in the frame of the click.
    ASSERT_TRUE(command("delete"));
    const auto& probe = editor->uiProbes.items.at("Results/Validate Level");
    editor->addAutomationAction(editor->frameNumber, "click " + std::to_string(probe.pos.x + 4) + " " +
                                                         std::to_string(probe.pos.y + 4));
    frame();
    frame();
    EXPECT_EQ(editor->mapCheckResults.size(), 3u);
    frame();
    EXPECT_EQ(editor->mapCheckResults.size(), 2u);
    EXPECT_TRUE(resultsShow("2 problems"));
    EXPECT_FALSE(resultsShow("LightBrightness"));
}

} // namespace
} // namespace vc::test
