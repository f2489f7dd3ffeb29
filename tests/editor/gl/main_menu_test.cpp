// The main menu: its entries read and run as data, the status text's place,
// and the File menu's T3D entries driven by synthetic input, with a shot of
// the open submenu compared with its reference.

#include "editor/app/command_verbs.h"
#include "editor/app/main_menu.h"
#include "tests/editor/editor_kit.h"
#include "tests/editor/gl/panel_shot.h"
#include "tests/editor/ui_harness.h"
#include "tests/support/sandbox.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace vc::test {
namespace {

using editor::MenuEntry;

// The entry at the path of labels, opening submenus on the way.
MenuEntry findEntry(std::vector<MenuEntry> entries, const std::vector<std::string>& path) {
    for (size_t depth = 0; depth < path.size(); ++depth) {
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const MenuEntry& entry) { return entry.label == path[depth]; });
        if (found == entries.end()) break;
        if (depth + 1 == path.size()) return *found;
        if (found->kind != MenuEntry::Kind::Submenu) break;
        entries = found->entries();
    }
    ADD_FAILURE() << "no menu entry " << path.back();
    return {};
}

class MainMenu : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        startEditor({});
        ASSERT_TRUE(editor->newMap("T"));
        editor->commandObserver = [this](const std::string& line) { lines.push_back(line); };
    }
    MenuEntry entry(const std::vector<std::string>& path) { return findEntry(editor->mainMenu(), path); }
    // The labels of a submenu's entries.
    std::vector<std::string> labels(const std::vector<std::string>& path) {
        std::vector<std::string> found;
        const MenuEntry menu = entry(path);
        if (menu.entries)
            for (const MenuEntry& child : menu.entries())
                found.push_back(child.label);
        return found;
    }
    bool run(const std::vector<std::string>& path) {
        const MenuEntry chosen = entry(path);
        return chosen.action && chosen.action();
    }

    std::vector<std::string> lines;
};

