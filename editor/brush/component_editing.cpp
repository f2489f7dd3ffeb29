// Component editing of the active brush: the cached component lists, the
// selection click, the "editmode" and "extrude" verbs, the mode and gizmo
// keys, and the drag record the dragging tools share.

#include "editor/app/editor.h"
#include "editor/app/keys.h"
#include "editor/brush/brush_components.h"
#include "editor/geometry/brush_actors.h"
#include "editor/geometry/brush_edit.h"
#include "editor/geometry/brush_transform.h"
#include "editor/geometry/builder_brush.h"
#include "engine/core/name.h"
#include "engine/core/vector_ops.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <imgui.h>

#include <cmath>
#include <cstdlib>
#include <span>

namespace vc::editor {

using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;

namespace {

// The polygon of the model in the face's plane, facing its way, that covers
// the face's centre; -1 when none. An earlier face of the same extrusion can
// merge a selected neighbour into a larger polygon that still holds it.
int32_t polygonCoveringFace(const UModel& model, std::span<const Vector> face) {
    // Summing the cross products of neighbouring vertices gives a vector along the face's normal,
    // wherever the face lies. It is not normalised because only the sign of its dot product is
    // used below.
    Vector normal{}, centre{};
    for (size_t i = 0; i < face.size(); ++i) {
        normal = normal + vector_ops::cross(face[i], face[(i + 1) % face.size()]);
        centre = centre + face[i];
    }
    centre = centre * (1.0f / float(face.size()));
    const std::vector<Poly>& polys = model.polys->polys;
    for (size_t k = 0; k < polys.size(); ++k) {
        const Poly& poly = polys[k];
        const std::vector<Vector>& v = poly.vertices;
        // Polygons with fewer than three vertices enclose nothing, and a dot product of zero or
        // less means the polygon faces sideways or away.
        if (v.size() < 3 || vector_ops::dot(poly.normal, normal) <= 0) continue;
        bool covers = true;
        for (const Vector& p : face)
            covers = covers && std::fabs(vector_ops::dot(p - v[0], poly.normal)) < 0.1f;
        for (size_t i = 0; covers && i < v.size(); ++i) {
            const Vector& a = v[i];
            const Vector& b = v[(i + 1) % v.size()];
            // The centre must lie on the inner side of every edge, going round the normal. For the
            // square (0,0), (4,0), (4,4), (0,4) with normal +Z and centre (2,2), the first edge
            // gives 4 * 2 = 8 and passes; a centre at (2,-1) gives -4 and fails.
            covers = vector_ops::dot(vector_ops::cross(b - a, centre - a), poly.normal) >= -0.1f;
        }
        if (covers) return int32_t(k);
    }
    return -1;
}

} // namespace

// Returns the shared cache and brings it up to date first. It tries the in-place update during a
// drag, then the stored hash, and otherwise rebuilds all lists. The reference points at the
// member, so a later call can change what an earlier caller still holds.
const ComponentCache& Editor::activeBrushComponents() {
    UObject* brush = activeBrush();
    UModel* model = brush ? geometry::brushModel(brush) : nullptr;
    ComponentCache& cache = componentCache;
    if (!model) {
        // The two counters survive the reset. Going back to an old revision could make
        // isOccludedByBrush take a tree built for an earlier polygon list as current.
        const uint64_t builds = cache.builds, revision = cache.revision;
        cache = ComponentCache{};
        cache.builds = builds;
        cache.revision = revision + 1;
        return cache;
    }
    const std::vector<Poly>& polys = model->polys->polys;
    const BrushPlacement placement = brushPlacement(brush);
    const bool sameList = cache.actor == brush && cache.mode == int32_t(editMode);
    // A drag moves vertices every frame: hashing and rebuilding the lists
    // each time would cost a frame's time on a large brush.
    const bool dragged = brushDrag.active() && brushDrag.actor == brush && brushDrag.model == model;
    if (sameList && dragged && updateComponentsInPlace(cache, brush, polys, placement)) return cache;
    const uint64_t hash = componentHash(polys, placement);
    // After an in-place update the stored hash no longer describes the lists. A cancelled drag
    // puts the old polygons back, so their hash matches again while the cached points are still
    // the dragged ones; the flag forces a rebuild then.
    if (sameList && cache.hash == hash && !cache.updatedInPlace) return cache;
    cache.actor = brush;
    cache.mode = int32_t(editMode);
    cache.hash = hash;
    cache.components = collectBrushComponents(editMode, *model);
    cache.centres.clear();
    const BrushToWorld toWorld(brush);
    // The centres go in component order, because the overlay pairs the two lists by index.
    for (const Component& component : cache.components)
        cache.centres.push_back(componentCentre(toWorld, component));
    cache.worldPolys = brushWorldPolys(brush);
    recordComponentSource(cache, polys, placement);
    ++cache.builds;
    ++cache.revision;
    return cache;
}

void Editor::toggleComponentSelection(const Component& component, bool add) {
    statusText = toggleComponent(componentSelection, component, add, editMode);
}

std::vector<Vector> Editor::selectedComponentPoints() const {
    return distinctPoints(componentSelection);
}

bool Editor::componentCommand(const std::string& verb, const std::string& rest) {
    if (verb == "editmode") {
        const EditModeRow* row = nullptr;
        for (const EditModeRow& mode : kEditModes)
            if (equalsIgnoreCase(rest, mode.word)) row = &mode;
        if (!row) {
            statusText = "unknown edit mode " + rest;
            return false;
        }
        // A selection holds points of one kind of component, so it cannot carry over to another
        // mode. Naming the current mode again keeps it.
        if (row->mode != editMode) componentSelection.clear();
        editMode = row->mode;
        if (editMode != EditMode::Object) clipMode = false;
        // Extruding needs faces, so leaving face mode falls back to the move gizmo.
        if (gizmoKind == GizmoKind::Extrude && editMode != EditMode::Face) gizmoKind = GizmoKind::Move;
        statusText = std::string(row->name) + " mode";
        return true;
    }

    // Any verb other than "editmode" arrives here and is handled as an extrusion.
    if (editMode != EditMode::Face || componentSelection.empty()) {
        statusText = "select faces in face mode to extrude";
        return false;
    }
    // An infinite or undefined distance would put such coordinates into the
    // brush: it counts as no distance.
    float distance = std::strtof(rest.c_str(), nullptr);
    // strtof returns 0 for text without a number, but infinity for "1e99" and NaN for "nan".
    if (!std::isfinite(distance)) distance = 0;
    return editActiveBrushModel("Extrude faces", [&](UObject* brush, UModel& model) {
        bool changed = false;
        for (Component& face : componentSelection) {
            int32_t index = geometry::findPolyByVertices(model, face);
            // The wider search runs only after an earlier face has been extruded, since before
            // that no polygon can have been merged by this command.
            if (index < 0 && changed) index = polygonCoveringFace(model, face);
            if (index < 0) continue;
            const Poly& poly = model.polys->polys[size_t(index)];
            // The start point is copied because poly refers into the list that extrudeFace is
            // about to change; nothing may read poly after that call.
            const Vector start = poly.vertices.front();
            const Vector world = brushToWorld(brush, start);
            // The face's own normal in the world, so the distance is a world distance.
            Vector normal = brushToWorld(brush, start + poly.normal) - world;
            const float length = vector_ops::dot(normal, normal);
            // The variable holds the squared length. A normal that almost vanishes becomes the
            // zero vector instead of being divided by nearly zero.
            normal = length < 1e-8f ? Vector{} : normal * (1.0f / std::sqrt(length));
            // Subtracting start leaves a pure displacement in brush space. If the transform
            // doubles Z, a distance of 16 along Z becomes an offset of 8.
            const Vector offset = worldToBrush(brush, world + normal * distance) - start;
            if (!geometry::extrudeFace(model, uint32_t(index), offset)) continue;
            // The selection follows the moved face, so a second extrusion finds it again by its
            // vertices.
            for (Vector& point : face)
                point = point + offset;
            changed = true;
        }
        return changed;
    });
}

void Editor::handleEditModeKeys() {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.WantTextInput || io.KeyCtrl || io.KeyAlt) return;
    for (const EditModeRow& mode : kEditModes)
        if (keyPressed(keyCode(mode.key), false)) command(std::string("editmode ") + mode.word);
    for (const GizmoKindRow& kind : kGizmoKinds)
        if (kind.key && keyPressed(keyCode(kind.key), false)) command(std::string("gizmo ") + kind.word);
    // The first Escape clears the selection and the next one leaves for object mode. An open popup
    // keeps the key to itself.
    if (!keyPressed(keyCode("Escape"), false) || anyPopupOpen) return;
    if (!componentSelection.empty())
        componentSelection.clear();
    else
        command("editmode object");
}

