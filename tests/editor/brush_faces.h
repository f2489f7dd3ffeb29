#pragma once

// A brush actor's model and polygons, and its polygons by their normals as
// components, for the component tool tests.

#include "editor/app/editor.h"
#include "editor/brush/brush_components.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

namespace vc::test {

inline editor::Component faceWithNormal(const std::vector<Poly>& polys, const Vector& normal) {
    for (const Poly& poly : polys)
        if (std::fabs(poly.normal.X - normal.X) + std::fabs(poly.normal.Y - normal.Y) +
                std::fabs(poly.normal.Z - normal.Z) <
            1e-3f)
            return poly.vertices;
    ADD_FAILURE() << "no such face";
    return {};
}

inline UModel* modelOf(const UObject* actor) {
    return dynamic_cast<UModel*>(readField<UObject*>(actor, offsets::Actor::Brush));
}

inline std::vector<Poly>& polys(const UObject* brush) {
    return modelOf(brush)->polys->polys;
}

inline editor::Component faceWithNormal(const UObject* brush, const Vector& normal) {
    return faceWithNormal(polys(brush), normal);
}

// Face mode, with the brush's faces of those normals added to the selection.
inline void selectFaces(editor::Editor& editor, const UObject* brush, std::initializer_list<Vector> normals) {
    ASSERT_TRUE(editor.command("editmode face"));
    for (const Vector& normal : normals)
        editor.toggleComponentSelection(faceWithNormal(brush, normal), true);
}

} // namespace vc::test
