// The "2D Shape Editor" window: a toolbar of "shape" command lines and the
// canvas, where the mouse selects and drags vertices and the origin directly;
// and the Tools menu's two window toggles.

#include "editor/app/main_menu.h"
#include "editor/brush/brush_build_panels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace vc::editor {
namespace {

// Serves as the visible title and as the group name under which this window's controls are probed.
// The window's own identity comes from the "###shapeEditor" suffix added when it is drawn.
constexpr const char* kShapeWindow = "2D Shape Editor";
constexpr const char* kContext = "shapeContext";

const ImU32 kBackground = IM_COL32(24, 24, 28, 255);
const ImU32 kGridLine = IM_COL32(48, 48, 56, 255);
const ImU32 kAxis = IM_COL32(80, 80, 96, 255);
const ImU32 kSelected = IM_COL32(255, 220, 80, 255);
const ImU32 kSide = IM_COL32(220, 220, 220, 255);
const ImU32 kVertex = IM_COL32(120, 200, 255, 255);
const ImU32 kOrigin = IM_COL32(255, 80, 80, 255);

// Formats with %f, so each coordinate carries six decimals: (16, -32) gives "shape origin
// 16.000000 -32.000000".
std::string originLine(const ShapePoint& point) {
    char text[128];
    std::snprintf(text, sizeof text, "shape origin %f %f", point.x, point.y);
    return text;
}

} // namespace

// The menu only flips the two flags. The shape window's draw method tests its flag on entry, and
// the close button in that window's title bar clears the same flag, so the tick here follows it.
void BrushBuildPanels::drawShapeToolsMenu() {
    if (ImGui::MenuItem("2D Shape Editor", nullptr, shapeEditorOpen)) shapeEditorOpen = !shapeEditorOpen;
    probeItem("Tools", "2D Shape Editor");
    if (ImGui::MenuItem("Floor Lofter", nullptr, floorLofterOpen)) floorLofterOpen = !floorLofterOpen;
    probeItem("Tools", "Floor Lofter");
}

// Issues one command line per entry of descendingUniqueVertices rather than walking the raw
// selection. With vertices 1 and 3 of shape 0 selected, vertex 3 goes first, so a change in the
// numbering behind it cannot shift vertex 1 before its turn.
void BrushBuildPanels::splitSelectedShapeSides() {
    for (const ShapeVertexRef& ref : descendingUniqueVertices(shapeSelection))
        command("shape split " + std::to_string(ref.shape) + " " + std::to_string(ref.vertex));
}

// Uses the same descending order as the split: if vertex 1 went first, the old vertex 3 would have
// become vertex 2 by the time its own line ran. Duplicate references matter here too, since a
// second line would name whichever vertex had moved into the place.
void BrushBuildPanels::deleteSelectedShapeVertices() {
    for (const ShapeVertexRef& ref : descendingUniqueVertices(shapeSelection))
        command("shape delete " + std::to_string(ref.shape) + " " + std::to_string(ref.vertex));
}

