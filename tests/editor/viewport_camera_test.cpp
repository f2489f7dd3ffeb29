// The perspective camera's axes, projection, clipping and rays, the
// orthographic conversions and the camera controls, on plain records.

#include "editor/app/viewport_camera.h"
#include "tests/editor/recording_sink.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vc::test {
namespace {

using editor::CameraInput;
using editor::CameraView;
using editor::OrthoInput;
using editor::OrthoView;
using editor::PaneRect;
using editor::PerspectiveCamera;

::testing::AssertionResult near(const Vector& a, const Vector& b, float tolerance = 1e-5f) {
    if (std::fabs(a.X - b.X) <= tolerance && std::fabs(a.Y - b.Y) <= tolerance && std::fabs(a.Z - b.Z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.X << ", " << a.Y << ", " << a.Z << ") vs (" << b.X << ", "
                                         << b.Y << ", " << b.Z << ")";
}

float length(const Vector& v) {
    return std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z);
}

// An 800 x 600 image whose corner is off the window origin, so the offset counts.
const PaneRect kImage{{30, 40}, {800, 600}};
const ImVec2 kCentre{430, 340};

CameraView viewFrom(const Vector& at, const Rotator& rotation = {}, float fov = 90) {
    return CameraView(PerspectiveCamera{at, rotation, fov, 800}, kImage);
}

TEST(ViewportCamera, AxesOfRotations) {
    struct Case {
        Rotator rotation;
        Vector forward, right, up;
    };
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 16384, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        // Only the low 16 bits count.
        {{0, 81920, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {{0, -49152, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {{16384, 0, 0}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rotation.Pitch << " " << c.rotation.Yaw);
        const RotatorAxes axes = viewFrom({}, c.rotation).axes();
        EXPECT_TRUE(near(axes.X, c.forward));
        EXPECT_TRUE(near(axes.Y, c.right));
        EXPECT_TRUE(near(axes.Z, c.up));
        // A local vector goes out along the axes.
        EXPECT_TRUE(near(editor::rotateLocal(axes, {2, 3, 5}), {2 * c.forward.X + 3 * c.right.X + 5 * c.up.X,
                                                                 2 * c.forward.Y + 3 * c.right.Y + 5 * c.up.Y,
                                                                 2 * c.forward.Z + 3 * c.right.Z + 5 * c.up.Z}));
    }
}

TEST(ViewportCamera, ProjectionOfPoints) {
    const CameraView view = viewFrom({});
    Vector v;
    ASSERT_TRUE(view.toView({100, 0, 0}, v));
    ImVec2 p = view.toScreen(v);
    EXPECT_FLOAT_EQ(p.x, kCentre.x);
    EXPECT_FLOAT_EQ(p.y, kCentre.y);

    ASSERT_TRUE(view.toView({100, 50, 0}, v));
    p = view.toScreen(v);
    EXPECT_GT(p.x, kCentre.x);
    EXPECT_FLOAT_EQ(p.y, kCentre.y);

    ASSERT_TRUE(view.toView({100, 0, 50}, v));
    p = view.toScreen(v);
    EXPECT_FLOAT_EQ(p.x, kCentre.x);
    EXPECT_LT(p.y, kCentre.y);

    // Focal length 400 px for 90 degrees over 800 px.
    p = view.toScreen({1, 0, 2});
    EXPECT_FLOAT_EQ(p.x, kCentre.x + 200);
    EXPECT_FLOAT_EQ(p.y, kCentre.y);

    // The near distance is 1: exactly 1 is not in front, a little more is.
    EXPECT_FALSE(view.toView({1, 0, 0}, v));
    EXPECT_FLOAT_EQ(v.Z, 1.0f);
    EXPECT_TRUE(view.toView({1.001f, 0, 0}, v));
    EXPECT_FALSE(view.toView({-50, 0, 0}, v));

    // A moved and turned camera: depth along its forward axis.
    const CameraView turned = viewFrom({10, 20, 30}, {0, 16384, 0});
    ASSERT_TRUE(turned.toView({10, 120, 30}, v));
    EXPECT_TRUE(near(v, {0, 0, 100}, 1e-4f));
}

TEST(ViewportCamera, SegmentsAreClippedAtDepthOne) {
    const CameraView view = viewFrom({});
    RecordingSink sink;
    const editor::LineColour red{255, 0, 0, 255};
    // Both ends in front: drawn as projected.
    editor::drawSegment(sink, view, {2, 0, 1}, {4, 0, 1}, red, 1.5f);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_FLOAT_EQ(sink.lines[0].a.y, kCentre.y - 200);
    EXPECT_FLOAT_EQ(sink.lines[0].b.y, kCentre.y - 100);
    EXPECT_EQ(sink.lines[0].colour, red);
    EXPECT_FLOAT_EQ(sink.lines[0].thickness, 1.5f);

    // From depth 0.5 to depth 3, in either order: the near end moves to the
    // depth-1 crossing, which lies where the segment meets depth 1.
    sink.lines.clear();
    editor::drawSegment(sink, view, {0.5f, 0, 1}, {3, 0, 1}, red, 1);
    editor::drawSegment(sink, view, {3, 0, 1}, {0.5f, 0, 1}, red, 1);
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_FLOAT_EQ(sink.lines[0].a.y, kCentre.y - 400);
    EXPECT_FLOAT_EQ(sink.lines[0].b.y, kCentre.y - 400.0f / 3);
    EXPECT_FLOAT_EQ(sink.lines[1].a.y, kCentre.y - 400.0f / 3);
    EXPECT_FLOAT_EQ(sink.lines[1].b.y, kCentre.y - 400);
    // The crossing is interpolated in camera space: sideways too.
    sink.lines.clear();
    editor::drawSegment(sink, view, {0, -4, 0}, {5, 6, 0}, red, 1);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_FLOAT_EQ(sink.lines[0].a.x, kCentre.x - 400 * 2);

    // Both ends behind, or one exactly at depth 1 and one behind: nothing.
    sink.lines.clear();
    editor::drawSegment(sink, view, {-1, 0, 0}, {0.5f, 5, 0}, red, 1);
    editor::drawSegment(sink, view, {1, 0, 0}, {-3, 5, 0}, red, 1);
    EXPECT_TRUE(sink.lines.empty());
}

TEST(ViewportCamera, RaysThroughPixels) {
    const Rotator turned{2000, 12000, 500};
    const CameraView view = viewFrom({50, -20, 10}, turned, 75);
    EXPECT_TRUE(near(view.ray(kCentre), view.axes().X));
    for (float x : {30.0f, 100.5f, 430.0f, 829.0f})
        for (float y : {40.0f, 333.0f, 639.0f}) {
            SCOPED_TRACE(testing::Message() << x << ", " << y);
            const Vector ray = view.ray({x, y});
            EXPECT_NEAR(length(ray), 1.0f, 1e-6f);
            Vector v;
            const Vector far{50 + ray.X * 1000, -20 + ray.Y * 1000, 10 + ray.Z * 1000};
            ASSERT_TRUE(view.toView(far, v));
            const ImVec2 back = view.toScreen(v);
            EXPECT_NEAR(back.x, x, 0.01f);
            EXPECT_NEAR(back.y, y, 0.01f);
        }
    // A pane without width has no direction to give: the zero vector.
    const CameraView flat(PerspectiveCamera{}, PaneRect{{30, 40}, {0, 600}});
    EXPECT_TRUE(near(flat.ray({30, 40}), {0, 0, 0}, 0));
}

TEST(ViewportCamera, OrthographicConversionsRoundTrip) {
    const OrthoView views[] = {{"Top", 0, 1, 1.0f, 100, -50, 0.25f},
                               {"Front", 0, 2, -1.0f, -30, 64, 0.08f},
                               {"Side", 1, 2, -1.0f, 7, -8, 2.0f}};
    const ImVec2 corner{200, 30}, size{640, 480};
    for (const OrthoView& view : views) {
        SCOPED_TRACE(view.name);
        // The centre shows at the pane's middle.
        Vector centre;
        (view.axisU == 0 ? centre.X : centre.Y) = view.centreU;
        (view.axisV == 1 ? centre.Y : centre.Z) = view.centreV;
        const ImVec2 middle = editor::orthoToScreen(view, centre, corner, size);
        EXPECT_FLOAT_EQ(middle.x, 520);
        EXPECT_FLOAT_EQ(middle.y, 270);
        for (const Vector& p : {Vector{123, -456, 78}, Vector{-1000, 2000, -3000}}) {
            const ImVec2 pixel = editor::orthoToScreen(view, p, corner, size);
            const Vector base{-1, -2, -3};
            const Vector back = editor::screenToOrtho(view, pixel, corner, size, base);
            // The axis the view does not show keeps the base's value.
            Vector expected = p;
            const int third = 3 - view.axisU - view.axisV;
            (third == 0 ? expected.X : third == 1 ? expected.Y : expected.Z) =
                third == 0 ? base.X : third == 1 ? base.Y : base.Z;
            EXPECT_TRUE(near(back, expected, 1e-2f));
        }
    }
    // Top: larger Y lies lower; Front: larger Z lies higher.
    EXPECT_GT(editor::orthoToScreen(views[0], {0, 10, 0}, corner, size).y,
              editor::orthoToScreen(views[0], {0, 0, 0}, corner, size).y);
    EXPECT_LT(editor::orthoToScreen(views[1], {0, 0, 10}, corner, size).y,
              editor::orthoToScreen(views[1], {0, 0, 0}, corner, size).y);
}

TEST(ViewportCamera, PerspectiveControls) {
    auto after = [](PerspectiveCamera camera, const CameraInput& input) {
        editor::applyCameraControls(camera, input);
        return camera;
    };
    PerspectiveCamera camera;
    // The wheel: 1.25 up, 0.8 down, within 32 to 8192.
    EXPECT_FLOAT_EQ(after(camera, {.wheel = 1}).speed, 1000);
    EXPECT_FLOAT_EQ(after(camera, {.wheel = -0.5f}).speed, 640);
    camera.speed = 8192;
    EXPECT_FLOAT_EQ(after(camera, {.wheel = 1}).speed, 8192);
    camera.speed = 32;
    EXPECT_FLOAT_EQ(after(camera, {.wheel = -1}).speed, 32);
    camera.speed = 800;

    // A right drag turns 40 units a pixel; up the screen is pitch up.
    PerspectiveCamera turned = after(camera, {.mouseDelta = {10, 0}, .rightDown = true});
    EXPECT_EQ(turned.rotation.Yaw, 400);
    EXPECT_EQ(turned.rotation.Pitch, 0);
    turned = after(camera, {.mouseDelta = {0.99f, -2.5f}, .rightDown = true});
    EXPECT_EQ(turned.rotation.Yaw, 39);
    EXPECT_EQ(turned.rotation.Pitch, 100);
    EXPECT_EQ(after(camera, {.mouseDelta = {10, 10}}).rotation.Yaw, 0);
    // Pitch stays within 16000 however far the mouse goes; yaw wraps.
    for (float dy : {-1e6f, 1e6f, -1e30f}) {
        const int32_t pitch = after(camera, {.mouseDelta = {0, dy}, .rightDown = true}).rotation.Pitch;
        EXPECT_EQ(pitch, dy < 0 ? 16000 : -16000);
    }
    camera.rotation.Yaw = 2147483600;
    EXPECT_EQ(after(camera, {.mouseDelta = {10, 0}, .rightDown = true}).rotation.Yaw, -2147483296);
    camera.rotation = {0, 16384, 0};

    // W and D for half a second at 800: 400 along F plus 400 along R, not normalised.
    PerspectiveCamera moved = after(camera, {.forward = true, .right = true, .frameTime = 0.5f});
    EXPECT_TRUE(near(moved.location, {-400, 400, 0}, 1e-3f));
    moved = after(camera, {.back = true, .left = true, .up = true, .frameTime = 0.5f});
    EXPECT_TRUE(near(moved.location, {400, -400, 400}, 1e-3f));
    moved = after(camera, {.forward = true, .back = true, .down = true, .frameTime = 0.25f});
    EXPECT_TRUE(near(moved.location, {0, 0, -200}, 1e-3f));
    // Ctrl holds the camera in place but still lets it turn.
    moved = after(camera, {.mouseDelta = {1, 0}, .rightDown = true, .forward = true, .ctrl = true,
                           .frameTime = 0.5f});
    EXPECT_TRUE(near(moved.location, {0, 0, 0}, 0));
    EXPECT_EQ(moved.rotation.Yaw, 16424);
}

TEST(ViewportCamera, OrthographicControls) {
    auto after = [](OrthoView view, const OrthoInput& input) {
        editor::applyOrthoControls(view, input);
        return view;
    };
    OrthoView top{"Top", 0, 1, 1.0f, 0, 0, 0.5f};
    EXPECT_FLOAT_EQ(after(top, {.wheel = 1, .hovered = true}).zoom, 0.625f);
    EXPECT_FLOAT_EQ(after(top, {.wheel = 1}).zoom, 0.5f);
    top.zoom = 8;
    EXPECT_FLOAT_EQ(after(top, {.wheel = 1, .hovered = true}).zoom, 8);
    top.zoom = 0.002f;
    EXPECT_FLOAT_EQ(after(top, {.wheel = -1, .hovered = true}).zoom, 0.002f);
    // The wheel leaves the centre where it is.
    EXPECT_FLOAT_EQ(after(top, {.wheel = -1, .hovered = true}).centreU, 0);

    top.zoom = 0.5f;
    EXPECT_FLOAT_EQ(after(top, {.panning = true, .mouseDelta = {10, 0}}).centreU, -20);
    EXPECT_FLOAT_EQ(after(top, {.mouseDelta = {10, 0}}).centreU, 0);
    const OrthoView front{"Front", 0, 2, -1.0f, 0, 0, 0.5f};
    const float topV = after(top, {.panning = true, .mouseDelta = {0, 10}}).centreV;
    const float frontV = after(front, {.panning = true, .mouseDelta = {0, 10}}).centreV;
    EXPECT_FLOAT_EQ(topV, -20);
    EXPECT_FLOAT_EQ(frontV, 20);
}

} // namespace
} // namespace vc::test
