#pragma once

// The script workspace's panels and verbs: the Script Editor, the class
// toolbar and menu, the class defaults window, the panel controls and the
// class verbs. Methods of the editor object through this base, which sees
// only the workspace and status states and the editor's narrow interface:
// a change to another area's state does not rebuild them.

#include "editor/app/editor_services.h"
#include "editor/app/status_state.h"
#include "editor/app/workspace_state.h"
#include "editor/panels/panel_control.h"
#include "editor/workspace/script_workspace.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vc {
class UClass;
} // namespace vc

namespace vc::editor {

struct ScriptPanels : virtual WorkspaceState, virtual StatusState, virtual EditorServices {
    ScriptWorkspace scriptWorkspace;

    // Class verbs (editor/app/class_commands.cpp).
    bool classCommand(const std::string& verb, const std::string& rest);
    // Script Editor (editor/panels/script_editor_window.cpp).
    bool compileScripts(bool all);
    void openScript(UClass* cls, std::int32_t line);
    void reloadScripts();
    void scriptEditorWindow();
    // Like openScript, then the buffer shows `text` (CR removed) as edited.
    void replaceScriptSource(UClass* cls, std::int32_t line, const std::string& text);
    void scriptSourceView(ScriptBuffer& buffer, float height);
    // Class defaults window, class toolbar and menu, the New Class dialog.
    void classDefaultsWindow();
    void classToolbar() override;
    void classContextMenu(UClass* cls);
    void drawNewClassDialog();
    // Acts as choosing the control would.
    void runPanelControl(const PanelControl& control);
    void drawPanelControls(const std::vector<PanelControl>& controls, const char* probeWindow) override;

protected:
    ~ScriptPanels() = default;
};

} // namespace vc::editor
