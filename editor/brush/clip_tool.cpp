// The clip tool: "clipmode" and "clipmarker" set it up, "clip" cuts the
// active brush with the plane of the markers, keeping the part behind it, or
// splits it into two brushes.

#include "editor/app/editor.h"
#include "editor/brush/argument_reader.h"
#include "editor/geometry/brush_clip.h"
#include "editor/geometry/brush_transform.h"
#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <utility>

namespace vc::editor {

bool Editor::clipCommand(const std::string& rest) {
    if (rest == "clear") {
        clipMarkers.clear();
        return true;
    }
    if (rest == "flip") {
        if (clipMarkers.size() < 2) {
            statusText = "flip needs two clip markers";
            return false;
        }
        std::swap(clipMarkers[0], clipMarkers[1]);
        return true;
    }
    UObject* brush = activeBrush();
    Vector point, normal;
    if (!brush || !clipPlaneFromMarkers(brush, clipMarkers, clipMarkerAxis, point, normal)) {
        statusText = "clipping needs two clip markers in an orthographic view or three anywhere";
        return false;
    }
    if (rest != "split")
        return editActiveBrushModel(
            "Brush clip", [&](UObject*, UModel& model) { return geometry::clipByPlane(model, point, normal); });

    if (brush == builderBrush()) {
        statusText = "the builder brush cannot be split";
        return false;
    }
    UModel* model = geometry::brushModel(brush);
    // Without a model or polygons the wrapper gives its own answer and never runs the edit.
    if (!model) return editActiveBrushModel("Brush split", [](UObject*, UModel&) { return false; });
    const std::vector<Poly> uncut = model->polys->polys;
    UObject* half = nullptr;
    const bool split = editActiveBrushModel("Brush split", [&](UObject* cut, UModel& cutModel) {
        if (!geometry::clipByPlane(cutModel, point, normal)) return false;
        half = spawnActor(cut->objectClass, readField<Vector>(cut, offsets::Actor::Location),
                          readField<Rotator>(cut, offsets::Actor::Rotation), cut);
        UModel* halfModel = geometry::brushModel(half);
        if (halfModel) halfModel->polys->polys = uncut;
        if (!halfModel || !geometry::clipByPlane(*halfModel, point, vector_ops::operator-(normal))) {
            // Nothing lies in front of the plane: the cut brush is all there is.
            level->actors.pop_back();
            objects::markPendingKill(half);
            half = nullptr;
            return true;
        }
        // Right after the cut brush, so both halves keep its place in the CSG order.
        level->actors.pop_back();
        const auto at = std::find(level->actors.begin(), level->actors.end(), cut);
        level->actors.insert(at == level->actors.end() ? at : at + 1, half);
        return true;
    });
    if (half) {
        refreshActorList();
        statusText = "split into " + brush->name.toString() + " and " + half->name.toString();
    }
    return split;
}

} // namespace vc::editor
