// The one operation every surface edit runs through: an undo step over the
// level model and the polygon lists of the brushes the selected surfaces came
// from, then a cache drop so the renderer rebuilds what it shows.

#include "editor/geometry/brush_transform.h"
#include "editor/panels/surface_panels.h"
#include "editor/panels/surface_selection.h"
#include "editor/services/editor_history.h"
#include "engine/core/object.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/resource_classes.h"

#include <string>
#include <vector>

namespace vc::editor {

bool SurfacePanels::editSelectedSurfaces(const std::string& label, const std::function<void(UModel&)>& edit) {
    // Remembered indices may have come back after a rebuild to fewer
    // surfaces: none of them reaches the edit or a later reader.
    if (level && level->model) selectedSurfaces = surfacesOfModel(*level->model, selectedSurfaces);
    if (!level || !level->model || selectedSurfaces.empty()) {
        statusText = "no surfaces selected";
        return false;
    }
    UModel& model = *level->model;
    // The model first, then a brush's polygon list per selected surface; the
    // history keeps each object once. A destroyed brush's polygons are left
    // alone by the surface tools too.
    std::vector<UObject*> captured{&model};
    for (int32_t index : selectedSurfaces) {
        const UObject* owner = model.surfaces[size_t(index)].actor;
        if (const UModel* brush = owner && !owner->pendingKill ? geometry::brushModel(owner) : nullptr)
            captured.push_back(brush->polys);
    }
    undoHistory().begin(level, captured, label);
    edit(model);
    undoHistory().commit();
    if (SceneRenderer* scene = renderer()) scene->invalidateCaches();
    statusText = label + " on " + std::to_string(selectedSurfaces.size()) + " surfaces";
    return true;
}

} // namespace vc::editor
