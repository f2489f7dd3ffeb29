#include "editor/geometry/model_build.h"

#include "editor/geometry/vector_ops.h"

#include <algorithm>
#include <cmath>

namespace vc {

bool rebuildingGeometry = false;
int32_t geometryProblemCount = 0;

int32_t addUniqueVector(std::vector<Vector>& list, const Vector& v, bool search, float tolerance) {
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
    box.min = {INFINITY, INFINITY, INFINITY};
    box.max = {-INFINITY, -INFINITY, -INFINITY};
    bool any = false;
    if (model.polys) {
        for (const Poly& poly : model.polys->polys) {
            for (const Vector& p : poly.vertices) {
                box.min = {std::min(box.min.X, p.X), std::min(box.min.Y, p.Y), std::min(box.min.Z, p.Z)};
                box.max = {std::max(box.max.X, p.X), std::max(box.max.Y, p.Y), std::max(box.max.Z, p.Z)};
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

} // namespace geometry
} // namespace vc
