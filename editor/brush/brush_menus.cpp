// The lower half of the Brush menu, the Mover menu and the Brush Scale
// window. Every choice issues one command line, so automation replays what a
// click does; the entries are data that tests read and run without a frame.

#include "editor/app/main_menu.h"
#include "editor/brush/brush_menus.h"
#include "editor/app/editor.h"
#include "editor/app/icon_font.h"
#include "editor/geometry/brush_transform.h"
#include "editor/panels/panel_menus.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <imgui.h>

#include <cstdint>
#include <cstdio>

namespace vc::editor {

std::string brushScaleLine(const std::array<float, 3>& values) {
    char line[128];
    std::snprintf(line, sizeof line, "brush scale %g %g %g", double(values[0]), double(values[1]),
                  double(values[2]));
    return line;
}

// The brush is looked up once, here, and decides which brush entries are enabled. The Mirror and
// Reset items pass true because their submenu already carries that condition.
std::vector<MenuEntry> Editor::brushMenuEntries() {
    UObject* brush = activeBrush();
    const bool e = brush != nullptr;
    std::vector<MenuEntry> entries;
    entries.push_back(separatorEntry());
    MenuEntry scale;
    scale.label = "Scale...";
    scale.icon = 0xEA27;
    scale.enabled = e;
    // Entries can be run without being drawn, so the action itself refuses when there was no brush
    // as the list was built.
    scale.action = [this, e] {
        if (!e) return false;
        openBrushScaleWindow();
        return true;
    };
    entries.push_back(scale);
    entries.push_back(submenuEntry(
        "Mirror", 0xEAA7,
        [this] {
            return std::vector<MenuEntry>{commandEntry(*this, "X Axis", "", true, "brush mirror x"),
                                          commandEntry(*this, "Y Axis", "", true, "brush mirror y"),
                                          commandEntry(*this, "Z Axis", "", true, "brush mirror z")};
        },
        e));
    entries.push_back(submenuEntry(
        "Reset", 0,
        [this] {
            return std::vector<MenuEntry>{commandEntry(*this, "Rotation", "", true, "brush reset rotation"),
                                          commandEntry(*this, "Scale", "", true, "brush reset scale"),
                                          commandEntry(*this, "Pivot", "", true, "brush reset pivot"),
                                          commandEntry(*this, "All", "", true, "brush reset all")};
        },
        e));
    entries.push_back(commandEntry(*this, "Transform Permanently", "", e, "brush applytransform"));
    entries.push_back(commandEntry(*this, "Snap Vertices to Grid", "", e, "brush snap"));
    entries.push_back(separatorEntry());
    entries.push_back(editModeMenu());
    // Built when the submenu asks for its entries, so the marker count and the clip mode are
    // current then.
    entries.push_back(submenuEntry("Clip", 0xEB1B, [this] {
        const size_t markers = clipMarkers.size();
        const bool two = markers >= 2;
        // The line names the mode to reach instead of toggling, so replaying it ends in the same
        // mode whatever the mode was before.
        MenuEntry tool = commandEntry(*this, "Clip Tool", "", true, clipMode ? "clipmode 0" : "clipmode 1");
        tool.checked = clipMode;
        // One marker only allows deleting. Two allow clipping and flipping, and splitting too
        // unless the active brush is the builder brush.
        return std::vector<MenuEntry>{
            tool,
            commandEntry(*this, "Clip Brush", "", two, "clip"),
            commandEntry(*this, "Split Brush", "", two && activeBrush() != builderBrush(), "clip split"),
            commandEntry(*this, "Flip Clip Side", "", two, "clip flip"),
            commandEntry(*this, "Delete Clip Markers", "", markers >= 1, "clip clear"),
        };
    }));
    return entries;
}

MenuEntry Editor::moverKeyMenu() {
    UObject* mover = selectedActor;
    const bool e = mover && mover->isAName(Name("Mover"));
    return submenuEntry(
        "Mover", 0xEA4A,
        [this, e] {
            std::vector<MenuEntry> keys;
            // Without a mover the current key is -1, which equals no i, so no entry is ticked; a
            // KeyNum of 3 ticks "Key 3".
            const int current = e ? readField<uint8_t>(selectedActor, offsets::Mover::KeyNum) : -1;
            for (int i = 0; i < 8; ++i) {
                const std::string digit = std::to_string(i);
                MenuEntry key = commandEntry(*this, i == 0 ? "Key 0 (Base)" : "Key " + digit, "", true,
                                             "mover key " + digit);
                key.checked = i == current;
                keys.push_back(key);
            }
            return keys;
        },
        e);
}

// Copies the scale into the fields once. They do not follow the brush afterwards, so a scale
// changed by another command shows only when the window is opened again through here.
void Editor::openBrushScaleWindow() {
    UObject* brush = activeBrush();
    if (!brush) return;
    const Vector scale = brushMainScale(brush);
    brushScaleValues = {scale.X, scale.Y, scale.Z};
    brushScaleWindowOpen = true;
}

// The command changes the brush, not the fields, so these are set to 1 by hand; otherwise the next
// Apply would bring the old scale back.
void Editor::resetBrushScaleFields() {
    command("brush reset scale");
    brushScaleValues = {1.0f, 1.0f, 1.0f};
}

void Editor::drawBrushMenu() {
    // Made anew for each draw, so the enabled states follow the active brush.
    drawMenuEntries("Brush", brushMenuEntries());
}

void Editor::drawMoverKeyMenu() {
    drawMenuEntries("Menu", {moverKeyMenu()});
}

void Editor::drawBrushScaleWindow() {
    if (!brushScaleWindowOpen) return;
    if (ImGui::Begin("Brush Scale", &brushScaleWindowOpen, ImGuiWindowFlags_AlwaysAutoResize)) {
        const char* labels[3] = {"X", "Y", "Z"};
        for (int i = 0; i < 3; ++i) {
            // Typing changes only brushScaleValues; the brush waits for Apply.
            ImGui::InputFloat(labels[i], &brushScaleValues[size_t(i)], 0.25f, 1.0f, "%.3f");
            probeItem("Brush Scale", labels[i]);
        }
        if (ImGui::Button("Apply")) command(brushScaleLine(brushScaleValues));
        probeItem("Brush Scale", "Apply");
        ImGui::SameLine();
        if (ImGui::Button("Reset")) resetBrushScaleFields();
        probeItem("Brush Scale", "Reset");
        ImGui::SameLine();
        if (ImGui::Button("Close")) brushScaleWindowOpen = false;
        probeItem("Brush Scale", "Close");
    }
    // ImGui wants End after every Begin, also when Begin returned false for a collapsed window.
    ImGui::End();
}

} // namespace vc::editor
