// Stand-in for snapping a location to the editor's grid, until the grid verbs
// bring the real operation.

#include "editor/geometry/builder_brush.h"

#include <cmath>

namespace vc::editor {

Vector snapToGrid(const Vector& location);

Vector snapToGrid(const Vector& location) {
    const GridSettings& grid = editorGrid();
    if (!grid.snapLocation) return location;
    auto snap = [](float v, float g) { return g == 0.0f ? v : std::floor((v + g / 2) / g) * g; };
    return {snap(location.X, grid.gridSize.X), snap(location.Y, grid.gridSize.Y), snap(location.Z, grid.gridSize.Z)};
}

} // namespace vc::editor
