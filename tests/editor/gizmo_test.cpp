// The gizmo: the camera matrices against the panes' own projection, the
// handle maths without a window, and the layer in a GUI context of its own
// with the input written frame by frame.

#include "editor/app/gizmo.h"
#include "editor/app/viewport_camera.h"
#include "engine/core/vector_ops.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>

namespace vc::test {
namespace {

using editor::GizmoCamera;
using editor::GizmoDrag;
using editor::GizmoHandle;
using editor::GizmoMatrix;
using editor::GizmoOperation;
using editor::GizmoSpace;
using editor::PerspectiveCamera;
using vector_ops::operator+;

// Stored column by column: indices 12 to 14 hold the translation, and 0 to 2, 4 to 6 and 8 to 10
// the three axes.
constexpr GizmoMatrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

double element(const GizmoMatrix& m, int row, int column) {
    return m[size_t(column * 4 + row)];
}
Vector columnOf(const GizmoMatrix& m, int c) {
    return {m[size_t(c * 4)], m[size_t(c * 4 + 1)], m[size_t(c * 4 + 2)]};
}
double gizmoDot(const Vector& a, const Vector& b) {
    return double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z;
}
// Needs a vector with length: a zero vector would divide zero by zero and give NaN.
Vector unitOf(const Vector& v) {
    const double length = std::sqrt(gizmoDot(v, v));
    return {float(v.X / length), float(v.Y / length), float(v.Z / length)};
}
// The angle in degrees of the rotation part: acos((trace - 1) / 2).
double rotationDegrees(const GizmoMatrix& m) {
    // The clamp keeps a trace that rounding pushed past 3 or below -1 from making acos return NaN.
    // The result runs from 0 to 180, so a turn of 225 degrees reads as 135.
    const double c = std::clamp((element(m, 0, 0) + element(m, 1, 1) + element(m, 2, 2) - 1) * 0.5, -1.0, 1.0);
    return std::acos(c) * 180 / std::numbers::pi;
}
// The unit axis of a rotation matrix (undefined at 0 and 180 degrees).
Vector rotationAxis(const GizmoMatrix& m) {
    // The differences across the diagonal equal the axis times twice the sine of the angle. A
    // quarter turn about Z has 1 at (1, 0) and -1 at (0, 1), giving (0, 0, 2) and so (0, 0, 1).
    return unitOf({float(element(m, 2, 1) - element(m, 1, 2)), float(element(m, 0, 2) - element(m, 2, 0)),
                   float(element(m, 1, 0) - element(m, 0, 1))});
}
// The largest deviation of the columns' dot products from those of a rotation: 1 with themselves,
// 0 with one another. A Y column of length 2 gives 4 - 1 = 3. A mirrored matrix still gives 0, so
// handedness isn't covered.
double orthonormalError(const GizmoMatrix& m) {
    double worst = 0;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            worst = std::max(worst, std::fabs(gizmoDot(columnOf(m, a), columnOf(m, b)) - (a == b ? 1 : 0)));
    return worst;
}
// t isn't held to 0..1; some drags below use 1.5, 1.6 or 2 to go on past the end of a handle.
ImVec2 along(ImVec2 a, ImVec2 b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}
// The GUI puts the mouse on whole pixels.
ImVec2 whole(ImVec2 p) {
    return {std::floor(p.x), std::floor(p.y)};
}

// A camera up, back and to the side of the origin, looking at it, so every
// axis shows with a length on screen.
const ImVec2 kPanePos{0, 0};
const ImVec2 kPaneSize{600, 500};
// With 65536 units to a turn, yaw 7038 is 38.7 degrees, the angle of atan(400 / 500), and pitch
// -4570 is -25.1 degrees, that of 300 down over 640 across. If the location changes, both have to
// be worked out again.
PerspectiveCamera viewingCamera() {
    return PerspectiveCamera{{-500, -400, 300}, {-4570, 7038, 0}, 90, 800};
}
GizmoCamera gizmoCamera(ImVec2 pos = kPanePos, const PerspectiveCamera& camera = viewingCamera()) {
    GizmoMatrix view, projection;
    editor::gizmoMatrices(camera, kPaneSize, view, projection);
    return GizmoCamera(view, projection, pos, kPaneSize);
}

// The segment of a straight handle.
void handleSegment(const GizmoCamera& camera, GizmoOperation operation, GizmoSpace space, const GizmoMatrix& matrix,
                   GizmoHandle handle, ImVec2& a, ImVec2& b) {
    for (const editor::GizmoHandleShape& shape : editor::gizmoHandles(camera, operation, space, matrix))
        if (shape.handle == handle) {
            // The result goes out through a and b because fatal assertions need a void function.
            // They end just this helper, so after a failure the caller goes on with whatever a and
            // b held.
            ASSERT_EQ(shape.segments.size(), 2u);
            a = shape.segments[0];
            b = shape.segments[1];
            return;
        }
    FAIL() << "no handle";
}

// The axis parameter of the point of the line nearest the ray, from the
// panes' own camera.
double nearestOnAxis(const Vector& origin, const Vector& axis, ImVec2 pixel) {
    const editor::CameraView view(viewingCamera(), {kPanePos, kPaneSize});
    const Vector d = view.ray(pixel), e = view.location();
    // Closest points of two lines, with both directions taken as unit length. For axis X through
    // the origin and a ray going straight down from (5, 0, 10), b is 0, w0 is (-5, 0, -10) and the
    // result is 5. An axis parallel to the ray would divide by zero.
    const Vector w0{origin.X - e.X, origin.Y - e.Y, origin.Z - e.Z};
    const double b = gizmoDot(axis, d);
    return (b * gizmoDot(d, w0) - gizmoDot(axis, w0)) / (1 - b * b);
}

TEST(GizmoMatrices, RotationZeroAndTheProjection) {
    GizmoMatrix view, projection;
    editor::gizmoMatrices(PerspectiveCamera{{10, 20, 30}, {}, 90, 800}, ImVec2(800, 400), view, projection);
    // World Y is right, world Z is up, and the camera looks along its own negative Z, so the third
    // row is minus world X. The translation is each row's negated dot product with the location:
    // -20, -30 and 10 here.
    const double rows[3][3] = {{0, 1, 0}, {0, 0, 1}, {-1, 0, 0}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(element(view, r, c), rows[r][c], 1e-6) << r << c;
        EXPECT_NEAR(element(view, r, 3), -(rows[r][0] * 10 + rows[r][1] * 20 + rows[r][2] * 30), 1e-5);
    }
    EXPECT_EQ(element(view, 3, 3), 1.0);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(element(view, 3, c), 0.0);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // A 90 degree field of view gives 1 across, and the 800 by 400 pane makes that 2
            // vertically. The depth terms fit a near plane at 4 and a far plane at 65540: 65544 /
            // 65536 = 1.0001220703125 and 2 * 65540 * 4 / 65536 = 8.00048828125. The -1 makes w
            // the depth ahead of the camera.
            double expected = 0;
            if (r == 0 && c == 0) expected = 1;
            if (r == 1 && c == 1) expected = 2;
            if (r == 2 && c == 2) expected = -1.0001220703125;
            if (r == 2 && c == 3) expected = -8.00048828125;
            if (r == 3 && c == 2) expected = -1;
            EXPECT_NEAR(element(projection, r, c), expected, 1e-6) << r << c;
        }
}

// Through these matrices every point lands on the pixel the panes' own
// projection gives it.
TEST(GizmoMatrices, PixelsMatchThePanesProjection) {
    const Rotator rotations[] = {{0, 0, 0}, {0, 16384, 0}, {-4570, 7038, 0}, {3000, -20000, 2500}, {12000, 40000, -9000}};
    const float fovs[] = {90, 60, 110};
    const Vector locals[] = {{5, 0, 0}, {100, 40, -30}, {600, -500, 200}, {2000, 700, 900}, {9, 3, -2}};
    // The pane starts away from (0, 0), so a gizmo camera that left out the pane's position would
    // miss by 30 and 40 pixels.
    const editor::PaneRect rect{{30, 40}, {700, 450}};
    for (const Rotator& rotation : rotations)
        for (float fov : fovs) {
            const PerspectiveCamera camera{{-50, 70, 20}, rotation, fov, 800};
            const editor::CameraView reference(camera, rect);
            GizmoMatrix view, projection;
            editor::gizmoMatrices(camera, rect.size, view, projection);
            const GizmoCamera gizmo(view, projection, rect.pos, rect.size);
            for (const Vector& local : locals) {
                // A point `local` ahead (depth above 4) in the camera's own axes.
                const Vector world = camera.location + editor::rotateLocal(reference.axes(), local);
                Vector inView;
                ASSERT_TRUE(reference.toView(world, inView));
                const ImVec2 expected = reference.toScreen(inView);
                ImVec2 pixel;
                ASSERT_TRUE(gizmo.toScreen(world, pixel));
                EXPECT_NEAR(pixel.x, expected.x, 0.5) << rotation.Pitch << " " << rotation.Yaw << " " << fov;
                EXPECT_NEAR(pixel.y, expected.y, 0.5) << rotation.Pitch << " " << rotation.Yaw << " " << fov;
            }
        }
}

TEST(GizmoCore, HandlesKeepTheirScreenSizeAndClipBehindTheEye) {
    // At 700 and at 7000 units the handle must stay within the same pixel bounds, so its world
    // length has to grow with the distance. Foreshortening can make it shorter than handlePixels,
    // hence the loose lower bound of 20.
    for (float distance : {1.0f, 10.0f}) {
        GizmoMatrix matrix = kIdentity;
        // Along the line of sight, so the origin stays at the same pixel.
        const PerspectiveCamera camera = viewingCamera();
        const Vector forward = editor::CameraView(camera, {kPanePos, kPaneSize}).axes().X;
        matrix[12] = camera.location.X + forward.X * 700 * distance;
        matrix[13] = camera.location.Y + forward.Y * 700 * distance;
        matrix[14] = camera.location.Z + forward.Z * 700 * distance;
        const GizmoCamera gizmo = gizmoCamera();
        ImVec2 a, b;
        handleSegment(gizmo, GizmoOperation::Translate, GizmoSpace::World, matrix, GizmoHandle::MoveX, a, b);
        const float length = std::hypot(b.x - a.x, b.y - a.y);
        EXPECT_GT(length, 20) << distance;
        EXPECT_LE(length, gizmo.handlePixels() + 0.5f) << distance;
    }
    // An origin behind the eye gives no handles; a ring crossing the eye's
    // plane keeps only its pieces in front, all with finite pixels.
    const GizmoCamera gizmo = gizmoCamera();
    GizmoMatrix behind = kIdentity;
    // This is 1.8 times the camera's location. The camera looks at the origin, so points on that
    // line with a factor above 1 lie behind it.
    behind[12] = -900;
    behind[13] = -720;
    behind[14] = 540;
    EXPECT_TRUE(editor::gizmoHandles(gizmo, GizmoOperation::Rotate, GizmoSpace::World, behind).empty());
    ImVec2 pa, pb;
    // Both ends lie behind the eye, so nothing is left. The next segment runs from the origin
    // through the eye itself to twice its location, so it must be cut before it gets there, or its
    // projection would divide by zero.
    EXPECT_FALSE(gizmo.clip({-900, -720, 540}, {-1000, -800, 600}, pa, pb));
    ASSERT_TRUE(gizmo.clip({0, 0, 0}, {-1000, -800, 600}, pa, pb));
    EXPECT_TRUE(std::isfinite(pb.x) && std::isfinite(pb.y));
}

TEST(GizmoCore, TranslateFollowsTheRayAxisRuleFromThePress) {
    const GizmoCamera camera = gizmoCamera();
    ImVec2 a, b;
    handleSegment(camera, GizmoOperation::Translate, GizmoSpace::World, kIdentity, GizmoHandle::MoveX, a, b);
    const ImVec2 press = along(a, b, 0.7f);
    ASSERT_EQ(editor::gizmoHandleAt(editor::gizmoHandles(camera, GizmoOperation::Translate, GizmoSpace::World,
                                                         kIdentity),
                                    press),
              GizmoHandle::MoveX);
    GizmoDrag drag(camera, GizmoOperation::Translate, GizmoSpace::World, kIdentity, GizmoHandle::MoveX, press);
    const float length = std::hypot(b.x - a.x, b.y - a.y);
    const ImVec2 to(press.x + (b.x - a.x) / length * 100, press.y + (b.y - a.y) / length * 100);
    const GizmoMatrix out = drag.update(camera, to, 0);
    // Subtracting the press point's own parameter means that grabbing the handle away from its
    // origin causes no jump.
    const double expected = nearestOnAxis({}, {1, 0, 0}, to) - nearestOnAxis({}, {1, 0, 0}, press);
    EXPECT_GT(expected, 50);
    EXPECT_NEAR(out[12], expected, 0.01 * expected);
    GizmoMatrix rest = out;
    rest[12] = 0;
    EXPECT_EQ(rest, kIdentity);
}

TEST(GizmoCore, RotationAboutAnAxisRingInEachSpace) {
    // A matrix turned about X, scaled on Y; local Z is its third column.
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    // The columns are (1, 0, 0), (0, 2c, 2s) and (0, -s, c), so world Z and local Z lie 0.5
    // radians apart and a ring that ignored the space would fail one of the two passes.
    const GizmoMatrix start{1, 0, 0, 0, 0, 2 * c, 2 * s, 0, 0, -s, c, 0, 0, 0, 0, 1};
    const GizmoCamera camera = gizmoCamera();
    for (GizmoSpace space : {GizmoSpace::World, GizmoSpace::Local}) {
        const Vector expectedAxis = space == GizmoSpace::World ? Vector{0, 0, 1} : columnOf(start, 2);
        const auto shapes = editor::gizmoHandles(camera, GizmoOperation::Rotate, space, start);
        const auto ring = std::find_if(shapes.begin(), shapes.end(),
                                       [](const auto& shape) { return shape.handle == GizmoHandle::RotateZ; });
        ASSERT_NE(ring, shapes.end());
        ASSERT_GT(ring->segments.size(), 40u);
        GizmoDrag drag(camera, GizmoOperation::Rotate, space, start, GizmoHandle::RotateZ, ring->segments[0]);
        const GizmoMatrix out = drag.update(camera, ring->segments[12], 0);
        // Turned about the ring's axis, each column keeps its component along it.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(gizmoDot(columnOf(out, k), expectedAxis), gizmoDot(columnOf(start, k), expectedAxis), 1e-4) << k;
        EXPECT_NEAR(std::sqrt(gizmoDot(columnOf(out, 1), columnOf(out, 1))), 2, 1e-5);
        // The X column starts at right angles to both axes, so this product is the cosine of the
        // turn. A difference above 0.01 means a turn of more than 8 degrees and shows that the
        // drag did something.
        EXPECT_GT(std::fabs(gizmoDot(columnOf(out, 0), {1, 0, 0}) - 1), 0.01);
        EXPECT_EQ(out[12], 0.0f);
    }
}

// --- The layer in a GUI context ---------------------------------------------

class GizmoLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1400, 700);
        // Keeps ImGui from reading or writing a settings file, which could carry window state from
        // one run to the next.
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        // Asking for the pixels builds the font atlas, which NewFrame needs and a renderer back
        // end would otherwise see to.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // A first frame with the mouse clear of the pane makes window A known, since ImGui finds
        // the hovered window among those of earlier frames.
        frame({1300, 650}, false, [&] { pane("A", kPanePos); });
    }
    void TearDown() override { ImGui::DestroyContext(); }

    struct PaneResult {
        bool changed = false;
        bool using_ = false;
        bool over = false;
    };

    // One GUI frame with the mouse at `mouse`, the left button as given.
    void frame(ImVec2 mouse, bool down, const std::function<void()>& body) {
        // The input fields have to be set before NewFrame, which turns them into hover and clicks,
        // and DeltaTime has to be above zero. EndFrame closes the frame without building draw
        // data, as nothing is shown.
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        body();
        ImGui::EndFrame();
    }
    // A pane window at `pos` running the gizmo on `matrix`.
    PaneResult pane(const char* name, ImVec2 pos, GizmoOperation operation = GizmoOperation::Translate,
                    GizmoSpace space = GizmoSpace::World, GizmoMatrix* matrix = nullptr, float snap = 0) {
        ImGui::SetNextWindowPos(pos);
        ImGui::SetNextWindowSize(kPaneSize);
        // NoMove keeps a drag that starts in the pane from moving the window itself.
        ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        GizmoMatrix view, projection;
        editor::gizmoMatrices(viewingCamera(), kPaneSize, view, projection);
        GizmoMatrix own = kIdentity;
        layer.beginFrame();
        layer.setDrawList();
        layer.setRect(pos.x, pos.y, kPaneSize.x, kPaneSize.y);
        PaneResult result;
        // isUsing and isOver are read right after manipulate, so they describe this pane's turn
        // even when another pane runs the same layer later in the frame.
        result.changed = layer.manipulate(view, projection, operation, space, matrix ? *matrix : own, snap);
        result.using_ = layer.isUsing();
        result.over = layer.isOver();
        ImGui::End();
        return result;
    }
    // One frame with pane A only.
    PaneResult step(ImVec2 mouse, bool down, GizmoMatrix& matrix, GizmoOperation operation = GizmoOperation::Translate,
                    GizmoSpace space = GizmoSpace::World, float snap = 0) {
        PaneResult result;
        frame(mouse, down, [&] { result = pane("A", kPanePos, operation, space, &matrix, snap); });
        return result;
    }

    // One layer serves all panes and frames of a test, so a drag begun in one step goes on in the
    // next.
    editor::DrawListGizmo layer;
};

