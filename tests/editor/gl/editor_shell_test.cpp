#include "editor/app/gui_setup.h"
#include "editor/app/icon_font.h"
#include "engine/core/class.h"
#include "tests/editor/editor_kit.h"
#include "tests/editor/gl/panel_shot.h"
#include "tests/editor/ui_harness.h"
#include "tests/fixtures/editor_checks.h"
#include "tests/support/sandbox.h"

#include <epoxy/gl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <fstream>

namespace vc::test {
namespace {

using editor::EditorOptions;

EditorOptions framesOption(int frames) {
    EditorOptions options;
    options.frames = frames;
    return options;
}

class EditorShell : public EditorFixture {};

// The window, the swap interval and the icon font as main sets them up.
TEST_F(EditorShell, WindowSwapIntervalAndIconGlyphs) {
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Varkan Clashmoria VarkanEd");
    EXPECT_EQ(editor::swapIntervalFor(framesOption(1)), 0);
    EXPECT_EQ(editor::swapIntervalFor(framesOption(0)), 1);
    EXPECT_EQ(editor::swapIntervalFor(framesOption(-1)), 1);
    startEditor(framesOption(1));
    EXPECT_EQ(SDL_GL_GetSwapInterval(), 0);
    // The virtual X server's driver may refuse vertical sync.
    if (editor::applySwapInterval(framesOption(0))) {
        EXPECT_EQ(SDL_GL_GetSwapInterval(), 1);
    }
    frame(); // the first frame builds the font atlas
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    for (unsigned codepoint : editor::kIconCodepoints)
        EXPECT_NE(font->FindGlyphNoFallback(ImWchar(codepoint)), nullptr) << std::hex << codepoint;
    EXPECT_EQ(editor::iconLabel(0xFAFA, "Actors"), "\xEF\xAB\xBA  Actors");
}

// Exactly N iterations; the screenshot is of the last one, after its actions.
TEST_F(EditorShell, FrameLimitRunsExactlyThatManyFrames) {
    EditorOptions options = framesOption(3);
    options.screenshot = (sandboxDir() / "shot.bmp").string();
    for (int frame = 0; frame <= 3; ++frame)
        options.actions.push_back({frame, "exec mark"});
    startEditor(options);
    size_t marks = 0;
    editor->commandObserver = [&marks, e = editor.get()](const std::string& line) {
        if (line != "mark") return;
        ++marks;
        // Marks the frame in the framebuffer: red on the last, green before.
        const int frame = e->frameNumber;
        int width = 0, height = 0;
        SDL_GL_GetDrawableSize(e->window, &width, &height);
        glClearColor(frame == 2 ? 1.0f : 0.0f, frame == 2 ? 0.0f : 1.0f, 0.0f, 1.0f);
        glEnable(GL_SCISSOR_TEST);
        glScissor(width / 2, height / 2, 4, 4);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    };
    editor->run();
    EXPECT_EQ(marks, 3u);
    EXPECT_EQ(editor->frameNumber, 3);
    EXPECT_FALSE(editor->screenshotFailed);
    int width = 0, height = 0;
    EXPECT_TRUE(near(bmpPixel(options.screenshot, 401, 298, &width, &height), 255, 0, 0));
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
}

// A quit event ends the loop only after its iteration ran to the end.
TEST_F(EditorShell, QuitEventFinishesItsIteration) {
    EditorOptions options = framesOption(0);
    options.actions = {{0, "exec mark"}, {1, "exec mark"}};
    startEditor(options);
    size_t marks = 0;
    editor->commandObserver = [&marks](const std::string& line) { marks += line == "mark"; };
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    editor->run();
    EXPECT_FALSE(editor->running);
    EXPECT_EQ(editor->frameNumber, 1);
    EXPECT_EQ(marks, 1u);
}

TEST_F(EditorShell, PendingCommandQueuedByACommandRunsNextFrame) {
    startEditor(framesOption(0));
    std::vector<std::string> ran;
    editor->commandObserver = [&ran, e = editor.get()](const std::string& line) {
        ran.push_back(line);
        if (line == "first") e->pendingCommand = "second";
    };
    editor->pendingCommand = "first";
    frame();
    EXPECT_EQ(ran, std::vector<std::string>{"first"});
    EXPECT_EQ(editor->pendingCommand, "second");
    frame();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(editor->pendingCommand.empty());
}

TEST_F(EditorShell, F7HeldQueuesOneCompile) {
    startEditor(framesOption(0));
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_F7;
    key.key.keysym.sym = SDLK_F7;
    SDL_PushEvent(&key);
    // Queued in the frame the key went down, run at the start of the next.
    std::vector<std::string> queued;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            key.key.repeat = 1;
            SDL_PushEvent(&key);
        }
        frame();
        queued.push_back(editor->pendingCommand);
    }
    EXPECT_EQ(queued, (std::vector<std::string>{"compilescripts changed", "", "", ""}));
    EXPECT_TRUE(editor->showScriptEditor);
}

