// Components of the builder cube (±128 at the origin) under the mouse of an
// 800 by 600 perspective pane, the clicks that select them or another brush,
// the overlay and size labels as draw items, the mode toolbar and the
// "Edit Mode" submenu as data.

#include "editor/app/icon_font.h"
#include "editor/app/main_menu.h"
#include "editor/brush/brush_components.h"
#include "editor/brush/component_pick.h"
#include "editor/brush/mode_controls.h"
#include "editor/brush/overlay_items.h"
#include "editor/geometry/brush_transform.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/gui_frames.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using editor::Component;
using editor::DrawItem;
using editor::DrawItems;
using editor::EditMode;
using editor::LineColour;

ImVec2 fixedMeasure(const std::string& text) {
    return {7.0f * float(text.size()), 13.0f};
}

size_t countShape(const DrawItems& items, DrawItem::Shape shape) {
    return size_t(std::count_if(items.begin(), items.end(), [&](const DrawItem& i) { return i.shape == shape; }));
}

// Keeps draw order and skips the other shapes, so an expected list holds just the label strings
// and an empty result means that no label was drawn.
std::vector<std::string> texts(const DrawItems& items) {
    std::vector<std::string> found;
    for (const DrawItem& item : items)
        if (item.shape == DrawItem::Shape::Text) found.push_back(item.text);
    return found;
}

// Each test starts on a new map with the builder as active brush and the camera at X -512, 384
// units before the near face. Many checks call the editor directly without drawing a frame, so the
// fixture supplies the pane rectangle itself.
class ComponentPickView : public GuiFrameFixture {
protected:
    void SetUp() override {
        GuiFrameFixture::SetUp();
        builder = startOnNewMap();
        ASSERT_NE(builder, nullptr);
        look(-512);
    }
    // The camera on the X axis looking along +X.
    void look(float x) {
        ASSERT_TRUE(command("camera " + std::to_string(x) + " 0 0 0 0"));
        // Set by hand because no frame has laid out the pane. It has to match the origin and size
        // that pixel() and pick() pass, or positions from the two sources would not agree.
        editor->perspectiveViewRect = {{0, 0}, {800, 600}};
    }
    // A point that does not project records a failure, then gives a position far outside the pane,
    // so the test goes on without reading an empty optional.
    ImVec2 pixel(const Vector& world) {
        const std::optional<ImVec2> p = editor->projectToScreen(world, {0, 0}, {800, 600});
        EXPECT_TRUE(p.has_value());
        return p.value_or(ImVec2{-1000, -1000});
    }
    // Clicks where the world point appears on screen, so what is hit may be something nearer on
    // the same ray. With ctrl a click that finds nothing leaves the selection as it was; without
    // it the selection is cleared.
    bool pick(const Vector& world, bool ctrl = false) {
        return editor->pickPerspectiveComponent(pixel(world), {0, 0}, {800, 600}, ctrl);
    }
    // A copy of the builder placed at the location; the builder stays the active brush.
    UObject* otherBrush(const Vector& location) {
        EXPECT_TRUE(command("csgadd"));
        // csgadd leaves the new brush selected, which is how it is found here. The location is
        // then written straight into the object, and selecting nothing hands the active role back
        // to the builder.
        UObject* other = editor->selectedActor;
        writeField<Vector>(other, offsets::Actor::Location, location);
        editor->selectActor(nullptr);
        return other;
    }
    // Searches in world space but returns brush space, the form in which componentSelection keeps
    // its vertices. For the brush at (0, 512, 0), world Y 384 to 640 becomes -128 to 128. The
    // exact float comparison relies on unrotated brushes at whole coordinates.
    Component faceAtX(const UObject* brush, float x) {
        for (const Poly& poly : brushWorldPolys(brush))
            if (std::all_of(poly.vertices.begin(), poly.vertices.end(), [&](const Vector& v) { return v.X == x; })) {
                Component face;
                for (const Vector& v : poly.vertices) face.push_back(worldToBrush(brush, v));
                return face;
            }
        // ASSERT macros need a void function, so the miss is recorded as a non-fatal failure and
        // an empty face goes back to the caller.
        ADD_FAILURE() << "no face at x " << x;
        return {};
    }

