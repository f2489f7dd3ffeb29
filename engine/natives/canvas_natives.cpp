// The canvas natives: text layout and measuring, text and tiles at the
// canvas position, and actors and views drawn through the host's callbacks.

#include "engine/natives/canvas_natives.h"

#include "engine/core/frame.h"
#include "engine/core/object.h"
#include "engine/core/object_services.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/native_args.h"
#include "engine/vm/offsets.h"
#include "engine/vm/out_params.h"
#include "engine/vm/registry.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vc {

namespace {

namespace co = offsets::Canvas;

// Drops the fraction toward zero: 12.9 becomes 12 and -3.7 becomes -3. The range test is written
// negated so that NaN, which fails both comparisons, is also returned as it is and never reaches
// the integer cast.
float truncated(float value) {
    // Out of the int range the float stays as it is rather than wrap.
    if (!(value > -2147483648.0f && value < 2147483648.0f)) return value;
    return float(int32_t(value));
}

float readFloat(const UObject* canvas, int64_t offset) {
    return readField<float>(canvas, offset);
}

void writeFloat(UObject* canvas, int64_t offset, float value) {
    writeField<float>(canvas, offset, value);
}

// Gives null when the field is empty or holds an object that is not a font, so callers must test
// the result before they use it. The font is loaded here, before any glyph is measured.
UFont* canvasFont(const UObject* canvas) {
    auto* font = dynamic_cast<UFont*>(readField<UObject*>(canvas, co::Font));
    loadIfNeeded(font);
    return font;
}

// Values from 5 up are replaced by 1. The value 0 passes through, and the drawing functions take
// it as "draw nothing".
uint8_t canvasStyle(const UObject* canvas) {
    const uint8_t style = readField<uint8_t>(canvas, co::Style);
    return style >= 5 ? 1 : style;
}

// The width of a byte's glyph plus the spacing, 0 without a glyph: the step
// UFont::textWidth sums, so that sums built byte by byte equal its own.
float advanceOf(const UFont* font, char c, float spacing) {
    if (!font) return 0.0f;
    const Glyph* glyph = font->glyph(uint8_t(c));
    return glyph ? float(glyph->width) + spacing : 0.0f;
}

} // namespace

CanvasHooks& canvasHooks() {
    static CanvasHooks hooks;
    return hooks;
}

// Grows each line word by word, a word taking its trailing spaces with it, and closes the line
// before the word that would pass wrapWidth. With 8-wide glyphs, no spacing and a wrapWidth of 40,
// "one two three" gives "one " (32), "two " (32) and "three" (40): widest is 40 and the result
// three line heights. Trailing spaces count toward the width, so they can push a word to the next
// line.
float layoutCanvasText(const UFont* font, std::string_view text, std::vector<std::string_view>* lines,
                       float& widest, float wrapWidth, float spacing) {
    widest = 0.0f;
    const float h = UFont::lineHeight(font);
    if (text.empty()) return h;
    const size_t n = text.size();
    float total = 0.0f;
    size_t start = 0;
    while (start < n) {
        // The width from start is summed byte by byte as the line grows, so
        // each word is measured once rather than the line again per word.
        size_t cursor = start;
        // atCursor is the width of the text from start to cursor, which is the part already
        // accepted; w is the trial width with one more word.
        float atCursor = 0.0f;
        size_t end = 0;
        float lineWidth = 0.0f;
        for (;;) {
            size_t next = cursor;
            float w = atCursor;
            while (next < n && text[next] != ' ')
                w += advanceOf(font, text[next++], spacing);
            while (next < n && text[next] == ' ')
                w += advanceOf(font, text[next++], spacing);
            // The cursor > start test demands at least one accepted word before the line is cut
            // back. Without it a first word that is too wide would give an empty line and the
            // outer loop would never advance.
            if (cursor > start && w > wrapWidth) {
                end = cursor;
                lineWidth = atCursor;
                break;
            }
            if (w <= wrapWidth && next < n) {
                cursor = next;
                atCursor = w;
                continue;
            }
            // Reached at the end of the text, or when the first word alone is wider than the
            // limit; either way the line takes everything up to next.
            end = next;
            lineWidth = w;
            break;
        }
        widest = std::max(widest, lineWidth);
        total += h;
        if (lines) lines->push_back(text.substr(start, end - start));
        start = end;
        while (start < n && text[start] == ' ')
            ++start;
    }
    return total;
}

CanvasColor canvasDrawColor(const UObject* canvas) {
    // Four bytes are read but the last one is not used, so alpha stays 1 whatever it holds.
    const auto color = readField<std::array<uint8_t, 4>>(canvas, co::DrawColor);
    return {float(color[0]) / 255.0f, float(color[1]) / 255.0f, float(color[2]) / 255.0f, 1.0f};
}

