#pragma once

// The actor and surface menus, the Surface tab and the grouping of the Actors
// tab as data: each is a function of the editor's state, so the drawing is one
// small loop and tests read the entries without a frame.

#include "editor/app/main_menu.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vc {
class UClass;
class UObject;
struct Vector;
} // namespace vc

namespace vc::editor {

class EditorServices;

// An item that runs the command line through the editor's dispatcher; a
// disabled one runs nothing.
MenuEntry commandEntry(EditorServices& editor, std::string label, std::string shortcut, bool enabled,
                       std::string line);
// A greyed line of text.
MenuEntry greyedEntry(std::string label);

// " X Y Z" with each number written by "%g": the place the add-here entries name.
std::string pointText(const Vector& point);

// Each distinct class name among the actors, in byte order, with the class of
// the last actor whose class bears it.
std::vector<std::pair<std::string, UClass*>> actorClassesByName(const std::vector<UObject*>& actors);

// Whether the class can be placed: the engine's Actor class or below it, not abstract.
bool isPlaceableClass(const UClass* cls, const UClass* actorClass);

struct SelectSurfacesRow {
    const char* label;
    const char* argument;
};
// The rows of the Select Surfaces menu; a row without label is a separator.
extern const SelectSurfacesRow selectSurfacesRows[21];

struct SurfaceFlagRow {
    const char* label;
    std::uint32_t bit;
};
// The poly flags the Surface tab shows a box for, in its order.
extern const SurfaceFlagRow surfaceFlagRows[24];

// The "surfscale" line of the "Scale" button, or empty while a factor is 0 or
// not finite (its quotient would be infinite).
std::string surfaceScaleLine(float u, float v);

// "surfflags" setting the bit when the box becomes checked, clearing it otherwise.
std::string surfaceFlagLine(std::uint32_t bit, bool nowChecked);

// The actors that pass the filter grouped by their class's name, each group in
// actor-list order. The filter is lower-cased; an actor passes when its
// class's name or else its own name, lower-cased, holds it.
std::map<std::string, std::vector<UObject*>> actorGroups(const std::vector<UObject*>& actors,
                                                         const std::string& filter);

// Whether the text is an identifier: a letter or underscore, then letters,
// digits and underscores.
bool isIdentifier(const std::string& text);

// The "newclass" line of the New Class dialog, or empty when a field is not an
// identifier or there is no parent.
std::string newClassLine(const std::string& package, const std::string& name, const UClass* parent);

} // namespace vc::editor