// Called each frame. The toolbar turns clicks into command lines, while the canvas below it edits
// the selection and the dragged points directly.
void BrushBuildPanels::drawShapeEditorWindow() {
    if (!shapeEditorOpen) return;
    ImGui::SetNextWindowSize(ImVec2(720, 560), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowPos(ImVec2(300, 90), ImGuiCond_FirstUseEver);
    std::string title = kShapeWindow;
    if (shapeFilePath[0]) title += " - [" + std::string(shapeFilePath.data()) + "]";
    // ImGui takes a window's ID only from the part starting at "###", so the title can follow the
    // file path without the window losing its place and size or counting as a new one.
    title += "###shapeEditor";
    // Begin returns false for a collapsed window, yet End must still be called to balance it.
    if (!ImGui::Begin(title.c_str(), &shapeEditorOpen)) {
        ImGui::End();
        return;
    }
    // A button that issues its line at once, probed for the tests.
    const auto button = [&](const char* label, const std::string& line) {
        // An empty line leaves the button visible but without effect. The line is built on each
        // frame, clicked or not, so the argument must stay cheap and free of side effects.
        if (ImGui::Button(label) && !line.empty()) command(line);
        probeItem(kShapeWindow, label);
    };
    // A step of 0 makes InputInt leave out its plus and minus buttons. No range is applied here:
    // the typed number goes into the command line as it is.
    const auto depthField = [&](const char* label, std::int32_t* value, float width) {
        ImGui::SetNextItemWidth(width);
        ImGui::InputInt(label, value, 0, 100);
        probeItem(kShapeWindow, label);
    };
    // Copied before the text field runs, so an edit made in this frame reaches the Open and Save
    // lines in the next one.
    const std::string path = shapeFilePath.data();

    button("New", "shape new");
    ImGui::SameLine();
    button("New Shape", "shape addshape");
    ImGui::SameLine();
    button("Flip H", "shape flip h");
    ImGui::SameLine();
    button("Flip V", "shape flip v");
    ImGui::SameLine();
    // The condition is read once, and EndDisabled is called whatever happens in between, so the
    // pair stays balanced even if a click in the block changes the selection.
    ImGui::BeginDisabled(shapeSelection.empty());
    if (ImGui::Button("Split Side")) splitSelectedShapeSides();
    probeItem(kShapeWindow, "Split Side");
    ImGui::SameLine();
    if (ImGui::Button("Delete")) deleteSelectedShapeVertices();
    probeItem(kShapeWindow, "Delete");
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(70);
    // The preview is the current grid size, which shows even when it is not one of the five
    // listed. EndCombo belongs only to the branch where BeginCombo returned true.
    if (ImGui::BeginCombo("Grid", std::to_string(shapeGrid).c_str())) {
        for (const int grid : {4, 8, 16, 32, 64}) {
            const std::string item = std::to_string(grid);
            if (ImGui::Selectable(item.c_str(), grid == shapeGrid)) command("shape grid " + item);
            probeItem("Grid", item);
        }
        ImGui::EndCombo();
    } else {
        // The box itself is probed only while its list is closed; with the list open, the entries
        // are probed instead, under "Grid".
        probeItem(kShapeWindow, "Grid");
    }

    ImGui::SetNextItemWidth(260);
    // Text after "##" is not displayed but still counts for the ImGui ID, so the field has an
    // identity without a label. The buffer size passed includes the terminating zero.
    ImGui::InputText("##shapeFile", shapeFilePath.data(), shapeFilePath.size());
    probeItem(kShapeWindow, "##shapeFile");
    ImGui::SameLine();
    // Without a path the line is empty, which the button lambda ignores, so no "shape load"
    // without a file name is ever issued.
    button("Open", path.empty() ? "" : "shape load " + path);
    ImGui::SameLine();
    button("Save", path.empty() ? "" : "shape save " + path);

    button("Sheet", "shape sheet");
    ImGui::SameLine();
    depthField("##extrudeDepth", &extrudeDepth, 60);
    ImGui::SameLine();
    // Built after its field has run, so a depth typed in this frame is already in the line.
    button("Extrude", "shape extrude " + std::to_string(extrudeDepth));
    ImGui::SameLine();
    depthField("##pointDepth", &extrudePointDepth, 60);
    ImGui::SameLine();
    button("Extrude to Point", "shape extrudepoint " + std::to_string(extrudePointDepth));

    // Shows "Depth" only; the "##bevel" part keeps the ID apart from other fields that might use
    // the same word.
    depthField("Depth##bevel", &bevelDepth, 60);
    ImGui::SameLine();
    depthField("Cap##bevel", &bevelCapHeight, 60);
    ImGui::SameLine();
    button("Extrude to Bevel", "shape bevel " + std::to_string(bevelDepth) + " " + std::to_string(bevelCapHeight));
    ImGui::SameLine();
    depthField("Per 360##revolve", &revolveSidesPer360, 50);
    ImGui::SameLine();
    depthField("Sides##revolve", &revolveSides, 50);
    ImGui::SameLine();
    button("Revolve",
           "shape revolve " + std::to_string(revolveSidesPer360) + " " + std::to_string(revolveSides));

    // Comes last because the canvas takes all the content space the toolbar rows have left.
    drawShapeCanvas();
    ImGui::End();
}

// Reserves the area, draws the shapes, then handles the mouse. Input comes after drawing, so a new
// selection, zoom, pan or dragged position shows in the next frame.
void BrushBuildPanels::drawShapeCanvas() {
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // At least 64 pixels each way, because InvisibleButton does not accept a zero size and a small
    // window may leave no room at all.
    const ImVec2 size(std::max(avail.x, 64.0f), std::max(avail.y, 64.0f));
    // Makes the canvas an item that takes all three buttons. Without it, a left drag on the empty
    // area could move the whole window.
    ImGui::InvisibleButton("shapeCanvas", size,
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    probeItem(kShapeWindow, "shapeCanvas");
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 far(corner.x + size.x, corner.y + size.y);
    // The centre is the middle of the canvas moved by the pan, in screen pixels: a corner at (100,
    // 200), a size of 400 by 300 and a pan of (10, 0) give (310, 350).
    const ShapeCanvasMapping mapping{ImVec2(corner.x + size.x / 2 + shapePan.x, corner.y + size.y / 2 + shapePan.y),
                                     shapeZoom};
    const ImVec2 centre = mapping.centre;

    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Keeps panned or zoomed shapes from painting over the toolbar; PopClipRect must undo it
    // before the method goes on to the popup.
    draw->PushClipRect(corner, far, true);
    draw->AddRectFilled(corner, far, kBackground);
    const float step = shapeGridStepPixels(shapeGrid, shapeZoom);
    for (const float x : gridLinePositions(corner.x, far.x, centre.x, step))
        draw->AddLine(ImVec2(x, corner.y), ImVec2(x, far.y), kGridLine, 1);
    for (const float y : gridLinePositions(corner.y, far.y, centre.y, step))
        draw->AddLine(ImVec2(corner.x, y), ImVec2(far.x, y), kGridLine, 1);
    draw->AddLine(ImVec2(centre.x, corner.y), ImVec2(centre.x, far.y), kAxis, 1);
    draw->AddLine(ImVec2(corner.x, centre.y), ImVec2(far.x, centre.y), kAxis, 1);

    // Sorted once, so each point's look-up stays cheap however long the selection.
    std::vector<ShapeVertexRef> selected(shapeSelection);
    // Only the copy is sorted. shapeSelection has to keep its order, because shapeDragStarts holds
    // the start points by the same index.
    std::sort(selected.begin(), selected.end());
    const auto isSelected = [&](size_t shape, size_t vertex) {
        return std::binary_search(selected.begin(), selected.end(), ShapeVertexRef{shape, vertex});
    };
    // Side j runs from point j to the next one, and the last side wraps round to point 0. It takes
    // the colour of its first vertex, so a selected vertex also marks the side after it. The
    // squares have a loop of their own, after the lines, so that no side covers them.
    for (size_t s = 0; s < shapeSet.shapes.size(); ++s) {
        const std::vector<ShapePoint>& points = shapeSet.shapes[s].points;
        for (size_t j = 0; j < points.size(); ++j)
            draw->AddLine(mapping.toScreen(points[j]), mapping.toScreen(points[(j + 1) % points.size()]),
                          isSelected(s, j) ? kSelected : kSide, 1.5f);
        for (size_t j = 0; j < points.size(); ++j) {
            const ImVec2 at = mapping.toScreen(points[j]);
            // The offsets are in pixels, so the mark stays 6 wide at every zoom.
            draw->AddRectFilled(ImVec2(at.x - 3, at.y - 3), ImVec2(at.x + 3, at.y + 3),
                                isSelected(s, j) ? kSelected : kVertex);
        }
    }
    const ImVec2 origin = mapping.toScreen({shapeSet.originX, shapeSet.originY});
    const ImU32 originColour = shapeOriginSelected ? kSelected : kOrigin;
    draw->AddLine(ImVec2(origin.x - 6, origin.y), ImVec2(origin.x + 6, origin.y), originColour, 2);
    draw->AddLine(ImVec2(origin.x, origin.y - 6), ImVec2(origin.x, origin.y + 6), originColour, 2);
    draw->PopClipRect();

    const ImGuiIO& io = ImGui::GetIO();
    // The unsnapped position measures drags; the snapped one serves the tooltip and the point
    // remembered for the context menu.
    const ShapePoint mouse = mapping.toShape(io.MousePos);
    const ShapePoint snappedMouse = snapToGrid2D(mouse.x, mouse.y, shapeGrid);
    if (hovered) {
        ImGui::SetTooltip("%.0f, %.0f", snappedMouse.x, snappedMouse.y);
        // The mapping keeps the zoom it was built with, so the hit tests below still match what
        // was drawn in this frame.
        shapeZoom = wheelZoom(shapeZoom, io.MouseWheel);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            const bool ctrl = io.KeyCtrl;
            bool drag = true;
            // Vertices are tested before the origin, so a vertex lying on the origin gets the
            // click.
            if (const std::optional<ShapeVertexRef> hit = hitShapeVertex(shapeSet, mapping, io.MousePos)) {
                const bool known = std::find(shapeSelection.begin(), shapeSelection.end(), *hit) != shapeSelection.end();
                // Ctrl adds an unselected vertex, and a plain click selects it alone. A vertex
                // already selected changes nothing, so pressing on one of a group drags the whole
                // group, the origin included if it is selected.
                if (ctrl && !known) {
                    shapeSelection.push_back(*hit);
                } else if (!ctrl && !known) {
                    shapeSelection = {*hit};
                    shapeOriginSelected = false;
                }
            } else if (hitShapeOrigin(shapeSet, mapping, io.MousePos)) {
                if (!ctrl) shapeSelection.clear();
                shapeOriginSelected = true;
            } else {
                // Empty canvas starts no drag. A plain click there clears the selection, while
                // Ctrl keeps it, so a near miss does not lose a group.
                drag = false;
                if (!ctrl) {
                    shapeSelection.clear();
                    shapeOriginSelected = false;
                }
            }
            if (drag) {
                // Anchor and start positions are taken once, at the press. Later frames pass the
                // whole offset since then, not the last step, so snapping errors do not add up.
                shapeDragAnchor = mouse;
                shapeDragStarts.clear();
                // A reference whose vertex no longer exists still gets an entry, a default point;
                // leaving it out would shift the starts of the references after it.
                for (const ShapeVertexRef& ref : shapeSelection)
                    shapeDragStarts.push_back(shapeVertexExists(shapeSet, ref)
                                                  ? shapeSet.shapes[ref.shape].points[ref.vertex]
                                                  : ShapePoint{});
                shapeOriginDragStart = {shapeSet.originX, shapeSet.originY};
                shapeDragging = true;
            }
        }
    }
    // As in the panes, the press alone snaps nothing: the points follow once the mouse moved.
    if (shapeDragging && ImGui::IsMouseDown(ImGuiMouseButton_Left) &&
        io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] > 0.0f)
        dragShapeSelection(shapeSet, shapeSelection, shapeDragStarts, shapeOriginSelected, shapeOriginDragStart,
                           {mouse.x - shapeDragAnchor.x, mouse.y - shapeDragAnchor.y}, shapeGrid);
    // Tested outside the hovered blocks, so a drag goes on when the pointer leaves the canvas, and
    // letting go anywhere ends it.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) shapeDragging = false;
    if (hovered) {
        // Adds this frame's mouse movement in screen pixels, so the picture keeps up with the
        // pointer at any zoom.
        if (ImGui::IsMouseDragging(ImGuiMouseButton_Middle)) {
            shapePan.x += io.MouseDelta.x;
            shapePan.y += io.MouseDelta.y;
        }
        if (ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
            // Stored now because the pointer will have moved onto the menu by the time an entry is
            // chosen.
            shapeContextPoint = snappedMouse;
            ImGui::OpenPopup(kContext);
        }
    }

    // Submitted on each frame and outside the hovered test, since an open popup covers the canvas
    // and would otherwise vanish.
    if (ImGui::BeginPopup(kContext)) {
        const bool any = !shapeSelection.empty();
        if (ImGui::MenuItem("Split Side(s)", nullptr, false, any)) splitSelectedShapeSides();
        probeItem(kContext, "Split Side(s)");
        if (ImGui::MenuItem("Delete", nullptr, false, any)) deleteSelectedShapeVertices();
        probeItem(kContext, "Delete");
        if (ImGui::MenuItem("Set Origin Here")) command(originLine(shapeContextPoint));
        probeItem(kContext, "Set Origin Here");
        // Sets fixed values, zoom 1 and no pan; the extent of the shapes plays no part.
        if (ImGui::MenuItem("Zoom to Fit")) {
            shapeZoom = 1;
            shapePan = ImVec2(0, 0);
        }
        probeItem(kContext, "Zoom to Fit");
        ImGui::EndPopup();
    }
}

} // namespace vc::editor
