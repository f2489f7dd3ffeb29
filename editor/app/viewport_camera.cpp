/*
 * Projects world points to pane pixels, turns mouse pixels back into rays or world coordinates,
 * and steers both kinds of camera from one frame of input. CameraView copies the camera and
 * rectangle when it is built, so a change to either needs a new one. A segment passes through
 * clip, which takes both ends to camera space, cuts at the near depth and only then divides by
 * depth in toScreen. Picking runs the other way: a unit direction from ray makes the t values in
 * pickActor and pickSurface world distances, and the smallest wins.
 */
#include "editor/app/viewport_camera.h"

#include "engine/core/object.h"
#include "engine/core/saturating.h"
#include "engine/core/vector_ops.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vc::editor {
namespace {

using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;
using vector_ops::cross;
using vector_ops::dot;

// toScreen divides by depth, so anything at or below this value counts as behind, and clipped ends
// land exactly on it.
constexpr float kNearDepth = 1.0f;
constexpr float kMinSpeed = 32.0f, kMaxSpeed = 8192.0f;
constexpr int32_t kPitchLimit = 16000;
// Rotator units per pixel of mouse movement.
constexpr float kTurnRate = 40.0f;

// Unsigned, so a long drag wraps instead of overflowing.
int32_t wrapAdd(int32_t a, int32_t b) {
    // The conversion back is modular in C++20: 2147483647 + 1 gives -2147483648.
    return int32_t(uint32_t(a) + uint32_t(b));
}

// Does no range checks: the node must have passed nodeIndicesValid, and k must lie in 0 to
// vertexCount - 1.
Vector pointOf(const UModel& model, const BspNode& node, int32_t k) {
    return model.points[size_t(model.vertexPool[size_t(node.firstVertex) + size_t(k)].point)];
}

} // namespace

Vector rotateLocal(const RotatorAxes& axes, const Vector& local) {
    return axes.X * local.X + axes.Y * local.Y + axes.Z * local.Z;
}

float focalLength(float fov, float width) {
    // fov / 360 times pi is half the angle in radians. For 90 degrees over 800 pixels the tangent
    // is 1 and the result 400.
    return width / 2 / std::tan(std::numbers::pi_v<float> * fov / 360.0f);
}

CameraView::CameraView(const PerspectiveCamera& camera, const PaneRect& rect)
    : location_(camera.location), axes_(rotatorAxes(camera.rotation)), focal_(focalLength(camera.fov, rect.size.x)),
      rect_(rect) {}

bool CameraView::toView(const Vector& world, Vector& view) const {
    const Vector d = world - location_;
    // Filled in even when the point lies behind, because clip interpolates from such an end.
    view = {dot(d, axes_.Y), dot(d, axes_.Z), dot(d, axes_.X)};
    return view.Z > kNearDepth;
}

ImVec2 CameraView::toScreen(const Vector& view) const {
    // Pixel rows grow downwards, hence the minus for up. With an 800 by 600 pane at (0, 0) and
    // focal length 400, the view point (1, 1, 2) lands on (600, 100).
    return {rect_.pos.x + rect_.size.x / 2 + focal_ * view.X / view.Z,
            rect_.pos.y + rect_.size.y / 2 - focal_ * view.Y / view.Z};
}

bool CameraView::clip(const Vector& a, const Vector& b, ImVec2& pa, ImVec2& pb) const {
    Vector va, vb;
    const bool frontA = toView(a, va), frontB = toView(b, vb);
    if (!frontA && !frontB) return false;
    if (frontA != frontB) {
        // The ends lie on different sides of the near depth, so the divisor is not zero. Depths -1
        // and 3 give t = 2 / 4 = 0.5.
        const float t = (kNearDepth - va.Z) / (vb.Z - va.Z);
        Vector crossing = va + (vb - va) * t;
        // Interpolation may round slightly off the plane; the exact depth keeps the later division
        // predictable.
        crossing.Z = kNearDepth;
        (frontA ? vb : va) = crossing;
    }
    pa = toScreen(va);
    pb = toScreen(vb);
    return true;
}

Vector CameraView::ray(ImVec2 mouse) const {
    // A pane without width has no rays (the focal length is 0 or not finite).
    if (!(focal_ > 0.0f) || !std::isfinite(focal_)) return {};
    // Undoes toScreen at depth 1: in the 800 by 600 pane with focal length 400, pixel (600, 100)
    // gives x = 0.5 and y = 0.5.
    const float x = (mouse.x - rect_.pos.x - rect_.size.x / 2) / focal_;
    const float y = -(mouse.y - rect_.pos.y - rect_.size.y / 2) / focal_;
    return unitVector(axes_.X + axes_.Y * x + axes_.Z * y);
}

