#pragma once

// The diagnostics windows: the map check and its Results window, the Log
// window, the actor search window and the Level Properties window. Methods of
// the editor object through this base, which sees only the map, selection and
// status states and the editor's narrow interface
// (editor/app/editor_services.h): a change to another area's state does not
// rebuild them. Their console verbs are the editor's (console_commands.cpp).

#include "editor/app/editor_services.h"
#include "editor/app/map_state.h"
#include "editor/app/selection_state.h"
#include "editor/app/status_state.h"
#include "editor/panels/actor_search.h"

#include <array>

namespace vc {
class UObject;
} // namespace vc

namespace vc::editor {

struct DiagnosticPanels : virtual MapState,
                          virtual SelectionState,
                          virtual StatusState,
                          virtual EditorServices {
    // The four windows, and their keys: Ctrl+F opens the search, F3 finds the next actor.
    void drawDiagnosticWindows();
    bool showResults = false;
    bool showLog = false;
    bool showSearch = false;
    bool showLevelProperties = false;
    bool logScrollToEnd = true;
    // The Log window's command box.
    std::array<char, 256> commandInput{};
    // The search window's fields (name, class, tag, event) and the search they make.
    std::array<std::array<char, 64>, 4> searchInput{};
    ActorSearchFields actorSearch;
    void runMapCheck();
    void drawResultsWindow();
    void drawLogWindow();
    bool findNextActor();
    void drawSearchWindow();
    void drawLevelPropertiesWindow();
    // The object's editable properties as tables by category, every edit one undo step.
    void levelPropertyRows(UObject* object);

protected:
    ~DiagnosticPanels() = default;
};

} // namespace vc::editor
