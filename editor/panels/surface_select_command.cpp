// The verb "polyselect": changes the surface selection by one rule.

#include "editor/panels/surface_panels.h"
#include "editor/panels/surface_selection.h"
#include "engine/core/name.h"
#include "engine/resources/resource_classes.h"

#include <sstream>

namespace vc::editor {

// Reads at most two words, in either case, and ignores what follows them. Without a level model it
// fails before touching the selection or the status text.
bool SurfacePanels::surfaceSelectCommand(const std::string& rest) {
    if (!level || !level->model) return false;
    const UModel& model = *level->model;
    std::istringstream words(toLower(rest));
    std::string first, second;
    words >> first >> second;
    // A reference, so the rules change the editor's selection in place. Those that start from it,
    // such as the matching and adjacent ones, need the indices it holds on entry.
    SurfaceSet& selection = selectedSurfaces;
    // Remembered indices may predate a rebuild: only those naming a surface come back.
    auto remembered = [&] { return surfacesOfModel(model, surfaceMemory); };
    // Only the final branch clears this. Floors and ceilings share one filter because the slope
    // test ignores the sign of the normal's Z. The "and" rule can use the memory unfiltered: an
    // intersection adds no index that the selection lacks.
    bool known = true;
    if (first == "none")
        selection.clear();
    else if (first == "all")
        selectAllSurfaces(model, selection);
    else if (first == "reverse")
        invertSurfaceSelection(model, selection);
    else if (first == "matching" && second == "groups")
        selectMatchingGroups(model, selection);
    else if (first == "matching" && second == "items")
        selectMatchingItems(model, selection);
    else if (first == "matching" && second == "brush")
        selectMatchingBrush(model, selection);
    else if (first == "matching" && second == "texture")
        selectMatchingTexture(model, selection);
    else if (first == "adjacent" && second == "all")
        selectAdjacentSurfaces(model, selection, AdjacentAll);
    else if (first == "adjacent" && second == "coplanars")
        selectAdjacentSurfaces(model, selection, AdjacentCoplanars);
    else if (first == "adjacent" && second == "walls")
        selectAdjacentSurfaces(model, selection, AdjacentWalls);
    else if (first == "adjacent" && (second == "floors" || second == "ceilings"))
        selectAdjacentSurfaces(model, selection, AdjacentFloors);
    else if (first == "adjacent" && second == "slants")
        selectAdjacentSurfaces(model, selection, AdjacentSlants);
    else if (first == "memory" && second == "set")
        surfaceMemory = selection;
    else if (first == "memory" && second == "recall")
        selection = remembered();
    else if (first == "memory" && second == "or")
        combineSurfaceMemory(selection, remembered(), MemoryOr);
    else if (first == "memory" && second == "and")
        combineSurfaceMemory(selection, surfaceMemory, MemoryAnd);
    else if (first == "memory" && second == "xor")
        combineSurfaceMemory(selection, remembered(), MemoryXor);
    else
        known = false;
    // An unknown rule leaves both the selection and the memory unchanged.
    if (!known) {
        statusText = "unknown surface selection " + rest;
        return false;
    }
    // Counts the selection after the rule, not the surfaces it added; storing the memory therefore
    // reports the unchanged selection's size.
    statusText = "selected " + std::to_string(selection.size()) + " surfaces";
    return true;
}

} // namespace vc::editor
