#pragma once

// The edit-mode toolbar as data: its buttons, whether they show only their
// icons, and the status row under them.

#include <imgui.h>

#include <string>
#include <vector>

namespace vc::editor {

struct ToolbarButton {
    std::string name;
    // The icon, two blanks, the name and the key.
    std::string label;
    // The icon alone; the rest only makes the identifier unique.
    std::string compactLabel;
    std::string tooltip;
    // The command line a click issues.
    std::string command;
    bool current = false;
    bool enabled = true;
};

struct ModeToolbar {
    std::vector<ToolbarButton> modes;
    std::vector<ToolbarButton> gizmos;
    // The full labels do not fit the pane.
    bool compact = false;
    std::string status;
    ImVec4 statusColour;
};

} // namespace vc::editor