TEST_F(GizmoLayerTest, TranslateIsAbsoluteFromThePress) {
    const GizmoCamera camera = gizmoCamera();
    ImVec2 a, b;
    handleSegment(camera, GizmoOperation::Translate, GizmoSpace::World, kIdentity, GizmoHandle::MoveX, a, b);
    // Whole pixels, so that the expected value is worked out from the same mouse position the
    // layer gets.
    const ImVec2 press = whole(along(a, b, 0.7f));
    const float length = std::hypot(b.x - a.x, b.y - a.y);
    const ImVec2 to = whole(ImVec2(press.x + (b.x - a.x) / length * 100, press.y + (b.y - a.y) / length * 100));
    GizmoMatrix matrix = kIdentity;
    // The mouse first rests on the handle with the button up; the next frame is the press, which
    // takes hold but moves nothing.
    EXPECT_FALSE(step(press, false, matrix).changed);
    PaneResult pressed = step(press, true, matrix);
    EXPECT_TRUE(pressed.using_);
    EXPECT_FALSE(pressed.changed);
    EXPECT_TRUE(step(to, true, matrix).changed);
    const double expected = nearestOnAxis({}, {1, 0, 0}, to) - nearestOnAxis({}, {1, 0, 0}, press);
    EXPECT_NEAR(matrix[12], expected, 0.01 * expected);
    GizmoMatrix rest = matrix;
    rest[12] = 0;
    EXPECT_EQ(rest, kIdentity);
    // Frames without motion change nothing.
    const GizmoMatrix output = matrix;
    EXPECT_FALSE(step(to, true, matrix).changed);
    // A different translation fed back each frame leaves the output alone.
    for (int i = 1; i <= 3; ++i) {
        // Were the drag added to what comes in, the 16, 32 and 48 on X and the -3, -6 and -9 on Y
        // would show in the result.
        GizmoMatrix fed = output;
        fed[12] = float(16 * i);
        fed[13] = float(-3 * i);
        step(to, true, fed);
        EXPECT_EQ(fed, output) << i;
    }
    EXPECT_FALSE(step(to, false, matrix).using_);
}

