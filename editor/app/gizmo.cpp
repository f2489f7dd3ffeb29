// The gizmo's handle maths and its layer on the GUI's draw lists. Points go
// through the view and projection as given, so directions on screen come from
// the projected geometry, never from an assumed handedness of the view.

#include "editor/app/gizmo.h"
#include "editor/app/viewport_camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vc::editor {

namespace {

// The maths between input and output runs in doubles, because differences of large world
// coordinates lose too many digits in floats. Values turn back into floats when they are stored or
// handed out.
struct D3 {
    double x = 0, y = 0, z = 0;
};
D3 operator+(D3 a, D3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
D3 operator-(D3 a, D3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
D3 operator*(D3 a, double f) {
    return {a.x * f, a.y * f, a.z * f};
}
double dot(D3 a, D3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// X cross Y gives Z. The ring bases, rotateAbout() and the sign of the drag angle share this
// order, so swapping the operands in one place would turn objects against the mouse.
D3 cross(D3 a, D3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The unit vector, or zero when it has (almost) no length.
D3 unit(D3 a) {
    // Callers test the result for zero length to choose a fallback axis, so a vector that is too
    // short or not finite must come out as exactly zero.
    const double length = std::sqrt(dot(a, a));
    return length > 1e-12 && std::isfinite(length) ? a * (1.0 / length) : D3{};
}
D3 toD3(const Vector& v) {
    return {double(v.X), double(v.Y), double(v.Z)};
}
Vector toVector(D3 v) {
    return {float(v.x), float(v.y), float(v.z)};
}

// Matrices are stored column by column: column 2 is elements 8, 9 and 10. Columns 0 to 2 are the
// object's axes with their scale, and 12 to 14 its position.
D3 column(const GizmoMatrix& m, int c) {
    return {double(m[size_t(c * 4)]), double(m[size_t(c * 4 + 1)]), double(m[size_t(c * 4 + 2)])};
}
// The fourth element of the column is left as it was.
void setColumn(GizmoMatrix& m, int c, D3 v) {
    m[size_t(c * 4)] = float(v.x);
    m[size_t(c * 4 + 1)] = float(v.y);
    m[size_t(c * 4 + 2)] = float(v.z);
}

// The inverse of a column-major 4 x 4 matrix by cofactors; all zero when it
// has none.
std::array<double, 16> inverse(const std::array<double, 16>& m) {
    // First filled with the transposed cofactors, then divided by the determinant at the end.
    std::array<double, 16> inv{};
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // The first row of the cofactors times the first column of m, which reuses products already
    // computed.
    const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // With the all-zero result unproject() finds w = 0 and gives the zero point for both depths,
    // so ray() ends with a zero direction instead of infinities.
    if (det == 0 || !std::isfinite(det)) return {};
    for (double& value : inv)
        value /= det;
    return inv;
}

// Treats v as a column vector, m times v, to match the column-major storage.
std::array<double, 4> transform(const std::array<double, 16>& m, const std::array<double, 4>& v) {
    std::array<double, 4> out{};
    for (size_t r = 0; r < 4; ++r)
        out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
    return out;
}

// The world point of a clip-space point.
D3 unproject(const std::array<double, 16>& inverseViewProjection, const std::array<double, 4>& clip) {
    const std::array<double, 4> p = transform(inverseViewProjection, clip);
    return p[3] != 0 ? D3{p[0] / p[3], p[1] / p[3], p[2] / p[3]} : D3{};
}

// The screen ring has no axis of its own and gives -1, so test the result before using it as a
// column number.
int axisIndex(GizmoHandle handle) {
    switch (handle) {
    case GizmoHandle::MoveX:
    case GizmoHandle::RotateX:
    case GizmoHandle::ScaleX:
        return 0;
    case GizmoHandle::MoveY:
    case GizmoHandle::RotateY:
    case GizmoHandle::ScaleY:
        return 1;
    case GizmoHandle::MoveZ:
    case GizmoHandle::RotateZ:
    case GizmoHandle::ScaleZ:
        return 2;
    default:
        return -1;
    }
}

// These range tests, and the one for ScaleX in gizmoAxis(), rest on the order of the enumerators:
// the moves together, the rotations together up to RotateScreen, and the scales last.
bool isMove(GizmoHandle handle) {
    return handle >= GizmoHandle::MoveX && handle <= GizmoHandle::MoveZ;
}
bool isRotate(GizmoHandle handle) {
    return handle >= GizmoHandle::RotateX && handle <= GizmoHandle::RotateScreen;
}

float distanceToSegment(ImVec2 p, ImVec2 a, ImVec2 b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    // This is the squared length, which saves a root. Clamping t keeps the nearest point on the
    // segment: for (0, 0) to (10, 0) and the pixel (13, 4), t is 1.3, becomes 1, and the distance
    // is 5. A segment without length is measured from its first point.
    const float length = dx * dx + dy * dy;
    float t = length > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length : 0;
    t = std::clamp(t, 0.0f, 1.0f);
    const float ex = a.x + dx * t - p.x, ey = a.y + dy * t - p.y;
    return std::sqrt(ex * ex + ey * ey);
}

// The axis parameter of the point of the line through `origin` along `axis`
// nearest the ray; false when the two are (almost) parallel.
bool axisParameter(const GizmoCamera& camera, D3 origin, D3 axis, ImVec2 pixel, double& parameter) {
    Vector rayOrigin, rayDirection;
    camera.ray(pixel, rayOrigin, rayDirection);
    const D3 d = toD3(rayDirection), w0 = origin - toD3(rayOrigin);
    // The formula holds for unit vectors alone. Example: axis X through the origin and a ray from
    // (3, 0, 10) straight down give b = 0, w0 = (-3, 0, -10) and the parameter 3.
    const double b = dot(axis, d), denominator = 1 - b * b;
    // Written as a negated test so that NaN fails it too.
    if (!(denominator > 1e-9)) return false;
    parameter = (b * dot(d, w0) - dot(axis, w0)) / denominator;
    return std::isfinite(parameter);
}

// Where the ray through the pixel meets the plane through `origin` with
// normal `axis`; false when it runs along the plane or meets it behind.
bool planeHit(const GizmoCamera& camera, D3 origin, D3 axis, ImVec2 pixel, D3& hit) {
    Vector rayOrigin, rayDirection;
    camera.ray(pixel, rayOrigin, rayDirection);
    const D3 o = toD3(rayOrigin), d = toD3(rayDirection);
    // For the plane z = 0 and a ray from (0, 0, 10) straight down this is -1 and the distance t is
    // -10 / -1 = 10. The hit is written on success alone.
    const double denominator = dot(d, axis);
    if (!(std::fabs(denominator) > 1e-6)) return false;
    const double t = dot(origin - o, axis) / denominator;
    if (!(t >= 0) || !std::isfinite(t)) return false;
    hit = o + d * t;
    return true;
}

// Rotation by `radians` about the unit axis, applied to v.
D3 rotateAbout(D3 axis, double radians, D3 v) {
    // Rodrigues' formula: the part of v along the axis stays and the rest turns around it. The
    // axis must have unit length, or v would change size. A quarter turn about Z takes X to Y.
    const double c = std::cos(radians), s = std::sin(radians);
    return v * c + cross(axis, v) * s + axis * (dot(axis, v) * (1 - c));
}

} // namespace

// --- Camera -----------------------------------------------------------------

GizmoCamera::GizmoCamera(const GizmoMatrix& view, const GizmoMatrix& projection, ImVec2 pos, ImVec2 size)
    : pos_(pos), size_(size) {
    // The product is projection times view, so a point passes through the view first.
    for (size_t c = 0; c < 4; ++c)
        for (size_t r = 0; r < 4; ++r) {
            double sum = 0;
            for (size_t k = 0; k < 4; ++k)
                sum += double(projection[k * 4 + r]) * double(view[c * 4 + k]);
            viewProjection_[c * 4 + r] = sum;
        }
    // The order counts: ray() reads the inverse, and the inverse needs the finished product. The
    // ray through the middle of the rectangle gives the view direction; its origin is not needed.
    inverse_ = inverse(viewProjection_);
    Vector origin;
    ray(ImVec2(pos.x + size.x / 2, pos.y + size.y / 2), origin, forward_);
}

std::array<double, 4> GizmoCamera::clipOf(const Vector& point) const {
    return transform(viewProjection_, {double(point.X), double(point.Y), double(point.Z), 1});
}

// Maps -1 to 1 onto the rectangle and flips y, since pixels count downwards. With the corner (100,
// 50), size 800 x 600 and x = y = 0.5 the pixel is (700, 200). The caller must have checked w,
// which is divided by here.
ImVec2 GizmoCamera::pixelOf(const std::array<double, 4>& clip) const {
    const double x = clip[0] / clip[3], y = clip[1] / clip[3];
    return {float(pos_.x + (x + 1) * size_.x / 2), float(pos_.y + (1 - y) * size_.y / 2)};
}

bool GizmoCamera::toScreen(const Vector& point, ImVec2& pixel) const {
    const std::array<double, 4> clip = clipOf(point);
    // Points behind the camera, or too near its plane, have no usable pixel; the output is then
    // left alone.
    if (!(clip[3] >= kGizmoMinClipW)) return false;
    pixel = pixelOf(clip);
    return true;
}

bool GizmoCamera::clip(const Vector& a, const Vector& b, ImVec2& pa, ImVec2& pb) const {
    std::array<double, 4> ca = clipOf(a), cb = clipOf(b);
    const bool frontA = ca[3] >= kGizmoMinClipW, frontB = cb[3] >= kGizmoMinClipW;
    if (!frontA && !frontB) return false;
    if (frontA != frontB) {
        // The cut is made before the division by w, because clip coordinates change linearly along
        // the segment and pixels do not. One end lies on each side of the limit, so t falls
        // between 0 and 1.
        const double t = (kGizmoMinClipW - ca[3]) / (cb[3] - ca[3]);
        std::array<double, 4> cut{};
        for (size_t i = 0; i < 4; ++i)
            cut[i] = ca[i] + (cb[i] - ca[i]) * t;
        // Set exactly, so that rounding cannot leave a w below the limit for the division in
        // pixelOf().
        cut[3] = kGizmoMinClipW;
        (frontA ? cb : ca) = cut;
    }
    pa = pixelOf(ca);
    pb = pixelOf(cb);
    return true;
}

void GizmoCamera::ray(ImVec2 pixel, Vector& origin, Vector& direction) const {
    // The reverse of pixelOf(). An empty rectangle gives the centre instead of a division by zero.
    const double x = size_.x > 0 ? 2.0 * (pixel.x - pos_.x) / size_.x - 1 : 0;
    const double y = size_.y > 0 ? 1 - 2.0 * (pixel.y - pos_.y) / size_.y : 0;
    // Two depths at the same pixel lie on one line of sight. The first is on the near plane and
    // becomes the ray's origin; the second just has to lie further on.
    const D3 nearPoint = unproject(inverse_, {x, y, -1, 1}), farPoint = unproject(inverse_, {x, y, 0, 1});
    origin = toVector(nearPoint);
    direction = toVector(unit(farPoint - nearPoint));
}

// The world length that covers this many pixels at the point's depth, which keeps the handles the
// same size on screen at any distance. It is 0 when the point has no place on screen, and
// gizmoHandles() then gives no shapes.
float GizmoCamera::worldLength(const Vector& point, float pixels) const {
    const std::array<double, 4> clip = clipOf(point);
    if (!(clip[3] >= kGizmoMinClipW) || !(size_.x > 0)) return 0;
    // The same clip depth, `pixels` further right on screen.
    std::array<double, 4> moved = clip;
    // The rectangle spans 2 units after the division by w, so the shift is multiplied by w
    // beforehand. For 100 pixels of 800 at w = 500 it is 125.
    moved[0] += 2.0 * pixels / size_.x * clip[3];
    const D3 offset = unproject(inverse_, moved) - unproject(inverse_, clip);
    const double length = std::sqrt(dot(offset, offset));
    return std::isfinite(length) ? float(length) : 0.0f;
}

void gizmoMatrices(const PerspectiveCamera& camera, ImVec2 size, GizmoMatrix& view, GizmoMatrix& projection) {
    // Angles come as 65536 units to a full turn, so 16384 is 90 degrees.
    constexpr double kUnit = 2 * std::numbers::pi / 65536;
    const double p = camera.rotation.Pitch * kUnit, y = camera.rotation.Yaw * kUnit, r = camera.rotation.Roll * kUnit;
    const double sp = std::sin(p), cp = std::cos(p), sy = std::sin(y), cy = std::cos(y), sr = std::sin(r),
                 cr = std::cos(r);
    // The camera's right, up and backward directions in world space. Without rotation they are +Y,
    // +Z and -X, so the camera looks along +X.
    const D3 rows[3] = {
        {cy * sp * sr - sy * cr, sy * sp * sr + cy * cr, -cp * sr},
        {-(cy * sp * cr + sy * sr), cy * sr - sy * sp * cr, cp * cr},
        {-cp * cy, -cp * sy, -sp},
    };
    const D3 eye = toD3(camera.location);
    view = {};
    for (size_t row = 0; row < 3; ++row) {
        view[row] = float(rows[row].x);
        view[4 + row] = float(rows[row].y);
        view[8 + row] = float(rows[row].z);
        // Moves the eye to the origin of view space: the translation is expressed in the rotated
        // axes, hence the dot products.
        view[12 + row] = float(-dot(rows[row], eye));
    }
    view[15] = 1;
    // The field of view is the full horizontal angle in degrees, so 360 gives half of it in
    // radians; 90 degrees makes f = 1.
    const float f = 1.0f / std::tan(std::numbers::pi_v<float> * camera.fov / 360.0f);
    projection = {};
    projection[0] = f;
    // Scaling y by the aspect ratio keeps squares square: at 1600 x 900 and f = 1 it is about
    // 1.78.
    projection[5] = size.y != 0 ? f * size.x / size.y : 0.0f;
    // Clip z is -1.000122 z - 8.000488 and w is -z. A point 4 units ahead (z = -4) gets -4 / 4 =
    // -1, so the near plane lies at 4; depth 0, the second point of ray(), is about 8 units away.
    projection[10] = -1.0001220703125f;
    projection[11] = -1;
    projection[14] = -8.00048828125f;
}

// --- Handles -----------------------------------------------------------------

Vector gizmoAxis(const GizmoMatrix& matrix, GizmoHandle handle, GizmoSpace space) {
    const int index = axisIndex(handle);
    if (index < 0) return {};
    D3 world{};
    (index == 0 ? world.x : index == 1 ? world.y : world.z) = 1;
    // Scaling multiplies one column of the matrix, so its handles follow the object's own axes in
    // World space too.
    const bool scale = handle >= GizmoHandle::ScaleX;
    if (space == GizmoSpace::World && !scale) return toVector(world);
    // The column carries the object's scale, which must not reach the unit axis. A column without
    // length falls back to the world axis.
    const D3 axis = unit(column(matrix, index));
    return toVector(dot(axis, axis) > 0 ? axis : world);
}

std::vector<GizmoHandleShape> gizmoHandles(const GizmoCamera& camera, GizmoOperation operation, GizmoSpace space,
                                           const GizmoMatrix& matrix) {
    std::vector<GizmoHandleShape> shapes;
    const Vector origin{matrix[12], matrix[13], matrix[14]};
    ImVec2 centre;
    // An origin behind the camera gives no shapes, hence nothing to draw or to grab.
    if (!camera.toScreen(origin, centre)) return shapes;
    const float length = camera.worldLength(origin, camera.handlePixels());
    if (!(length > 0)) return shapes;

    // Points are stored in pairs, one pair for a segment, and readers step by two. A segment that
    // is clipped away adds neither point, which keeps the pairing intact.
    auto addSegment = [&](GizmoHandleShape& shape, const Vector& a, const Vector& b) {
        ImVec2 pa, pb;
        if (!camera.clip(a, b, pa, pb)) return;
        shape.segments.push_back(pa);
        shape.segments.push_back(pb);
    };
    auto addStraight = [&](GizmoHandle handle) {
        GizmoHandleShape shape{handle, gizmoAxis(matrix, handle, space), {}};
        // The axis has unit length, so this puts the end at the world length that matches the
        // wanted pixels.
        addSegment(shape, origin, toVector(toD3(origin) + toD3(shape.axis) * double(length)));
        shapes.push_back(std::move(shape));
    };
    auto addRing = [&](GizmoHandle handle, const Vector& axis, float radius) {
        GizmoHandleShape shape{handle, axis, {}};
        const D3 n = toD3(axis);
        // Any direction across the axis will do as a start. For an axis along Z the first product
        // is zero and X is used instead.
        D3 u = unit(cross(n, D3{0, 0, 1}));
        if (dot(u, u) == 0) u = unit(cross(n, D3{1, 0, 0}));
        // Perpendicular to both and already of unit length, so the ring is a true circle.
        const D3 v = cross(n, u);
        // Steps of 7.5 degrees; the last one reaches the full turn and closes the ring.
        constexpr int kSteps = 48;
        Vector previous = toVector(toD3(origin) + u * double(radius));
        for (int i = 1; i <= kSteps; ++i) {
            const double angle = 2 * std::numbers::pi * i / kSteps;
            const Vector point = toVector(toD3(origin) + (u * std::cos(angle) + v * std::sin(angle)) * double(radius));
            addSegment(shape, previous, point);
            previous = point;
        }
        shapes.push_back(std::move(shape));
    };

    switch (operation) {
    case GizmoOperation::Translate:
        for (GizmoHandle handle : {GizmoHandle::MoveX, GizmoHandle::MoveY, GizmoHandle::MoveZ})
            addStraight(handle);
        break;
    case GizmoOperation::TranslateZ:
        addStraight(GizmoHandle::MoveZ);
        break;
    case GizmoOperation::Scale:
        for (GizmoHandle handle : {GizmoHandle::ScaleX, GizmoHandle::ScaleY, GizmoHandle::ScaleZ})
            addStraight(handle);
        break;
    case GizmoOperation::Rotate:
        for (GizmoHandle handle : {GizmoHandle::RotateX, GizmoHandle::RotateY, GizmoHandle::RotateZ})
            addRing(handle, gizmoAxis(matrix, handle, space), length);
        // The fourth ring faces the viewer. It has its own pixel radius, which lets it be told
        // from the axis rings.
        addRing(GizmoHandle::RotateScreen, camera.viewDirection(),
                camera.worldLength(origin, camera.screenRingPixels()));
        break;
    }
    return shapes;
}

GizmoHandle gizmoHandleAt(const std::vector<GizmoHandleShape>& handles, ImVec2 pixel) {
    GizmoHandle best = GizmoHandle::None;
    float bestDistance = kGizmoHitPixels;
    for (const GizmoHandleShape& shape : handles)
        for (size_t i = 0; i + 1 < shape.segments.size(); i += 2) {
            const float distance = distanceToSegment(pixel, shape.segments[i], shape.segments[i + 1]);
            // A distance exactly at the limit still counts for the first handle found; after that
            // it takes a smaller one, so equal distances go to the handle listed first.
            if (distance <= bestDistance && (best == GizmoHandle::None || distance < bestDistance)) {
                best = shape.handle;
                bestDistance = distance;
            }
        }
    return best;
}

// --- Drag --------------------------------------------------------------------

GizmoDrag::GizmoDrag(const GizmoCamera& camera, GizmoOperation operation, GizmoSpace space, const GizmoMatrix& start,
                     GizmoHandle handle, ImVec2 press)
    : operation_(operation), space_(space), start_(start), handle_(handle), press_(press),
      origin_{start[12], start[13], start[14]} {
    // The axis is fixed at the press, so a drag keeps turning about the same line even if the view
    // changes.
    axis_ = handle == GizmoHandle::RotateScreen ? camera.viewDirection() : gizmoAxis(start, handle, space);
    if (isMove(handle)) {
        // Remembers where along the axis the press landed. Movement is measured from there, so the
        // object does not jump to the cursor.
        axisParameter(camera, toD3(origin_), toD3(axis_), press, pressParameter_);
        lastParameter_ = pressParameter_;
    } else if (isRotate(handle)) {
        D3 hit;
        // update() leaves the angle alone while this vector has no length.
        if (planeHit(camera, toD3(origin_), toD3(axis_), press, hit)) pressVector_ = toVector(hit - toD3(origin_));
    } else {
        const float length = camera.worldLength(origin_, camera.handlePixels());
        ImVec2 a, b;
        if (camera.toScreen(origin_, a) && camera.toScreen(toVector(toD3(origin_) + toD3(axis_) * double(length)), b)) {
            const float dx = b.x - a.x, dy = b.y - a.y;
            // The handle's length on screen is the yardstick for scaling. An axis that points
            // almost at the viewer covers less than a pixel and gives no usable direction; the
            // length of 0 then turns scaling off in update().
            screenLength_ = std::sqrt(dx * dx + dy * dy);
            if (screenLength_ >= 1)
                screenDirection_ = ImVec2(dx / screenLength_, dy / screenLength_);
            else
                screenLength_ = 0;
        }
    }
}

GizmoMatrix GizmoDrag::update(const GizmoCamera& camera, ImVec2 pixel, float snapDegrees) {
    // Starts from the matrix at the press, not from the last result, so rounding does not add up
    // and returning to the press point restores the start.
    GizmoMatrix out = start_;
    const D3 origin = toD3(origin_), axis = toD3(axis_);
    if (isMove(handle_)) {
        double parameter = lastParameter_;
        // When the ray runs almost parallel to the axis, the last good position is kept and the
        // object stays where it was.
        if (axisParameter(camera, origin, axis, pixel, parameter)) lastParameter_ = parameter;
        // Pressed at 40 and now at 65, the object stands 25 units along the axis from its start.
        const D3 moved = origin + axis * (lastParameter_ - pressParameter_);
        out[12] = float(moved.x);
        out[13] = float(moved.y);
        out[14] = float(moved.z);
    } else if (isRotate(handle_)) {
        const D3 from = toD3(pressVector_);
        D3 hit;
        if (dot(from, from) > 1e-12 && planeHit(camera, origin, axis, pixel, hit)) {
            // The signed angle from the press vector to this one: the sine comes from the cross
            // product along the axis, the cosine from the dot product. Both carry the same
            // lengths, so neither needs normalising. From X to Y about Z gives 90 degrees; the
            // range is -180 to 180.
            const D3 to = hit - origin;
            if (dot(to, to) > 1e-12)
                lastAngle_ = std::atan2(dot(axis, cross(from, to)), dot(from, to)) * 180 / std::numbers::pi;
        }
        double degrees = lastAngle_;
        // The whole angle since the press is snapped, not the step since the last frame, so small
        // movements are not lost: 37 degrees at a snap of 15 gives 30.
        if (snapDegrees > 0) degrees = std::round(degrees / double(snapDegrees)) * double(snapDegrees);
        const double radians = degrees * std::numbers::pi / 180;
        // Turns the three axis columns and leaves the position, so the object spins in place and
        // keeps its scale.
        for (int c = 0; c < 3; ++c)
            setColumn(out, c, rotateAbout(axis, radians, column(start_, c)));
    } else if (screenLength_ > 0) {
        // The part of the mouse movement that runs along the handle; sideways movement has no
        // effect.
        const float along = (pixel.x - press_.x) * screenDirection_.x + (pixel.y - press_.y) * screenDirection_.y;
        // On a handle 80 pixels long, 40 pixels outwards give 1.5. Going 100 inwards would give
        // -0.25 and is held at 0.001, so the axis neither collapses nor flips.
        const double factor = std::max(0.001, 1.0 + double(along) / double(screenLength_));
        const int index = axisIndex(handle_);
        setColumn(out, index, column(start_, index) * factor);
    }
    return out;
}

// --- Layer -------------------------------------------------------------------

namespace {

ImU32 handleColour(GizmoHandle handle, bool bright) {
    switch (axisIndex(handle)) {
    case 0:
        return bright ? IM_COL32(255, 120, 120, 255) : IM_COL32(210, 40, 40, 255);
    case 1:
        return bright ? IM_COL32(130, 255, 130, 255) : IM_COL32(40, 180, 40, 255);
    case 2:
        return bright ? IM_COL32(130, 160, 255, 255) : IM_COL32(50, 80, 230, 255);
    default:
        return bright ? IM_COL32(255, 255, 255, 255) : IM_COL32(170, 170, 170, 255);
    }
}

void drawHandle(ImDrawList& list, const GizmoHandleShape& shape, bool bright) {
    const ImU32 colour = handleColour(shape.handle, bright);
    const float thickness = bright ? 3.0f : 2.0f;
    for (size_t i = 0; i + 1 < shape.segments.size(); i += 2)
        list.AddLine(shape.segments[i], shape.segments[i + 1], colour, thickness);
    // Rings have no tip, and neither does a straight handle whose segment was clipped away.
    if (isRotate(shape.handle) || shape.segments.size() != 2) return;
    const ImVec2 a = shape.segments[0], b = shape.segments[1];
    const float dx = b.x - a.x, dy = b.y - a.y, length = std::sqrt(dx * dx + dy * dy);
    // Below a pixel there is no dependable direction to turn the tip by.
    if (length < 1) return;
    const ImVec2 d(dx / length, dy / length), side(-d.y, d.x);
    if (isMove(shape.handle)) {
        // The arrow reaches 12 pixels past the segment's end and is 10 wide at its base. Hit tests
        // know the segments alone, so the tip adds no area to grab.
        list.AddTriangleFilled(ImVec2(b.x + d.x * 12, b.y + d.y * 12), ImVec2(b.x + side.x * 5, b.y + side.y * 5),
                               ImVec2(b.x - side.x * 5, b.y - side.y * 5), colour);
    } else {
        list.AddRectFilled(ImVec2(b.x - 4, b.y - 4), ImVec2(b.x + 4, b.y + 4), colour);
    }
}

} // namespace

// Belongs at the start of a GUI frame, before any pane is handled. The window's draw list is good
// for one frame, so the old pointer is dropped.
void DrawListGizmo::beginFrame() {
    using_ = over_ = false;
    drawList_ = nullptr;
    // A release anywhere ends the drag, also when its pane was not drawn.
    if (dragPane_ != 0 && !ImGui::GetIO().MouseDown[ImGuiMouseButton_Left]) {
        // The pane number 0 stands for no drag; it has to be cleared along with the drag, or no
        // pane could start another.
        panes_[dragPane_].drag.reset();
        dragPane_ = 0;
    }
}

// Call it inside the pane's own window, as all three values come from the current one. The ID is
// hashed with that window's ID stack, which gives panes in different windows separate states.
void DrawListGizmo::setDrawList() {
    drawList_ = ImGui::GetWindowDrawList();
    pane_ = ImGui::GetID("##gizmo");
    paneHovered_ = ImGui::IsWindowHovered();
}

// In screen pixels, like the mouse position, and needed before manipulate(), which builds its
// camera from it.
void DrawListGizmo::setRect(float x, float y, float width, float height) {
    rectPos_ = ImVec2(x, y);
    rectSize_ = ImVec2(width, height);
}

bool DrawListGizmo::manipulate(const GizmoMatrix& view, const GizmoMatrix& projection, GizmoOperation operation,
                               GizmoSpace space, GizmoMatrix& matrix, float snapDegrees) {
    // Both flags describe the latest call, so with several panes read them after each one.
    using_ = over_ = false;
    if (!drawList_) setDrawList();
    const GizmoCamera camera(view, projection, rectPos_, rectSize_);
    const ImGuiIO& io = ImGui::GetIO();
    const bool mouseValid = ImGui::IsMousePosValid(&io.MousePos);
    // Creates the pane's state on first use; a running drag is kept there between frames.
    PaneState& state = panes_[pane_];
    // Another operation or space than the drag's own ends it.
    if (state.drag && (state.drag->operation() != operation || state.drag->space() != space)) {
        state.drag.reset();
        dragPane_ = 0;
    }
    bool changed = false;
    if (state.drag) {
        if (mouseValid) {
            const GizmoMatrix out = state.drag->update(camera, io.MousePos, snapDegrees);
            // A mouse held still yields the same matrix and reports no change, so the caller does
            // not apply an edit again for nothing.
            if (out != matrix) {
                matrix = out;
                changed = true;
            }
        }
        // The drag stays in use while the mouse position is invalid; the object just does not
        // move.
        using_ = true;
    }

    // Built after the drag has changed the matrix, so the handles are drawn where the object is
    // now, not a frame behind.
    const std::vector<GizmoHandleShape> shapes = gizmoHandles(camera, operation, space, matrix);
    GizmoHandle hovered = GizmoHandle::None;
    // While another pane drags, the handles here do not react to the mouse passing over them.
    if (paneHovered_ && mouseValid && (dragPane_ == 0 || dragPane_ == pane_))
        hovered = gizmoHandleAt(shapes, io.MousePos);
    over_ = hovered != GizmoHandle::None;
    if (!state.drag && dragPane_ == 0 && over_ && ImGui::IsMouseClicked(ImGuiMouseButton_Left, false)) {
        // The press records the start and leaves the matrix alone; movement begins with the next
        // call.
        state.drag.emplace(camera, operation, space, matrix, hovered, io.MousePos);
        dragPane_ = pane_;
        using_ = true;
    }

    // During a drag the grabbed handle stays bright even when the cursor has left it.
    const GizmoHandle active = state.drag ? state.drag->handle() : hovered;
    for (const GizmoHandleShape& shape : shapes)
        drawHandle(*drawList_, shape, shape.handle == active);
    return changed;
}

} // namespace vc::editor
