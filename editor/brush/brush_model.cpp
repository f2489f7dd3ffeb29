/*
 * Finds the model behind a brush actor and loads it, then its polygon list; the order matters
 * because polys is read only once the model's own load is flushed.
 */
#include "editor/brush/brush_model.h"

#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

namespace vc::editor {

UModel* loadBrushModel(UObject* brush) {
    auto* model = brush ? dynamic_cast<UModel*>(readField<UObject*>(brush, offsets::Actor::Brush)) : nullptr;
    if (!model) return nullptr;
    objects::ensureLoaded(model);
    objects::flushLoadQueue();
    if (model->polys) {
        objects::ensureLoaded(model->polys);
        objects::flushLoadQueue();
    }
    return model;
}

} // namespace vc::editor