// Measures as nativeCanvasDrawText lays out: wrapped at ClipX, whatever CurX is. Without a font
// both sizes are 0; with a font, empty text still reports one line height.
void nativeCanvasStrLen(UObject* object, Frame& frame, void*) {
    const std::string text = vm::readArg<std::string>(frame);
    float& xl = readOutParam<float>(frame);
    float& yl = readOutParam<float>(frame);
    frame.endParms();
    const float curX = truncated(readFloat(object, co::CurX));
    const float curY = truncated(readFloat(object, co::CurY));
    float widest = 0.0f;
    float height = 0.0f;
    if (const UFont* font = canvasFont(object))
        height = layoutCanvasText(font, text, nullptr, widest, readFloat(object, co::ClipX),
                                  readFloat(object, co::SpaceX));
    // Measuring also has an effect on the canvas: the position is stored back without its
    // fraction.
    writeFloat(object, co::CurX, curX);
    writeFloat(object, co::CurY, curY);
    xl = truncated(widest);
    yl = truncated(height);
}

void nativeCanvasDrawText(UObject* object, Frame& frame, void*) {
    const std::string text = vm::readArg<std::string>(frame);
    const bool cr = frame.readOptionalBool(true);
    frame.endParms();
    const UFont* font = canvasFont(object);
    // Returning here leaves the position alone, even when cr is set.
    if (!font) return;
    const uint8_t style = canvasStyle(object);
    float width = 0.0f;
    float height = 0.0f;
    if (style != 0) {
        const float clipX = readFloat(object, co::ClipX);
        const float spacing = readFloat(object, co::SpaceX);
        std::vector<std::string_view> lines;
        float widest = 0.0f;
        // The layout runs with or without a device, because the position below needs the size. The
        // lines view into text, which therefore has to outlive the drawing loop.
        const float total = layoutCanvasText(font, text, &lines, widest, clipX, spacing);
        width = truncated(widest);
        if (Canvas2D* device = canvasHooks().device) {
            const float lineHeight = UFont::lineHeight(font);
            const float curX = readFloat(object, co::CurX);
            const float orgX = readFloat(object, co::OrgX);
            const float orgY = readFloat(object, co::OrgY);
            const bool center = readBoolField(object, co::bCenter);
            const CanvasColor color = canvasDrawColor(object);
            float y = readFloat(object, co::CurY);
            for (std::string_view line : lines) {
                float x = curX;
                if (center) x += (clipX - UFont::textWidth(font, line.size(), line.data(), spacing)) * 0.5f;
                device->drawText(font, line.size(), line.data(), style, x + orgX, y + orgY, color, spacing);
                y += lineHeight;
            }
        }
        height = truncated(total);
    }
    writeFloat(object, co::CurX, readFloat(object, co::CurX) + width);
    writeFloat(object, co::CurY, readFloat(object, co::CurY) + height);
    // CurYL keeps the greatest height drawn in the current row, so a row mixing text and tiles is
    // as tall as its tallest item.
    const float curYL = std::max(readFloat(object, co::CurYL), height);
    writeFloat(object, co::CurYL, curYL);
    if (cr) {
        writeFloat(object, co::CurX, 0.0f);
        writeFloat(object, co::CurY, readFloat(object, co::CurY) + curYL);
        writeFloat(object, co::CurYL, 0.0f);
    }
}