TEST_F(GizmoLayerTest, LocalZOnlyMovesAlongTheThirdColumn) {
    const float c = std::cos(0.7f), s = std::sin(0.7f);
    // A turn of 0.7 radians about Y, placed at (40, 30, 20); the third column (s, 0, c) is the
    // direction the move must keep to.
    const GizmoMatrix start{c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 40, 30, 20, 1};
    const auto shapes = editor::gizmoHandles(gizmoCamera(), GizmoOperation::TranslateZ, GizmoSpace::Local, start);
    ASSERT_EQ(shapes.size(), 1u);
    ASSERT_EQ(shapes[0].handle, GizmoHandle::MoveZ);
    const ImVec2 a = shapes[0].segments[0], b = shapes[0].segments[1];
    GizmoMatrix matrix = start;
    step(along(a, b, 0.8f), false, matrix, GizmoOperation::TranslateZ, GizmoSpace::Local);
    step(along(a, b, 0.8f), true, matrix, GizmoOperation::TranslateZ, GizmoSpace::Local);
    EXPECT_TRUE(step(along(a, b, 1.6f), true, matrix, GizmoOperation::TranslateZ, GizmoSpace::Local).changed);
    const Vector moved{matrix[12] - 40, matrix[13] - 30, matrix[14] - 20};
    // Checked before unitOf, which needs a length. The product below also fixes the sign: a move
    // backwards along the axis would give -1.
    EXPECT_GT(gizmoDot(moved, moved), 1.0);
    EXPECT_NEAR(gizmoDot(unitOf(moved), columnOf(start, 2)), 1.0, 1e-4);
}

