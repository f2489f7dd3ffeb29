#pragma once

// The editor's 3D gizmo: arrows, rings and scale handles drawn over a pane
// that turn a mouse drag into a new placement matrix. The handle maths is a
// window-free core (GizmoCamera, gizmoHandles, GizmoDrag); GizmoLayer is what
// the tools call each frame, DrawListGizmo its implementation on the GUI's
// draw lists and input state.
//
// Matrices are 16 floats, column-major: element (row r, column c) is [c * 4 + r],
// so a placement's columns are its X, Y and Z axes and its origin.

#include "engine/core/math_types.h"

#include <imgui.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vc::editor {

struct PerspectiveCamera;

using GizmoMatrix = std::array<float, 16>;

enum class GizmoOperation : std::int32_t {
    Translate,   // along X, Y and Z
    TranslateZ,  // along Z only
    Rotate,      // about X, Y, Z and the view direction (the screen ring)
    Scale,       // along X, Y and Z, always on the matrix's own axes
};
enum class GizmoSpace : std::int32_t { World, Local };

enum class GizmoHandle : std::int32_t {
    None = -1,
    MoveX,
    MoveY,
    MoveZ,
    RotateX,
    RotateY,
    RotateZ,
    RotateScreen,
    ScaleX,
    ScaleY,
    ScaleZ,
};

// Handles keep this length on screen whatever the distance: this share of
// the pane's width (so a point on a handle sits at the same place in panes of
// any size); the screen ring's radius is a fifth more.
inline constexpr float kGizmoHandleShare = 0.1f;
inline constexpr float kGizmoScreenRingShare = 0.12f;
// A handle is under the mouse within this many pixels.
inline constexpr float kGizmoHitPixels = 8.0f;
// Points with a smaller clip w count as behind the eye; segments are cut there.
inline constexpr double kGizmoMinClipW = 0.01;

// A view and a projection matrix looking into a pane rectangle, with the
// conversions between world points, pixels and mouse rays. Works in double
// precision, whatever the handedness of the view.
class GizmoCamera {
public:
    GizmoCamera(const GizmoMatrix& view, const GizmoMatrix& projection, ImVec2 pos, ImVec2 size);

    // The pixel of a world point; false when it lies behind (clip w below the minimum).
    bool toScreen(const Vector& point, ImVec2& pixel) const;
    // The part of the segment in front, in pixels; false when none is.
    bool clip(const Vector& a, const Vector& b, ImVec2& pa, ImVec2& pb) const;
    // The ray through the pixel: a point on it and its unit direction.
    void ray(ImVec2 pixel, Vector& origin, Vector& direction) const;
    // Unit direction the camera looks along.
    Vector viewDirection() const { return forward_; }
    // World length that spans `pixels` on screen at the point; 0 when the
    // point lies behind.
    float worldLength(const Vector& point, float pixels) const;
    // A handle's length and the screen ring's radius in pixels.
    float handlePixels() const { return kGizmoHandleShare * size_.x; }
    float screenRingPixels() const { return kGizmoScreenRingShare * size_.x; }

private:
    std::array<double, 4> clipOf(const Vector& point) const;
    ImVec2 pixelOf(const std::array<double, 4>& clip) const;

    std::array<double, 16> viewProjection_{};
    std::array<double, 16> inverse_{};
    Vector forward_;
    ImVec2 pos_;
    ImVec2 size_;
};

// The view and projection matrices of the perspective camera over a pane of
// that size: the view's rows are the camera's right, up and back axes (so its
// determinant is -1 in the world's axes), the projection a right-handed
// perspective from the horizontal field of view with near plane 4 and far
// plane 65536.
void gizmoMatrices(const PerspectiveCamera& camera, ImVec2 size, GizmoMatrix& view, GizmoMatrix& projection);

// One handle as drawn: its world axis (the normal of a ring), and its screen
// polyline (two points for arrows and scale handles, a closed ring otherwise;
// pieces behind the eye are left out, so consecutive points may not join).
struct GizmoHandleShape {
    GizmoHandle handle = GizmoHandle::None;
    Vector axis;
    // Segments as pairs of points.
    std::vector<ImVec2> segments;
};

// The unit axis a handle works along or about: a world axis in world space,
// the matrix's normalised column in local space (the world axis when the
// column has no length); scale handles always take the column.
Vector gizmoAxis(const GizmoMatrix& matrix, GizmoHandle handle, GizmoSpace space);

