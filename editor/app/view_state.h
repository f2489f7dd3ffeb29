#pragma once

// The editor's views: the shared perspective camera, the orthographic views,
// the four panes and what they draw with. Part of the editor object
// (editor/app/editor.h); a file that only works on the views can include
// this alone.

#include "editor/app/ortho_view.h"
#include "editor/app/panes.h"
#include "editor/app/viewport_camera.h"
#include "editor/app/viewport_overlays.h"
#include "engine/core/math_types.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vc {
class UObject;
} // namespace vc

namespace vc::editor {

struct ViewState {
    // The shared perspective camera.
    Vector cameraLocation;
    Rotator cameraRotation;
    float cameraFov = 90.0f;
    float cameraSpeed = 800.0f;
    std::array<OrthoView, 3> orthoViews{{{"Top", 0, 1, 1.0f}, {"Front", 0, 2, -1.0f}, {"Side", 1, 2, -1.0f}}};
    std::int32_t maximizedPane = -1;
    bool showLinks = false;
    bool showActorIcons = true;
    // Image rectangle of the pane showing the shared perspective camera.
    PaneRect perspectiveViewRect;
    std::vector<Segment> levelEdges;
    BrushPolygonCache brushPolygonCache;

    // Panes, their windows and view targets (editor/app/panes.cpp,
    // perspective_pane.cpp, ortho_pane.cpp, view_menu.cpp).
    std::array<Pane, 4> panes = defaultPanes();
    std::uint8_t currentRenderMode = 0;
    std::int64_t currentPane = 0;
    std::string paneWindowTitle;
    std::string paneRectKey;
    // The working target: each perspective pane brings its own in while drawn.
    ViewTarget viewTarget;
    // Test seam: the actors handed to the scene renderer, while they are handed.
    std::function<void(const std::vector<UObject*>&)> onPerspectiveRender;
    // The pane rectangles of the last frame drawn, by pane name.
    std::map<std::string, PaneRect> paneRects;
};

} // namespace vc::editor
