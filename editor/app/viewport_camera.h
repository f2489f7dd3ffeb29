#pragma once

// The viewports' cameras: the perspective camera and the orthographic views,
// the conversions between world points and pane pixels, picking of actors and
// surfaces under the mouse, and the camera controls. All of it works on plain
// records, so the editor's members only forward here.

#include "editor/app/ortho_view.h"
#include "engine/core/math_types.h"
#include "engine/vm/natives_vector.h"

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vc {
class UObject;
class ULevel;
class UModel;
struct BspNode;
} // namespace vc

namespace vc::editor {

// A pane's image rectangle: top-left corner and size in window pixels.
struct PaneRect {
    ImVec2 pos;
    ImVec2 size;
};

// The perspective camera: eye, rotation, horizontal field of view in degrees
// and fly speed in world units per second.
struct PerspectiveCamera {
    Vector location;
    Rotator rotation;
    float fov = 90.0f;
    float speed = 800.0f;
};

// The colour of an overlay line, 8 bits a channel.
struct LineColour {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 255;
    bool operator==(const LineColour&) const = default;
};

inline constexpr LineColour kSelectedColour{255, 255, 0, 255};
// Line thickness of the perspective pane's overlays (orthographic panes use 1).
inline constexpr float kPerspectiveThickness = 1.5f;

// Where the panes' lines go: the GUI's draw list in the program, a recorder in
// the tests.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void line(ImVec2 a, ImVec2 b, LineColour colour, float thickness) = 0;
    virtual void rect(ImVec2 min, ImVec2 max, LineColour colour, float thickness) = 0;
    // A texture (a GL name) over the square, coordinates (0, 0) to (1, 1), white tint.
    virtual void image(uint32_t texture, ImVec2 min, ImVec2 max) = 0;
    // What the orthographic panes also draw: a filled rectangle, a circle's
    // outline and a line of text; sinks that need none of them keep these.
    virtual void fillRect(ImVec2 /*min*/, ImVec2 /*max*/, LineColour /*colour*/) {}
    virtual void circle(ImVec2 /*centre*/, float /*radius*/, LineColour /*colour*/, float /*thickness*/) {}
    virtual void text(ImVec2 /*at*/, LineColour /*colour*/, const std::string& /*text*/) {}
};

// Local (x, y, z) through the rotation's axes: x·forward + y·right + z·up.
Vector rotateLocal(const RotatorAxes& axes, const Vector& local);

// The focal length in pixels of a field of view over an image width.
float focalLength(float fov, float width);

// One camera looking into one image rectangle, its axes and focal length
// worked out once for all the points it projects.
class CameraView {
public:
    CameraView(const PerspectiveCamera& camera, const PaneRect& rect);

    // Camera-space point (x along right, y along up, Z the depth along
    // forward); true when it lies in front (depth above 1).
    bool toView(const Vector& world, Vector& view) const;
    // Pane pixel of a camera-space point.
    ImVec2 toScreen(const Vector& view) const;
    // The visible part of the segment in pixels; false when none of it lies
    // in front. An end behind is replaced by the point at depth 1.
    bool clip(const Vector& a, const Vector& b, ImVec2& pa, ImVec2& pb) const;
    // Unit direction of the ray through the pixel; zero when it has no length.
    Vector ray(ImVec2 mouse) const;

    const Vector& location() const { return location_; }
    const RotatorAxes& axes() const { return axes_; }

private:
    Vector location_;
    RotatorAxes axes_;
    float focal_;
    PaneRect rect_;
};

// Draws the visible part of the segment (nothing when it lies behind).
void drawSegment(LineSink& sink, const CameraView& view, const Vector& a, const Vector& b, LineColour colour,
                 float thickness);

// The first actor the ray meets on the side of its collision cylinder, or
// null. Brushes, zone infos and actors hidden in the editor are skipped.
UObject* pickActor(const std::vector<UObject*>& actors, const Vector& origin, const Vector& direction);

// The surface of the nearest node polygon the ray meets from its front, or
// -1 (also without a level or model). Nodes whose indices leave their arrays
// are skipped.
int32_t pickSurface(const ULevel* level, const Vector& origin, const Vector& direction);

// Whether every vertex-pool entry, point and the surface of the node lie
// inside their arrays.
bool nodeIndicesValid(const UModel& model, const BspNode& node);

// Orthographic projection of a world point into the pane, and its inverse:
// the pixel's world coordinates on the view's two axes, the third axis taken
// from `base`.
ImVec2 orthoToScreen(const OrthoView& view, const Vector& point, ImVec2 corner, ImVec2 size);
Vector screenToOrtho(const OrthoView& view, ImVec2 pixel, ImVec2 corner, ImVec2 size, const Vector& base = {});

// The actor whose Location projects nearest the mouse, closer than 8 pixels,
// among those `hidden` lets through; the earlier one on a tie.
UObject* pickActorOrtho(const OrthoView& view, const std::vector<UObject*>& actors, ImVec2 mouse, ImVec2 corner,
                        ImVec2 size, const std::function<bool(UObject*)>& hidden);

// One frame of input as the perspective pane sees it.
struct CameraInput {
    float wheel = 0.0f;
    ImVec2 mouseDelta{};
    bool rightDown = false;
    // W, S, D, A, E, Q held.
    bool forward = false, back = false, right = false, left = false, up = false, down = false;
    bool ctrl = false;
    float frameTime = 0.0f;
};

// Wheel changes the speed, a right drag turns, the keys fly (not with Ctrl).
void applyCameraControls(PerspectiveCamera& camera, const CameraInput& input);

// One frame of input as an orthographic pane sees it.
struct OrthoInput {
    float wheel = 0.0f;
    bool hovered = false;
    // The pane's canvas is the active item and the right button drags.
    bool panning = false;
    ImVec2 mouseDelta{};
};

// Wheel zooms while hovered; a right drag pans.
void applyOrthoControls(OrthoView& view, const OrthoInput& input);

} // namespace vc::editor
