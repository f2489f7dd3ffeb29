#pragma once

// The vertices, edges and faces of a brush that the component tools work on,
// the edit modes and gizmo kinds that choose among them, and the record of a
// drag that rebuilds a brush from a snapshot of its polygons.

#include "editor/geometry/brush_transform.h"
#include "engine/resources/resource_classes.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vc::editor {

enum class EditMode : std::int32_t { Object, Vertex, Edge, Face };
enum class GizmoKind : std::int32_t { Off, Move, Rotate, Scale, Extrude };

// A key is a name of the editor's key table; an icon a code point of its icon
// font (0: none).
struct EditModeRow {
    EditMode mode;
    const char* name;
    const char* word;
    const char* key;
    unsigned icon;
    const char* hint;
};
struct GizmoKindRow {
    GizmoKind kind;
    const char* name;
    const char* word;
    const char* key;
    unsigned icon;
};

inline constexpr std::array<EditModeRow, 4> kEditModes{{
    {EditMode::Object, "Object", "object", "1", 0xFA97, "Click to select, drag the gizmo to move, rotate or scale"},
    {EditMode::Vertex, "Vertex", "vertex", "2", 0xEB0C,
     "Click a vertex, click again to cycle overlaps, Ctrl+click to add"},
    {EditMode::Edge, "Edge", "edge", "3", 0xEC40, "Click an edge, click again to cycle overlaps, Ctrl+click to add"},
    {EditMode::Face, "Face", "face", "4", 0xEFD0, "Click a face, Ctrl+click to add, X then drag the arrow to extrude"},
}};
inline constexpr std::array<GizmoKindRow, 5> kGizmoKinds{{
    {GizmoKind::Off, "Off", "off", nullptr, 0},
    {GizmoKind::Move, "Move", "move", "G", 0xF22F},
    {GizmoKind::Rotate, "Rotate", "rotate", "R", 0xEBB5},
    {GizmoKind::Scale, "Scale", "scale", "T", 0xEA27},
    {GizmoKind::Extrude, "Extrude", "extrude", "X", 0xEC8B},
}};

inline const EditModeRow& editModeRow(EditMode mode) {
    return kEditModes[size_t(mode)];
}

// A component: one point is a vertex, two an edge, more a face, in the brush
// space of the brush it came from. It holds positions, not indices, so it
// outlives a rebuild of the polygon list.
using Component = std::vector<Vector>;

// Same length, and every point of `a` within 0.1 of some point of `b`.
bool sameVertexSet(std::span<const Vector> a, std::span<const Vector> b);

// The model's vertices, edges or faces (none in object mode or without polygons).
std::vector<Component> collectBrushComponents(EditMode mode, const UModel& model);

// Where a brush actor puts its polygons in the world.
struct BrushPlacement {
    Vector location;
    Rotator rotation;
    Vector prePivot;
    Vector mainScale;
    Vector postScale;
};
BrushPlacement brushPlacement(const UObject* brush);

// Changes whenever a vertex or the placement changes: 64-bit FNV-1a from a
// fixed start over each polygon's vertex count (8 bytes) and coordinates,
// then the placement's five vectors, all little-endian.
uint64_t componentHash(std::span<const Poly> polys, const BrushPlacement& placement);

// The components of the active brush for the edit mode, kept while the brush,
// the mode and the hash stay the same. While a drag moves the brush's
// vertices the lists are brought up to date in place instead (the hash then
// no longer describes them, so the first look after the drag builds them
// again): a moved point stays its own component until then, even where it
// comes to lie on another.
struct ComponentCache {
    UObject* actor = nullptr;
    std::int32_t mode = -1;
    uint64_t hash = 0;
    std::vector<Component> components;
    // World point of each component's mean.
    std::vector<Vector> centres;
    // The model's polygons in world space, in the model's order.
    std::vector<Poly> worldPolys;
    // How often the lists were made.
    uint64_t builds = 0;
    // How often they were made or brought up to date in place.
    uint64_t revision = 0;
    // What the in-place update compares against: the placement and the
    // model's corners (polygon p's from cornerStarts[p]) the lists were last
    // made or updated from, and for each component point the corner it was
    // read from (component i's from pointStarts[i]; empty until the first
    // update needs them).
    BrushPlacement placement{};
    std::vector<Vector> corners;
    std::vector<uint32_t> cornerStarts;
    std::vector<uint32_t> pointCorners;
    std::vector<uint32_t> pointStarts;
    bool updatedInPlace = false;
};

// Brings the cache up to date in place after `polys` (those of the cache's
// brush, placed as before, with the same polygon and vertex counts) moved
// vertices; false, with nothing changed, when the cache cannot follow the
// change that way. Components and centres follow their corners, and only the
// world polygons that moved are made again.
bool updateComponentsInPlace(ComponentCache& cache, const UObject* brush, std::span<const Poly> polys,
                             const BrushPlacement& placement);
// Notes the polygons and placement the cache's lists were just made from.
void recordComponentSource(ComponentCache& cache, std::span<const Poly> polys, const BrushPlacement& placement);
// The world point of the component's mean.
Vector componentCentre(const BrushToWorld& toWorld, const Component& component);

// One click on `component`: a plain click on a selected one keeps the
// selection, Ctrl (`add`) takes it out; on an unselected one Ctrl adds it, a
// plain click selects it alone. Returns the status line.
std::string toggleComponent(std::vector<Component>& selection, const Component& component, bool add, EditMode mode);

// The points of the selection, each once (0.1 apart), first seen first.
std::vector<Vector> distinctPoints(std::span<const Component> selection);

// A drag of vertices or components of one brush: the polygons it rebuilds
// from, the brush and model they came from, and the undo step it opened
// (the history's begin count after opening it). It stays valid only while
// all of these still hold.
struct BrushDrag {
    bool vertexDragging = false;
    bool componentDragging = false;
    std::vector<Poly> vertexDragPolys;
    UObject* actor = nullptr;
    UModel* model = nullptr;
    uint64_t step = 0;
    EditMode mode = EditMode::Object;
    GizmoKind gizmo = GizmoKind::Move;
    bool active() const { return vertexDragging || componentDragging; }
};

} // namespace vc::editor
