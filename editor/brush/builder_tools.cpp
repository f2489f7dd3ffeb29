// The builder tools' verbs: the switches of their windows, the advanced zones
// added from the builder brush, the height-map terrain, and the shape and
// floor families handed on to their own dispatchers. Also the Brush menu's
// entries for them, the tool windows' order and the Height Map dialog.

#include "editor/brush/builder_tool_panels.h"
#include "editor/app/main_menu.h"
#include "editor/brush/argument_reader.h"
#include "editor/brush/builder_panel.h"
#include "editor/geometry/floor_lofter.h"
#include "editor/geometry/height_map.h"
#include "editor/geometry/special_brushes.h"
#include "engine/core/name.h"

#include <imgui.h>

#include <string>
#include <vector>

namespace vc::editor {

bool BuilderToolPanels::builderCommand(const std::string& verb, const std::string& rest) {
    if (verb == "shape") return shapeCommand(rest);
    if (verb == "floor") return floorCommand(rest);
    // A switch hides its window only on exactly "0"; anything else shows it.
    bool* window = verb == "shapeeditor"        ? &shapeEditorOpen
                   : verb == "floorlofter"      ? &floorLofterOpen
                   : verb == "heightmapdialog"  ? &heightMapDialogOpen
                   : verb == "addspecialdialog" ? &addSpecialDialogOpen
                                                : nullptr;
    if (window) {
        *window = rest != "0";
        return true;
    }
    if (verb == "addzone") {
        // The whole rest is the name, so a trailing blank prevents a match.
        const std::string wanted = toLower(rest);
        for (const SpecialBrushPreset& preset : zonePresets()) {
            if (toLower(preset.name) != wanted) continue;
            if (!command("csgadd " + std::to_string(preset.polyFlags))) return false;
            statusText = preset.name + " added; it takes effect the next time geometry is rebuilt";
            return true;
        }
        statusText = "no advanced zone " + rest;
        return false;
    }
    if (verb == "heightmap") {
        ArgumentReader in(rest);
        const std::string file = in.word();
        const double step = in.number(heightMapStep);
        const double scale = in.number(heightMapScale);
        const double base = in.number(heightMapBase);
        return runBuilderOnBuilderBrush("Height Map", [&](UObject* brush, std::string& error) {
            HeightMapImage image;
            if (!readHeightMap(file, image, &error)) return false;
            // One vertex per pixel: a picture too large is refused before its
            // grid (eight bytes a pixel) is made.
            if (!floorGridSizeFits(int64_t(image.width) - 1, int64_t(image.height) - 1, &error)) return false;
            return buildFloorBrush(FloorGrid(image, step, scale, base), brush, &error);
        });
    }
    statusText = "unknown builder command " + verb;
    return false;
}

std::vector<MenuEntry> BuilderToolPanels::addSpecialMenuEntries() {
    auto issue = [this](std::string label, std::string line) {
        MenuEntry entry;
        entry.label = std::move(label);
        entry.action = [this, line = std::move(line)] {
            command(line);
            return true;
        };
        return entry;
    };
    MenuEntry separator;
    separator.kind = MenuEntry::Kind::Separator;
    MenuEntry advanced;
    advanced.kind = MenuEntry::Kind::Submenu;
    advanced.label = "Advanced";
    // The presets are fetched anew each time the submenu opens.
    advanced.entries = [issue] {
        std::vector<MenuEntry> zones;
        for (const SpecialBrushPreset& preset : zonePresets())
            zones.push_back(issue(preset.name, "addzone " + preset.name));
        return zones;
    };
    return {separator, issue("Add Special...", "addspecialdialog 1"), advanced,
            issue("Height Map...", "heightmapdialog 1")};
}

void BuilderToolPanels::drawAddSpecialMenu() {
    drawMenuEntries("Brush", addSpecialMenuEntries());
}

void BuilderToolPanels::drawBuilderToolWindows() {
    drawShapeEditorWindow();
    drawFloorLofterWindow();
    drawHeightMapDialog();
    drawAddSpecialDialog();
}

void BuilderToolPanels::drawHeightMapDialog() {
    if (!heightMapDialogOpen) return;
    constexpr const char* kWindow = "Height Map";
    ImGui::SetNextWindowPos(ImVec2(340, 640), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(380, 180), ImGuiCond_FirstUseEver);
    if (!ImGui::Begin(kWindow, &heightMapDialogOpen)) {
        ImGui::End();
        return;
    }
    ImGui::TextWrapped("Builds a terrain brush from a greyscale BMP or PCX image: one vertex per pixel.");
    ImGui::InputText("Image", heightMapImage.data(), heightMapImage.size());
    probeItem(kWindow, "Image");
    ImGui::InputDouble("Step Size", &heightMapStep, 0, 0, "%.6f");
    probeItem(kWindow, "Step Size");
    ImGui::InputDouble("Height Scale", &heightMapScale, 0, 0, "%.6f");
    probeItem(kWindow, "Height Scale");
    ImGui::InputDouble("Base Depth", &heightMapBase, 0, 0, "%.6f");
    probeItem(kWindow, "Base Depth");
    if (probedButton(*this, kWindow, "Build") && heightMapImage[0])
        command("heightmap " + std::string(heightMapImage.data()) + " " + fixedText(heightMapStep) + " " +
                fixedText(heightMapScale) + " " + fixedText(heightMapBase));
    ImGui::End();
}

} // namespace vc::editor
