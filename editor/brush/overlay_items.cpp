/*
 * Lists the boxes and texts of labels and mouse hints as draw items, and hands such lists to
 * ImGui. The two list functions append to the caller's list and get text sizes from the measure
 * passed in; the two draw functions fill a fresh list with measureGuiText and issue it at once.
 * Items are issued in list order, so a box has to be pushed before the text that lies on it.
 */
#include "editor/brush/overlay_items.h"

namespace vc::editor {
namespace {

ImU32 packed(LineColour colour) {
    return IM_COL32(colour.r, colour.g, colour.b, colour.a);
}

DrawItem item(DrawItem::Shape shape, std::vector<ImVec2> points, LineColour colour, float width = 1.0f,
              float rounding = 0.0f, std::string text = {}) {
    return {shape, std::move(points), colour, width, rounding, std::move(text)};
}

} // namespace

void labelBoxItems(DrawItems& items, ImVec2 centre, const std::string& text, const TextMeasure& measure) {
    const ImVec2 size = measure(text);
    // A text of 40 by 14 centred on (100, 50) gets its corner at (80, 43) and a box from (77, 42)
    // to (123, 58).
    const ImVec2 corner{centre.x - size.x * 0.5f, centre.y - size.y * 0.5f};
    items.push_back(item(DrawItem::Shape::FilledRect,
                         {{corner.x - 3, corner.y - 1}, {corner.x + size.x + 3, corner.y + size.y + 1}},
                         kLabelBoxColour, 1.0f, 3.0f));
    items.push_back(item(DrawItem::Shape::Text, {corner}, kLabelTextColour, 1.0f, 0.0f, text));
}

void mouseHintItems(DrawItems& items, ImVec2 mouse, const std::string& text, const TextMeasure& measure) {
    const ImVec2 size = measure(text);
    const ImVec2 corner{mouse.x + 20, mouse.y + 20};
    std::vector<ImVec2> box{{corner.x - 5, corner.y - 3}, {corner.x + size.x + 5, corner.y + size.y + 3}};
    // The box is copied here because the border below uses the same corners; only that last use
    // may move it.
    items.push_back(item(DrawItem::Shape::FilledRect, box, kHintBoxColour, 1.0f, 4.0f));
    items.push_back(item(DrawItem::Shape::Rect, std::move(box), kHintBorderColour, 1.0f, 4.0f));
    items.push_back(item(DrawItem::Shape::Text, {corner}, kHintTextColour, 1.0f, 0.0f, text));
}

ImVec2 measureGuiText(const std::string& text) {
    // Works with ImGui's current font, so it needs a context that has one, as during a frame.
    return ImGui::CalcTextSize(text.c_str());
}

void issueDrawItems(ImDrawList* list, const DrawItems& items) {
    for (const DrawItem& it : items) {
        const std::vector<ImVec2>& p = it.points;
        const ImU32 colour = packed(it.colour);
        // Shapes whose points are indexed here are skipped when they have too few. The two polygon
        // calls pass the count on instead, and ImGui draws nothing for fewer than two points, or
        // three when filled.
        switch (it.shape) {
        case DrawItem::Shape::Line:
            if (p.size() >= 2) list->AddLine(p[0], p[1], colour, it.width);
            break;
        case DrawItem::Shape::Rect:
            if (p.size() >= 2) list->AddRect(p[0], p[1], colour, it.rounding, 0, it.width);
            break;
        case DrawItem::Shape::FilledRect:
            if (p.size() >= 2) list->AddRectFilled(p[0], p[1], colour, it.rounding);
            break;
        case DrawItem::Shape::Polygon:
            list->AddPolyline(p.data(), int(p.size()), colour, ImDrawFlags_Closed, it.width);
            break;
        case DrawItem::Shape::FilledPolygon:
            list->AddConvexPolyFilled(p.data(), int(p.size()), colour);
            break;
        case DrawItem::Shape::Text:
            if (!p.empty()) list->AddText(p[0], colour, it.text.c_str());
            break;
        case DrawItem::Shape::FilledCircle:
            if (!p.empty()) list->AddCircleFilled(p[0], it.width, colour);
            break;
        }
    }
}

void drawLabelBox(ImDrawList* list, ImVec2 centre, const std::string& text) {
    DrawItems items;
    labelBoxItems(items, centre, text, measureGuiText);
    issueDrawItems(list, items);
}

void drawMouseHint(const std::string& text) {
    DrawItems items;
    // MousePos is in the same screen coordinates as the foreground draw list, so it needs no
    // conversion.
    mouseHintItems(items, ImGui::GetIO().MousePos, text, measureGuiText);
    issueDrawItems(ImGui::GetForegroundDrawList(), items);
}

} // namespace vc::editor