TEST_F(GizmoLayerTest, ScreenRingSnapsAndStaysARotation) {
    const GizmoCamera camera = gizmoCamera();
    ImVec2 centre;
    ASSERT_TRUE(camera.toScreen({}, centre));
    const float radius = camera.screenRingPixels();
    auto onRing = [&](double degrees) {
        const double r = degrees * std::numbers::pi / 180;
        return ImVec2(centre.x + radius * float(std::cos(r)), centre.y + radius * float(std::sin(r)));
    };
    GizmoMatrix matrix = kIdentity;
    step(onRing(0), false, matrix, GizmoOperation::Rotate, GizmoSpace::World, 45);
    ASSERT_TRUE(step(onRing(0), true, matrix, GizmoOperation::Rotate, GizmoSpace::World, 45).using_);
    bool turned = false;
    // The mouse goes round in steps of 1.7 degrees up to 170 while the snap is 45, so the matrix
    // has to hold at one multiple and then jump. Angles at 0 and 180 skip the axis check, as the
    // axis isn't defined there.
    for (int i = 1; i <= 100; ++i) {
        step(onRing(1.7 * i), true, matrix, GizmoOperation::Rotate, GizmoSpace::World, 45);
        const double angle = rotationDegrees(matrix);
        EXPECT_NEAR(angle, 45 * std::round(angle / 45), 1e-2) << i;
        if (angle > 1 && angle < 179) {
            turned = true;
            const Vector axis = rotationAxis(matrix);
            EXPECT_NEAR(std::fabs(gizmoDot(axis, camera.viewDirection())), 1.0, 1e-4) << i;
        }
    }
    // Without this the test would also pass with a matrix that never turned, since 0 is a multiple
    // of 45.
    EXPECT_TRUE(turned);
    EXPECT_LT(orthonormalError(matrix), 1e-5);
    EXPECT_EQ(matrix[12], 0.0f);
}

