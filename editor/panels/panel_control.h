#pragma once

// One control of a panel drawn from data (the class toolbar, the class menu,
// the Surface tab): what it shows and what choosing it does, read from the
// editor's state alone, so every such panel is drawn by one small loop and
// tests read its controls without a frame.

#include <string>

namespace vc {
class UClass;
}

namespace vc::editor {

struct PanelControl {
    enum class Kind {
        Text,
        Button,
        MenuItem,
        Separator,
        // A box showing `checked`; choosing it acts as for a button.
        Checkbox,
        // A header closed at first; while open it is chosen in every frame.
        Header,
        // Two-integer and two-float fields editing `ints` / `floats` in place.
        IntPair,
        FloatPair,
    };
    // What choosing it does: run the line through the dispatcher now (nothing
    // when empty), make it the pending line, ask for one of the class
    // toolbar's popups, or draw the Select Surfaces menu below it.
    enum class Act { None, RunNow, Queue, NewClass, LoadClass, SelectSurfacesMenu };

    Kind kind = Kind::Button;
    std::string label;
    bool enabled = true;
    // Drawn on the row of the control before it.
    bool sameRow = false;
    bool checked = false;
    Act act = Act::None;
    std::string line;
    // For NewClass: the class that becomes the parent of the new one.
    UClass* target = nullptr;
    // Tells apart two controls of one label: the widget is "label##tag" and
    // its probe "label tag".
    std::string tag;
    int* ints = nullptr;
    float* floats = nullptr;
};

} // namespace vc::editor
