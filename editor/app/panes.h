#pragma once

// The four viewport panes: their kinds, records and layout, and the offscreen
// target a perspective pane renders the level into.

#include "editor/app/ortho_view.h"
#include "editor/app/viewport_camera.h"
#include "engine/core/math_types.h"

#include <array>
#include <cstdint>
#include <string>

namespace vc::editor {

using PaneKind = int32_t;
inline constexpr PaneKind kPaneTop = 0, kPaneFront = 1, kPaneSide = 2, kPanePerspective = 3;

// Indexed by kind: the names on the panes and in the View menu, and the words
// of "viewkind" and the keys of the pane registry.
inline constexpr std::array<const char*, 4> kPaneKindNames{"Top", "Front", "Side", "Perspective"};
inline constexpr std::array<const char*, 4> kPaneKindWords{"top", "front", "side", "perspective"};

// An offscreen framebuffer with a colour texture and a depth-stencil
// renderbuffer; every name is 0 while it does not exist.
struct ViewTarget {
    uint32_t framebuffer = 0;
    uint32_t colorTexture = 0;
    uint32_t depthStencil = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct Pane {
    PaneKind kind = kPaneTop;
    // Scene renderer mode used while the pane is perspective.
    uint8_t renderMode = 0;
    // The pane shows the editor's shared view of its kind: always kind == index.
    bool sharedView = true;
    // Private views, used while the pane does not share.
    OrthoView view;
    Vector cameraLocation;
    Rotator cameraRotation;
    ViewTarget target;
};

// Panes 0 to 3 of kinds 0 to 3, each showing the shared view.
inline std::array<Pane, 4> defaultPanes() {
    std::array<Pane, 4> panes{};
    for (size_t i = 0; i < panes.size(); ++i)
        panes[i].kind = PaneKind(i);
    return panes;
}

// The four pane rectangles of the area: the quadrants (top-left, top-right,
// bottom-left, bottom-right) unless `maximized` is 0..3, which gets the whole
// area and the others nothing.
std::array<PaneRect, 4> paneRect(int32_t maximized, float x, float y, float width, float height);

// The window of one pane: placed over its rectangle without content margin,
// with a menu bar and nothing to move, resize, collapse, close or scroll.
void beginPaneWindow(const std::string& title, ImVec2 corner, ImVec2 size);
void endPaneWindow();

// Grid spacing of an orthographic pane: 128 world units, doubled while it
// spans fewer than 12 pixels.
float gridSpacing(float zoom);
// A zoom that is no number or lies outside the wheel's 0.002 to 8 becomes
// the nearer end.
void clampOrthoZoom(OrthoView& view);

// How many GL objects the view targets have made and deleted in the process,
// for the tests to count.
struct ViewTargetCounts {
    int64_t framebuffersCreated = 0, framebuffersDeleted = 0;
    int64_t texturesCreated = 0, texturesDeleted = 0;
    int64_t renderbuffersCreated = 0, renderbuffersDeleted = 0;
};
ViewTargetCounts& viewTargetCounts();

// Makes the target's framebuffer, RGBA8 colour texture (linear filters) and
// DEPTH24_STENCIL8 renderbuffer of that size; binds framebuffer 0 after.
void createViewTarget(ViewTarget& target, int32_t width, int32_t height);
// Deletes the three objects when a framebuffer exists; the size stays.
void deleteViewTarget(ViewTarget& target);

} // namespace vc::editor