// Side windows follow the drawable width within their limits.
TEST_F(EditorShell, LayoutWidths) {
    const float widths[][3] = {{1000, 200, 240}, {600, 180, 220}, {2000, 320, 400}};
    for (const auto& row : widths) {
        EXPECT_FLOAT_EQ(editor::browserWidth(row[0]), row[1]) << row[0];
        EXPECT_FLOAT_EQ(editor::propertiesWidth(row[0]), row[2]) << row[0];
    }
    startEditor(framesOption(0));
    frame();
    ImGuiWindow* browser = ImGui::FindWindowByName("Browser");
    ImGuiWindow* properties = ImGui::FindWindowByName("Properties");
    ASSERT_TRUE(browser && properties);
    EXPECT_FLOAT_EQ(browser->Size.x, 180.0f); // 800 wide: 160, raised to 180
    EXPECT_FLOAT_EQ(properties->Size.x, 220.0f);
    EXPECT_FLOAT_EQ(properties->Pos.x, 580.0f);
}

TEST_F(EditorShell, BrowserTabRequests) {
    startEditor(framesOption(0));
    // The real tabs show when their scrolling region was drawn.
    auto regionShown = [&](const std::string& region) {
        frame();
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            if (std::string(window->Name).starts_with("Browser/") &&
                std::string(window->Name).find("/" + region + "_") != std::string::npos)
                return window->Active;
        return false;
    };
    auto texturesShown = [&] { return regionShown("textures"); };
    EXPECT_TRUE(regionShown("actors"));
    editor->browserTabRequest = "textures";
    frame();
    EXPECT_TRUE(editor->browserTabRequest.empty());
    EXPECT_TRUE(texturesShown());
    editor->browserTabRequest = "nosuch";
    frame();
    EXPECT_TRUE(editor->browserTabRequest.empty());
    EXPECT_TRUE(texturesShown());
    editor->selectActorsTabRequest = true;
    frame();
    EXPECT_FALSE(editor->selectActorsTabRequest);
    EXPECT_FALSE(editor->selectActorsTab);
    EXPECT_TRUE(regionShown("actors"));
    // The request held for one frame only: another tab can be brought forward.
    editor->uiProbes.enabled = true;
    editor->browserTabRequest = "brush";
    // The tab bar selects the tab in one frame and draws its content in the next.
    frame();
    frame();
    EXPECT_NE(editor->uiProbes.items.count("Brush/Build brush"), 0u);
}

