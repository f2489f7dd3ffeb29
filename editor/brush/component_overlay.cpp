// What the panes draw of the active brush's components: markers, the hovered
// component, the selection with its edge lengths and the coordinates of a
// single selected vertex, and the brush's size in an orthographic pane. Each
// is a list of draw items first, so tests read exactly what is drawn.

#include "editor/app/editor.h"
#include "editor/brush/component_pick.h"
#include "editor/brush/overlay_items.h"
#include "editor/geometry/brush_transform.h"

#include <algorithm>
#include <cmath>

namespace vc::editor {
namespace {

struct ModeColours {
    LineColour main;
    LineColour dimmed;
    LineColour fill;
};

// The three colours differ only in alpha: 255 for the main one, 70 for hidden markers and 40 for
// fills. Object mode shares the last colour with face mode.
ModeColours modeColours(EditMode mode) {
    LineColour base = mode == EditMode::Vertex ? LineColour{255, 200, 60, 255}
                      : mode == EditMode::Edge ? LineColour{60, 220, 255, 255}
                                               : LineColour{255, 90, 200, 255};
    LineColour dimmed = base, fill = base;
    dimmed.a = 70;
    fill.a = 40;
    return {base, dimmed, fill};
}

// Every point's pixel, or nothing when one of them does not project.
std::optional<std::vector<ImVec2>> projectAll(const std::vector<Vector>& points, const ScreenProjection& project) {
    std::vector<ImVec2> pixels;
    for (const Vector& p : points) {
        const std::optional<ImVec2> pixel = project(p);
        // One missing corner rejects the whole component, because a polygon drawn without it would
        // have a false shape.
        if (!pixel) return std::nullopt;
        pixels.push_back(*pixel);
    }
    return pixels;
}

DrawItem shape(DrawItem::Shape kind, std::vector<ImVec2> points, LineColour colour, float width = 1.0f) {
    return {kind, std::move(points), colour, width, 0.0f, {}};
}

// A square is given by two opposite corners: centre (100,50) with a half size of 3 becomes (97,47)
// and (103,53).
DrawItem square(DrawItem::Shape kind, ImVec2 centre, float half, LineColour colour, float width = 1.0f) {
    return shape(kind, {{centre.x - half, centre.y - half}, {centre.x + half, centre.y + half}}, colour, width);
}

// A point, a line or a filled outlined polygon, by the number of pixels.
void componentShape(DrawItems& items, const std::vector<ImVec2>& pixels, DrawItem::Shape pointShape, float half,
                    LineColour colour, LineColour fill, LineColour outline) {
    // The count must not be zero, since an empty list would reach the polygon branch; both callers
    // check for that.
    if (pixels.size() == 1) {
        items.push_back(square(pointShape, pixels[0], half, colour, 2.0f));
    } else if (pixels.size() == 2) {
        items.push_back(shape(DrawItem::Shape::Line, pixels, colour, 3.0f));
    } else {
        items.push_back(shape(DrawItem::Shape::FilledPolygon, pixels, fill));
        items.push_back(shape(DrawItem::Shape::Polygon, pixels, outline, 2.0f));
    }
}

float squaredDistance(const Vector& a, const Vector& b) {
    const float dx = a.X - b.X, dy = a.Y - b.Y, dz = a.Z - b.Z;
    return dx * dx + dy * dy + dz * dz;
}

// Compares edges in both directions, because neighbouring faces usually run along a shared edge in
// opposite order. The limit is squared, so end points match within 0.1 units.
bool nearEdge(const Vector& a, const Vector& b, const Vector& c, const Vector& d) {
    return (squaredDistance(a, c) < 0.01f && squaredDistance(b, d) < 0.01f) ||
           (squaredDistance(a, d) < 0.01f && squaredDistance(b, c) < 0.01f);
}

} // namespace

// Appends the markers first, then the hovered component, the selection and finally the labels.
// With no active brush or model the list is empty.
DrawItems Editor::componentOverlayItems(const ScreenProjection& project, const std::vector<Vector>& hovered,
                                        bool occlusion, const TextMeasure& measure) {
    DrawItems items;
    UObject* brush = activeBrush();
    if (!brush || !geometry::brushModel(brush)) return items;
    // Refreshing the cache first keeps the centres current, and passing its own polygon list lets
    // isOccludedByBrush use the tree instead of testing every polygon.
    const ComponentCache& cache = activeBrushComponents();
    const ModeColours colours = modeColours(editMode);

    const size_t count = std::min(cache.components.size(), cache.centres.size());
    for (size_t i = 0; i < count; ++i) {
        const std::optional<ImVec2> pixel = project(cache.centres[i]);
        if (!pixel) continue;
        // A hidden marker is drawn dimmed rather than left out; without occlusion all markers get
        // the main colour.
        const bool hidden = occlusion && isOccludedByBrush(cache.worldPolys, cache.centres[i]);
        items.push_back(square(DrawItem::Shape::Rect, *pixel, 3.0f, hidden ? colours.dimmed : colours.main));
    }

    if (!hovered.empty())
        if (const auto pixels = projectAll(hovered, project))
            componentShape(items, *pixels, DrawItem::Shape::Rect, 6.0f, colours.main, colours.fill, colours.main);

    // Either kind of drag turns the selection orange, so it stands out from a resting one.
    const bool dragging = brushDrag.vertexDragging || brushDrag.componentDragging;
    const LineColour selected = dragging ? LineColour{255, 170, 40, 255} : LineColour{255, 255, 255, 255};
    const LineColour faceFill = dragging ? LineColour{255, 150, 40, 70} : LineColour{255, 60, 60, 70};
    const LineColour faceOutline = dragging ? LineColour{255, 170, 40, 255} : LineColour{255, 80, 80, 255};
    // Collects the edges of the whole selection in world space, so an edge shared by two selected
    // faces gets one label instead of two.
    std::vector<std::pair<Vector, Vector>> edges;
    for (const Component& component : componentSelection) {
        std::vector<Vector> world;
        for (const Vector& p : component)
            world.push_back(brushToWorld(brush, p));
        const auto pixels = projectAll(world, project);
        // A component that does not project fully is skipped, and its edges get no labels either.
        if (!pixels || pixels->empty()) continue;
        // Remembers where the next item goes, because componentShape gives a point a width of 2
        // that is reset afterwards.
        const size_t before = items.size();
        componentShape(items, *pixels, DrawItem::Shape::FilledRect, 4.0f, selected, faceFill, faceOutline);
        // The selected vertex is a plain filled square.
        if (pixels->size() == 1) items[before].width = 1.0f;
        const size_t n = world.size();
        // A polygon wraps round, so four points give the edges 0-1, 1-2, 2-3 and 3-0. Two points
        // give one edge, since wrapping would add it again in reverse, and a single point gives
        // none.
        for (size_t i = 0; n >= 2 && i < (n == 2 ? 1 : n); ++i) {
            const Vector& a = world[i];
            const Vector& b = world[(i + 1) % n];
            const bool known = std::any_of(edges.begin(), edges.end(),
                                           [&](const auto& e) { return nearEdge(a, b, e.first, e.second); });
            if (!known) edges.emplace_back(a, b);
        }
    }
    for (const auto& [a, b] : edges) {
        const std::optional<ImVec2> pa = project(a), pb = project(b);
        if (!pa || !pb) continue;
        const float dx = pb->x - pa->x, dy = pb->y - pa->y;
        // 576 is 24 squared: edges shorter than 24 pixels on screen get no label, which would
        // cover them.
        if (dx * dx + dy * dy < 576.0f) continue;
        // The label sits at the middle of the edge on screen but shows its length in world units.
        labelBoxItems(items, {(pa->x + pb->x) * 0.5f, (pa->y + pb->y) * 0.5f},
                      formatTenths(std::sqrt(squaredDistance(a, b))), measure);
    }

    // The coordinates appear only when occlusion is on and the selection is exactly one vertex.
    // They are in world space and sit 16 pixels above it.
    if (occlusion && componentSelection.size() == 1 && componentSelection.front().size() == 1) {
        const Vector world = brushToWorld(brush, componentSelection.front().front());
        if (const std::optional<ImVec2> pixel = project(world))
            labelBoxItems(items, {pixel->x, pixel->y - 16.0f},
                          formatTenths(world.X) + ", " + formatTenths(world.Y) + ", " + formatTenths(world.Z),
                          measure);
    }
    return items;
}

void Editor::drawComponentsPerspective(ImDrawList* list, const ScreenProjection& project,
                                       const std::vector<Vector>& hovered, bool occlusion) {
    issueDrawItems(list, componentOverlayItems(project, hovered, occlusion, measureGuiText));
}

// Measures the selected actor in object mode and the active brush in the other modes, and labels
// the width and height this view shows.
DrawItems Editor::brushDimensionItems(const OrthoView& view, ImVec2 corner, ImVec2 size,
                                      const TextMeasure& measure) {
    DrawItems items;
    UObject* brush = editMode == EditMode::Object ? selectedActor : activeBrush();
    if (!brush || !isBrushActor(brush)) return items;
    const std::vector<Segment> segments = brushWorldPolygons(brush);
    if (segments.empty()) return items;
    // Starting the box from a real point keeps the origin out of it when the brush lies elsewhere.
    Vector low = segments.front().a, high = low;
    for (const Segment& segment : segments)
        for (const Vector& p : {segment.a, segment.b}) {
            low = {std::min(low.X, p.X), std::min(low.Y, p.Y), std::min(low.Z, p.Z)};
            high = {std::max(high.X, p.X), std::max(high.Y, p.Y), std::max(high.Z, p.Z)};
        }
    const ImVec2 a = orthoToScreen(view, low, corner, size), b = orthoToScreen(view, high, corner, size);
    // A view may flip an axis, so the projected low corner need not be the upper left one; the
    // pixel bounds are sorted again.
    const ImVec2 min{std::min(a.x, b.x), std::min(a.y, b.y)}, max{std::max(a.x, b.x), std::max(a.y, b.y)};
    // The labels are left out only when the brush is under 48 pixels in both directions, so a long
    // thin brush keeps them.
    if (max.x - min.x < 48.0f && max.y - min.y < 48.0f) return items;
    const auto axis = [](const Vector& v, int index) { return index == 0 ? v.X : index == 1 ? v.Y : v.Z; };
    // The sizes come from the world box along the view's two axes, so zooming does not change
    // them.
    const std::string across = formatTenths(axis(high, view.axisU) - axis(low, view.axisU));
    const std::string up = formatTenths(axis(high, view.axisV) - axis(low, view.axisV));
    labelBoxItems(items, {(min.x + max.x) * 0.5f, min.y - 12.0f}, across, measure);
    // Half the text width is added to the gap so that the text ends 8 pixels left of the box. With
    // the box at 200 and text 40 wide, the centre is 172 and the text spans 152 to 192.
    labelBoxItems(items, {min.x - 8.0f - measure(up).x * 0.5f, (min.y + max.y) * 0.5f}, up, measure);
    return items;
}

void Editor::drawBrushDimensionsOrtho(ImDrawList* list, const OrthoView& view, ImVec2 corner, ImVec2 size) {
    issueDrawItems(list, brushDimensionItems(view, corner, size, measureGuiText));
}

} // namespace vc::editor
