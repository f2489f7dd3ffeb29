#pragma once

// The pure parts of the Brush tab's builder panel: the names its combos show
// and the lines its buttons issue.

#include "editor/geometry/native_builders.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace vc {
class UClass;
}

namespace vc::editor {

class EditorServices;
struct MapState;

// The builder at the combined position (script classes first, then the
// native builders); "(none)" past the end.
std::string builderName(const std::vector<UClass*>& scripts, const std::vector<NativeBuilder>& natives,
                        std::size_t index);

// The number as "%f" prints it, however long.
std::string fixedText(double value);

// "brushbuild <name>" and every parameter as " Name=<%f>", in table order.
std::string nativeBuildLine(const NativeBuilder& builder);

// The concrete classes at and under `root` in the class tree, sorted by name
// in byte order; empty without a root.
std::vector<UClass*> concreteSubclasses(const std::map<UClass*, std::vector<UClass*>>& children, UClass* root);
// Those of Engine.Mover: the panel's "Mover class" list.
std::vector<UClass*> moverClasses(const MapState& map);

// A heading drawn as its text over a separator line.
void labelledSeparator(const char* text);

// A button, a check box, probed as "<window>/<label>"; the button's result is whether it was pressed.
bool probedButton(EditorServices& editor, const char* window, const char* label);
void probedCheckbox(EditorServices& editor, const char* window, const char* label, bool& value);

} // namespace vc::editor