// At 1280 x 720 the browser is 256 wide: its tabs wrap into rows, each tab
// wide enough for its whole label, and every label is drawn whole.
TEST_F(EditorShell, BrowserTabsShowWholeLabelsAt1280By720) {
    SDL_SetWindowSize(window, 1280, 720);
    startEditor(framesOption(0));
    editor->uiProbes.enabled = true;
    frame();
    frame();
    ImGuiWindow* browser = ImGui::FindWindowByName("Browser");
    ASSERT_NE(browser, nullptr);
    ASSERT_FLOAT_EQ(browser->Size.x, 256.0f);
    const float padding = ImGui::GetStyle().FramePadding.x;
    float bottom = browser->Pos.y;
    for (const editor::BrowserTab& tab : editor::Editor::browserTabs) {
        SCOPED_TRACE(tab.label);
        const auto probe = editor->uiProbes.items.find(std::string("Browser/") + tab.label);
        ASSERT_NE(probe, editor->uiProbes.items.end());
        const ImVec2 min = probe->second.pos;
        const ImVec2 max(min.x + probe->second.size.x, min.y + probe->second.size.y);
        EXPECT_GE(max.x - min.x, ImGui::CalcTextSize(tab.label).x + 2 * padding);
        EXPECT_GE(min.x, browser->InnerRect.Min.x);
        EXPECT_LE(max.x, browser->InnerRect.Max.x);
        bool whole = false;
        for (const UiHarness::DrawnText& text : UiHarness::findDrawnText(*browser->DrawList, tab.label))
            whole = whole || (text.at.x > min.x && text.at.x < max.x && text.at.y > min.y && text.at.y < max.y);
        EXPECT_TRUE(whole);
        bottom = std::max(bottom, max.y);
    }
    const PanelShot shot = shootPanel(*editor, int(browser->Pos.x), int(browser->Pos.y), int(browser->Size.x),
                                      int(bottom - browser->Pos.y) + 4);
    EXPECT_TRUE(matchesPanelReference(shot, "browser_tabs.bmp"));
}

class EditorListings : public EditorFixture {
    void prepareGameData(const std::filesystem::path& dir) override {
        for (const char* file : {"Maps/A.vkm", "Maps/B.VKM", "Maps/c.txt", "Textures/T.VTX", "Textures/u.vtx"})
            std::ofstream(dir / file) << "x";
    }
};

TEST_F(EditorListings, MapsExactExtensionTexturesAnyCase) {
    startEditor(framesOption(0));
    EXPECT_EQ(editor->mapNames, std::vector<std::string>{"A"});
    EXPECT_EQ(editor->texturePackages, (std::vector<std::string>{"T", "u"}));
    // Start-up went on to the first map (not among the files) and the class tree.
    EXPECT_EQ(editor->statusText, "map not found: DM-Spire7][");
    ASSERT_NE(editor->actorClass, nullptr);
    EXPECT_EQ(editor->actorClass->pathName(), "Engine.Actor");
}

TEST_F(EditorShell, StartUpSelectsAndRegistersActions) {
    EditorOptions options = framesOption(0);
    options.select = "Brush0";
    options.actions = {{3, "state"}, {1, "exec x"}};
    startEditor(options);
    // No map opened, so the start-up selection finds no such actor.
    EXPECT_EQ(editor->statusText, "no actor Brush0");
    EXPECT_EQ(editor->frameActions, (std::vector<editor::FrameAction>{{3, "state"}, {1, "exec x"}}));
}

// Screenshots read the framebuffer top row first; an unwritable path is
// reported, not passed over.
TEST_F(EditorShell, SaveScreenshot) {
    startEditor(framesOption(0));
    const int w = 64, h = 32;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 800, 600);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, h / 2, w, h / 2);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    const std::filesystem::path file = sandboxDir() / "halves.bmp";
    ASSERT_TRUE(editor->saveScreenshot(w, h, file.string()));
    EXPECT_TRUE(near(bmpPixel(file, 0, 0), 255, 0, 0));
    EXPECT_TRUE(near(bmpPixel(file, 0, h - 1), 0, 0, 255));

    const std::string missing = (sandboxDir() / "no" / "such" / "s.bmp").string();
    EXPECT_FALSE(editor->saveScreenshot(w, h, missing));
    // The line went to standard error, which the log capture holds.
    EXPECT_TRUE(waitForLogLine(editor->logCapture, "cannot write screenshot " + missing));
}

} // namespace
} // namespace vc::test
