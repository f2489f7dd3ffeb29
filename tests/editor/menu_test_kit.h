#pragma once

// Menu entries as lines of text, for tests that compare whole menus, and a
// window that hosts a popup for tests of it.

#include "editor/app/main_menu.h"

#include <imgui.h>

#include <functional>

#include <string>
#include <vector>

namespace vc::test {

// One entry: label (" >" for a submenu), shortcut in brackets, "off" when
// disabled, "checked", and the line it issues after an arrow; a separator is "-".
inline std::string describe(const editor::MenuEntry& entry) {
    using Kind = editor::MenuEntry::Kind;
    if (entry.kind == Kind::Separator) return "-";
    std::string text = entry.label;
    if (entry.kind == Kind::Submenu) text += " >";
    if (!entry.shortcut.empty()) text += " [" + entry.shortcut + "]";
    if (!entry.enabled) text += " off";
    if (entry.checked) text += " checked";
    if (!entry.line.empty()) text += " -> " + entry.line;
    return text;
}

inline std::vector<std::string> describe(const std::vector<editor::MenuEntry>& entries) {
    std::vector<std::string> lines;
    for (const editor::MenuEntry& entry : entries)
        lines.push_back(describe(entry));
    return lines;
}

// The draw function of a window of the test's own, for UiHarness::drawAfterUi:
// it opens the popup while `open` is set (then clears it) and calls `draw`,
// which draws the popup when it is open, every frame.
inline std::function<void()> popupHost(const char* popup, bool& open, std::function<void()> draw) {
    return [popup, &open, draw = std::move(draw)] {
        ImGui::Begin("Popup Test");
        if (open) ImGui::OpenPopup(popup);
        open = false;
        draw();
        ImGui::End();
    };
}

} // namespace vc::test