// Opens a history step and records what brushDragIntact later compares. A drag still active is
// cancelled first, so its snapshot is restored before the new one is taken.
bool Editor::beginBrushDrag(bool component, const std::string& label) {
    if (brushDrag.active()) endBrushDrag(false);
    UObject* brush = activeBrush();
    UModel* model = brush ? geometry::brushModel(brush) : nullptr;
    if (!model) return false;
    history.begin(level, {brush, model, model->polys}, label);
    brushDrag = BrushDrag{};
    brushDrag.vertexDragging = !component;
    brushDrag.componentDragging = component;
    brushDrag.vertexDragPolys = model->polys->polys;
    brushDrag.actor = brush;
    brushDrag.model = model;
    // Read after history.begin, so the number identifies this drag's own step.
    brushDrag.step = history.beginCount();
    brushDrag.mode = editMode;
    brushDrag.gizmo = gizmoKind;
    return true;
}

// Tells whether the drag still owns the brush, model, history step and edit mode it began with. A
// component drag also needs its gizmo kind and a selection, because both decide what the drag
// applies.
bool Editor::brushDragIntact() {
    const BrushDrag& drag = brushDrag;
    if (!drag.active() || activeBrush() != drag.actor || geometry::brushModel(drag.actor) != drag.model) return false;
    if (!history.isOpen() || history.beginCount() != drag.step || editMode != drag.mode) return false;
    return !drag.componentDragging || (gizmoKind == drag.gizmo && !componentSelection.empty());
}

void Editor::endBrushDrag(bool keep) {
    if (!brushDrag.active()) return;
    // If another step has replaced this one, committing or cancelling would hit the wrong edit, so
    // only the drag record is cleared.
    if (history.isOpen() && history.beginCount() == brushDrag.step) {
        if (keep) {
            history.commit();
        } else {
            // The model is the drag's own, whatever brush is active now.
            if (brushDrag.model->polys) {
                // The snapshot can be moved out because the record is reset below. The bounds are
                // recomputed since they may still fit the dragged shape.
                brushDrag.model->polys->polys = std::move(brushDrag.vertexDragPolys);
                geometry::refreshBounds(*brushDrag.model);
            }
            history.cancel();
        }
        brushPolygonCache.drop(brushDrag.actor);
    }
    brushDrag = BrushDrag{};
}

void Editor::checkBrushDrag() {
    if (brushDrag.active() && !brushDragIntact()) endBrushDrag(false);
}

} // namespace vc::editor
