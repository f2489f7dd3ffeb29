#pragma once

#include "engine/core/math_types.h"
#include "engine/resources/canvas_2d.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The script canvas natives and the process-wide record through which they
// draw: the host puts its 2D canvas and callbacks there; with none installed
// the natives still move the canvas position but draw nothing.
namespace vc {

class UFont;
class UObject;
struct Frame;

struct CanvasHooks {
    Canvas2D* device = nullptr;
    std::function<void(UObject* actor, bool clearZ)> drawActor;
    std::function<void(UObject* actor, float left, float top, float width, float height)> drawClippedActor;
    std::function<void(int32_t x, int32_t y, int32_t width, int32_t height, UObject* camera, const Vector& location,
                       const Rotator& rotation, float fov, bool clearZ)>
        drawPortal;
    std::function<void(const std::string& text)> setClipboardText;
    std::function<std::string()> getClipboardText;
};

// The record, created empty on first use and destroyed at exit.
CanvasHooks& canvasHooks();

// Lays the text out in lines no wider than wrapWidth, breaking only after
// runs of spaces (a word wider than the line stands alone on it). Lines keep
// their trailing spaces and view into `text`. `widest` receives the widest
// line's width; the result is the number of lines times the line height (an
// empty text is one line of no width).
float layoutCanvasText(const UFont* font, std::string_view text, std::vector<std::string_view>* lines,
                       float& widest, float wrapWidth, float spacing);

// DrawColor as (R/255, G/255, B/255, 1).
CanvasColor canvasDrawColor(const UObject* canvas);

void nativeCanvasStrLen(UObject* object, Frame& frame, void* result);
void nativeCanvasDrawText(UObject* object, Frame& frame, void* result);
void nativeCanvasDrawTile(UObject* object, Frame& frame, void* result);
void nativeCanvasDrawActor(UObject* object, Frame& frame, void* result);
void nativeCanvasDrawTileClipped(UObject* object, Frame& frame, void* result);
void nativeCanvasDrawTextClipped(UObject* object, Frame& frame, void* result);
void nativeCanvasTextSize(UObject* object, Frame& frame, void* result);
void nativeCanvasDrawClippedActor(UObject* object, Frame& frame, void* result);
void nativeCanvasDrawPortal(UObject* object, Frame& frame, void* result);

} // namespace vc