TEST_F(GizmoLayerTest, ScaleByTheHandlesScreenLength) {
    const GizmoCamera camera = gizmoCamera();
    ImVec2 a, b;
    handleSegment(camera, GizmoOperation::Scale, GizmoSpace::Local, kIdentity, GizmoHandle::ScaleX, a, b);
    const ImVec2 press = whole(along(a, b, 0.9f));
    GizmoMatrix matrix = kIdentity;
    step(press, false, matrix, GizmoOperation::Scale, GizmoSpace::Local);
    step(press, true, matrix, GizmoOperation::Scale, GizmoSpace::Local);
    // The drag is as long as the handle, so the factor comes to about 1 + 1 = 2. Flooring the end
    // shifts it by up to a pixel each way, so the motion projected on the handle gives the close
    // check and the one against 2 is looser.
    const ImVec2 out = whole(ImVec2(press.x + b.x - a.x, press.y + b.y - a.y));
    step(out, true, matrix, GizmoOperation::Scale, GizmoSpace::Local);
    const float length = std::hypot(b.x - a.x, b.y - a.y);
    const float moved = ((out.x - press.x) * (b.x - a.x) + (out.y - press.y) * (b.y - a.y)) / length;
    EXPECT_NEAR(matrix[0], 1 + moved / length, 1e-4);
    EXPECT_NEAR(matrix[0], 2.0, 0.05);
    GizmoMatrix rest = matrix;
    rest[0] = 1;
    EXPECT_EQ(rest, kIdentity);
    // Far inward it stops just above zero.
    step(ImVec2(press.x - (b.x - a.x) * 5, press.y - (b.y - a.y) * 5), true, matrix, GizmoOperation::Scale,
         GizmoSpace::Local);
    // Five lengths inward would give about 1 - 5 = -4; the factor is held at 0.001, so the column
    // doesn't flip or vanish.
    EXPECT_NEAR(matrix[0], 0.001, 1e-6);
    step(press, false, matrix, GizmoOperation::Scale, GizmoSpace::Local);

    // A column without length stays finite.
    GizmoMatrix flat = kIdentity;
    // With a zero Y column there is no direction to normalise and no length to divide by.
    flat[5] = 0;
    handleSegment(camera, GizmoOperation::Scale, GizmoSpace::Local, flat, GizmoHandle::ScaleY, a, b);
    step(along(a, b, 0.9f), false, flat, GizmoOperation::Scale, GizmoSpace::Local);
    step(along(a, b, 0.9f), true, flat, GizmoOperation::Scale, GizmoSpace::Local);
    step(along(a, b, 2.0f), true, flat, GizmoOperation::Scale, GizmoSpace::Local);
    for (float value : flat)
        EXPECT_TRUE(std::isfinite(value));
}