    UObject* builder = nullptr;
    // Two corners with the same Y and Z, one on the face towards the camera and one on the face
    // away from it. From the X axis the first is in plain view and the second is covered by the
    // near face.
    const Vector front{-128, 128, 128};
    const Vector back{128, 128, 128};
};

TEST_F(ComponentPickView, BrushOwnFacesHideComponentsOthersDoNot) {
    ASSERT_TRUE(command("editmode vertex"));
    const editor::ScreenProjection project = editor->perspectiveProjection();
    // The far vertex: found without occlusion, neither hovered nor picked with it.
    const std::vector<Component> open = editor->componentsAt(project, pixel(back), false);
    ASSERT_FALSE(open.empty());
    EXPECT_TRUE(editor::sameVertexSet(open.front(), std::vector<Vector>{back}));
    // The ray from X -512 to the far corner passes the plane X = -128 after 384 of 640 units, at Y
    // and Z of 76.8. That is inside the ±128 near face, so the corner is hidden.
    EXPECT_TRUE(editor->componentsAt(project, pixel(back), true).empty());
    EXPECT_TRUE(editor->hoveredComponent(pixel(back)).empty());
    // The return value is left open because the click still lands on the near face; the rule
    // tested is that no vertex gets selected.
    pick(back);
    EXPECT_TRUE(editor->componentSelection.empty());

    // World polygons do not depend on the camera, so the same list is used again after look(0);
    // only the eye position changes between the checks.
    const std::vector<Poly>& polys = editor->activeBrushComponents().worldPolys;
    EXPECT_TRUE(editor->isOccludedByBrush(polys, back));
    // The corner lies on the polygons themselves, so a face that merely touches the tested point
    // must not count as hiding it.
    EXPECT_FALSE(editor->isOccludedByBrush(polys, front));
    // Nearer than a unit to the camera: never hidden, even inside the brush.
    look(0);
    EXPECT_FALSE(editor->isOccludedByBrush(polys, {0.9f, 0, 0}));
    // Seen from the centre of the cube, the ray leaves through the face at X 128 before it reaches
    // 300, so a face hides the point from inside as well.
    EXPECT_TRUE(editor->isOccludedByBrush(polys, {300, 0, 0}));

    // Another brush between camera and cube hides nothing of the active one.
    look(-1024);
    // This cube spans X -728 to -472. The ray from -1024 to the front corner enters its near face
    // at Y and Z of about 42, so the other brush really does stand in the way.
    otherBrush({-600, 0, 0});
    const std::vector<Vector> hovered = editor->hoveredComponent(pixel(front));
    ASSERT_EQ(hovered.size(), 1u);
    EXPECT_TRUE(editor::sameVertexSet(hovered, std::vector<Vector>{front}));
    // A component of the active brush wins over the brush standing nearer on the same ray;
    // otherwise this click would have switched the selection to the other one.
    EXPECT_TRUE(pick(front));
    EXPECT_EQ(editor->statusText, "selected 1 vertex");
}

TEST_F(ComponentPickView, ClicksOnFacesAndOtherBrushes) {
    look(-1024);
    UObject* other = otherBrush({0, 512, 0});
    ASSERT_TRUE(command("editmode face"));
    // Hover: the hit world polygon of the active brush.
    const std::vector<Vector> hovered = editor->hoveredComponent({400, 300});
    ASSERT_EQ(hovered.size(), 4u);
    for (const Vector& v : hovered) EXPECT_EQ(v.X, -128.0f);

    // A face of another brush: that brush becomes the selection with that face alone.
    editor->componentSelection = {faceAtX(builder, -128)};
    EXPECT_TRUE(pick({-128, 512, 0}));
    EXPECT_EQ(editor->selectedActor, other);
    ASSERT_EQ(editor->componentSelection.size(), 1u);
    EXPECT_TRUE(editor::sameVertexSet(editor->componentSelection.front(), faceAtX(other, -128)));
    EXPECT_EQ(editor->statusText, "selected 1 face");

    // Vertex mode, far from the builder's vertices: the other brush only.
    editor->selectActor(nullptr);
    // With nothing selected the builder is active again. The click hits the middle of the other
    // brush's face, where there is no vertex to take, so the brush is selected and the component
    // list must end up empty.
    ASSERT_TRUE(command("editmode vertex"));
    EXPECT_TRUE(pick({-128, 512, 0}));
    EXPECT_EQ(editor->selectedActor, other);
    EXPECT_TRUE(editor->componentSelection.empty());

    // A brush hidden in the editor is never hit: the click finds nothing.
    editor->selectActor(nullptr);
    ASSERT_TRUE(command("editmode face"));
    writeBoolField(other, offsets::Actor::bHiddenEd, true);
    editor->componentSelection = {faceAtX(builder, -128)};
    editor->statusText = "before";
    // First with ctrl, where a miss keeps the seeded face, then without, where it clears the list.
    // The order matters, since the second click empties what the first one has to preserve.
    EXPECT_FALSE(pick({-128, 512, 0}, true));
    EXPECT_EQ(editor->componentSelection.size(), 1u);
    EXPECT_FALSE(pick({-128, 512, 0}));
    EXPECT_TRUE(editor->componentSelection.empty());
    EXPECT_EQ(editor->selectedActor, nullptr);
    // Neither miss writes a status, so the text set before the clicks is still there.
    EXPECT_EQ(editor->statusText, "before");
}

