#include "editor/geometry/builder_brush.h"

#include "editor/geometry/brush_coords.h"
#include "editor/geometry/bsp_build.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/vector_ops.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vc {
namespace {

constexpr size_t kMaxPolyVertices = 16;

// The grid step nearest the value, halves going up, in single precision.
float snapToStep(float value, float step) {
    return std::floor((value + step / 2) / step) * step;
}

// A rotation component snapped to its step. The snapped float can lie just past
// the int range (2147483647 on a step of 1024 gives 2^31): it is taken to 64
// bits and wrapped to 32, which keeps the angle modulo a turn.
int32_t snapAngle(int32_t angle, int32_t step) {
    if (step == 0) return angle;
    const float snapped = snapToStep(float(angle), float(step));
    return int32_t(uint32_t(uint64_t(int64_t(snapped))));
}

float snapLength(float value, float step) {
    return step == 0.0f ? value : snapToStep(value, step);
}

} // namespace

GridSettings& editorGrid() {
    static GridSettings grid;
    return grid;
}

bool writeBuilderBrush(UObject* brush, std::span<const Vector> vertices, std::vector<BuilderPoly> polys,
                       Name group, bool mergeCoplanars) {
    if (!brush) return false;
    auto* model = dynamic_cast<UModel*>(readField<UObject*>(brush, offsets::Actor::Brush));
    if (!model || !model->polys) return false;

    writeField(brush, offsets::Actor::Group, group);
    const GridSettings& grid = editorGrid();
    if (grid.snapRotation) {
        Rotator rotation = readField<Rotator>(brush, offsets::Actor::Rotation);
        rotation.Pitch = snapAngle(rotation.Pitch, grid.rotationGrid.Pitch);
        rotation.Yaw = snapAngle(rotation.Yaw, grid.rotationGrid.Yaw);
        rotation.Roll = snapAngle(rotation.Roll, grid.rotationGrid.Roll);
        writeField(brush, offsets::Actor::Rotation, rotation);
    }
    Vector location = readField<Vector>(brush, offsets::Actor::Location);
    if (grid.snapLocation)
        location = {snapLength(location.X, grid.gridSize.X), snapLength(location.Y, grid.gridSize.Y),
                    snapLength(location.Z, grid.gridSize.Z)};
    // The pivot goes into the location, through the frame of the snapped rotation.
    ModelCoords coords;
    brushCoords(brush, &coords, nullptr);
    const Vector pivot = readField<Vector>(brush, offsets::Actor::PrePivot);
    writeField(brush, offsets::Actor::Location,
               vector_ops::operator-(location, transformByCoords(pivot, coords.point)));
    writeField(brush, offsets::Actor::PrePivot, Vector{});

    std::vector<Poly>& list = model->polys->polys;
    list.clear();
    geometry::appendBuilderPolys(list, vertices, std::move(polys), nullptr);
    if (mergeCoplanars) geometry::mergeCoplanars(*model, false, true);
    geometry::linkCoplanarPolys(*model, true);
    return true;
}

namespace geometry {

void appendBuilderPolys(std::vector<Poly>& out, std::span<const Vector> vertices,
                        std::vector<BuilderPoly> faces, UObject* texture) {
    for (BuilderPoly& face : faces) {
        std::vector<int32_t>& indices = face.indices;
        if (face.direction < 0) std::reverse(indices.begin(), indices.end());
        std::erase_if(indices, [&](int32_t i) { return i < 0 || size_t(i) >= vertices.size(); });
        // Each piece of the fan is the first index and the next run of up to 15,
        // the first of which is the previous piece's last.
        size_t next = 1;
        do {
            Poly poly;
            poly.itemName = face.itemName;
            poly.polyFlags = uint32_t(face.polyFlags);
            if (!indices.empty()) {
                poly.base = vertices[size_t(indices[0])];
                poly.vertices.push_back(poly.base);
            }
            const size_t end = std::min(indices.size(), next + kMaxPolyVertices - 1);
            for (size_t k = next; k < end; ++k)
                poly.vertices.push_back(vertices[size_t(indices[k])]);
            finalize(poly);
            poly.texture = texture;
            out.push_back(std::move(poly));
            if (end >= indices.size()) break;
            next = end - 1;
        } while (true);
    }
}

bool joinsLinkGroup(const Poly& head, const Poly& p) {
    if (p.texture != head.texture || !(dot(head.normal, p.normal) > 0.9999f)) return false;
    const float distance = dot(p.base - head.base, head.normal);
    return distance > -0.001f && distance < 0.001f;
}

} // namespace geometry
} // namespace vc
