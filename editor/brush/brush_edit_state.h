#pragma once

// Brush and component editing's state: the edit mode and gizmo, the clip
// tool, the component cache and drag, the 2D shape editor, the floor lofter,
// the builder windows and the orthographic vertex edit. Part of the editor
// object (editor/app/editor.h); a file that only works on these can include
// this alone.

#include "editor/app/gizmo.h"
#include "editor/brush/brush_components.h"
#include "editor/brush/shape_canvas.h"
#include "editor/geometry/floor_lofter.h"
#include "editor/geometry/native_builders.h"
#include "editor/geometry/poly_tree.h"
#include "editor/geometry/special_brushes.h"
#include "engine/core/math_types.h"

#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vc::editor {

struct OrthoView;

struct BrushEditState {
    // Component editing and the clip tool.
    EditMode editMode = EditMode::Object;
    GizmoKind gizmoKind = GizmoKind::Move;
    bool clipMode = false;
    // World points, never more than three; the axis is the depth axis of the
    // view two markers were placed in (0 X, 1 Y, other Z).
    std::vector<Vector> clipMarkers;
    std::int32_t clipMarkerAxis = 2;
    ComponentCache componentCache;
    BrushDrag brushDrag;
    // The gizmo layer both gizmos draw through (tests put a scripted one in).
    std::unique_ptr<GizmoLayer> gizmoLayer = std::make_unique<DrawListGizmo>();
    // The component gizmo's placement (columns: the frame's axes, then the
    // pivot), the world centre it was built around and the extrusion's unit
    // direction; fixed while a drag runs.
    GizmoMatrix componentGizmoMatrix{};
    Vector componentPivot;
    Vector extrudeDirection{0, 0, 1};
    // The tree over componentCache.worldPolys for the occlusion rays, made
    // again whenever the cache's lists change.
    mutable PolyTree occluderTree;
    mutable uint64_t occluderRevision = ~uint64_t(0);

    // The 2D shape editor: the shape document, its selection, grid, file and
    // loft values.
    ShapeSet shapeSet;
    std::vector<ShapeVertexRef> shapeSelection;
    std::int32_t shapeGrid = 16;
    std::array<char, 256> shapeFilePath{};
    std::int32_t extrudeDepth = 256;
    std::int32_t extrudePointDepth = 256;
    std::int32_t bevelDepth = 128;
    std::int32_t bevelCapHeight = 32;
    std::int32_t revolveSidesPer360 = 8;
    std::int32_t revolveSides = 4;
    // The shape editor window, its canvas view and a drag in progress.
    bool shapeEditorOpen = false;
    float shapeZoom = 1;
    ImVec2 shapePan{0, 0};
    bool shapeOriginSelected = false;
    bool shapeDragging = false;
    std::vector<ShapePoint> shapeDragStarts;
    ShapePoint shapeDragAnchor;
    ShapePoint shapeOriginDragStart;
    ShapePoint shapeContextPoint;
    // The floor lofter's grid and window.
    bool floorLofterOpen = false;
    FloorGrid floorGrid = [] {
        FloorGrid grid;
        grid.resize();
        return grid;
    }();
    std::int32_t floorNewColumns = 4;
    std::int32_t floorNewRows = 4;
    std::int32_t floorNewCellSize = 64;
    std::int32_t floorRow = 0;
    std::int32_t floorDragVertex = -1;
    std::array<char, 256> floorImagePath{};

    // Builder tool windows and the height-map tool.
    bool heightMapDialogOpen = false;
    bool addSpecialDialogOpen = false;
    std::array<char, 256> heightMapImage{};
    double heightMapStep = 64.0;
    double heightMapScale = 2.0;
    double heightMapBase = 64.0;
    // Builder panel, Add Special Brush dialog, Rebuild window.
    // Into the script builder classes, then the native builders.
    std::size_t builderIndex = 0;
    // Filled when the panel is first drawn, then edited in place.
    std::vector<NativeBuilder> nativeBuilders;
    std::size_t specialPresetIndex = 0;
    std::size_t moverClassIndex = 0;
    bool rebuildWindowOpen = false;
    const std::vector<SpecialBrushPreset> specialPresets = specialBrushPresets();
    SpecialBrushChoices specialChoices;

    // Vertex editing in the orthographic panes, the Brush Scale window.
    Vector brushContextPoint;
    // The pane whose view a vertex drag follows; only that pane updates it.
    const OrthoView* vertexDragView = nullptr;
    Vector vertexDragStart;
    Vector vertexDragPoint;
    std::vector<Component> vertexPickHits;
    bool vertexPickCycle = false;
    bool brushScaleWindowOpen = false;
    std::array<float, 3> brushScaleValues{1.0f, 1.0f, 1.0f};
    // The depth axis of the pane the brush popup was opened in.
    int vertexContextDepth = 2;
};

} // namespace vc::editor