void drawSegment(LineSink& sink, const CameraView& view, const Vector& a, const Vector& b, LineColour colour,
                 float thickness) {
    ImVec2 pa, pb;
    if (view.clip(a, b, pa, pb)) sink.line(pa, pb, colour, thickness);
}

UObject* pickActor(const std::vector<UObject*>& actors, const Vector& origin, const Vector& d) {
    // Squared horizontal length of the direction. The zero vector that ray returns for a pane
    // without width also ends at the test below.
    const float m = d.X * d.X + d.Y * d.Y;
    // A vertical ray meets no cylinder side.
    if (m < 1e-6f) return nullptr;
    float best = 1e9f;
    UObject* hit = nullptr;
    for (UObject* actor : actors) {
        if (!actor || actor->isAName(Name("Brush")) || actor->isAName(Name("ZoneInfo")) ||
            readBoolField(actor, offsets::Actor::bHiddenEd))
            continue;
        const Vector location = readField<Vector>(actor, offsets::Actor::Location);
        // The floor of 8 units keeps actors with a tiny or zero cylinder clickable;
        // actorCylinderSegments uses the same floors, so the drawn shape matches the picked one.
        const float radius = std::max(8.0f, readField<float>(actor, offsets::Actor::CollisionRadius));
        const float half = std::max(8.0f, readField<float>(actor, offsets::Actor::CollisionHeight));
        const float qx = location.X - origin.X, qy = location.Y - origin.Y;
        const float b = d.X * qx + d.Y * qy;
        // Intersects the ray with the circle seen from above, solving m·t² - 2b·t + c = 0. With d
        // = (1, 0, 0), the actor 100 units ahead and radius 20, b is 100, disc is 10000 - 9600 =
        // 400 and the near root is 80.
        const float disc = b * b - (qx * qx + qy * qy - radius * radius) * m;
        if (disc < 0) continue;
        const float root = std::sqrt(disc);
        float t = (b - root) / m;
        // A negative near root means the eye is already inside the circle, so the far side is
        // tried; if that is negative too, the cylinder lies behind.
        if (t < 0) t = (b + root) / m;
        if (t < 0 || t >= best) continue;
        const float z = origin.Z + d.Z * t;
        // Only the side counts: a ray above the top at that distance misses
        // even when it would enter through the cap.
        if (z < location.Z - half || !(z <= location.Z + half)) continue;
        hit = actor;
        best = t;
    }
    return hit;
}

bool nodeIndicesValid(const UModel& model, const BspNode& node) {
    // A negative surface passes here, so pickSurface rejects it separately.
    if (node.surface >= 0 && size_t(node.surface) >= model.surfaces.size()) return false;
    const int64_t first = node.firstVertex;
    // Summed in 64 bits so that a huge firstVertex cannot wrap round and slip under the pool size.
    if (first < 0 || first + int64_t(node.vertexCount) > int64_t(model.vertexPool.size())) return false;
    for (int32_t k = 0; k < node.vertexCount; ++k) {
        const int32_t point = model.vertexPool[size_t(first + k)].point;
        if (point < 0 || size_t(point) >= model.points.size()) return false;
    }
    return true;
}

int32_t pickSurface(const ULevel* level, const Vector& origin, const Vector& d) {
    if (!level || !level->model) return -1;
    const UModel& model = *level->model;
    float best = 1e9f;
    int32_t result = -1;
    for (const BspNode& node : model.nodes) {
        if (node.vertexCount <= 2 || node.surface < 0) continue;
        const Vector n{node.plane.X, node.plane.Y, node.plane.Z};
        // Only faces turned towards the camera.
        const float facing = dot(n, d);
        // Also drops rays parallel to the plane and a zero direction, so the division below has a
        // nonzero divisor.
        if (!(facing < 0)) continue;
        // The plane holds the points with dot(n, x) = W. From height 100 straight down onto a
        // floor with W = 0, t is (0 - 100) / -1 = 100.
        const float t = (node.plane.W - dot(n, origin)) / facing;
        if (!(t > 0 && t < best)) continue;
        // Must come before pointOf; placed after the distance test, it walks the vertices only of
        // nodes that could still win.
        if (!nodeIndicesValid(model, node)) continue;
        const Vector p = origin + d * t;
        bool inside = true;
        for (int32_t k = 0; k < node.vertexCount && inside; ++k) {
            const Vector a = pointOf(model, node, k);
            const Vector b = pointOf(model, node, (k + 1) % node.vertexCount);
            // The hit must lie on the inner side of each edge, which suits convex polygons wound
            // anticlockwise about n. For an edge from (0, 0) to (10, 0) with n up, the point (5,
            // -1) gives -10 and is outside. The product grows with edge length, so the tolerance
            // is not a plain distance.
            inside = !(dot(n, cross(b - a, p - a)) < -0.01f);
        }
        if (!inside) continue;
        result = node.surface;
        best = t;
    }
    return result;
}

