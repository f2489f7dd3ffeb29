#pragma once

// The builder tools' windows and verbs: the Add Special Brush dialog and
// menu, the height-map dialog and the floor lofter. Methods of the editor
// object through this base, which sees only the brush editing and status
// states and the editor's narrow interface (editor/app/editor_services.h):
// a change to another area's state does not rebuild them.

#include "editor/app/editor_services.h"
#include "editor/app/status_state.h"
#include "editor/brush/brush_edit_state.h"

#include <string>
#include <vector>

namespace vc::editor {

struct MenuEntry;

struct BuilderToolPanels : virtual BrushEditState, virtual StatusState, virtual EditorServices {
    // The builder tools' verbs and windows (editor/brush/builder_tools.cpp).
    bool builderCommand(const std::string& verb, const std::string& rest);
    void drawAddSpecialMenu();
    void drawBuilderToolWindows();
    void drawHeightMapDialog();
    // The last entries of the Brush menu.
    std::vector<MenuEntry> addSpecialMenuEntries();
    // editor/brush/add_special_dialog.cpp
    void drawAddSpecialDialog();
    // "floor" with the rest of the line after the verb (editor/brush/floor_lofter_tool.cpp).
    bool floorCommand(const std::string& rest);
    void drawFloorLofterWindow();

protected:
    ~BuilderToolPanels() = default;
};

} // namespace vc::editor
