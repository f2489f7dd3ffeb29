// Synthetic input fed to the GUI: frames as the loop runs them, with a probe
// window drawn by the test in place of the editor's own.

#include "editor/app/keys.h"
#include "tests/editor/editor_kit.h"

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using editor::EditorOptions;
using editor::FrameAction;
using editor::keyCode;

struct Seen {
    ImVec2 mouse;
    bool down = false;
    bool rightDown = false;
    bool clicked = false;
    float wheel = 0;
    bool ctrl = false;
    bool sPressed = false;
    bool sRepeated = false;
    bool sDown = false;
};

class SyntheticInput : public EditorFixture {
protected:
    void start(std::vector<FrameAction> actions) {
        EditorOptions with;
        with.actions = std::move(actions);
        startEditor(with);
    }
    // One frame in the loop's order: SDL events, the back ends' new frame, the
    // synthetic input, the GUI frame with the probe window.
    void probeFrame(const std::function<void()>& draw = {}) {
        startSyntheticFrame(*editor, frameNumber);
        ImGuiIO& io = ImGui::GetIO();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 400));
        ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        ImGui::SetCursorScreenPos(ImVec2(20, 20));
        Seen& now = seen[frameNumber];
        now.clicked = ImGui::InvisibleButton("button", ImVec2(100, 100));
        if (draw) draw();
        ImGui::End();
        now.mouse = io.MousePos;
        now.down = io.MouseDown[0];
        now.rightDown = io.MouseDown[1];
        now.wheel = io.MouseWheel;
        now.ctrl = io.KeyCtrl;
        now.sPressed = editor::keyPressed(keyCode("S"), false);
        now.sRepeated = editor::keyPressed(keyCode("S"), true);
        now.sDown = io.KeysDown[SDL_SCANCODE_S];
        ImGui::Render();
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        ++frameNumber;
    }
    void probeFrames(int count) {
        for (int i = 0; i < count; ++i)
            probeFrame();
    }
    static bool at(const ImVec2& p, float x, float y) { return p.x == x && p.y == y; }

    int frameNumber = 0;
    std::map<int, Seen> seen;
};

TEST_F(SyntheticInput, ClickPressesAndReleasesOverThreeFrames) {
    start({{10, "click 40 30"}});
    probeFrames(13);
    for (int frame = 0; frame < 10; ++frame)
        EXPECT_FALSE(at(seen[frame].mouse, 40, 30)) << frame;
    EXPECT_TRUE(at(seen[10].mouse, 40, 30));
    EXPECT_FALSE(seen[10].down);
    EXPECT_TRUE(at(seen[11].mouse, 40, 30));
    EXPECT_TRUE(seen[11].down);
    EXPECT_TRUE(at(seen[12].mouse, 40, 30));
    EXPECT_FALSE(seen[12].down);
    for (int frame = 0; frame < 13; ++frame)
        EXPECT_EQ(seen[frame].clicked, frame == 12) << frame;

    // The real mouse no longer moves the GUI's.
    SDL_WarpMouseInWindow(window, 300, 300);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = SDL_GetWindowID(window);
    motion.motion.x = 300;
    motion.motion.y = 300;
    SDL_PushEvent(&motion);
    probeFrames(2);
    EXPECT_TRUE(at(seen[13].mouse, 40, 30));
    EXPECT_TRUE(at(seen[14].mouse, 40, 30));
    EXPECT_TRUE(editor->syntheticMouseActive);
}

TEST_F(SyntheticInput, DragHoldsTheButtonAlongTheWay) {
    start({{2, "rdrag 10 10 90 50"}, {2, "drag 10 10 90 50"}});
    probeFrames(14);
    EXPECT_TRUE(at(seen[2].mouse, 10, 10));
    EXPECT_TRUE(at(seen[3].mouse, 10, 10));
    for (int frame = 0; frame < 14; ++frame) {
        EXPECT_EQ(seen[frame].down, frame >= 3 && frame <= 11) << frame;
        EXPECT_EQ(seen[frame].rightDown, frame >= 3 && frame <= 11) << frame;
    }
    EXPECT_TRUE(at(seen[4].mouse, 20, 15));
    EXPECT_TRUE(at(seen[11].mouse, 90, 50));
    EXPECT_TRUE(at(seen[12].mouse, 90, 50));
    EXPECT_TRUE(at(seen[13].mouse, 90, 50));
}

