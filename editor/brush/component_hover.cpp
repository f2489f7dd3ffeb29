// The component under the mouse in the perspective pane and the click that
// selects it: the screen search of the cached components with the pane's
// projection, hidden by the brush's own faces, and the face ray cast over the
// active brush or every brush.

#include "editor/app/editor.h"
#include "editor/brush/component_pick.h"
#include "editor/geometry/brush_edit.h"
#include "editor/geometry/brush_transform.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <cmath>
#include <limits>

namespace vc::editor {

std::optional<ImVec2> Editor::projectToScreen(const Vector& point, ImVec2 corner, ImVec2 size) const {
    Vector view;
    if (!projectToView(point, view)) return std::nullopt;
    return viewToScreen(view, corner, size);
}

// The rectangle is copied, so the projection keeps the pane as it was at this call. It also
// captures the editor and must not outlive it.
ScreenProjection Editor::perspectiveProjection() const {
    const PaneRect rect = perspectiveViewRect;
    return [this, rect](const Vector& point) { return projectToScreen(point, rect.pos, rect.size); };
}

// Casts a ray from the camera towards the point and reports whether a polygon is hit more than one
// unit before it.
bool Editor::isOccludedByBrush(const std::vector<Poly>& worldPolys, const Vector& point) const {
    const Vector v{point.X - cameraLocation.X, point.Y - cameraLocation.Y, point.Z - cameraLocation.Z};
    const float length = std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z);
    // A point this close to the camera counts as visible, which also avoids dividing by a zero
    // length.
    if (length < 1.0f) return false;
    const Vector direction{v.X / length, v.Y / length, v.Z / length};
    float distance = 0;
    int32_t hit = -1;
    // The tree fits only the cached list, which is recognised by its address, and is rebuilt when
    // the cache's revision has changed. Other lists are searched directly.
    if (&worldPolys == &componentCache.worldPolys) {
        if (occluderRevision != componentCache.revision) {
            occluderTree = PolyTree(worldPolys);
            occluderRevision = componentCache.revision;
        }
        hit = occluderTree.pick(worldPolys, cameraLocation, direction, distance);
    } else {
        hit = pickPoly(worldPolys, cameraLocation, direction, distance);
    }
    // The margin keeps faces that meet at the point from hiding it. For a point 100 away, a hit at
    // 99.9 leaves it visible and one at 60 hides it.
    return hit >= 0 && distance < length - 1.0f;
}

std::vector<Component> Editor::componentsAt(const ScreenProjection& project, ImVec2 position, bool occlusion) {
    const ComponentCache& cache = activeBrushComponents();
    // Left empty when occlusion is off, so no point is tested.
    OcclusionTest hidden;
    if (occlusion)
        hidden = [this, &cache](const Vector& point) { return isOccludedByBrush(cache.worldPolys, point); };
    return editor::componentsAt(cache, project, position, hidden);
}

Component Editor::nextComponentToPick(const std::vector<Component>& candidates) const {
    return editor::nextComponentToPick(componentSelection, candidates);
}

// Returns the hovered component in world space, or nothing in object mode. Vertices and edges are
// searched on screen, faces by a ray.
std::vector<Vector> Editor::hoveredComponent(ImVec2 mouse) {
    UObject* brush = activeBrush();
    if (!brush || !isBrushActor(brush)) return {};
    if (editMode == EditMode::Vertex || editMode == EditMode::Edge) {
        const std::vector<Component> found = componentsAt(perspectiveProjection(), mouse, true);
        if (found.empty()) return {};
        std::vector<Vector> points;
        // Components are stored in brush space and need converting; the face path below reads
        // polygons already in world space.
        for (const Vector& p : found.front())
            points.push_back(brushToWorld(brush, p));
        return points;
    }
    if (editMode != EditMode::Face) return {};
    const ComponentCache& cache = activeBrushComponents();
    float distance = 0;
    const int32_t hit = pickPoly(cache.worldPolys, cameraLocation,
                                 viewRay(mouse, perspectiveViewRect.pos, perspectiveViewRect.size), distance);
    if (hit < 0) return {};
    return cache.worldPolys[size_t(hit)].vertices;
}

// Selects a vertex or edge near the mouse first. If there is none, or in the other modes, the
// nearest visible brush under the ray is picked, so a miss in vertex mode can still change the
// active brush.
bool Editor::pickPerspectiveComponent(ImVec2 mouse, ImVec2 corner, ImVec2 size, bool ctrl) {
    if (editMode == EditMode::Vertex || editMode == EditMode::Edge) {
        const ScreenProjection project = [this, corner, size](const Vector& point) {
            return projectToScreen(point, corner, size);
        };
        const std::vector<Component> found = componentsAt(project, mouse, true);
        if (!found.empty()) {
            toggleComponentSelection(ctrl ? found.front() : nextComponentToPick(found), ctrl);
            return true;
        }
    }
    const Vector direction = viewRay(mouse, corner, size);
    float best = std::numeric_limits<float>::max();
    UObject* hitActor = nullptr;
    Component hitFace;
    for (UObject* actor : actors) {
        if (!isBrushActor(actor) || readBoolField(actor, offsets::Actor::bHiddenEd)) continue;
        const std::vector<Poly> polys = brushWorldPolys(actor);
        float distance = 0;
        const int32_t hit = pickPoly(polys, cameraLocation, direction, distance);
        // Only a strictly nearer hit wins, so of two brushes at equal distance the earlier in the
        // list stays.
        if (hit < 0 || !(distance < best)) continue;
        const UModel* model = geometry::brushModel(actor);
        // The world list is the model's list transformed, index for index.
        if (!model || size_t(hit) >= model->polys->polys.size()) continue;
        best = distance;
        hitActor = actor;
        // The vertices come from the model, not the world list, because the selection holds
        // brush-space points.
        hitFace = model->polys->polys[size_t(hit)].vertices;
    }
    if (!hitActor) {
        // A plain click on nothing clears the selection; with ctrl held it is kept.
        if (!ctrl) componentSelection.clear();
        return false;
    }
    // The brush becomes active before the face is toggled, since the selection always refers to
    // the active brush.
    if (hitActor != activeBrush()) selectActor(hitActor);
    if (editMode == EditMode::Face) toggleComponentSelection(hitFace, ctrl);
    return true;
}

} // namespace vc::editor