TEST_F(GizmoLayerTest, UseOverAndPanes) {
    const GizmoCamera camera = gizmoCamera();
    ImVec2 a, b;
    handleSegment(camera, GizmoOperation::Translate, GizmoSpace::World, kIdentity, GizmoHandle::MoveY, a, b);
    const ImVec2 handle = along(a, b, 0.8f);
    GizmoMatrix matrix = kIdentity;
    // Over only near a handle; a press elsewhere starts nothing.
    EXPECT_TRUE(step(handle, false, matrix).over);
    EXPECT_FALSE(step({20, 480}, false, matrix).over);
    EXPECT_FALSE(step({20, 480}, true, matrix).using_);
    step({20, 480}, false, matrix);

    // In use from the press to the release, also outside the pane.
    step(handle, false, matrix);
    EXPECT_TRUE(step(handle, true, matrix).using_);
    EXPECT_TRUE(step({1000, 300}, true, matrix).using_);
    EXPECT_FALSE(step({1000, 300}, false, matrix).using_);

    // A popup over the pane: no hover, no press.
    GizmoMatrix still = kIdentity;
    auto withPopup = [&](ImVec2 mouse, bool down) {
        PaneResult result;
        frame(mouse, down, [&] {
            result = pane("A", kPanePos, GizmoOperation::Translate, GizmoSpace::World, &still);
            if (!ImGui::IsPopupOpen("cover")) ImGui::OpenPopup("cover");
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(600, 500));
            if (ImGui::BeginPopup("cover")) ImGui::EndPopup();
        });
        return result;
    };
    // The popup is opened in the first of these frames and may need another to take the hover, so
    // the result is read on the third.
    withPopup(handle, false);
    withPopup(handle, false);
    EXPECT_FALSE(withPopup(handle, false).over);
    EXPECT_FALSE(withPopup(handle, true).using_);
    EXPECT_FALSE(withPopup(along(a, b, 1.5f), true).changed);
    EXPECT_EQ(still, kIdentity);
    frame({1300, 650}, false, [] {});
    frame({1300, 650}, false, [] {});
}

