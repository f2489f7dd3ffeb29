// A modified level is never dropped unasked: the File menu's map changes and
// T3D import, lines typed into the Log window, Quit and the window's close
// button ask save, discard or cancel first (Quit also about modified Script
// Editor buffers), and the "answer" verb gives the answer, so scripted runs
// never wait. A first save never replaces another map's file unasked.

#include "editor/app/main_menu.h"
#include "tests/editor/editor_kit.h"
#include "tests/editor/ui_harness.h"
#include "tests/support/sandbox.h"

#include <SDL2/SDL.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

namespace vc::test {
namespace {

class UnsavedWork : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        startEditor({});
        ASSERT_TRUE(command("new Work"));
        editor->uiProbes.enabled = true;
        frame();
    }
    void frames(int count) {
        for (int i = 0; i < count; ++i)
            frame();
    }
    bool asking() const {
        const ImGuiWindow* question = UiHarness::findWindow("Unsaved Changes");
        return question && question->Active;
    }
    // The action of the main menu's entry at the path of labels.
    void choose(const std::vector<std::string>& path) {
        std::vector<editor::MenuEntry> entries = editor->mainMenu();
        for (size_t depth = 0; depth < path.size(); ++depth) {
            const auto found = std::find_if(entries.begin(), entries.end(), [&](const editor::MenuEntry& e) {
                return e.label == path[depth];
            });
            ASSERT_NE(found, entries.end()) << path[depth];
            if (depth + 1 == path.size()) {
                found->action();
                return;
            }
            entries = found->entries();
        }
    }
    // The main menu's entry at the path of labels, chosen as a user does: a
    // click opens the top menu, the pointer rests on each submenu, a click
    // takes the entry.
    void clickMenu(const std::vector<std::string>& path) {
        click("Menu/" + path[0]);
        for (size_t depth = 1; depth + 1 < path.size(); ++depth) {
            const ImVec2 at = probeCentre(*editor, path[depth - 1] + "/" + path[depth]);
            input("wheel " + std::to_string(at.x) + " " + std::to_string(at.y) + " 0", 2);
        }
        click(path[path.size() - 2] + "/" + path.back());
    }
    // An action of synthetic input now, then the frames it takes.
    void input(const std::string& action, int count) {
        editor->addAutomationAction(editor->frameNumber, action);
        frames(count);
    }
    void click(const std::string& item) {
        const ImVec2 at = probeCentre(*editor, item);
        input("click " + std::to_string(at.x) + " " + std::to_string(at.y), 3);
    }
    // A line typed into the Log window's command box, with Enter.
    void typeCommand(const std::string& line) {
        editor->showLog = true;
        frame();
        click("Log/command");
        input("type " + line, 1);
        input("key Enter", 2);
    }
    // Closes the window as its close button does: the close, then the quit
    // SDL posts for the last window.
    static void closeWindow(SDL_Window* window) {
        SDL_Event close{};
        close.type = SDL_WINDOWEVENT;
        close.window.event = SDL_WINDOWEVENT_CLOSE;
        close.window.windowID = SDL_GetWindowID(window);
        SDL_PushEvent(&close);
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
};

// Modified means: the history stands elsewhere than at the last open or
// save, or a build ran since. Undoing back to the saved state is unmodified.
TEST_F(UnsavedWork, WhatCountsAsModified) {
    EXPECT_FALSE(editor->levelModified());
    ASSERT_TRUE(command("add Engine.Light"));
    EXPECT_TRUE(editor->levelModified());
    ASSERT_TRUE(command("undo"));
    EXPECT_FALSE(editor->levelModified());
    ASSERT_TRUE(command("redo"));
    EXPECT_TRUE(editor->levelModified());
    ASSERT_TRUE(command("saveas " + (sandboxDir() / "Work.vkm").string()));
    EXPECT_FALSE(editor->levelModified());
    // Undone past the save, then a new step in its place: never the saved state.
    ASSERT_TRUE(command("undo"));
    EXPECT_TRUE(editor->levelModified());
    ASSERT_TRUE(command("add Engine.Light"));
    EXPECT_TRUE(editor->levelModified());
    ASSERT_TRUE(command("save"));
    ASSERT_TRUE(command("rebuild"));
    EXPECT_TRUE(editor->levelModified());
    ASSERT_TRUE(command("new Other"));
    EXPECT_FALSE(editor->levelModified());
}

TEST_F(UnsavedWork, UnmodifiedLevelIsNeverAskedAbout) {
    choose({"File", "New Map"});
    EXPECT_EQ(editor->pendingCommand, "new Untitled");
    frames(2);
    EXPECT_EQ(editor->mapName, "Untitled");
    EXPECT_FALSE(asking());
    closeWindow(editor->window);
    frame();
    EXPECT_FALSE(editor->running);
}

// Each way of dropping the level, modified, against each answer.
TEST_F(UnsavedWork, ModifiedLevelAsksFirst) {
    struct Way {
        const char* name;
        std::function<void()> ask;
        // Where the map is once the level was given up; empty for a quit.
        const char* nextMap;
    };
    // A map of the Open Map list.
    ASSERT_TRUE(command("new Opened"));
    ASSERT_TRUE(command("saveas Opened"));
    editor->mapNames = {"Opened"};
    const Way ways[] = {
        {"New Map", [&] { clickMenu({"File", "New Map"}); }, "Untitled"},
        {"Open Map", [&] { clickMenu({"File", "Open Map", "Opened"}); }, "Opened"},
        {"Quit", [&] { clickMenu({"File", "Quit"}); }, ""},
        {"close button", [&] { closeWindow(editor->window); }, ""},
    };
    const std::filesystem::path file = sandboxDir() / "Work.vkm";
    for (const Way& way : ways) {
        for (const char* answer : {"cancel", "discard", "save", "Discard button"}) {
            SCOPED_TRACE(std::string(way.name) + " " + answer);
            ASSERT_TRUE(command("new Work"));
            editor->mapPath = file;
            std::filesystem::remove(file);
            editor->running = true;
            ASSERT_TRUE(command("add Engine.Light"));
            way.ask();
            frames(2);
            ASSERT_TRUE(asking());
            EXPECT_TRUE(editor->running);
            EXPECT_EQ(editor->mapName, "Work");
            EXPECT_TRUE(editor->pendingCommand.empty());
            if (answer[0] == 'D') {
                const ImVec2 button = probeCentre(*editor, "Unsaved Changes/Discard");
                editor->addAutomationAction(editor->frameNumber, "click " + std::to_string(button.x) + " " +
                                                                     std::to_string(button.y));
                frames(6);
            } else {
                EXPECT_TRUE(command(std::string("answer ") + answer));
                frames(2);
            }
            EXPECT_FALSE(asking());
            const bool kept = answer == std::string("cancel");
            EXPECT_EQ(std::filesystem::exists(file), answer == std::string("save"));
            EXPECT_EQ(editor->running, kept || way.nextMap[0] != 0);
            EXPECT_EQ(editor->mapName, kept || !way.nextMap[0] ? "Work" : way.nextMap);
        }
    }
}

// Every way of leaving the level, driven as a user does, unmodified and
// modified: only a modified level (or, for Quit, script buffer) is asked
// about; cancel keeps it, discard lets the way go on.
TEST_F(UnsavedWork, EveryWayOfLeavingAsksOnlyWhenModified) {
    ASSERT_TRUE(command("new Source"));
    ASSERT_TRUE(command("saveas Other"));
    const std::filesystem::path other = editor->mapPath;
    ASSERT_TRUE(command("add Engine.Light"));
    const std::string scene = (sandboxDir() / "Scene.t3d").string();
    ASSERT_TRUE(command("exportt3d " + scene));
    ASSERT_TRUE(command("editscript Engine.Light"));
    ASSERT_EQ(editor->scriptBuffers.size(), 1u);
    const std::string script = editor->scriptBuffers[0].text;

    const auto levelEdit = [&] { ASSERT_TRUE(command("add Engine.Light")); };
    const auto scriptEdit = [&] { editor->scriptBuffers[0].text = script + "\n// edited\n"; };
    struct Way {
        const char* name;
        std::function<void()> leave;
        // Where the map is once the level was given up; empty for a quit.
        const char* nextMap;
        std::function<void()> modify;
    };
    const Way ways[] = {
        {"File New Map",
         [&] {
             choose({"File", "New Map"});
         },
         "Untitled", levelEdit},
        {"File Open User Map",
         [&] {
             choose({"File", "Open User Map", "Other"});
         },
         "Other", levelEdit},
        {"File T3D Import",
         [&] {
             editor->t3dPath.fill('\0');
             click("Menu/File");
             const ImVec2 at = probeCentre(*editor, "File/Import T3D");
             input("wheel " + std::to_string(at.x) + " " + std::to_string(at.y) + " 0", 2);
             click("Import T3D/File");
             input("type " + scene, 1);
             click("Import T3D/Import");
         },
         "Scene", levelEdit},
        {"typed open", [&] { typeCommand("open Other"); }, "Other", levelEdit},
        {"typed openfile", [&] { typeCommand("openfile " + other.string()); }, "Other", levelEdit},
        {"typed new", [&] { typeCommand("new Typed"); }, "Typed", levelEdit},
        {"typed importt3d", [&] { typeCommand("importt3d " + scene); }, "Scene", levelEdit},
        {"File Quit",
         [&] {
             choose({"File", "Quit"});
         },
         "", levelEdit},
        {"close button", [&] { closeWindow(editor->window); }, "", levelEdit},
        {"File Quit, script edited",
         [&] {
             choose({"File", "Quit"});
         },
         "", scriptEdit},
        {"close button, script edited", [&] { closeWindow(editor->window); }, "", scriptEdit},
    };
    for (const Way& way : ways) {
        for (const bool modified : {false, true}) {
            for (const char* answer :
                 modified ? std::vector<const char*>{"cancel", "discard"} : std::vector<const char*>{""}) {
                SCOPED_TRACE(std::string(way.name) + (modified ? " modified, " : " unmodified") + answer);
                ASSERT_TRUE(command("new Work"));
                editor->scriptBuffers[0].text = script;
                editor->running = true;
                frame();
                if (modified) way.modify();
                way.leave();
                frames(2);
                EXPECT_EQ(asking(), modified);
                if (modified) {
                    EXPECT_TRUE(editor->running);
                    EXPECT_EQ(editor->mapName, "Work");
                    EXPECT_TRUE(command(std::string("answer ") + answer));
                    frames(2);
                    EXPECT_FALSE(asking());
                }
                const bool kept = answer == std::string("cancel");
                EXPECT_EQ(editor->running, kept || way.nextMap[0] != 0);
                EXPECT_EQ(editor->mapName, kept || !way.nextMap[0] ? "Work" : way.nextMap);
            }
        }
    }
}

// A first save of a level that has no file yet never replaces another map's
// file: the verb refuses, the File menu's Save and Ctrl+S ask for a name.
TEST_F(UnsavedWork, AFirstSaveNeverReplacesAnotherMap) {
    ASSERT_TRUE(command("new Untitled"));
    ASSERT_TRUE(command("add Engine.Light"));
    ASSERT_TRUE(command("add Engine.Light"));
    ASSERT_TRUE(command("save"));
    const std::filesystem::path first = editor->mapPath;
    ASSERT_EQ(first.filename(), "Untitled.vkm");
    const auto bytes = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string kept = bytes(first);

    ASSERT_TRUE(command("new Untitled"));
    EXPECT_FALSE(command("save"));
    EXPECT_EQ(editor->statusText, "Untitled.vkm is already in the Maps folder: save as another name");
    EXPECT_FALSE(command("play"));
    for (const char* way : {"menu", "Ctrl+S"}) {
        SCOPED_TRACE(way);
        if (way[0] == 'm') {
            choose({"File", "Save"});
        } else {
            input("keydown LeftCtrl", 1);
            input("key S", 2);
            input("keyup LeftCtrl", 1);
        }
        frames(2);
        const ImGuiWindow* question = UiHarness::findWindow("Save Map As");
        ASSERT_TRUE(question && question->Active);
        click("Save Map As/Cancel");
        frame();
        EXPECT_FALSE(question->Active);
    }
    EXPECT_EQ(bytes(first), kept);
    EXPECT_TRUE(editor->mapPath.empty());

    // A name already taken cannot be chosen; a free one saves under it.
    choose({"File", "Save"});
    frames(2);
    click("Save Map As/Name");
    input("type Untitled", 1);
    click("Save Map As/Save");
    EXPECT_TRUE(editor->pendingCommand.empty());
    editor->saveAsName.fill('\0');
    click("Save Map As/Name");
    input("type Second", 1);
    click("Save Map As/Save");
    frames(2);
    EXPECT_EQ(editor->mapPath.filename(), "Second.vkm");
    EXPECT_EQ(bytes(first), kept);
    // A map saved in this session opens by name, and saves back into its file.
    const std::filesystem::path second = editor->mapPath;
    ASSERT_TRUE(command("new Fresh"));
    ASSERT_TRUE(command("open Second"));
    EXPECT_EQ(editor->mapPath, second);
    ASSERT_TRUE(command("add Engine.Light"));
    EXPECT_TRUE(command("save"));
    EXPECT_EQ(bytes(first), kept);
}

TEST_F(UnsavedWork, AnswersOutsideAQuestion) {
    EXPECT_FALSE(command("answer save"));
    EXPECT_EQ(editor->statusText, "nothing to answer");
    ASSERT_TRUE(command("add Engine.Light"));
    editor->quitOrAsk();
    EXPECT_FALSE(command("answer maybe"));
    EXPECT_EQ(editor->statusText, "answer save, discard or cancel");
    // A save that fails answers nothing further: the editor stays with its level.
    std::ofstream(sandboxDir() / "plain file") << "x";
    editor->mapPath = sandboxDir() / "plain file" / "Work.vkm";
    EXPECT_FALSE(command("answer save"));
    EXPECT_NE(editor->statusText.find("save failed"), std::string::npos);
    EXPECT_TRUE(editor->running);
    EXPECT_TRUE(editor->levelModified());
    EXPECT_FALSE(command("answer discard"));
    // A quit signal of its own still ends the editor at once.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    frame();
    EXPECT_FALSE(editor->running);
}

} // namespace
} // namespace vc::test