TEST_F(ComponentPickView, OverlayMarkersHoverAndSelection) {
    ASSERT_TRUE(command("editmode vertex"));
    const editor::ScreenProjection project = editor->perspectiveProjection();
    const LineColour main{255, 200, 60, 255}, dimmed{255, 200, 60, 70};
    // One marker for each of the 8 cube corners. With occlusion the four at X 128 lie behind the
    // near face and are drawn at alpha 70; without it all eight have full alpha.
    for (const bool occlusion : {true, false}) {
        const DrawItems items = editor->componentOverlayItems(project, {}, occlusion, fixedMeasure);
        ASSERT_EQ(items.size(), 8u);
        size_t dim = 0;
        for (const DrawItem& item : items) {
            EXPECT_EQ(item.shape, DrawItem::Shape::Rect);
            EXPECT_FLOAT_EQ(item.points[1].x - item.points[0].x, 6.0f);
            EXPECT_FLOAT_EQ(item.width, 1.0f);
            EXPECT_TRUE(item.colour == main || item.colour == dimmed);
            // The comparison adds 1 for a dimmed marker and 0 for another.
            dim += item.colour == dimmed;
        }
        EXPECT_EQ(dim, occlusion ? 4u : 0u);
    }
    ASSERT_TRUE(command("editmode edge"));
    EXPECT_EQ(editor->componentOverlayItems(project, {}, true, fixedMeasure).front().colour.g, 220);
    ASSERT_TRUE(command("editmode face"));
    EXPECT_EQ(editor->componentOverlayItems(project, {}, false, fixedMeasure).front().colour,
              (LineColour{255, 90, 200, 255}));

    // A hovered face: fill at alpha 40, then a closed outline of width 2.
    const std::vector<Vector> face = editor->hoveredComponent({400, 300});
    DrawItems items = editor->componentOverlayItems(project, face, true, fixedMeasure);
    // Six face markers come first, then the hovered face's fill and outline, which is why these
    // are found at indices 6 and 7.
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[6].shape, DrawItem::Shape::FilledPolygon);
    EXPECT_EQ(items[6].colour, (LineColour{255, 90, 200, 40}));
    EXPECT_EQ(items[7].shape, DrawItem::Shape::Polygon);
    EXPECT_FLOAT_EQ(items[7].width, 2.0f);

    // One selected vertex: a filled square of ±4, white, orange while dragging;
    // its coordinates 16 pixels above it with occlusion only.
    ASSERT_TRUE(command("editmode vertex"));
    editor->componentSelection = {{front}};
    for (const bool dragging : {false, true}) {
        editor->brushDrag.componentDragging = dragging;
        items = editor->componentOverlayItems(project, {}, true, fixedMeasure);
        // Eight vertex markers, then the selected square at index 8; the coordinate label's text
        // is the last item, at 10.
        ASSERT_EQ(items.size(), 11u);
        EXPECT_EQ(items[8].shape, DrawItem::Shape::FilledRect);
        EXPECT_FLOAT_EQ(items[8].points[1].x - items[8].points[0].x, 8.0f);
        EXPECT_EQ(items[8].colour, (dragging ? LineColour{255, 170, 40, 255} : LineColour{255, 255, 255, 255}));
        EXPECT_EQ(texts(items), std::vector<std::string>{"-128, 128, 128"});
        // A text item's point is its top left corner, so adding half of the 13 pixel height gives
        // the centre, which is what stands 16 pixels above the vertex.
        EXPECT_FLOAT_EQ(items[10].points[0].y + 6.5f, pixel(front).y - 16.0f);
    }
    // Reset so that the drag colour does not carry over into the checks below.
    editor->brushDrag.componentDragging = false;
    EXPECT_TRUE(texts(editor->componentOverlayItems(project, {}, false, fixedMeasure)).empty());

    // Two faces sharing an edge: seven edge labels, the shared one once.
    ASSERT_TRUE(command("editmode face"));
    editor->componentSelection = {faceAtX(builder, -128)};
    // Adds the face at Y 128. Its world vertices can be stored without conversion because the
    // builder sits at the origin, where world and brush space coincide.
    for (const Poly& poly : brushWorldPolys(builder))
        if (std::all_of(poly.vertices.begin(), poly.vertices.end(), [](const Vector& v) { return v.Y == 128; }))
            editor->componentSelection.push_back(poly.vertices);
    ASSERT_EQ(editor->componentSelection.size(), 2u);
    // Two faces of four edges make eight, less the shared one, and every edge of the cube is 256
    // long. An edge labelled for both faces would give an eighth entry.
    EXPECT_EQ(texts(editor->componentOverlayItems(project, {}, true, fixedMeasure)),
              std::vector<std::string>(7, "256"));
    // From far away every edge is shorter than 24 pixels.
    look(-20000);
    // The projection is requested again after the camera has moved, so that edge lengths in pixels
    // are measured from the new distance.
    EXPECT_TRUE(texts(editor->componentOverlayItems(editor->perspectiveProjection(), {}, true, fixedMeasure)).empty());
    // A component with a point that does not project is skipped.
    const editor::ScreenProjection frontOnly = [&](const Vector& p) -> std::optional<ImVec2> {
        if (p.X > 0) return std::nullopt;
        return ImVec2{p.Y, p.Z};
    };
    items = editor->componentOverlayItems(frontOnly, {}, false, fixedMeasure);
    EXPECT_EQ(countShape(items, DrawItem::Shape::FilledPolygon), 1u);
}

