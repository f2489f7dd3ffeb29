// The component gizmo of the perspective pane and the camera matrices both
// gizmos hand to the gizmo layer. A drag rebuilds the brush from the
// snapshot of its polygons on every frame the gizmo moves, so each frame
// shows the whole change since the press.

#include "editor/brush/component_gizmo.h"
#include "editor/app/editor.h"
#include "editor/app/grid_snap.h"
#include "editor/app/icon_font.h"
#include "editor/brush/component_pick.h"
#include "editor/brush/overlay_items.h"
#include "editor/geometry/brush_actors.h"
#include "editor/geometry/brush_edit.h"
#include "editor/geometry/brush_transform.h"
#include "editor/geometry/builder_brush.h"
#include "engine/core/vector_ops.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vc::editor {

using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;

namespace {

// Each column takes four consecutive floats, so column 2 is m[8] to m[10] and the translation sits
// in m[12] to m[14].
Vector columnOf(const GizmoMatrix& m, int c) {
    return {m[size_t(c * 4)], m[size_t(c * 4 + 1)], m[size_t(c * 4 + 2)]};
}
float lengthOf(const Vector& v) {
    return std::sqrt(vector_ops::dot(v, v));
}
// The minimum is compared with the squared length; anything shorter gives the zero vector, which
// avoids a division by zero.
Vector normalised(const Vector& v, float minimumSquared) {
    const float squared = vector_ops::dot(v, v);
    return squared < minimumSquared ? Vector{} : v * (1.0f / std::sqrt(squared));
}
GizmoMatrix placement(const Vector& x, const Vector& y, const Vector& z, const Vector& origin) {
    return {x.X, x.Y, x.Z, 0, y.X, y.Y, y.Z, 0, z.X, z.Y, z.Z, 0, origin.X, origin.Y, origin.Z, 1};
}

} // namespace

ComponentGizmoSetup componentGizmoSetup(GizmoKind kind, bool extrude) {
    if (extrude) return {GizmoOperation::TranslateZ, GizmoSpace::Local, 0};
    if (kind == GizmoKind::Rotate) {
        const GridSettings& grid = editorGrid();
        // A full turn is 65536 rotation units, so a yaw step of 1024 becomes 1024 * 360 / 65536 =
        // 5.625 degrees.
        return {GizmoOperation::Rotate, GizmoSpace::World,
                grid.snapRotation ? float(grid.rotationGrid.Yaw) * 360.0f / 65536.0f : 0.0f};
    }
    if (kind == GizmoKind::Scale) return {GizmoOperation::Scale, GizmoSpace::World, 0};
    return {GizmoOperation::Translate, GizmoSpace::World, 0};
}

std::string componentGizmoHint(GizmoKind kind, bool extrude, const GizmoMatrix& m, const Vector& move,
                               float distance) {
    if (extrude) return iconLabel(0xEC8B, formatTenths(distance));
    if (kind == GizmoKind::Rotate) {
        // The diagonal of a rotation matrix sums to 1 + 2 cos(angle). A quarter turn about Z has
        // the diagonal 0, 0, 1, giving a cosine of 0 and 90 degrees. The clamp keeps rounding
        // errors inside the range acos accepts.
        const float cosine = std::clamp((m[0] + m[5] + m[10] - 1) * 0.5f, -1.0f, 1.0f);
        return iconLabel(0xEF20, formatTenths(std::acos(cosine) * 180.0f / std::numbers::pi_v<float>) + "\u00B0");
    }
    if (kind == GizmoKind::Scale)
        return iconLabel(0xEA27, formatTenths(lengthOf(columnOf(m, 0))) + " x " +
                                     formatTenths(lengthOf(columnOf(m, 1))) + " x " +
                                     formatTenths(lengthOf(columnOf(m, 2))));
    return iconLabel(0xF22F, formatTenths(move.X) + ", " + formatTenths(move.Y) + ", " + formatTenths(move.Z) +
                                 "   " + iconText(0xF291) + " " + formatTenths(lengthOf(move)));
}

void Editor::gizmoMatrices(ImVec2 size, GizmoMatrix& view, GizmoMatrix& projection) const {
    vc::editor::gizmoMatrices(perspectiveCamera(), size, view, projection);
}

