#pragma once

// Shots of one rectangle or GUI window of the editor's last frame, cut out
// of a shot of the whole framebuffer and compared with a reference image in
// tests/editor/panels/ref (KELVOX_PANEL_REFS; KELVOX_WRITE_REFS=1 writes it first).

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct ImGuiWindow;

namespace vc::editor {
class Editor;
} // namespace vc::editor

namespace vc::test {

struct PanelShot {
    int width = 0;
    int height = 0;
    // RGBA rows, top first.
    std::vector<uint8_t> rgba;
    std::array<int, 4> pixel(int x, int y) const;
};

// The rectangle (whole screen pixels) of the editor's current frame; empty,
// with a failure, when the shot fails or the rectangle leaves the frame.
PanelShot shootPanel(editor::Editor& editor, int x, int y, int width, int height);
// The window's rectangle, its corner and size cut to whole pixels.
PanelShot shootWindow(editor::Editor& editor, const ImGuiWindow& window);

// Whether the shot matches the reference of that file name within 2 per channel.
::testing::AssertionResult matchesPanelReference(const PanelShot& shot, const std::string& name);

} // namespace vc::test
