#pragma once

// A new map's builder brush (a cube of ±128 at the origin) for the brush
// editing tests, and the checks they share on brush polygons.

#include "editor/geometry/brush_transform.h"
#include "editor/geometry/builder_brush.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/editor_kit.h"
#include "tests/editor/brush_faces.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace vc::test {

// Whether a world vertex of the brush lies within a thousandth of `p` on each axis.
inline bool hasWorldVertex(const UObject* brush, const Vector& p) {
    for (const Poly& poly : brushWorldPolys(brush))
        for (const Vector& v : poly.vertices)
            if (std::fabs(v.X - p.X) < 1e-3f && std::fabs(v.Y - p.Y) < 1e-3f && std::fabs(v.Z - p.Z) < 1e-3f)
                return true;
    return false;
}

// Byte-wise comparison of the fields a polygon's geometry lives in.
inline bool samePolys(const std::vector<Poly>& a, const std::vector<Poly>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].vertices.size() != b[i].vertices.size()) return false;
        if (std::memcmp(&a[i].base, &b[i].base, sizeof(Vector) * 4) != 0) return false;
        if (!a[i].vertices.empty() &&
            std::memcmp(a[i].vertices.data(), b[i].vertices.data(), a[i].vertices.size() * sizeof(Vector)) != 0)
            return false;
        if (a[i].polyFlags != b[i].polyFlags || a[i].link != b[i].link) return false;
    }
    return true;
}

// The editor on a new map with the default grid, restored afterwards.
class NewMapBrush : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        builder = startOnNewMap();
        ASSERT_NE(builder, nullptr);
        editorGrid() = GridSettings{};
    }
    void TearDown() override {
        editorGrid() = GridSettings{};
        EditorFixture::TearDown();
    }
    size_t undoCount() const { return editor->history.undoCount(); }
    const std::vector<Poly>& polys(const UObject* brush) const { return modelOf(brush)->polys->polys; }

    UObject* builder = nullptr;
};

} // namespace vc::test
