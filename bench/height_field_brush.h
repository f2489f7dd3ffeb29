#pragma once

// The brush the vertex-editing benchmarks work on: a new map whose builder
// brush is a 128 × 128 height field (33,281 polygons), and a spread of its
// points to select.

#include "editor/app/editor.h"
#include "editor/geometry/brush_actors.h"
#include "editor/geometry/brush_edit.h"
#include "editor/geometry/primitive_brushes.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/geometry/height_field.h"

#include <cstddef>
#include <vector>

namespace vc::bench {

// The editor on a new map whose builder brush is the height field; null when
// there is none.
inline UModel* heightFieldBuilder(editor::Editor& editor) {
    if (!editor.command("new G")) return nullptr;
    UObject* builder = editor.builderBrush();
    auto* model = dynamic_cast<UModel*>(readField<UObject*>(builder, offsets::Actor::Brush));
    if (!model || !model->polys) return nullptr;
    const test::HeightField field = test::makeHeightField(128, 128, 1);
    setBrushPolysFromQuads(*model->polys, field.vertices, field.faces, nullptr);
    geometry::refreshBounds(*model);
    return model;
}

// Up to `count` distinct points of the model, every seventh in its order, so
// they are not neighbours.
inline std::vector<Vector> spreadPoints(const UModel& model, size_t count) {
    const std::vector<Vector> all = geometry::uniqueVertices(model);
    std::vector<Vector> points;
    for (size_t i = 0; i < all.size() && points.size() < count; i += 7)
        points.push_back(all[i]);
    return points;
}

} // namespace vc::bench