TEST_F(ComponentPickView, SizeLabelsOfTheBrushInAnOrthographicPane) {
    editor::OrthoView view;
    // U is X and V is Y, so the pane shows the cube from along Z and both measured sides are 256.
    view.axisU = 0;
    view.axisV = 1;
    // A pane that does not start at the window's origin, so labels placed without the pane's
    // offset would fail the position checks.
    const ImVec2 corner{10, 20}, size{400, 300};
    ASSERT_TRUE(command("editmode vertex"));
    // Zoom is pixels per unit, so the 256 unit sides come out 47 pixels long here and 48 below.
    // Labels appear from 48 pixels on, that value included.
    view.zoom = 47.0f / 256.0f;
    EXPECT_TRUE(editor->brushDimensionItems(view, corner, size, fixedMeasure).empty());
    view.zoom = 48.0f / 256.0f;
    const DrawItems items = editor->brushDimensionItems(view, corner, size, fixedMeasure);
    ASSERT_EQ(texts(items), (std::vector<std::string>{"256", "256"}));
    const ImVec2 a = editor::orthoToScreen(view, {-128, -128, -128}, corner, size);
    const ImVec2 b = editor::orthoToScreen(view, {128, 128, 128}, corner, size);
    // The minimum finds the left and top edges whichever way an axis runs on the screen.
    const float left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    // Text 21 by 13: centred 12 above the top edge, and 8 + 10.5 left of the left edge.
    EXPECT_FLOAT_EQ(items[1].points[0].x, (a.x + b.x) / 2 - 10.5f);
    EXPECT_FLOAT_EQ(items[1].points[0].y, top - 12 - 6.5f);
    EXPECT_FLOAT_EQ(items[3].points[0].x, left - 8 - 21);
    EXPECT_FLOAT_EQ(items[3].points[0].y, (a.y + b.y) / 2 - 6.5f);

    // Object mode measures the selected actor: none, or one that is no brush, draws nothing.
    ASSERT_TRUE(command("editmode object"));
    editor->selectActor(nullptr);
    EXPECT_TRUE(editor->brushDimensionItems(view, corner, size, fixedMeasure).empty());
    ASSERT_TRUE(command("add Light"));
    EXPECT_TRUE(editor->brushDimensionItems(view, corner, size, fixedMeasure).empty());
    // In object mode the builder gets its labels only once it is selected, unlike in vertex mode
    // above, where it was measured as the active brush.
    editor->selectActor(builder);
    EXPECT_EQ(texts(editor->brushDimensionItems(view, corner, size, fixedMeasure)).size(), 2u);
}

