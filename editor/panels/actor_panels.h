#pragma once

// The Classes and Actors tabs and the actor menus: the Edit and Actor menus,
// the selection's context menu and the "Add ... Here" entries. Methods of the
// editor object through this base, which sees only the map, selection,
// workspace and status states and the editor's narrow interface
// (editor/app/editor_services.h): a change to another area's state does not
// rebuild them.

#include "editor/app/editor_services.h"
#include "editor/app/map_state.h"
#include "editor/app/selection_state.h"
#include "editor/app/status_state.h"
#include "editor/app/workspace_state.h"

#include <array>
#include <vector>

namespace vc {
class UClass;
} // namespace vc

namespace vc::editor {

struct MenuEntry;

struct ActorPanels : virtual MapState,
                     virtual SelectionState,
                     virtual WorkspaceState,
                     virtual StatusState,
                     virtual EditorServices {
    // The Classes tab (editor/panels/classes_tab.cpp): every class or the
    // placeable ones only, and the actor filter both tabs share.
    bool showAllClasses = false;
    std::array<char, 128> actorFilter{};
    void drawClassesTab();
    void drawClassTreeNode(UClass* cls);
    // The Actors tab (editor/panels/actors_tab.cpp).
    void drawActorsTab();
    // The actor menus (editor/panels/actor_menus.cpp).
    std::vector<MenuEntry> editMenuEntries();
    std::vector<MenuEntry> actorMenuEntries();
    std::vector<MenuEntry> selectionContextEntries();
    std::vector<MenuEntry> addActorHereEntries() override;
    void drawEditMenu();
    void drawActorMenu();
    void drawSelectionPopup();
    void drawSelectionContextMenu();
    void drawAddActorHereItems();

protected:
    ~ActorPanels() = default;
};

} // namespace vc::editor
