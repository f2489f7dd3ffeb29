// The active brush, which every brush tool acts on, and the two wrappers that
// run a tool's edit of it inside one undo step and keep the brush-polygon
// cache honest; and the mover refresh the placement tools call.

#include "editor/app/editor.h"
#include "editor/geometry/brush_actors.h"
#include "editor/geometry/brush_transform.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <utility>
#include <vector>

namespace vc::editor {

// The selected actor when it is a brush actor with a model, else the builder brush.
UObject* Editor::activeBrush() const {
    return isBrushActor(selectedActor) ? selectedActor : builderBrush();
}

bool Editor::editActiveBrush(const std::string& label, const std::function<void(UObject*)>& edit) {
    UObject* brush = activeBrush();
    if (!brush) {
        statusText = "no brush to edit";
        return false;
    }
    history.begin(level, {brush}, label);
    edit(brush);
    history.commit();
    brushPolygonCache.drop(brush);
    statusText = label;
    return true;
}

bool Editor::editActiveBrushModel(const std::string& label, const std::function<bool(UObject*, UModel&)>& edit) {
    UObject* brush = activeBrush();
    auto* model = brush ? dynamic_cast<UModel*>(readField<UObject*>(brush, offsets::Actor::Brush)) : nullptr;
    if (!model) {
        statusText = "no brush to edit";
        return false;
    }
    objects::ensureLoaded(model);
    objects::flushLoadQueue();
    if (!model->polys) {
        statusText = "brush has no polygons";
        return false;
    }
    UPolys* polys = model->polys;
    objects::ensureLoaded(polys);
    objects::flushLoadQueue();
    history.begin(level, {brush, model, polys}, label);
    // A failed edit may have changed the polygons before it gave up; with its
    // step cancelled nothing could bring them back, so they are kept here.
    std::vector<Poly> before = polys->polys;
    const bool changed = edit(brush, *model);
    if (changed) {
        history.commit();
    } else {
        if (model->polys == polys) {
            polys->polys = std::move(before);
            geometry::refreshBounds(*model);
        }
        history.cancel();
    }
    brushPolygonCache.drop(brush);
    statusText = changed ? label : label + " failed";
    return changed;
}

void Editor::refreshMover(UObject* actor) {
    if (actor && actor->isAName(Name("Mover"))) storeMoverKey(actor);
}

} // namespace vc::editor