TEST_F(GizmoLayerTest, ADragInOnePaneLeavesTheOtherIdle) {
    const ImVec2 second{700, 0};
    // Both cameras look the same way and differ just in pane position, so the second handle is the
    // first one moved 700 pixels right.
    const GizmoCamera camera = gizmoCamera(), camera2 = gizmoCamera(second);
    ImVec2 a, b, a2, b2;
    handleSegment(camera, GizmoOperation::Translate, GizmoSpace::World, kIdentity, GizmoHandle::MoveX, a, b);
    handleSegment(camera2, GizmoOperation::Translate, GizmoSpace::World, kIdentity, GizmoHandle::MoveX, a2, b2);
    GizmoMatrix first = kIdentity, other = kIdentity;
    PaneResult inA, inB;
    auto both = [&](ImVec2 mouse, bool down) {
        // A runs before B in one frame with the same layer, so the layer has to tell which of them
        // the drag belongs to.
        frame(mouse, down, [&] {
            inA = pane("A", kPanePos, GizmoOperation::Translate, GizmoSpace::World, &first);
            inB = pane("B", second, GizmoOperation::Translate, GizmoSpace::World, &other);
        });
    };
    // Pane B is new in the first of these frames; by the second both windows are in place and
    // hover can be read.
    both(along(a, b, 0.8f), false);
    both(along(a, b, 0.8f), false);
    EXPECT_TRUE(inA.over);
    EXPECT_FALSE(inB.over);
    both(along(a, b, 0.8f), true);
    EXPECT_TRUE(inA.using_);
    EXPECT_FALSE(inB.using_);
    // Dragged over the other pane's own handle: it stays idle.
    both(along(a2, b2, 0.8f), true);
    EXPECT_TRUE(inA.using_);
    EXPECT_TRUE(inA.changed);
    EXPECT_FALSE(inB.using_);
    EXPECT_FALSE(inB.over);
    EXPECT_FALSE(inB.changed);
    EXPECT_EQ(other, kIdentity);
    both(along(a2, b2, 0.8f), false);
    EXPECT_FALSE(inA.using_);
    // Now the other pane takes a press.
    both(along(a2, b2, 0.8f), false);
    EXPECT_TRUE(inB.over);
    both(along(a2, b2, 0.8f), true);
    EXPECT_TRUE(inB.using_);
    EXPECT_FALSE(inA.using_);
}

} // namespace
} // namespace vc::test
