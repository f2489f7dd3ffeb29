#pragma once

// The surface editing panels and verbs: the Surface tab, the Select Surfaces
// menu, the surface popup, the surface selection verb and the undo step of a
// surface edit. Methods of the editor object through this base, which sees
// only the map, selection and status states and the editor's narrow interface
// (editor/app/editor_services.h): a change to another area's state does not
// rebuild them.

#include "editor/app/editor_services.h"
#include "editor/app/map_state.h"
#include "editor/app/selection_state.h"
#include "editor/app/status_state.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vc {
class UModel;
} // namespace vc

namespace vc::editor {

struct MenuEntry;
struct PanelControl;

struct SurfacePanels : virtual MapState, virtual SelectionState, virtual StatusState, virtual EditorServices {
    // The Surface tab's pan step and scale fields (editor/panels/surface_tab.cpp).
    std::array<std::int32_t, 2> surfacePanStep{16, 0};
    std::array<float, 2> surfaceScale{1.0f, 1.0f};
    void drawSurfaceTab();
    std::vector<PanelControl> surfaceTabControls();
    std::vector<MenuEntry> selectSurfacesEntries();
    void drawSelectSurfacesMenu() override;
    std::vector<MenuEntry> surfacePopupEntries();
    void drawSurfacePopup();
    // The edit on the models of the selected surfaces inside one undo step
    // `label` (editor/panels/surface_edit_step.cpp); false when none is selected.
    bool editSelectedSurfaces(const std::string& label, const std::function<void(UModel&)>& edit);
    // "polyselect" with the rest of the line (editor/panels/surface_select_command.cpp).
    bool surfaceSelectCommand(const std::string& rest);

protected:
    ~SurfacePanels() = default;
};

} // namespace vc::editor