TEST_F(SyntheticInput, WheelInTheNextFrameAtItsPosition) {
    start({{4, "wheel 100 100 -1"}});
    probeFrames(7);
    EXPECT_EQ(seen[4].wheel, 0.0f);
    EXPECT_TRUE(at(seen[4].mouse, 100, 100));
    EXPECT_EQ(seen[5].wheel, -1.0f);
    EXPECT_TRUE(at(seen[5].mouse, 100, 100));
    EXPECT_EQ(seen[6].wheel, 0.0f);
}

// Ctrl held over S: the chord is seen in one frame, the modifier ends with its key.
TEST_F(SyntheticInput, KeysAndModifiers) {
    start({{5, "keydown LeftCtrl"}, {6, "key S"}, {8, "keyup LeftCtrl"}, {9, "keydown ModShift"}});
    probeFrames(10);
    EXPECT_FALSE(seen[4].ctrl);
    EXPECT_TRUE(seen[5].ctrl);
    EXPECT_TRUE(seen[6].ctrl);
    EXPECT_TRUE(seen[6].sPressed);
    EXPECT_TRUE(seen[6].sDown);
    EXPECT_FALSE(seen[7].sDown);
    EXPECT_FALSE(seen[7].sPressed || seen[7].sRepeated);
    EXPECT_TRUE(seen[7].ctrl);
    EXPECT_FALSE(seen[8].ctrl);
    EXPECT_FALSE(ImGui::GetIO().KeysDown[SDL_SCANCODE_LCTRL]);
    for (int frame = 0; frame < 10; ++frame)
        EXPECT_EQ(seen[frame].sPressed, frame == 6) << frame;
    // A modifier name sets the modifier alone.
    EXPECT_TRUE(ImGui::GetIO().KeyShift);
}

TEST_F(SyntheticInput, TypedTextReachesAFocusedField) {
    start({{3, "type \xC3\xA9"}});
    std::array<char, 16> field{};
    for (int frame = 0; frame < 6; ++frame)
        probeFrame([&] {
            if (frame == 0) ImGui::SetKeyboardFocusHere();
            ImGui::InputText("field", field.data(), field.size());
        });
    EXPECT_STREQ(field.data(), "\xC3\xA9");
}

// Pane positions are fractions of the rectangle the panes left in the last
// frame drawn; an event that finds no rectangle is dropped alone.
TEST_F(SyntheticInput, ViewsUseThePreviousFramesRectangles) {
    start({{1, "clickview top 0.5 0.5"}, {6, "clickview front 0 1"}});
    for (int frame = 0; frame < 10; ++frame)
        probeFrame([&] {
            // As a pane would while it is drawn.
            if (frame == 1) editor->paneRects["top"] = {ImVec2(100, 50), ImVec2(400, 300)};
            if (frame == 6) editor->paneRects["front"] = {ImVec2(10, 20), ImVec2(30, 40)};
        });
    EXPECT_FALSE(at(seen[1].mouse, 300, 200));
    EXPECT_TRUE(at(seen[2].mouse, 300, 200));
    EXPECT_TRUE(seen[2].down);
    EXPECT_TRUE(at(seen[3].mouse, 300, 200));
    EXPECT_FALSE(seen[3].down);
    // The move of frame 6 found no pane: the press of frame 7 still comes.
    EXPECT_FALSE(at(seen[6].mouse, 10, 60));
    EXPECT_TRUE(at(seen[7].mouse, 10, 60));
    EXPECT_TRUE(seen[7].down);
    EXPECT_TRUE(at(seen[8].mouse, 10, 60));
    EXPECT_FALSE(seen[8].down);
    // No move was fed: the presses set the position of their own frames only.
    EXPECT_FALSE(editor->syntheticMouseActive);
    EXPECT_FALSE(at(seen[9].mouse, 10, 60));
}

// Through the editor's own frame loop: F7 by name queues the compile.
TEST_F(SyntheticInput, KeyThroughTheFrameLoop) {
    start({{1, "key f7"}});
    std::vector<std::string> lines;
    editor->commandObserver = [&](const std::string& line) { lines.push_back(line); };
    for (int i = 0; i < 4; ++i)
        frame();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "compilescripts changed"), 1);
}

} // namespace
} // namespace vc::test