// Runs one frame of the gizmo layer, which edits the matrix in place. The in-use and hover states
// are read after manipulate, so they belong to this frame.
GizmoFrame Editor::gizmoFrame(ImVec2 corner, ImVec2 size, const ComponentGizmoSetup& setup,
                              GizmoMatrix& matrix) {
    GizmoMatrix view, projection;
    gizmoMatrices(size, view, projection);
    GizmoLayer& layer = *gizmoLayer;
    layer.beginFrame();
    layer.setDrawList();
    layer.setRect(corner.x, corner.y, size.x, size.y);
    GizmoFrame frame;
    frame.changed = layer.manipulate(view, projection, setup.operation, setup.space, matrix, setup.snap);
    frame.inUse = layer.isUsing();
    frame.over = layer.isOver();
    return frame;
}

// Runs the whole gesture, one call per frame. At rest it places the gizmo on the selection, a
// press opens the drag, movement rebuilds the model, and letting go commits or cancels. The result
// tells the caller whether the gizmo is held or under the mouse.
bool Editor::componentGizmo(ImVec2 corner, ImVec2 size) {
    // A drag whose brush, mode, kind, selection or step changed under it ends
    // before anything is applied to the brush active now.
    if (brushDrag.componentDragging && !brushDragIntact()) endBrushDrag(false);
    UObject* brush = activeBrush();
    UModel* model = brush ? geometry::brushModel(brush) : nullptr;
    // Written as a negated comparison so that a NaN size is rejected as well.
    if (!model || gizmoKind == GizmoKind::Off || componentSelection.empty() || !(size.x >= 2) || !(size.y >= 2))
        return false;

    // The selection keeps its positions from before the press until the release, so these points
    // match the vertices of the snapshot throughout the drag.
    const std::vector<Vector> points = selectedComponentPoints();
    const bool extrude = gizmoKind == GizmoKind::Extrude && editMode == EditMode::Face;
    // Pivot, matrix and direction stay fixed here during a drag. Recomputing them would discard
    // the gizmo's movement and the reference the total move is measured from.
    if (!brushDrag.componentDragging) {
        Vector sum{};
        for (const Vector& point : points)
            sum = sum + brushToWorld(brush, point);
        componentPivot = sum * (1.0f / float(points.size()));
        if (extrude) {
            Vector normals{};
            for (const Component& face : componentSelection) {
                const int32_t k = geometry::findPolyByVertices(*model, face);
                if (k < 0) continue;
                const Poly& poly = model->polys->polys[size_t(k)];
                const Vector start = poly.vertices.front();
                normals = normals + (brushToWorld(brush, start + poly.normal) - brushToWorld(brush, start));
            }
            // Normals of opposite faces cancel: a selected top and bottom give (0,0,1) + (0,0,-1)
            // = 0, which leaves no direction to extrude along, so no gizmo is shown.
            if (vector_ops::dot(normals, normals) < 0.0001f) return false;
            const Vector n = normals * (1.0f / lengthOf(normals));
            // The reference must not be nearly parallel to the normal, or the cross product below
            // would almost vanish. For a normal close to Z it switches to X.
            const Vector reference = std::fabs(n.Z) < 0.9f ? Vector{0, 0, 1} : Vector{1, 0, 0};
            const Vector u = normalised(vector_ops::cross(reference, n), 1e-8f);
            // The columns u, n x u and n form a right-handed frame whose Z is the normal, the axis
            // the extrude operation moves along.
            componentGizmoMatrix = placement(u, vector_ops::cross(n, u), n, componentPivot);
            extrudeDirection = n;
        } else {
            componentGizmoMatrix = placement({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, componentPivot);
            extrudeDirection = {0, 0, 1};
        }
    }

    const auto [changed, inUse, over] =
        gizmoFrame(corner, size, componentGizmoSetup(gizmoKind, extrude), componentGizmoMatrix);

    // An open history step belongs to another edit, so no drag starts until it is closed.
    if (inUse && !brushDrag.componentDragging && !history.isOpen()) {
        const std::string label = extrude ? std::string("Extrude faces")
                                          : std::string(kGizmoKinds[size_t(gizmoKind)].name) + " " +
                                                editModeRow(editMode).word + "s";
        beginBrushDrag(true, label);
    }
    if (!brushDrag.componentDragging) return inUse || over;

    // The drag's matrix, its move snapped so the first point lands on the grid.
    GizmoMatrix m = componentGizmoMatrix;
    // The snapped translation goes into the copy only; componentGizmoMatrix keeps the raw movement
    // for the gizmo layer.
    Vector t{m[12], m[13], m[14]};
    const GridSettings& grid = editorGrid();
    if (gizmoKind == GizmoKind::Move && grid.snapLocation) {
        const Vector first = brushToWorld(brush, points.front());
        // With a grid of 16, a first point at X 10 dragged by 9 reaches 19 and snaps to 16, so the
        // whole selection moves by 6.
        t = snapToGrid(first + (t - componentPivot)) - first + componentPivot;
        m[12] = t.X;
        m[13] = t.Y;
        m[14] = t.Z;
    }
    const Vector direction = extrudeDirection;
    // Only the part of the move along the direction counts for an extrusion.
    float distance = vector_ops::dot(t - componentPivot, direction);
    if (extrude && grid.snapLocation) {
        const float largest = std::max({std::fabs(direction.X), std::fabs(direction.Y), std::fabs(direction.Z)});
        // Along a world axis the face itself can land on the grid, so its first corner is snapped.
        // On a slanted normal the distance is rounded instead: with a grid of 16, 25 becomes 32.
        if (largest > 0.999f) {
            const Vector start = brushToWorld(brush, componentSelection.front().front());
            distance = vector_ops::dot(snapToGrid(start + direction * distance) - start, direction);
        } else if (grid.gridSize.X != 0) {
            // Without a grid size the distance stays as dragged.
            distance = std::round(distance / grid.gridSize.X) * grid.gridSize.X;
        }
    }
    // The difference of two converted points drops the translation and leaves a displacement in
    // brush space, as extrudeFace needs.
    const Vector offset = worldToBrush(brush, componentPivot + direction * distance) - worldToBrush(brush, componentPivot);
    const Vector pivot = componentPivot;
    // Applies the matrix about the pivot. The translation already contains the pivot, so it is
    // subtracted first: with pivot X 8 and a scale of 2, a point at X 12 is 4 away, becomes 8 and
    // ends at 16.
    auto transform = [&](const Vector& v) {
        const Vector w = brushToWorld(brush, v) - pivot;
        const Vector moved = columnOf(m, 0) * w.X + columnOf(m, 1) * w.Y + columnOf(m, 2) * w.Z;
        return worldToBrush(brush, moved + Vector{m[12], m[13], m[14]});
    };

    if (changed) {
        // Copied rather than moved, because later frames and a cancelled drag still need the
        // snapshot.
        model->polys->polys = brushDrag.vertexDragPolys;
        if (!extrude) {
            geometry::replaceVertices(*model, points, transform);
            geometry::refreshBounds(*model);
        } else {
            for (const Component& face : componentSelection) {
                const int32_t k = geometry::findPolyByVertices(*model, face);
                if (k >= 0) geometry::extrudeFace(*model, uint32_t(k), offset);
            }
        }
        brushPolygonCache.drop(brush);
    }

    if (inUse) {
        drawMouseHint(componentGizmoHint(gizmoKind, extrude, m, t - pivot, distance));
        return true;
    }

    // The release.
    if (!extrude) {
        // The threshold is a squared distance, so a drag in which no point moves more than 0.01
        // units is cancelled rather than committed.
        const bool moved = std::any_of(points.begin(), points.end(), [&](const Vector& p) {
            const Vector d = transform(p) - p;
            return vector_ops::dot(d, d) > 0.0001f;
        });
        if (!moved) {
            endBrushDrag(false);
        } else {
            // Runs before the drag is committed, so its changes belong to the same step.
            geometry::fixupPolys(*model);
            // The selection is updated last, since the transform and the face search above start
            // from the old positions.
            for (Component& component : componentSelection)
                for (Vector& point : component)
                    point = transform(point);
            endBrushDrag(true);
            statusText = "edited " + std::to_string(points.size()) + " brush vertices";
        }
    } else if (std::fabs(distance) <= 0.01f) {
        endBrushDrag(false);
    } else {
        for (Component& component : componentSelection)
            for (Vector& point : component)
                point = point + offset;
        endBrushDrag(true);
        const size_t faces = componentSelection.size();
        statusText = "extruded " + std::to_string(faces) + (faces == 1 ? " face" : " faces");
    }
    brushPolygonCache.drop(brush);
    return over;
}

} // namespace vc::editor
