#pragma once

#include "engine/core/math_types.h"

namespace vc::editor {

// The location on the editor's grid: each component moved to the nearest
// multiple of its axis's spacing, halves toward +infinity; unchanged when
// snapping is off, and per axis when that spacing is 0.
Vector snapToGrid(const Vector& location);

} // namespace vc::editor
