// The Grid window over the process-wide grid record, location snapping, and
// the global keyboard shortcuts, each a command line of the command language.

#include "editor/app/editor.h"
#include "editor/app/grid_snap.h"
#include "editor/app/keys.h"
#include "editor/geometry/builder_brush.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace vc::editor {
namespace {

// Adding half a spacing before the floor turns rounding down into rounding to the nearest: with
// spacing 16, 24 gives floor(32 / 16) * 16 = 32 and -24 gives floor(-16 / 16) * 16 = -16. The zero
// test also keeps the division defined.
float snapComponent(float value, float spacing) {
    return spacing == 0.0f ? value : std::floor((value + spacing / 2) / spacing) * spacing;
}

// Held with Ctrl, each on a fresh press, tested in this order.
struct Shortcut {
    int key;
    const char* line;
};
constexpr Shortcut kCtrlShortcuts[] = {
    {keyCode("Z"), "undo"}, {keyCode("Y"), "redo"}, {keyCode("S"), "save"},  {keyCode("D"), "duplicate"},
    {keyCode("C"), "copy"}, {keyCode("X"), "cut"},  {keyCode("V"), "paste"}, {keyCode("A"), "selectall"},
};

} // namespace

Vector snapToGrid(const Vector& location) {
    const GridSettings& grid = editorGrid();
    if (!grid.snapLocation) return location;
    return {snapComponent(location.X, grid.gridSize.X), snapComponent(location.Y, grid.gridSize.Y),
            snapComponent(location.Z, grid.gridSize.Z)};
}

void Editor::drawGridWindow() {
    // ImGui requires End for every Begin, even when Begin returns false for a collapsed window.
    if (!ImGui::Begin("Grid", &showGrid, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::End();
        return;
    }
    GridSettings& grid = editorGrid();
    ImGui::Checkbox("Snap to grid", &grid.snapLocation);
    // The field shows X only, but an edit writes all three axes, so differing spacings stay as
    // they are until the value is changed here.
    float size = grid.gridSize.X;
    if (ImGui::InputFloat("Grid size", &size, 1.0f, 16.0f, "%.0f")) {
        // The floor of 1 keeps this window from storing 0, which snapComponent takes as no
        // snapping on that axis.
        size = std::max(size, 1.0f);
        grid.gridSize = {size, size, size};
    }
    ImGui::Checkbox("Snap rotation", &grid.snapRotation);
    int angle = grid.rotationGrid.Yaw;
    if (ImGui::InputInt("Rotation grid", &angle, 256, 1024)) {
        angle = std::max(angle, 1);
        grid.rotationGrid = {angle, angle, angle};
    }
    ImGui::End();
}

void Editor::handleShortcuts() {
    const ImGuiIO& io = ImGui::GetIO();
    // While a text field has the keyboard, Delete, arrows and Ctrl+C belong to it and must not
    // reach the level.
    if (io.WantTextInput) return;
    if (io.KeyCtrl) {
        for (const Shortcut& shortcut : kCtrlShortcuts)
            if (keyPressed(shortcut.key, false)) {
                if (std::string_view(shortcut.line) == "save")
                    saveOrAskName();
                else
                    command(shortcut.line);
            }
        // Returns even when no shortcut matched, so Ctrl with Delete, an arrow or a bracket does
        // nothing.
        return;
    }
    if (keyPressed(keyCode("Delete"), false)) command("delete");
    // Tested after the delete command has run, so the keys below see the selection as that command
    // left it.
    if (!selectedActor) return;
    const bool left = keyPressed(keyCode("LeftArrow"), true), right = keyPressed(keyCode("RightArrow"), true);
    const bool up = keyPressed(keyCode("UpArrow"), true), down = keyPressed(keyCode("DownArrow"), true);
    const bool pageUp = keyPressed(keyCode("PageUp"), true), pageDown = keyPressed(keyCode("PageDown"), true);
    // Opposite keys held together cancel to 0, and all axes share one command: Left with Up gives
    // "move -16 -16 0".
    const float dx = (left ? -16.0f : 0.0f) + (right ? 16.0f : 0.0f);
    const float dy = (up ? -16.0f : 0.0f) + (down ? 16.0f : 0.0f);
    const float dz = pageUp == pageDown ? 0.0f : pageUp ? 16.0f : -16.0f;
    if (dx != 0 || dy != 0 || dz != 0) {
        char line[96];
        std::snprintf(line, sizeof line, "move %g %g %g", double(dx), double(dy), double(dz));
        command(line);
    }
    if (keyPressed(keyCode("LeftBracket"), true)) command("rotate 0 -2048 0");
    if (keyPressed(keyCode("RightBracket"), true)) command("rotate 0 2048 0");
}

} // namespace vc::editor