namespace {

// XL and YL are the size drawn on the canvas; U, V, UL and VL give the start and extent of the
// texture part that fills it.
struct TileArgs {
    UTexture* texture = nullptr;
    float XL = 0, YL = 0, U = 0, V = 0, UL = 0, VL = 0;
};

// Reads in the order of the script parameters, which the frame yields one after another, so these
// lines must not be reordered. It also closes the parameter list, which leaves callers free to
// return early. The texture is null if the argument is not a texture.
TileArgs readTileArgs(Frame& frame) {
    TileArgs a;
    a.texture = dynamic_cast<UTexture*>(vm::readArg<UObject*>(frame));
    a.XL = vm::readArg<float>(frame);
    a.YL = vm::readArg<float>(frame);
    a.U = vm::readArg<float>(frame);
    a.V = vm::readArg<float>(frame);
    a.UL = vm::readArg<float>(frame);
    a.VL = vm::readArg<float>(frame);
    frame.endParms();
    return a;
}

// Draws at the origin plus the current position and does not move that position; callers follow it
// with advanceAfterTile.
void drawTileAtCursor(UObject* canvas, const TileArgs& a) {
    Canvas2D* device = canvasHooks().device;
    const uint8_t style = canvasStyle(canvas);
    if (!device || style == 0) return;
    device->drawTile(a.texture, style, !readBoolField(canvas, co::bNoSmooth),
                     readFloat(canvas, co::OrgX) + readFloat(canvas, co::CurX),
                     readFloat(canvas, co::OrgY) + readFloat(canvas, co::CurY), a.XL, a.YL, a.U, a.V, a.UL, a.VL,
                     canvasDrawColor(canvas));
}

// Moves right by the tile's width plus SpaceX and raises the row height if needed. CurY stays, so
// the next tile lands in the same row.
void advanceAfterTile(UObject* canvas, float xl, float yl) {
    writeFloat(canvas, co::CurX, readFloat(canvas, co::CurX) + xl + readFloat(canvas, co::SpaceX));
    writeFloat(canvas, co::CurYL, std::max(readFloat(canvas, co::CurYL), yl));
}

// Cuts one axis of a tile at the clip edges: the near edge at the origin
// (moving the position there) and the far edge at the clip size.
void clipAxis(UObject* canvas, int64_t curOffset, float clipSize, float& start, float& length, float& size) {
    // Near edge: a 64-wide tile at -16 showing 32 texels has a cut of -8, so start rises by 8,
    // length falls to 24, size to 48 and the position becomes 0. A tile wholly before the edge
    // ends with a size of zero or less, which the caller must test.
    const float cur = readFloat(canvas, curOffset);
    float room = clipSize;
    if (cur < 0.0f) {
        writeFloat(canvas, curOffset, 0.0f);
        const float cut = length * cur / size;
        start -= cut;
        length += cut;
        size += cur;
    } else {
        room = clipSize - cur;
    }
    // Far edge: at position 200 with a clip size of 256 the room is 56, so a 64-wide tile showing
    // 32 texels keeps 28 of them. The texture part shrinks in the same ratio as the tile, so the
    // image is cut and not squeezed.
    if (room < size) {
        length = length + (room - size) * length / size;
        size = room;
    }
}

} // namespace

void nativeCanvasDrawTile(UObject* object, Frame& frame, void*) {
    const TileArgs a = readTileArgs(frame);
    if (!a.texture) return;
    // The texture is loaded only when it will really be drawn; the advance below relies on the
    // arguments alone.
    if (canvasHooks().device && canvasStyle(object) != 0) loadIfNeeded(a.texture);
    drawTileAtCursor(object, a);
    advanceAfterTile(object, a.XL, a.YL);
}

void nativeCanvasDrawTileClipped(UObject* object, Frame& frame, void*) {
    TileArgs a = readTileArgs(frame);
    // clipAxis divides by the size, so zero must be refused here. The negated comparisons refuse
    // NaN as well.
    if (!a.texture || !(a.XL > 0.0f) || !(a.YL > 0.0f)) return;
    loadIfNeeded(a.texture);
    clipAxis(object, co::CurX, readFloat(object, co::ClipX), a.U, a.UL, a.XL);
    clipAxis(object, co::CurY, readFloat(object, co::ClipY), a.V, a.VL, a.YL);
    if (a.XL > 0.0f && a.YL > 0.0f) drawTileAtCursor(object, a);
    // Advances by the clipped size, even if nothing was drawn. A 64-wide tile at -80 leaves
    // clipAxis with position 0 and size -16, so CurX ends at -16 plus SpaceX, just where the
    // unclipped tile would have ended.
    advanceAfterTile(object, a.XL, a.YL);
}

