#pragma once

// Lists of actors the selection verbs reach: each keeps the input order and
// changes nothing. Hidden means the actor's own bHiddenEd is set.

#include "engine/core/math_types.h"

#include <unordered_set>
#include <vector>

namespace vc {
class UClass;
class UObject;
} // namespace vc

namespace vc::editor {

bool isHiddenActor(const UObject* actor);
std::vector<UObject*> visibleActors(const std::vector<UObject*>& list);
// Exact instances of the class only, not of its subclasses.
std::vector<UObject*> visibleActorsOfClass(const std::vector<UObject*>& list, const UClass* cls);
std::vector<UObject*> visibleUnselectedActors(const std::vector<UObject*>& list,
                                              const std::unordered_set<UObject*>& selected, const UObject* excluded);
// Locations on the two axes (0 X, 1 Y, 2 Z) within the box, bounds included;
// the corners may come in either order.
std::vector<UObject*> visibleActorsInBox(const std::vector<UObject*>& list, int axisH, int axisV, float h1, float v1,
                                         float h2, float v2);
// Hidden actors whose class does not hide them by default.
std::vector<UObject*> hiddenActors(const std::vector<UObject*>& list);
// Cuts the segment to the Z range in place; false (nothing changed) when it
// lies wholly below or wholly above.
bool clipSegmentToZRange(Vector& p0, Vector& p1, float zMin, float zMax);

} // namespace vc::editor