// Through the editor's own frames: a click on a vertex's pixel selects it; a
// click on a toolbar button issues its line and picks nothing.
TEST_F(ComponentPickView, ClicksThroughThePerspectivePane) {
    std::vector<std::string> issued;
    editor->commandObserver = [&](const std::string& line) { issued.push_back(line); };
    // Probes are filled in while the interface is drawn, so recording has to be on before the
    // first frame.
    editor->uiProbes.enabled = true;
    ASSERT_TRUE(command("editmode vertex"));
    ASSERT_TRUE(command("camera -512 0 0 0 0"));
    // This frame lays out the panes. Without it paneRects would have no "perspective" entry and
    // at() would throw.
    frame();
    const editor::PaneRect view = editor->paneRects.at("perspective");
    const std::optional<ImVec2> p = editor->projectToScreen(front, view.pos, view.size);
    ASSERT_TRUE(p.has_value());
    // clickview takes fractions of the pane, so the pixel is made relative to the pane's corner
    // and divided by its size. The toolbar click further down takes window pixels instead.
    const std::string line = "clickview perspective " + std::to_string((p->x - view.pos.x) / view.size.x) + " " +
                             std::to_string((p->y - view.pos.y) / view.size.y);
    editor->addAutomationAction(editor->frameNumber + 1, line);
    // The action is due in the next frame, and the further frames let the click run its course
    // before the result is read.
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(editor->statusText, "selected 1 vertex");
    ASSERT_EQ(editor->componentSelection.size(), 1u);
    EXPECT_TRUE(editor::sameVertexSet(editor->componentSelection.front(), std::vector<Vector>{front}));

    const auto button = editor->uiProbes.items.find("Toolbar/Move");
    ASSERT_NE(button, editor->uiProbes.items.end());
    const ImVec2 centre{button->second.pos.x + button->second.size.x / 2,
                        button->second.pos.y + button->second.size.y / 2};
    issued.clear();
    editor->addAutomationAction(editor->frameNumber + 1,
                                "click " + std::to_string(centre.x) + " " + std::to_string(centre.y));
    for (int i = 0; i < 5; ++i) frame();
    // One click issues the line exactly once. The vertex selected earlier must survive too, since
    // a click that also reached the viewport could have changed or cleared it.
    EXPECT_EQ(std::count(issued.begin(), issued.end(), "gizmo move"), 1);
    EXPECT_EQ(editor->componentSelection.size(), 1u);
}

