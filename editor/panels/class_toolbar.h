#pragma once

// The class toolbar and the class menu as data: what each control shows and
// does for a class, read from the class alone, so the drawing is one small
// loop and tests read the controls without a frame.

#include "editor/panels/panel_control.h"

#include <vector>

namespace vc {
class UClass;
}

namespace vc::editor {

// Whether the class has script text; built-in otherwise.
bool isScriptedClass(const UClass* cls);
// The toolbar above the class tree: the selected class's row (none without
// one), then the package row.
std::vector<PanelControl> classToolbarControls(UClass* selected);
// The items of the class menu of `cls`.
std::vector<PanelControl> classMenuControls(UClass* cls);

} // namespace vc::editor
