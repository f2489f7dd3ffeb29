#pragma once

// The command line's and the frame loop's state: the automation's actions and
// synthetic input, and the test seams on commands and items. Part of the
// editor object (editor/app/editor.h); a file that only reads these can
// include this alone. The status text and the next frame's requests, which
// nearly every file writes, are in editor/app/status_state.h.

#include "editor/app/editor_options.h"
#include "editor/app/input_events.h"
#include "editor/app/viewport_camera.h"

#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vc::editor {

struct CommandState {
    bool selectActorsTab = false;
    bool anyPopupOpen = false;

    // Frame loop and automation.
    bool running = true;
    std::int32_t frameNumber = 0;
    std::int32_t expectationsPassed = 0;
    std::int32_t expectationsFailed = 0;
    // The final --screenshot was asked for and could not be written.
    bool screenshotFailed = false;

    // Automation: the actions that are no input and the synthetic input
    // events, in registration order, each indexed by frame.
    std::vector<FrameAction> frameActions;
    FrameIndex frameActionIndex;
    std::vector<InputEvent> inputEvents;
    FrameIndex inputEventIndex;
    // The last synthetic mouse position fed, once one was; the synthetic
    // buttons held and modifiers down (KeyModifier flags).
    ImVec2 syntheticMousePos;
    bool syntheticMouseActive = false;
    std::array<bool, 5> syntheticButtons{};
    std::uint8_t syntheticModifiers = 0;

    // Test seams, off unless a test sets them: every line `command` runs, and
    // the screen rectangle of each clickable item under "window/label".
    std::function<void(const std::string&)> commandObserver;
    struct UiProbes {
        bool enabled = false;
        std::map<std::string, PaneRect> items;
    } uiProbes;
};

} // namespace vc::editor