TEST_F(ComponentPickView, ToolbarButtonsAndStatusRow) {
    std::vector<std::string> issued;
    editor->commandObserver = [&](const std::string& line) { issued.push_back(line); };
    ASSERT_TRUE(command("editmode vertex"));
    editor::ModeToolbar bar = editor->modeToolbar(2000, fixedMeasure, 4);
    ASSERT_EQ(bar.modes.size(), 4u);
    ASSERT_EQ(bar.gizmos.size(), 4u);
    EXPECT_FALSE(bar.compact);
    EXPECT_EQ(bar.modes[1].label, editor::iconText(0xEB0C) + "  Vertex 2");
    // ImGui shows nothing from ## on but still uses it for the widget's id, so the compact button
    // displays the icon alone and stays distinct from the others.
    EXPECT_EQ(bar.modes[1].compactLabel, editor::iconText(0xEB0C) + "##modeVertex");
    EXPECT_EQ(bar.modes[1].tooltip, "Vertex mode (2)");
    EXPECT_TRUE(bar.modes[1].current);
    EXPECT_FALSE(bar.modes[0].current);
    EXPECT_TRUE(bar.gizmos[0].current);
    // A disabled button says in its tooltip what it needs; the condition goes away once extruding
    // is possible, as checked further down.
    EXPECT_EQ(bar.gizmos[3].tooltip, "Extrude (X), needs face mode");
    EXPECT_FALSE(bar.gizmos[3].enabled);
    EXPECT_EQ(bar.status, editor::editModeRow(EditMode::Vertex).hint);

    // The compact labels take over when the larger row passes the width less 12.
    float modeRow = 0, gizmoRow = 0;
    for (const auto& b : bar.modes) modeRow += fixedMeasure(b.label).x + 10;
    for (const auto& b : bar.gizmos) gizmoRow += fixedMeasure(b.label).x + 10;
    const float row = std::max(modeRow, gizmoRow);
    EXPECT_FALSE(editor->modeToolbar(row + 12, fixedMeasure, 4).compact);
    EXPECT_TRUE(editor->modeToolbar(row + 11.5f, fixedMeasure, 4).compact);

    issued.clear();
    EXPECT_TRUE(command(bar.modes[2].command));
    // The gizmo verb's own result is not this toolbar's concern.
    command(bar.gizmos[1].command);
    EXPECT_EQ(issued, (std::vector<std::string>{"editmode edge", "gizmo rotate"}));

    ASSERT_TRUE(command("editmode face"));
    // Three made-up triangles that belong to no brush. The toolbar only needs the number of
    // selected components, and any selected face in face mode enables extruding.
    editor->componentSelection = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}},
                                  {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}};
    bar = editor->modeToolbar(2000, fixedMeasure, 4);
    EXPECT_TRUE(bar.gizmos[3].enabled);
    EXPECT_EQ(bar.gizmos[3].tooltip, "Extrude (X)");
    EXPECT_EQ(bar.status, editor::iconText(0xEFD0) + "  3 faces selected, Esc to clear");
    ASSERT_TRUE(command("editmode vertex"));
    // With a selection the status gives a count in place of the mode's hint; a single item checks
    // the singular form.
    editor->componentSelection = {{front}};
    EXPECT_EQ(editor->modeToolbar(2000, fixedMeasure, 4).status,
              editor::iconText(0xEB0C) + "  1 vertex selected, Esc to clear");
}

TEST_F(ComponentPickView, EditModeMenuEntries) {
    std::vector<std::string> issued;
    editor->commandObserver = [&](const std::string& line) { issued.push_back(line); };
    ASSERT_TRUE(command("editmode edge"));
    const editor::MenuEntry menu = editor->editModeMenu();
    EXPECT_EQ(editor::menuLabel(menu), editor::iconText(0xEC40) + "  Edit Mode");
    std::vector<editor::MenuEntry> entries = menu.entries();
    // Four modes, a separator and the extrude entry. The modes follow the number keys, so the
    // entry at index 2 has shortcut 3 and is the one ticked in edge mode.
    ASSERT_EQ(entries.size(), 6u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].shortcut, std::to_string(i + 1));
        EXPECT_EQ(entries[i].checked, i == 2);
    }
    EXPECT_EQ(editor::menuLabel(entries[3]), editor::iconText(0xEFD0) + "  Face");
    EXPECT_EQ(entries[4].kind, editor::MenuEntry::Kind::Separator);
    EXPECT_EQ(editor::menuLabel(entries[5]), editor::iconText(0xEC8B) + "  Extrude Selected Faces");
    EXPECT_EQ(entries[5].shortcut, "X");
    EXPECT_FALSE(entries[5].enabled);

    issued.clear();
    EXPECT_TRUE(entries[3].action());
    EXPECT_EQ(editor->editMode, EditMode::Face);
    // Face mode alone is not enough: extruding stays disabled until a face is selected.
    EXPECT_FALSE(editor->editModeMenuEntries()[5].enabled);
    editor->componentSelection = {faceAtX(builder, -128)};
    // Entries hold their state as of the moment they were built, so the list is fetched again
    // after the selection changes.
    entries = editor->editModeMenuEntries();
    ASSERT_TRUE(entries[5].enabled);
    entries[5].action();
    // Both menu actions pass through the same command lines as typed input, which is how the
    // observer sees them.
    EXPECT_EQ(issued, (std::vector<std::string>{"editmode face", "gizmo extrude"}));
}

} // namespace
} // namespace vc::test
