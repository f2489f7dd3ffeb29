/*
 * Supplies the small helpers the geometry build shares: deduplicated vector lists, bounds over a
 * polygon list, the polygon object itself and oversized plane polygons for callers to clip. The
 * two globals carry state between the build steps; nothing here reads them, so callers of
 * addUniqueVector decide for themselves whether to search.
 */
#include "editor/geometry/model_build.h"

#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"
#include "engine/core/class_lookup.h"

#include <algorithm>
#include <cmath>

namespace vc {

bool rebuildingGeometry = false;
int32_t geometryProblemCount = 0;

int32_t addUniqueVector(std::vector<Vector>& list, const Vector& v, bool search, float tolerance) {
    // Skipping this linear scan may append a duplicate, so different indices need not mean
    // different positions.
    if (search) {
        for (size_t i = 0; i < list.size(); ++i)
            if (geometry::withinOnEveryAxis(list[i], v, tolerance)) return int32_t(i);
    }
    list.push_back(v);
    return int32_t(list.size() - 1);
}

namespace geometry {

int32_t findOrAddVector(UModel& model, const Vector& v, bool normal) {
    return addUniqueVector(model.vectors, v, true, normal ? 2e-5f : 4e-4f);
}

void buildBound(UModel& model) {
    Box box;
    // Inside-out limits let the first vertex set both corners.
    box.min = {INFINITY, INFINITY, INFINITY};
    box.max = {-INFINITY, -INFINITY, -INFINITY};
    bool any = false;
    if (model.polys) {
        for (const Poly& poly : model.polys->polys) {
            for (const Vector& p : poly.vertices) {
                takeIn(box.min, box.max, p);
                any = true;
            }
        }
    }
    if (!any) {
        model.boundingBox = Box{};
        return;
    }
    box.valid = 1;
    const Vector centre{(box.min.X + box.max.X) * 0.5f, (box.min.Y + box.max.Y) * 0.5f,
                        (box.min.Z + box.max.Z) * 0.5f};
    // The radius needs a second pass, as the centre is known only once the box is complete.
    // Vertices at X 0 and 10 alone give centre 5, radius 5 and a stored 5.005.
    float radius = 0.0f;
    for (const Poly& poly : model.polys->polys) {
        for (const Vector& p : poly.vertices) {
            float dx = p.X - centre.X, dy = p.Y - centre.Y, dz = p.Z - centre.Z;
            radius = std::max(radius, std::sqrt(dx * dx + dy * dy + dz * dz));
        }
    }
    model.boundingBox = box;
    model.boundingSphere = {centre.X, centre.Y, centre.Z, float(double(radius) * 1.001)};
}

UPolys* ensurePolys(UModel& model) {
    if (model.polys) return model.polys;
    UClass* cls = objects::findClass("Engine.Polys");
    if (!cls) cls = objects::findOrCreateIntrinsicClass(Name("Polys"));
    if (!cls || !model.outer) return nullptr;
    auto* polys = dynamic_cast<UPolys*>(objects::constructObject(cls, model.outermost(), Name(), 0x70001));
    if (!polys) return nullptr;
    polys->loaded = true;
    model.polys = polys;
    return polys;
}

Poly planePolygon(const Vector& base, const Vector& normal) {
    Poly poly;
    poly.base = base;
    poly.normal = normal;
    const Vector n = normal;
    // The reference axis must not run parallel to the normal, or its projection onto the plane
    // would vanish.
    const bool mostlyZ = std::fabs(n.Z) > std::fabs(n.X) && std::fabs(n.Z) > std::fabs(n.Y);
    const Vector reference = mostlyZ ? Vector{1, 0, 0} : Vector{0, 0, 1};
    Vector u = reference - n * dot(reference, n);
    Vector v;
    // A unit normal leaves a squared length of at least about 0.5; below the limit all four
    // corners collapse onto base.
    if (double(u.X) * u.X + double(u.Y) * u.Y + double(u.Z) * u.Z < 1e-8) {
        u = {};
    } else {
        u = safeNormal(u);
        v = cross(u, n);
    }
    u = u * 65536.0f;
    v = v * 65536.0f;
    // For normal (0, 0, 1), u is +X and v is -Y, so the corners run clockwise seen from +Z in
    // right-handed axes.
    poly.vertices = {base + u + v, base - u + v, base - u - v, base + u - v};
    return poly;
}

} // namespace geometry
} // namespace vc
