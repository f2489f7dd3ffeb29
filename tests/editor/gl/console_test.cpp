// The console verbs, the Log window's command box and the actor search, on a
// new map with two lights; the windows are driven by synthetic input.

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/editor_kit.h"
#include "tests/editor/ui_harness.h"

#include <algorithm>
#include <cstring>

namespace vc::test {
namespace {

// Tests address actors by fixed index: 0 level info, 1 builder brush, 2 player start, 3 and 4 the
// lights. Adding an actor during set-up would shift these numbers and the expected search results
// with them.
class Console : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        startEditor({});
        ASSERT_TRUE(editor->newMap("T"));
        // LevelInfo, builder brush, player start, then the lights.
        ASSERT_TRUE(command("add Light"));
        ASSERT_TRUE(command("add Light"));
        // Applies to the light just added, which is still selected, so only actor 4 carries this
        // tag.
        ASSERT_TRUE(command("set Tag NoneSuch"));
        ASSERT_EQ(editor->actors.size(), 5u);
        // Searches start after the selected actor, so with none selected the first one begins at
        // the head of the list.
        editor->selectActor(nullptr);
        editor->uiProbes.enabled = true;
        // Installed last, so that the set-up commands do not show up in the recorded lines.
        editor->commandObserver = [this](const std::string& line) { lines.push_back(line); };
    }
    UObject* actor(size_t index) const { return editor->actors[index]; }
    std::string nameOf(size_t index) const { return actor(index)->name.toString(); }
    // An action of synthetic input now, then the frames it takes.
    void input(const std::string& action, int frames) {
        editor->addAutomationAction(editor->frameNumber, action);
        for (int i = 0; i < frames; ++i)
            frame();
    }
    ImVec2 centre(const std::string& item) const { return probeCentre(*editor, item); }
    // Needs a frame already drawn with the item visible, because the position comes from the
    // probes of that frame.
    void click(const std::string& item) {
        const ImVec2 at = centre(item);
        input("click " + std::to_string(at.x) + " " + std::to_string(at.y), 3);
    }
    // Matches the window's name by its beginning, so text drawn in a child region counts as well,
    // since ImGui puts the parent's name at the front of a child's. Inactive windows are skipped,
    // as their draw lists may be left from an earlier frame.
    static bool windowShows(const std::string& window, const std::string& text) {
        for (ImGuiWindow* drawn : ImGui::GetCurrentContext()->Windows)
            if (drawn->Active && std::string(drawn->Name).rfind(window, 0) == 0 &&
                !UiHarness::findDrawnText(*drawn->DrawList, text).empty())
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

TEST_F(Console, WindowVerbsAndSetInfo) {
    struct Case {
        const char* line;
        bool showLevelProperties;
        bool showLog;
    };
    // The rows run in order on one editor, so each starts from the flags the last one left. Only
    // the exact argument "close" closes a window; other text, even "close" with a trailing blank,
    // opens it.
    const Case cases[] = {
        {"levelprops", true, false},
        {"levelprops close", false, false},
        {"levelprops x", true, false},
        {"log close", true, false},
        {"log", true, true},
        {"log close", true, false},
        // The dispatcher drops the blanks before the argument, not after it.
        {"levelprops  close", false, false},
        {"levelprops close ", true, false},
    };
    editor->statusText = "before";
    for (const Case& c : cases) {
        EXPECT_TRUE(command(c.line)) << c.line;
        EXPECT_EQ(editor->showLevelProperties, c.showLevelProperties) << c.line;
        EXPECT_EQ(editor->showLog, c.showLog) << c.line;
        EXPECT_EQ(editor->statusText, "before") << c.line;
    }
    editor->logCapture.append("old line");
    // The last row above left the log closed, so this also shows that clearing opens the window,
    // and that the command adds no line of its own.
    ASSERT_TRUE(command("log clear"));
    EXPECT_TRUE(editor->logCapture.lines().empty());
    EXPECT_TRUE(editor->showLog);

    // The value keeps its trailing blank; the blanks after the name go.
    UObject* info = editor->levelInfoActor();
    UProperty* title = info->objectClass->findProperty(findName("Title"));
    ASSERT_NE(title, nullptr);
    // Taken as a base, so that the checks count only the undo steps made by setinfo.
    const size_t steps = editor->history.undoCount();
    ASSERT_TRUE(command("setinfo Title  Night Harbour "));
    EXPECT_EQ(readField<std::string>(info, title->offset), "Night Harbour ");
    EXPECT_EQ(editor->history.undoCount(), steps + 1);
    EXPECT_EQ(editor->history.undoDescription(), "Set Title");
    // The property name is matched without regard to case, and a missing value stores an empty
    // string instead of failing.
    ASSERT_TRUE(command("setinfo title"));
    EXPECT_EQ(readField<std::string>(info, title->offset), "");
    EXPECT_FALSE(command("setinfo NoSuchProp 1"));
    EXPECT_EQ(editor->statusText, "no level property NoSuchProp");
    EXPECT_FALSE(command("setinfo"));
    EXPECT_EQ(editor->statusText, "no level property ");
    // Two steps for the two successful calls; the failed ones added nothing to the undo history.
    EXPECT_EQ(editor->history.undoCount(), steps + 2);

    // "use": the current texture goes to a texture property of the primary actor.
    editor->selectActor(nullptr);
    // Both an actor and a current texture are required. This call lacks both and the next one only
    // the texture, yet the message is the same.
    EXPECT_FALSE(command("use Skin"));
    EXPECT_EQ(editor->statusText, "nothing to use for Skin");
    editor->selectActor(actor(4));
    EXPECT_FALSE(command("use Skin"));
    EXPECT_EQ(editor->statusText, "nothing to use for Skin");
    UObject* stone =
        objects::constructObject(objects::findClass("Engine.Texture"),
                                 objects::findOrCreatePackage(Name("UseScratch")), Name("Stone"), 0);
    editor->currentTexture = dynamic_cast<UTexture*>(stone);
    ASSERT_NE(editor->currentTexture, nullptr);
    ASSERT_TRUE(command("use Skin"));
    UProperty* skin = actor(4)->objectClass->findProperty(findName("Skin"));
    EXPECT_EQ(readField<UObject*>(actor(4), skin->offset), stone);
    EXPECT_EQ(editor->history.undoDescription(), "Set Skin");
    // A property that does not hold a texture, one that does not exist, and no name at all.
    for (const char* line : {"use Tag", "use NoSuchProperty", "use"}) {
        EXPECT_FALSE(command(line)) << line;
        // Cuts off "use " to get the name. The bare "use" has only 3 characters, and substr(4) on
        // it would throw, so the position is limited to the length and the name comes out empty.
        EXPECT_EQ(editor->statusText,
                  "nothing to use for " + std::string(line).substr(std::min<size_t>(4, strlen(line))));
    }
    // The editor lets go of the texture before the object is marked for removal.
    editor->currentTexture = nullptr;
    stone->pendingKill = true;
}

TEST_F(Console, FindAndFindNext) {
    // No filter: every actor in list order, round again after the last.
    for (size_t i : {0u, 1u, 2u, 3u, 4u, 0u}) {
        ASSERT_TRUE(command("findnext"));
        EXPECT_EQ(editor->selectedActor, actor(i));
        EXPECT_EQ(editor->statusText, "found " + nameOf(i));
    }
    struct Case {
        const char* line;
        int selectedBefore; // -1 none
        int found;          // -1 no match
        // The expected texts of the search boxes in the order name, class, tag, event.
        std::array<const char*, 4> fields;
    };
    const std::string seventy(70, 'q');
    // Each find replaces the whole filter, so fields it does not mention become empty. Keys and
    // values ignore case, a repeated key takes its last value and an unknown key is ignored. In
    // the third row the name ends as "ligh" and the tag as empty, and the search from actor 4
    // wraps round to 3.
    const Case cases[] = {
        {"find name=Light tag=", -1, 3, {"Light", "", "", ""}},
        {"find name=LIGHT", 3, 4, {"LIGHT", "", "", ""}},
        {"find NAME=light Tag=x Name=ligh tag=", 4, 3, {"ligh", "", "", ""}},
        {"find foo=bar", 1, 2, {"", "", "", ""}},
        {"find class=light", 4, 3, {"", "light", "", ""}},
        {"find class=Engine.Light", 2, -1, {"", "Engine.Light", "", ""}},
        // A None tag is no text: "none" finds only the tag NoneSuch.
        {"find tag=none", 0, 4, {"", "", "none", ""}},
        {"find tag=none", 4, 4, {"", "", "none", ""}},
        {"find event=x", 4, -1, {"", "", "", "x"}},
        {"find", 4, 0, {"", "", "", ""}},
    };
    for (const Case& c : cases) {
        editor->selectActor(c.selectedBefore < 0 ? nullptr : actor(size_t(c.selectedBefore)));
        // Closed before each row, since find has to open the window even when it matches nothing.
        editor->showSearch = false;
        editor->statusText = "before";
        EXPECT_EQ(command(c.line), c.found >= 0) << c.line;
        EXPECT_TRUE(editor->showSearch) << c.line;
        for (size_t i = 0; i < 4; ++i)
            EXPECT_STREQ(editor->searchInput[i].data(), c.fields[i]) << c.line << " field " << i;
        if (c.found >= 0) {
            EXPECT_EQ(editor->selectedActor, actor(size_t(c.found))) << c.line;
            EXPECT_EQ(editor->statusText, "found " + nameOf(size_t(c.found))) << c.line;
        } else {
            EXPECT_EQ(editor->statusText, "no matching actor") << c.line;
            // The selection stays.
            EXPECT_EQ(editor->selectedActor, actor(size_t(c.selectedBefore))) << c.line;
        }
    }
    // Of the 70 characters the box keeps 63, and the filter uses that shortened text too, so what
    // is shown and what is searched for stay the same.
    EXPECT_FALSE(command("find name=" + seventy));
    EXPECT_EQ(std::string(editor->searchInput[0].data()), seventy.substr(0, 63));
    EXPECT_EQ(editor->actorSearch.Name, seventy.substr(0, 63));

    // An empty level: nothing to find.
    editor->actors.clear();
    EXPECT_FALSE(command("findnext"));
    EXPECT_EQ(editor->statusText, "no matching actor");
}

TEST_F(Console, LogWindowCommandBox) {
    ASSERT_TRUE(command("log clear"));
    frame();
    ImGuiWindow* window = UiHarness::findWindow("Log");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Pos.x, 360.0f);
    EXPECT_EQ(window->Pos.y, 120.0f);
    EXPECT_EQ(window->Size.x, 640.0f);
    EXPECT_EQ(window->Size.y, 300.0f);
    // The next frame draws the window at its new place and refreshes the probes, which the click
    // on the box depends on.
    ImGui::SetWindowPos("Log", ImVec2(100, 100));
    frame();
    click("Log/command");
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);