ImVec2 orthoToScreen(const OrthoView& view, const Vector& point, ImVec2 corner, ImVec2 size) {
    return {corner.x + size.x / 2 + (axisOf(point, view.axisU) - view.centreU) * view.zoom,
            corner.y + size.y / 2 + (axisOf(point, view.axisV) - view.centreV) * view.zoom * view.sign};
}

Vector screenToOrtho(const OrthoView& view, ImVec2 pixel, ImVec2 corner, ImVec2 size, const Vector& base) {
    Vector world = base;
    // axisOf yields the component itself, so this overwrites one axis of the copy of base. At zoom
    // 0.5, a pixel 100 right of the middle is 200 units from centreU.
    axisOf(world, view.axisU) = (pixel.x - corner.x - size.x / 2) / view.zoom + view.centreU;
    axisOf(world, view.axisV) = (pixel.y - corner.y - size.y / 2) / (view.zoom * view.sign) + view.centreV;
    return world;
}

UObject* pickActorOrtho(const OrthoView& view, const std::vector<UObject*>& actors, ImVec2 mouse, ImVec2 corner,
                        ImVec2 size, const std::function<bool(UObject*)>& hidden) {
    // Compared with squared pixel distances, so 64 stands for a reach of 8 pixels.
    float best = 64.0f;
    UObject* picked = nullptr;
    for (UObject* actor : actors) {
        if (!actor || (hidden && hidden(actor))) continue;
        const ImVec2 p = orthoToScreen(view, readField<Vector>(actor, offsets::Actor::Location), corner, size);
        const float dx = p.x - mouse.x, dy = p.y - mouse.y;
        const float distance = dx * dx + dy * dy;
        if (distance < best) {
            best = distance;
            picked = actor;
        }
    }
    return picked;
}

void applyCameraControls(PerspectiveCamera& camera, const CameraInput& input) {
    // Only the wheel's direction counts. The factors are reciprocal, so a step up and one down
    // cancel unless a limit cuts in: 800, 1000, 800.
    if (input.wheel != 0.0f)
        camera.speed = std::clamp(camera.speed * (input.wheel > 0 ? 1.25f : 0.8f), kMinSpeed, kMaxSpeed);
    if (input.rightDown) {
        Rotator& r = camera.rotation;
        r.Yaw = wrapAdd(r.Yaw, saturatingInt(double(input.mouseDelta.x * kTurnRate)));
        // Yaw may wrap but pitch is clamped, so the difference is taken in 64 bits to reach the
        // clamp without overflow. Moving the mouse up gives a negative delta and raises the pitch.
        const int64_t pitch = int64_t(r.Pitch) - saturatingInt(double(input.mouseDelta.y * kTurnRate));
        r.Pitch = int32_t(std::clamp<int64_t>(pitch, -kPitchLimit, kPitchLimit));
    }
    if (input.ctrl) return;
    // Taken after the turn, so flight follows this frame's new rotation.
    const RotatorAxes axes = rotatorAxes(camera.rotation);
    Vector move;
    if (input.forward) move = move + axes.X;
    if (input.back) move = move - axes.X;
    if (input.right) move = move + axes.Y;
    if (input.left) move = move - axes.Y;
    // Up and down follow the world's Z axis, not the tilted camera. The sum is not normalised, so
    // two perpendicular keys together move faster than one.
    if (input.up) move.Z += 1.0f;
    if (input.down) move.Z -= 1.0f;
    camera.location = camera.location + move * (camera.speed * input.frameTime);
}

void applyOrthoControls(OrthoView& view, const OrthoInput& input) {
    if (input.hovered && input.wheel != 0.0f)
        view.zoom = std::clamp(view.zoom * (input.wheel > 0 ? 1.25f : 0.8f), kMinOrthoZoom, kMaxOrthoZoom);
    if (input.panning) {
        // The centre moves against the mouse so that the world follows it: at zoom 0.5, dragging
        // 10 pixels right lowers centreU by 20. Zoom has already changed if the wheel turned in
        // the same frame.
        view.centreU -= input.mouseDelta.x / view.zoom;
        view.centreV -= input.mouseDelta.y / view.zoom * view.sign;
    }
}

} // namespace vc::editor
