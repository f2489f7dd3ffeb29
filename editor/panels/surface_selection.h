#pragma once

// The rules that change the editor's selection of surfaces of a BSP model:
// adjacency, planes and slope, the brushes the surfaces came from, and set
// algebra with one remembered selection. Models come from package files whose
// loaders check no index, so every rule checks each index it follows and
// skips a record that points outside its list; selected indices that are not
// below the surface count are ignored where they would be read.

#include <cstdint>
#include <set>

namespace vc {
class UModel;
class UObject;
struct Poly;
} // namespace vc

namespace vc::editor {

using SurfaceSet = std::set<std::int32_t>;

// Filters of selectAdjacentSurfaces.
enum AdjacentFilter : int {
    AdjacentAll = 0,
    AdjacentCoplanars = 1,
    AdjacentWalls = 2,
    AdjacentFloors = 3,
    AdjacentSlants = 4,
};

// Operations of combineSurfaceMemory.
enum MemoryOperation : int {
    MemoryOr = 0,
    MemoryAnd = 1,
    MemoryXor = 2,
};

void selectAllSurfaces(const UModel& model, SurfaceSet& selection);
void invertSurfaceSelection(const UModel& model, SurfaceSet& selection);
// Grows the selection through surfaces sharing a point index with a selected
// one and passing the filter; the start surfaces stay whatever their slope.
void selectAdjacentSurfaces(const UModel& model, SurfaceSet& selection, int filter);
void selectMatchingGroups(const UModel& model, SurfaceSet& selection);
void selectMatchingItems(const UModel& model, SurfaceSet& selection);
void selectMatchingBrush(const UModel& model, SurfaceSet& selection);
void selectMatchingTexture(const UModel& model, SurfaceSet& selection);
// The selection becomes its union, intersection or symmetric difference with
// the remembered set, which stays as it is.
void combineSurfaceMemory(SurfaceSet& selection, const SurfaceSet& memory, int operation);
SurfaceSet surfacesUsingTexture(const UModel& model, const UObject* texture);
// The brush polygon the surface was built from, or null.
const Poly* surfaceBrushPoly(const UModel& model, std::int32_t surface);
// The indices of the set that name a surface of the model.
SurfaceSet surfacesOfModel(const UModel& model, const SurfaceSet& indices);

} // namespace vc::editor