    lines.clear();
    // Enter in an empty box must neither run a command nor add an echo to the log.
    const size_t logged = editor->logCapture.lines().size();
    input("key Enter", 2);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(editor->logCapture.lines().size(), logged);
    // Nothing ran, so the box gave up the focus as Enter does.
    click("Log/command");

    input("type bogus", 1);
    input("key Enter", 2);
    // The line reaches the observer although the verb is unknown. The log then takes two entries,
    // the echo after "> " and the failure with its status text.
    EXPECT_EQ(lines, std::vector<std::string>{"bogus"});
    const editor::LogLines log = editor->logCapture.lines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "> bogus");
    EXPECT_EQ(log.back(), "failed: unknown command bogus");
    EXPECT_STREQ(editor->commandInput.data(), "");
    frame();
    // After a command the box takes the focus back, so the next one can be typed without another
    // click.
    EXPECT_TRUE(ImGui::GetIO().WantTextInput);

    // A good command appends its status; F3 and Ctrl+F go to the box.
    input("type findnext", 1);
    input("key Enter", 2);
    EXPECT_EQ(editor->logCapture.lines().back(), "found " + nameOf(0));
    frame();
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    // Had F3 reached the editor, the selection would have moved on to actor 1; it must still be
    // actor 0 after these keys.
    input("key F3", 2);
    // Ctrl is held over several inputs, so it needs its own release, or the keys that follow would
    // still count as combined with it.
    input("keydown LeftCtrl", 1);
    input("key F", 2);
    input("keyup LeftCtrl", 1);
    EXPECT_EQ(editor->selectedActor, actor(0));
    EXPECT_FALSE(editor->showSearch);
    EXPECT_TRUE(windowShows("Log", "found " + nameOf(0)));

    // Outside the box: F3 finds the next actor, Ctrl+F opens the search.
    input("key Escape", 3);
    ASSERT_FALSE(ImGui::GetIO().WantTextInput);
    lines.clear();
    input("key F3", 2);
    EXPECT_EQ(editor->selectedActor, actor(1));
    input("keydown LeftCtrl", 1);
    input("key F", 2);
    input("keyup LeftCtrl", 1);
    EXPECT_TRUE(editor->showSearch);
    // The shortcuts act directly without going through a command line, so the observer records
    // nothing.
    EXPECT_TRUE(lines.empty());
}

