#pragma once

// Drives the GUI of an editor frame as a user would: the mouse position and
// button and held keys are put into the GUI's input just before each frame
// reads it (after the platform layer wrote its own), and typed characters
// arrive in the next frame. Frames are the editor's own runFrame. Also finds
// windows and tab items of the last frame for a test to aim at.

#include "editor/app/editor.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vc::test {

// The centre of the item the editor's probes recorded under that name; a
// failure and (-1, -1) when none was.
ImVec2 probeCentre(const editor::Editor& editor, const std::string& item);

class UiHarness {
public:
    explicit UiHarness(editor::Editor& editor);
    ~UiHarness();
    UiHarness(const UiHarness&) = delete;
    UiHarness& operator=(const UiHarness&) = delete;

    // One iteration of the editor's frame loop with the harness's input.
    void frame();
    void frames(int count);
    // Moves the mouse there for the next frames.
    void hover(ImVec2 at);
    // Moves the mouse there for a frame, presses the left button in the next
    // and lets go in the one after.
    void click(ImVec2 at);
    // The same with that button (1 is the right one).
    void click(ImVec2 at, int button);
    // Holds the key (an SDL scancode) down for one frame, then lets go in the next.
    void pressKey(int key);
    // The characters arrive as text input in the next frame.
    void type(const std::string& text);
    // Drawn in every frame after the editor's own windows: a test's window
    // for a panel that no editor window draws yet.
    std::function<void()> drawAfterUi;

    // The window of that name, or whose name begins with it (child windows
    // are named after their parents); null when none.
    static ImGuiWindow* findWindow(const std::string& name, bool prefix = false);
    // The tab bar of that identifier in the window; null when none.
    static ImGuiTabBar* findTabBar(ImGuiWindow* window, const char* id);
    // The visible labels of the bar's tabs, in their order on screen.
    static std::vector<std::string> tabLabels(ImGuiTabBar* bar);
    // The screen rectangle of the bar's tab at that position.
    static ImRect tabRect(ImGuiTabBar* bar, int index);

    // One place where a draw list drew a text: the top-left corner of its
    // first glyph and that glyph's colour.
    struct DrawnText {
        ImVec2 at;
        ImU32 colour = 0;
    };
    // Every place where the list drew the text's (UTF-8) glyphs one after
    // another with the GUI's current font (blanks draw nothing and are skipped).
    static std::vector<DrawnText> findDrawnText(const ImDrawList& list, std::string_view text);

private:
    static void beforeNewFrame(ImGuiContext* context, ImGuiContextHook* hook);

    editor::Editor& editor_;
    ImGuiID hook_ = 0;
    ImGuiID afterHook_ = 0;
    ImVec2 mouse_{-FLT_MAX, -FLT_MAX};
    bool mouseDown_ = false;
    int mouseButton_ = 0;
    // Keys the harness holds; those it let go of are released once.
    std::set<int> keysDown_;
    std::set<int> keysReleased_;
    std::string text_;
};

} // namespace vc::test
