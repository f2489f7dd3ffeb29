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
#include <optional>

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

// At 1280 x 720 the browser is 256 wide, too narrow for the eight tabs side
// by side: each tab stays as wide as its whole icon label, the visible ones
// are drawn whole, and the bar's right arrow brings each tab in turn to front
// and into view.
TEST_F(EditorShell, BrowserTabsShowWholeLabelsAt1280By720) {
    SDL_SetWindowSize(window, 1280, 720);
    startEditor(framesOption(0));
    UiHarness ui(*editor);
    ui.frames(2);
    ImGuiWindow* browser = UiHarness::findWindow("Browser");
    ASSERT_NE(browser, nullptr);
    ASSERT_FLOAT_EQ(browser->Size.x, 256.0f);
    ImGuiTabBar* bar = UiHarness::findTabBar(browser, "browserTabs");
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> labels;
    for (const editor::BrowserTab& tab : editor::Editor::browserTabs)
        labels.push_back(editor::iconLabel(tab.icon, tab.label));
    ASSERT_EQ(UiHarness::tabLabels(bar), labels);

    // The tab's rectangle when it lies wholly in the bar's visible part, whose
    // ends the arrows do not cover.
    auto visible = [&](int index) -> std::optional<ImRect> {
        const ImRect rect = UiHarness::tabRect(bar, index);
        if (rect.Min.x < bar->ScrollingRectMinX || rect.Max.x > bar->ScrollingRectMaxX) return std::nullopt;
        return rect;
    };
    auto drawnWhole = [&](int index, const ImRect& rect) {
        const float width = ImGui::CalcTextSize(labels[size_t(index)].c_str()).x;
        for (const UiHarness::DrawnText& text :
             UiHarness::findDrawnText(*browser->DrawList, labels[size_t(index)]))
            if (text.at.x >= rect.Min.x && text.at.x + width <= rect.Max.x && text.at.y >= rect.Min.y &&
                text.at.y < rect.Max.y)
                return true;
        return false;
    };
    const float padding = ImGui::GetStyle().FramePadding.x;
    const ImVec2 arrow(ImGui::GetFontSize() - 2.0f, ImGui::GetFrameHeight());
    const ImVec2 rightArrow(browser->WorkRect.Max.x - arrow.x / 2, bar->BarRect.Min.y + arrow.y / 2);
    for (int front = 0; front < bar->Tabs.Size; ++front) {
        SCOPED_TRACE(editor::Editor::browserTabs[size_t(front)].label);
        if (front > 0) {
            ui.click(rightArrow);
            // The bar slides to the tab over a third of a second.
            for (int wait = 0; wait < 50 && bar->ScrollingAnim != bar->ScrollingTarget; ++wait) {
                SDL_Delay(20);
                ui.frame();
            }
            ui.frame();
        }
        EXPECT_EQ(bar->SelectedTabId, bar->Tabs[front].ID);
        EXPECT_TRUE(visible(front).has_value());
        for (int i = 0; i < bar->Tabs.Size; ++i) {
            SCOPED_TRACE(labels[size_t(i)]);
            EXPECT_GE(bar->Tabs[i].Width, ImGui::CalcTextSize(labels[size_t(i)].c_str()).x + 2 * padding);
            if (const std::optional<ImRect> rect = visible(i)) {
                EXPECT_TRUE(drawnWhole(i, *rect));
            }
        }
        if (front == 0) {
            const PanelShot shot =
                shootPanel(*editor, int(browser->Pos.x), int(browser->Pos.y), int(browser->Size.x),
                           int(bar->BarRect.Max.y - browser->Pos.y) + 4);
            EXPECT_TRUE(matchesPanelReference(shot, "browser_tabs.bmp"));
        }
    }
}

class EditorListings : public EditorFixture {
    void prepareGameData(const std::filesystem::path& dir) override {
        for (const char* file : {"Maps/A.vkm", "Maps/B.VKM", "Maps/c.txt", "Textures/T.VTX", "Textures/u.vtx"})
            std::ofstream(dir / file) << "x";
    }
};

// Maps by their files' extension; the content tabs' packages by what they
// hold, wherever they lie: the kit keeps its assets in System, beside the
// code packages, and a file that only looks like a package holds nothing.
TEST_F(EditorListings, MapsByExtensionContentPackagesByWhatTheyHold) {
    startEditor(framesOption(0));
    EXPECT_EQ(editor->mapNames, std::vector<std::string>{"A"});
    const auto lists = [](const std::vector<std::string>& names, const char* name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    EXPECT_TRUE(lists(editor->texturePackages, "KitTextures"));
    EXPECT_FALSE(lists(editor->texturePackages, "T") || lists(editor->texturePackages, "Kit"));
    EXPECT_EQ(editor->soundPackageNames, std::vector<std::string>{"KitSounds"});
    EXPECT_EQ(editor->meshPackageNames, std::vector<std::string>{"KitModels"});
    EXPECT_TRUE(editor->musicPackageNames.empty());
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
