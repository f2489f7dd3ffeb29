#pragma once

// The overlays of the brush tools as data: pure functions list what to draw
// (shape, points, colour, width, rounding, text), one small renderer issues
// the list into a draw list. Tests compare lists; only the renderer needs a
// frame.

#include "editor/app/viewport_camera.h"

#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

namespace vc::editor {

struct DrawItem {
    enum class Shape {
        // `points` two end points.
        Line,
        // `points` the two corners.
        Rect,
        FilledRect,
        // `points` a convex polygon, closed.
        Polygon,
        FilledPolygon,
        // `text` with its top-left corner at `points[0]`.
        Text,
        // Centred on `points[0]`, `width` the radius.
        FilledCircle,
    };
    Shape shape = Shape::Line;
    std::vector<ImVec2> points;
    LineColour colour;
    float width = 1.0f;
    float rounding = 0.0f;
    std::string text;
};
using DrawItems = std::vector<DrawItem>;

// The size a text takes when drawn; the renderer's font in the program, a
// fixed rule in tests.
using TextMeasure = std::function<ImVec2(const std::string&)>;

inline constexpr LineColour kLabelBoxColour{0, 0, 0, 170};
inline constexpr LineColour kLabelTextColour{255, 230, 120, 255};
inline constexpr LineColour kHintBoxColour{20, 20, 24, 230};
inline constexpr LineColour kHintBorderColour{255, 170, 40, 255};
inline constexpr LineColour kHintTextColour{255, 255, 255, 255};

// A text centred on `centre` over a dark box 3 pixels wider and 1 taller on
// each side.
void labelBoxItems(DrawItems& items, ImVec2 centre, const std::string& text, const TextMeasure& measure);
// A text whose corner is 20 pixels right of and below the mouse, in a
// bordered box 5 wider and 3 taller on each side.
void mouseHintItems(DrawItems& items, ImVec2 mouse, const std::string& text, const TextMeasure& measure);

// The current font's size of the text.
ImVec2 measureGuiText(const std::string& text);
void issueDrawItems(ImDrawList* list, const DrawItems& items);

void drawLabelBox(ImDrawList* list, ImVec2 centre, const std::string& text);
// Next to the mouse, above every window.
void drawMouseHint(const std::string& text);

} // namespace vc::editor
