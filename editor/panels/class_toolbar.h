#pragma once

// The class toolbar and the class menu as data: what each control shows and
// does for a class, read from the class alone, so the drawing is one small
// loop and tests read the controls without a frame.

#include <string>
#include <vector>

namespace vc {
class UClass;
}

namespace vc::editor {

struct ClassControl {
    enum class Kind { Text, Button, MenuItem, Separator };
    // What choosing it does: run the line through the dispatcher now, make it
    // the pending line, or ask for one of the toolbar's popups.
    enum class Act { None, RunNow, Queue, NewClass, LoadClass };

    Kind kind = Kind::Button;
    std::string label;
    bool enabled = true;
    // Drawn on the row of the control before it.
    bool sameRow = false;
    Act act = Act::None;
    std::string line;
    // For NewClass: the class that becomes the parent of the new one.
    UClass* target = nullptr;
};

// Whether the class has script text; built-in otherwise.
bool isScriptedClass(const UClass* cls);
// The toolbar above the class tree: the selected class's row (none without
// one), then the package row.
std::vector<ClassControl> classToolbarControls(UClass* selected);
// The items of the class menu of `cls`.
std::vector<ClassControl> classMenuControls(UClass* cls);

} // namespace vc::editor