// Draws one unwrapped line cut to the clip rectangle, without moving the canvas position. With
// checkHotKey set, an ampersand marks the next character to be underlined.
void nativeCanvasDrawTextClipped(UObject* object, Frame& frame, void*) {
    const std::string text = vm::readArg<std::string>(frame);
    const bool checkHotKey = frame.readOptionalBool(false);
    frame.endParms();
    const UFont* font = canvasFont(object);
    Canvas2D* device = canvasHooks().device;
    const uint8_t style = canvasStyle(object);
    if (!font || !device || style == 0) return;

    std::string shown;
    size_t hotKey = std::string::npos;
    // "Save && E&xit" becomes "Save & Exit" with hotKey 8, the index of the x in the shown text.
    // Only the first single ampersand marks a key; later ones, and one at the very end, are shown
    // as they are.
    if (checkHotKey) {
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '&' && i + 1 < text.size()) {
                if (text[i + 1] == '&') {
                    shown += '&';
                    ++i;
                    continue;
                }
                if (hotKey == std::string::npos) {
                    hotKey = shown.size();
                    shown += text[++i];
                    continue;
                }
            }
            shown += text[i];
        }
    } else {
        shown = text;
    }

    const float orgX = readFloat(object, co::OrgX);
    const float orgY = readFloat(object, co::OrgY);
    const float spacing = readFloat(object, co::SpaceX);
    const CanvasColor color = canvasDrawColor(object);
    // The clip stays set on the device until clearClip at the end, so no return may be added
    // between the two.
    device->setClip(orgX, orgY, readFloat(object, co::ClipX), readFloat(object, co::ClipY));
    const float x = readFloat(object, co::CurX) + orgX;
    const float y = readFloat(object, co::CurY) + orgY;
    device->drawText(font, shown.size(), shown.data(), style, x, y, color, spacing);
    // Without a hot key the index is npos, which is never below the size, so no underscore is
    // drawn. Otherwise it goes under the marked character, offset by the width of the text before
    // it.
    if (hotKey < shown.size())
        device->drawText(font, 1, "_", style, x + UFont::textWidth(font, hotKey, shown.data(), spacing), y, color,
                         spacing);
    device->clearClip();
}

// Measures the text as a single line: the sum of the glyph widths, with neither wrapping nor
// SpaceX, and the tallest glyph. Bytes without a glyph add nothing, and without a font the out
// parameters keep their values.
void nativeCanvasTextSize(UObject* object, Frame& frame, void*) {
    const std::string text = vm::readArg<std::string>(frame);
    float& xl = readOutParam<float>(frame);
    float& yl = readOutParam<float>(frame);
    frame.endParms();
    const UFont* font = canvasFont(object);
    if (!font) return;
    // Summed in 64 bits so that a very long text cannot overflow the total before it becomes a
    // float.
    int64_t width = 0;
    int32_t height = 0;
    for (char c : text)
        if (const Glyph* glyph = font->glyph(uint8_t(c))) {
            width += glyph->width;
            height = std::max(height, glyph->height);
        }
    xl = float(width);
    yl = float(height);
}

void nativeCanvasDrawActor(UObject*, Frame& frame, void*) {
    UObject* actor = vm::readArg<UObject*>(frame);
    // The value is not used, but it must still be read so that the next read starts at the right
    // parameter.
    frame.readBool();
    const bool clearZ = frame.readOptionalBool(false);
    frame.endParms();
    if (!actor) return;
    // The actor is made visible just for the callback and is hidden afterwards, whatever its state
    // was before the call. This happens even when no callback is installed.
    writeBoolField(actor, offsets::Actor::bHidden, false);
    if (canvasHooks().drawActor) canvasHooks().drawActor(actor, clearZ);
    writeBoolField(actor, offsets::Actor::bHidden, true);
}

void nativeCanvasDrawClippedActor(UObject*, Frame& frame, void*) {
    UObject* actor = vm::readArg<UObject*>(frame);
    frame.readBool();
    // Script passes the size before the position, while the callback takes left and top first, so
    // the order changes in the call below.
    const int32_t width = vm::readArg<int32_t>(frame);
    const int32_t height = vm::readArg<int32_t>(frame);
    const int32_t left = vm::readArg<int32_t>(frame);
    const int32_t top = vm::readArg<int32_t>(frame);
    frame.readOptionalBool(false);
    frame.endParms();
    if (!actor) return;
    writeBoolField(actor, offsets::Actor::bHidden, false);
    if (canvasHooks().drawClippedActor)
        canvasHooks().drawClippedActor(actor, float(left), float(top), float(width), float(height));
    writeBoolField(actor, offsets::Actor::bHidden, true);
}

void nativeCanvasDrawPortal(UObject*, Frame& frame, void*) {
    const int32_t x = vm::readArg<int32_t>(frame);
    const int32_t y = vm::readArg<int32_t>(frame);
    const int32_t width = vm::readArg<int32_t>(frame);
    const int32_t height = vm::readArg<int32_t>(frame);
    UObject* camera = vm::readArg<UObject*>(frame);
    const Vector location = vm::readArg<Vector>(frame);
    const Rotator rotation = vm::readArg<Rotator>(frame);
    // An omitted field of view is 90, and an omitted clearZ is true here, unlike the false default
    // in nativeCanvasDrawActor.
    const int32_t fov = vm::readOptionalArg<int32_t>(frame, 90);
    const bool clearZ = frame.readOptionalBool(true);
    frame.endParms();
    if (canvasHooks().drawPortal)
        canvasHooks().drawPortal(x, y, width, height, camera, location, rotation, float(fov), clearZ);
}

} // namespace vc
