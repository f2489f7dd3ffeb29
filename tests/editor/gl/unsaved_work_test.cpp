// A modified level is never dropped unasked: the File menu's map changes,
// Quit and the window's close button ask save, discard or cancel first, and
// the "answer" verb gives the answer, so scripted runs never wait.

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
    const Way ways[] = {
        {"New Map",
         [&] {
             choose({"File", "New Map"});
         },
         "Untitled"},
        {"Open Map", [&] { editor->replaceMapOrAsk("new Opened"); }, "Opened"},
        {"Quit",
         [&] {
             choose({"File", "Quit"});
         },
         ""},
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