// The handles of the operation for the matrix; none when its origin lies behind.
std::vector<GizmoHandleShape> gizmoHandles(const GizmoCamera& camera, GizmoOperation operation, GizmoSpace space,
                                           const GizmoMatrix& matrix);

// The handle nearest the pixel within the hit distance; None when none is.
GizmoHandle gizmoHandleAt(const std::vector<GizmoHandleShape>& handles, ImVec2 pixel);

// A drag from the press on a handle. Every update computes the whole change
// since the press, so matrices fed in later never change the result.
class GizmoDrag {
public:
    GizmoDrag(const GizmoCamera& camera, GizmoOperation operation, GizmoSpace space, const GizmoMatrix& start,
              GizmoHandle handle, ImVec2 press);
    // The matrix for the mouse at `pixel`; a rotation snaps its angle to
    // multiples of `snapDegrees` (0: none).
    GizmoMatrix update(const GizmoCamera& camera, ImVec2 pixel, float snapDegrees);

    GizmoHandle handle() const { return handle_; }
    GizmoOperation operation() const { return operation_; }
    GizmoSpace space() const { return space_; }
    const GizmoMatrix& start() const { return start_; }

private:
    GizmoOperation operation_;
    GizmoSpace space_;
    GizmoMatrix start_;
    GizmoHandle handle_;
    ImVec2 press_;
    Vector origin_;
    Vector axis_;
    // Translation: the axis parameter at the press and the last one found.
    double pressParameter_ = 0, lastParameter_ = 0;
    // Rotation: the ring-plane vector at the press (zero when the press ray
    // missed the plane) and the last angle in degrees.
    Vector pressVector_;
    double lastAngle_ = 0;
    // Scale: the handle's screen direction (unit) and length at the press.
    ImVec2 screenDirection_;
    float screenLength_ = 0;
};

// What the tools call each frame, in this order: beginFrame, setDrawList,
// setRect, manipulate, then isUsing and isOver. The projection given to
// manipulate tells perspective from orthographic. Tests put a scripted one
// in its place.
// What one frame of a tool's gizmo did: changed the matrix, has a drag in
// progress, has the mouse over a handle.
struct GizmoFrame {
    bool changed = false;
    bool inUse = false;
    bool over = false;
};

class GizmoLayer {
public:
    virtual ~GizmoLayer() = default;
    virtual void beginFrame() = 0;
    // The current window's draw list; the window is the pane the next calls are about.
    virtual void setDrawList() = 0;
    virtual void setRect(float x, float y, float width, float height) = 0;
    // Draws the handles and follows the mouse; true when it changed the matrix.
    virtual bool manipulate(const GizmoMatrix& view, const GizmoMatrix& projection, GizmoOperation operation,
                            GizmoSpace space, GizmoMatrix& matrix, float snapDegrees) = 0;
    // A drag of this pane's gizmo is in progress: from a left press on a
    // handle until the release, wherever the mouse goes meanwhile.
    virtual bool isUsing() const = 0;
    // The mouse is over a handle of this pane's gizmo.
    virtual bool isOver() const = 0;
};

// The gizmo on the GUI's draw lists and input state. Each pane (GUI window)
// has its own state; one drag runs at a time, and a pane whose window is not
// hovered (another window or a popup over it) neither highlights nor starts one.
class DrawListGizmo final : public GizmoLayer {
public:
    void beginFrame() override;
    void setDrawList() override;
    void setRect(float x, float y, float width, float height) override;
    bool manipulate(const GizmoMatrix& view, const GizmoMatrix& projection, GizmoOperation operation,
                    GizmoSpace space, GizmoMatrix& matrix, float snapDegrees) override;
    bool isUsing() const override { return using_; }
    bool isOver() const override { return over_; }

private:
    struct PaneState {
        std::optional<GizmoDrag> drag;
    };
    std::map<ImGuiID, PaneState> panes_;
    // The pane whose drag is in progress; 0 when none is.
    ImGuiID dragPane_ = 0;
    ImGuiID pane_ = 0;
    ImDrawList* drawList_ = nullptr;
    bool paneHovered_ = false;
    ImVec2 rectPos_;
    ImVec2 rectSize_;
    bool using_ = false;
    bool over_ = false;
};

} // namespace vc::editor