TEST_F(MainMenu, EntriesAsData) {
    std::vector<std::string> bar;
    for (const MenuEntry& menu : editor->mainMenu())
        bar.push_back(menu.label);
    EXPECT_EQ(bar, (std::vector<std::string>{"File", "Edit", "Actor", "Build", "View", "Script", "Brush",
                                             "Mover", "Tools"}));

    // Undo and redo carry the step's label; Duplicate and Delete need a primary actor.
    const MenuEntry undo = entry({"Edit", "Undo "});
    EXPECT_FALSE(undo.enabled);
    EXPECT_EQ(undo.shortcut, "Ctrl+Z");
    EXPECT_EQ(undo.icon, 0xEB77u);
    EXPECT_FALSE(entry({"Edit", "Duplicate"}).enabled);
    EXPECT_FALSE(entry({"Edit", "Delete"}).enabled);
    ASSERT_TRUE(editor->command("add Light"));
    EXPECT_TRUE(entry({"Edit", "Undo Add Light"}).enabled);
    EXPECT_TRUE(entry({"Edit", "Duplicate"}).enabled);
    EXPECT_TRUE(entry({"Edit", "Delete"}).enabled);
    lines.clear();
    EXPECT_TRUE(run({"Edit", "Undo Add Light"}));
    EXPECT_EQ(lines, std::vector<std::string>{"undo"});
    EXPECT_TRUE(entry({"Edit", "Redo Add Light"}).enabled);

    // Rebuild All runs all three, whatever each returns.
    lines.clear();
    run({"Build", "Rebuild All"});
    EXPECT_EQ(lines, (std::vector<std::string>{"rebuild", "light", "paths define"}));
    lines.clear();
    run({"Build", "Validate Level"});
    EXPECT_EQ(lines, std::vector<std::string>{"mapcheck"});
    // The Rebuild window's one flag.
    EXPECT_TRUE(run({"Build", "Rebuild Options..."}));
    EXPECT_TRUE(editor->rebuildWindowOpen);

    // Save As: an empty name does nothing and keeps the menu open.
    lines.clear();
    EXPECT_FALSE(run({"File", "Save As", "Save"}));
    EXPECT_TRUE(lines.empty());
    std::snprintf(editor->saveAsName.data(), editor->saveAsName.size(), "Foo");
    EXPECT_TRUE(run({"File", "Save As", "Save"}));
    EXPECT_EQ(lines, std::vector<std::string>{"saveas Foo"});

    // Open Map: the current map checked, the chosen name queued unchanged.
    // The save above made Foo the map's name.
    editor->mapNames = {"My Map", "Foo"};
    EXPECT_EQ(labels({"File", "Open Map"}), (std::vector<std::string>{"My Map", "Foo"}));
    EXPECT_FALSE(entry({"File", "Open Map", "My Map"}).checked);
    EXPECT_TRUE(entry({"File", "Open Map", "Foo"}).checked);
    lines.clear();
    run({"File", "Open Map", "My Map"});
    EXPECT_EQ(editor->pendingCommand, "open My Map");
    EXPECT_TRUE(lines.empty());

    // Open User Map: only ".vkm" files; nothing without the folder.
    std::filesystem::remove_all(editor::userMapsDir());
    EXPECT_TRUE(labels({"File", "Open User Map"}).empty());
    std::filesystem::create_directories(editor::userMapsDir());
    for (const char* name : {"Deck.vkm", "Upper.VKM", "notes.txt", "Deck.vkm.bak"})
        std::ofstream(editor::userMapsDir() / name) << "x";
    std::filesystem::create_directory(editor::userMapsDir() / "Folder.vkm2");
    EXPECT_EQ(labels({"File", "Open User Map"}), std::vector<std::string>{"Deck"});
    run({"File", "Open User Map", "Deck"});
    EXPECT_EQ(editor->pendingCommand, "openfile " + (editor::userMapsDir() / "Deck.vkm").string());
    run({"File", "New Map"});
    EXPECT_EQ(editor->pendingCommand, "new Untitled");

    // Brush Import and Export need a file; merging adds its flag. The file is
    // the test's own: the export writes it, and one left in a shared folder
    // would be imported by the next run, leaving the level changed.
    lines.clear();
    EXPECT_FALSE(run({"Brush", "Import"}));
    const std::string shape = (sandboxDir() / "shape.t3d").string();
    std::snprintf(editor->brushFile.data(), editor->brushFile.size(), "%s", shape.c_str());
    editor->mergeCoplanarsOnImport = false;
    EXPECT_TRUE(run({"Brush", "Import"}));
    editor->mergeCoplanarsOnImport = true;
    EXPECT_TRUE(run({"Brush", "Import"}));
    EXPECT_TRUE(run({"Brush", "Export"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"brushimport " + shape + " 0", "brushimport " + shape + " 1",
                                               "brushexport " + shape}));
    EXPECT_TRUE(entry({"Brush", "Export"}).sameLine);

    // Layout sets and checks the maximized pane.
    EXPECT_TRUE(entry({"View", "Layout", "2x2 Views"}).checked);
    run({"View", "Layout", "Maximize Bottom Left"});
    EXPECT_EQ(editor->maximizedPane, 2);
    EXPECT_TRUE(entry({"View", "Layout", "Maximize Bottom Left"}).checked);
    EXPECT_FALSE(entry({"View", "Layout", "2x2 Views"}).checked);
    run({"View", "Layout", "2x2 Views"});
    EXPECT_EQ(editor->maximizedPane, -1);

    // Toggles show and flip their flag.
    EXPECT_FALSE(entry({"Tools", "Log"}).checked);
    run({"Tools", "Log"});
    EXPECT_TRUE(editor->showLog);
    EXPECT_TRUE(entry({"Tools", "Log"}).checked);
    run({"View", "Level Properties..."});
    EXPECT_TRUE(editor->showLevelProperties);
    run({"Edit", "Search for Actors..."});
    EXPECT_TRUE(editor->showSearch);
    EXPECT_FALSE(entry({"View", "Focus selection"}).enabled);

    lines.clear();
    run({"Script", "Compile Changed"});
    EXPECT_EQ(editor->pendingCommand, "compilescripts changed");
    EXPECT_EQ(entry({"Script", "Compile Changed"}).shortcut, "F7");
    run({"Script", "Export All Scripts"});
    EXPECT_EQ(editor->pendingCommand, "exportscripts all");
    EXPECT_TRUE(lines.empty());

    run({"File", "Quit"});
    EXPECT_FALSE(editor->running);
}