TEST_F(Console, SearchWindow) {
    editor->showSearch = true;
    frame();
    ImGuiWindow* window = UiHarness::findWindow("Search for Actors");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Pos.x, 400.0f);
    EXPECT_EQ(window->Pos.y, 160.0f);
    EXPECT_EQ(window->Size.x, 360.0f);
    EXPECT_EQ(window->Size.y, 420.0f);
    EXPECT_TRUE(windowShows("Search for Actors", "5 actors"));

    // The list follows the field in the frame that takes the text.
    click("Search for Actors/Name");
    // A single frame is enough: the filter, the count and the rows all have to reflect the typed
    // text at once.
    input("type ligh", 1);
    EXPECT_EQ(editor->actorSearch.Name, "ligh");
    EXPECT_TRUE(windowShows("Search for Actors", "2 actors"));
    EXPECT_TRUE(editor->uiProbes.items.count("Search for Actors/" + nameOf(4)));

    // Picking a row selects just that actor and centres the view on it but writes no status,
    // unlike findnext.
    editor->statusText = "before";
    click("Search for Actors/" + nameOf(4));
    EXPECT_EQ(editor->selectedActor, actor(4));
    EXPECT_EQ(editor->selectedActors(), std::vector<UObject*>{actor(4)});
    EXPECT_EQ(editor->statusText, "before");
    const Vector at = readField<Vector>(actor(4), offsets::Actor::Location);
    EXPECT_NEAR(editor->orthoViews[0].centreU, at.X, 0.01);

    // The filter stays for F3 after the window closes.
    editor->showSearch = false;
    frame();
    ASSERT_TRUE(command("findnext"));
    // From actor 4 the search wraps round and, with "ligh" still in force, stops at 3. Without the
    // filter it would have stopped at actor 0.
    EXPECT_EQ(editor->selectedActor, actor(3));

    editor->showSearch = true;
    // The window has to draw with an empty list as well, while a filter is still set.
    editor->actors.clear();
    frame();
    EXPECT_TRUE(windowShows("Search for Actors", "0 actors"));
}

} // namespace
} // namespace vc::test
