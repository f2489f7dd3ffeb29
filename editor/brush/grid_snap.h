#pragma once

#include "engine/core/math_types.h"

namespace vc::editor {

// The point on the editor's grid while its location snap is on: each
// coordinate whose grid size g is not 0 becomes floor((v + g/2) / g) * g.
// Unchanged while snapping is off.
Vector snapToGrid(const Vector& point);

} // namespace vc::editor