TEST_F(MainMenu, StatusTextPlace) {
    // Wide: 16 pixels from the right edge; narrow: 16 pixels after the last menu.
    EXPECT_EQ(editor::statusTextX(1280, 200, 400), 1064.0f);
    EXPECT_EQ(editor::statusTextX(600, 200, 400), 416.0f);
    EXPECT_EQ(editor::statusTextX(616, 200, 400), 416.0f);

    editor->statusText = "ready";
    EXPECT_EQ(editor->statusLine(), "ready   T  3 actors");
    // Wide enough for every menu and the status text after them.
    SDL_SetWindowSize(window, 1280, 1024);
    frame();
    ImGuiWindow* bar = UiHarness::findWindow("##MainMenuBar");
    ASSERT_NE(bar, nullptr);
    const std::vector<UiHarness::DrawnText> drawn =
        UiHarness::findDrawnText(*bar->DrawList, "ready   T  3 actors");
    ASSERT_EQ(drawn.size(), 1u);
    const float width = ImGui::CalcTextSize("ready   T  3 actors").x;
    // The glyph's quad may start a pixel into its advance.
    EXPECT_NEAR(drawn[0].at.x, bar->Size.x - width - 16, 2.0f);
}

TEST_F(MainMenu, T3dEntriesThroughTheMenu) {
    editor->uiProbes.enabled = true;
    const auto centre = [&](const std::string& item) {
        const auto found = editor->uiProbes.items.find(item);
        EXPECT_NE(found, editor->uiProbes.items.end()) << item;
        if (found == editor->uiProbes.items.end()) return std::string("-1 -1");
        return std::to_string(found->second.pos.x + found->second.size.x / 2) + " " +
               std::to_string(found->second.pos.y + found->second.size.y / 2);
    };
    const auto input = [&](const std::string& action, int frames) {
        editor->addAutomationAction(editor->frameNumber, action);
        for (int i = 0; i < frames; ++i)
            frame();
    };
    const auto openExportMenu = [&] {
        input("click " + centre("Menu/File"), 3);
        input("wheel " + centre("File/Export T3D") + " 0", 2);
    };
    ASSERT_TRUE(editor->command("add Light"));
    ASSERT_TRUE(editor->command("add Light"));
    frame();

    // The open submenu, before anything is typed, against its reference; an
    // opaque background keeps the panes behind it out of the shot.
    ImGui::GetStyle().Colors[ImGuiCol_PopupBg].w = 1.0f;
    openExportMenu();
    ImGuiWindow* submenu = UiHarness::findWindow("##Menu_01");
    ASSERT_NE(submenu, nullptr);
    ASSERT_TRUE(submenu->Active);
    const PanelShot shot = shootWindow(*editor, *submenu);
    ASSERT_FALSE(shot.rgba.empty());
    EXPECT_TRUE(matchesPanelReference(shot, "export_t3d_menu.bmp"));

    // Export Selected writes the typed file with the selected actor only.
    const std::string path = (sandboxDir() / "sel.t3d").string();
    input("click " + centre("Export T3D/File"), 3);
    input("type " + path, 1);
    input("click " + centre("Export T3D/Export Selected"), 3);
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << editor->statusText;
    EXPECT_EQ(editor->statusText, "exported 1 actors to " + path);
    frame();
    EXPECT_FALSE(submenu->Active);

    // Import asks about the modified level; discarded, the import runs and the state shows
    // the new map: its level information, builder brush and the light.
    input("click " + centre("Menu/File"), 3);
    input("wheel " + centre("File/Import T3D") + " 0", 2);
    input("click " + centre("Import T3D/Import"), 3);
    // The level has its two lights unsaved: the import asks first.
    EXPECT_EQ(editor->unsavedQuestion.line, "importt3d " + path);
    ASSERT_TRUE(editor->command("answer discard"));
    frame();
    EXPECT_EQ(editor->mapName, "sel");
    testing::internal::CaptureStdout();
    editor->printState();
    const std::string state = testing::internal::GetCapturedStdout();
    EXPECT_NE(state.find(" actors=3 "), std::string::npos) << state;
    EXPECT_NE(state.find(" status=imported 1 actors from " + path), std::string::npos) << state;
}

// Copy and paste in a run of the program go through the system clipboard.
TEST(MainMenuRuns, CopyAndPasteThroughTheSystemClipboard) {
    const EditorRun run = runEditor({"--new", "T", "--frames", "3", "--at", "1:exec add Light", "--at",
                                     "1:exec copy", "--at", "2:exec paste 0 0 0", "--at", "2:state"});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.errText;
    ASSERT_EQ(run.out.size(), 1u) << run.errText;
    EXPECT_NE(run.out[0].find(" actors=5 "), std::string::npos) << run.out[0];
    EXPECT_NE(run.out[0].find(" status=pasted 1 actors"), std::string::npos) << run.out[0];
}

} // namespace
} // namespace vc::test
