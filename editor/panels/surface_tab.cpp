// The Surface tab, the surface popup of the perspective pane and the Select
// Surfaces menu. None edits anything itself: each action is one command line,
// so the status line, the undo history and automation see what typing it would.

#include "editor/app/main_menu.h"
#include "editor/panels/panel_control.h"
#include "editor/panels/panel_menus.h"
#include "editor/panels/surface_panels.h"
#include "editor/panels/surface_selection.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>

namespace vc::editor {

// Rows in menu order. A null label makes a separator, and the 21 entries include the separators; a
// row removed without lowering the count would leave a null label at the end and draw a stray
// separator. The second string is what selectSurfacesEntries appends to "polyselect ", so
// "Adjacent Walls" issues "polyselect adjacent walls".
const SelectSurfacesRow selectSurfacesRows[21] = {
    {"Matching Groups", "matching groups"},
    {"Matching Items", "matching items"},
    {"Matching Brush", "matching brush"},
    {"Matching Texture", "matching texture"},
    {nullptr, nullptr},
    {"All Adjacents", "adjacent all"},
    {"Adjacent Coplanars", "adjacent coplanars"},
    {"Adjacent Walls", "adjacent walls"},
    {"Adjacent Floors/Ceils", "adjacent floors"},
    {"Adjacent Slants", "adjacent slants"},
    {nullptr, nullptr},
    {"Reverse", "reverse"},
    {nullptr, nullptr},
    {"Memorize Set", "memory set"},
    {"Recall Memory", "memory recall"},
    {"Or with Memory", "memory or"},
    {"And with Memory", "memory and"},
    {"Xor with Memory", "memory xor"},
    {nullptr, nullptr},
    {"Select All Surfaces", "all"},
    {"Select None", "none"},
};

// One checkbox of the tab per row, in this order. The bit is both tested against the surface's
// polyFlags and written into the command line, so each row must hold a single bit. The values have
// gaps (0x8000 has no row, nor has anything between 0x400000 and 0x4000000), so a row's position
// does not give its bit.
const SurfaceFlagRow surfaceFlagRows[24] = {
    {"Invisible", 0x1},          {"Masked", 0x2},           {"Translucent", 0x4},      {"Not solid", 0x8},
    {"Environment", 0x10},       {"Semisolid", 0x20},       {"Modulated", 0x40},       {"Fake backdrop", 0x80},
    {"Two sided", 0x100},        {"U pan", 0x200},          {"V pan", 0x400},          {"No smooth", 0x800},
    {"Big wavy", 0x1000},        {"Small wavy", 0x2000},    {"Flat", 0x4000},          {"No merge", 0x10000},
    {"Cloud wavy", 0x20000},     {"Dirty shadows", 0x40000}, {"Bright corners", 0x80000}, {"Special lit", 0x100000},
    {"Gouraud", 0x200000},       {"Unlit", 0x400000},       {"Zone portal", 0x4000000}, {"Mirrored", 0x8000000},
};

// The line carries the reciprocals of the fields: 2 and 0.5 give "surfscale 0.500000 0 0
// 2.000000". Zero, infinity and NaN have no usable reciprocal and give an empty line, which the
// tab takes as the sign to disable its button. Dividing as double matters for tiny floats, whose
// reciprocal would overflow a float; even the smallest prints about 45 digits before the point, so
// two of them still fit the buffer.
std::string surfaceScaleLine(float u, float v) {
    if (!std::isfinite(u) || !std::isfinite(v) || u == 0.0f || v == 0.0f) return {};
    char line[128];
    std::snprintf(line, sizeof line, "surfscale %f 0 0 %f", 1.0 / double(u), 1.0 / double(v));
    return line;
}

// The bit goes into the first mask when the box becomes checked and into the second when it
// becomes unchecked, the other mask staying 0. For bit 0x2 that is "surfflags 0x2 0x0" or
// "surfflags 0x0 0x2", so the other flags are in neither mask.
std::string surfaceFlagLine(std::uint32_t bit, bool nowChecked) {
    char line[64];
    std::snprintf(line, sizeof line, "surfflags 0x%x 0x%x", nowChecked ? bit : 0u, nowChecked ? 0u : bit);
    return line;
}

namespace {

using Kind = PanelControl::Kind;

// A control issuing its line, when it has one, once chosen.
PanelControl control(Kind kind, std::string label, std::string line = {}, bool sameRow = false) {
    PanelControl result;
    result.kind = kind;
    result.label = std::move(label);
    result.line = std::move(line);
    result.sameRow = sameRow;
    result.act = PanelControl::Act::RunNow;
    return result;
}

const char* const noSurfaces = "No surfaces selected (shift+click in the 3D view)";

} // namespace

// Shared by the Select Surfaces menu and the submenu of the surface popup, so a change to the
// table shows in both. Every command row is passed as enabled, whatever is selected.
std::vector<MenuEntry> SurfacePanels::selectSurfacesEntries() {
    std::vector<MenuEntry> entries;
    for (const SelectSurfacesRow& row : selectSurfacesRows) {
        if (!row.label) {
            entries.emplace_back().kind = MenuEntry::Kind::Separator;
            continue;
        }
        entries.push_back(commandEntry(*this, row.label, "", true, std::string("polyselect ") + row.argument));
    }
    return entries;
}

void SurfacePanels::drawSelectSurfacesMenu() {
    drawMenuEntries("Select Surfaces", selectSurfacesEntries());
}

// Rebuilt from the current state on each call. Where the tab shows one surface's texture, pan or
// flags, it is the selected surface with the lowest index, because the set is ordered.
std::vector<PanelControl> SurfacePanels::surfaceTabControls() {
    std::vector<PanelControl> controls;
    UModel* model = level ? level->model : nullptr;
    // Dropping the indices that name no surface of this model is what allows the unchecked
    // indexing further down. Without a level or model the set is empty and the tab ends at the
    // hint.
    const SurfaceSet selected = model ? surfacesOfModel(*model, selectedSurfaces) : SurfaceSet{};
    if (selected.empty()) {
        controls.push_back(control(Kind::Text, noSurfaces));
        if (model) controls.push_back(control(Kind::Button, "Select all surfaces", "polyselect all"));
        return controls;
    }
    const BspSurf& surface = model->surfaces[size_t(*selected.begin())];
    char text[256];
    // A long texture name is cut to fit the buffer. The temporary string behind c_str() lives
    // until the call has returned.
    std::snprintf(text, sizeof text, "%zu surfaces, texture %s", selected.size(),
                  surface.texture ? surface.texture->name.toString().c_str() : "None");
    controls.push_back(control(Kind::Text, text));
    if (surface.texture) {
        controls.push_back(control(Kind::Button, "Texture properties", "texprops " + surface.texture->pathName()));
        controls.push_back(control(Kind::Button, "Find in browser", "findtexture", true));
    }
    controls.push_back(control(Kind::Header, "Select surfaces"));
    // Replaces the RunNow that control() gave the header, which has no command line of its own.
    controls.back().act = PanelControl::Act::SelectSurfacesMenu;
    std::snprintf(text, sizeof text, "Pan U %d V %d", int(surface.panU), int(surface.panV));
    controls.push_back(control(Kind::Text, text));
    // Without a current texture the button is still listed, but its line is empty and there is
    // nothing to issue.
    controls.push_back(control(Kind::Button, "Apply current texture", currentTexture ? "applytexture" : ""));
    controls.push_back(control(Kind::IntPair, "Pan"));
    // The field and the button after it share the label "Pan"; only the field carries this tag.
    controls.back().tag = "field";
    // Points at the member array itself, so edits last beyond this list of controls. The button
    // below copies the steps into its line as it is built: 16 and -8 give "surfpan 16 -8".
    controls.back().ints = surfacePanStep.data();
    controls.push_back(control(Kind::Button, "Pan",
                               "surfpan " + std::to_string(surfacePanStep[0]) + " " +
                                   std::to_string(surfacePanStep[1])));
    controls.push_back(control(Kind::Button, "Reset pan", "surfpanabs 0 0", true));
    controls.push_back(control(Kind::FloatPair, "Scale U V"));
    controls.back().floats = surfaceScale.data();
    PanelControl scale = control(Kind::Button, "Scale", surfaceScaleLine(surfaceScale[0], surfaceScale[1]));
    // An empty line means that one of the two scales is zero or not finite.
    scale.enabled = !scale.line.empty();
    controls.push_back(std::move(scale));
    controls.push_back(control(Kind::Button, "Rotate 90", "surfrotate 90", true));
    controls.push_back(control(Kind::Button, "Rotate 45", "surfrotate 45", true));
    controls.push_back(control(Kind::Button, "Flip U", "surfscale -1 0 0 1 relative", true));
    controls.push_back(control(Kind::Button, "Flip V", "surfscale 1 0 0 -1 relative", true));
    // The first button of the group starts a new row and the others follow on the same one.
    bool first = true;
    for (const char* mode : {"default", "floor", "wall", "wallpan", "onetile"}) {
        controls.push_back(control(Kind::Button, std::string("Align ") + mode, std::string("surfalign ") + mode,
                                   !first));
        first = false;
    }
    first = true;
    for (const char* detail : {"high", "normal", "low", "lowest"}) {
        controls.push_back(control(Kind::Button, std::string("Light map ") + detail,
                                   std::string("surfdetail ") + detail, !first));
        first = false;
    }
    for (const SurfaceFlagRow& row : surfaceFlagRows) {
        PanelControl box = control(Kind::Checkbox, row.label);
        // With mixed flags in the selection, the box follows the lowest surface alone. The line
        // asks for the opposite of what is shown, so clicking a checked box sends the bit in the
        // second mask.
        box.checked = (surface.polyFlags & row.bit) != 0;
        box.line = surfaceFlagLine(row.bit, !box.checked);
        controls.push_back(std::move(box));
    }
    return controls;
}

void SurfacePanels::drawSurfaceTab() {
    drawPanelControls(surfaceTabControls(), "Surface");
}

std::vector<MenuEntry> SurfacePanels::surfacePopupEntries() {
    UModel* model = level ? level->model : nullptr;
    const SurfaceSet selected = model ? surfacesOfModel(*model, selectedSurfaces) : SurfaceSet{};
    // A non-empty selection implies a model, since the set is only filled from one; that is why
    // the model is not tested again here.
    UObject* texture = selected.empty() ? nullptr : model->surfaces[size_t(*selected.begin())].texture;
    std::vector<MenuEntry> entries;
    entries.push_back(greyedEntry(std::to_string(selected.size()) + " surfaces"));
    MenuEntry properties;
    properties.label = "Surface Properties";
    // Unlike the command entries, this one only leaves a request for the browser tab.
    properties.action = [this] {
        browserTabRequest = "surface";
        return true;
    };
    entries.push_back(std::move(properties));
    // The line is built only when there is a texture, as pathName() needs an object.
    entries.push_back(commandEntry(*this, "Texture Properties", "", texture != nullptr,
                                   texture ? "texprops " + texture->pathName() : std::string()));
    entries.push_back(commandEntry(*this, "Find Texture in Browser", "", texture != nullptr, "findtexture"));
    entries.push_back(commandEntry(*this, "Apply Current Texture", "", currentTexture != nullptr, "applytexture"));
    MenuEntry select;
    select.kind = MenuEntry::Kind::Submenu;
    select.label = "Select Surfaces";
    select.entries = [this] { return selectSurfacesEntries(); };
    entries.push_back(std::move(select));
    entries.emplace_back().kind = MenuEntry::Kind::Separator;
    for (MenuEntry& entry : addActorHereEntries())
        entries.push_back(std::move(entry));
    return entries;
}

void SurfacePanels::drawSurfacePopup() {
    // EndPopup may be called only after BeginPopup returned true, hence the early return.
    if (!ImGui::BeginPopup("SurfacePopup")) return;
    drawMenuEntries("SurfacePopup", surfacePopupEntries());
    ImGui::EndPopup();
}

} // namespace vc::editor
