/*
 * Turns an actor's location, rotation and scale into a gizmo matrix, and a changed matrix back
 * into differences and factors that a whole selection can take. The functions keep no state. Both
 * directions rely on one layout: the actor's axes sit in elements 0-2, 4-6 and 8-10, the location
 * in 12-14. gizmoChange must therefore get the same location, rotation and scale that
 * actorModelMatrix was given, or its result also holds the difference between the two.
 */
#include "editor/panels/actor_gizmo.h"

#include "editor/app/icon_font.h"
#include "editor/brush/component_pick.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vc::editor {
namespace {

// Units of a rotator component per radian, with pi as the float rounds it.
constexpr float kUnitsPerRadian = 32768.0f / 3.1415927f;

std::int32_t toUnits(float radians) {
    return std::int32_t(std::lround(radians * kUnitsPerRadian));
}

// Unsigned subtraction wraps without overflow, and the low 16 bits read as signed give the turn:
// from 65000 to 200 is 736, not -64800. Exactly half a turn comes out as -32768.
std::int32_t folded(std::int32_t from, std::int32_t to) {
    return std::int16_t(std::uint16_t(std::uint32_t(to) - std::uint32_t(from)));
}

// The mask drops whole turns and makes negative components positive, so -16384 becomes 49152, the
// same direction.
float radiansOf(std::int32_t component) {
    return float(component & 0xFFFF) * (2.0f * 3.14159265358979f / 65536.0f);
}

float length(float x, float y, float z) {
    return std::sqrt(x * x + y * y + z * z);
}

} // namespace

Rotator axesToRotator(const Vector& x, const Vector& y, const Vector& z) {
    return {toUnits(std::atan2(x.Z, std::sqrt(x.X * x.X + x.Y * x.Y))), toUnits(std::atan2(x.Y, x.X)),
            toUnits(std::atan2(-y.Z, z.Z))};
}

Rotator rotatorDelta(const Rotator& a, const Rotator& b) {
    return {folded(a.Pitch, b.Pitch), folded(a.Yaw, b.Yaw), folded(a.Roll, b.Roll)};
}

std::string formatRotatorDegrees(std::int32_t component) {
    const double degrees = double(std::int16_t(std::uint16_t(std::uint32_t(component)))) * 360.0 / 65536.0;
    char text[32];
    std::snprintf(text, sizeof text, "%g\xC2\xB0", std::round(degrees * 10.0) / 10.0);
    return text;
}

GizmoMatrix actorModelMatrix(const Vector& location, const Rotator& rotation, GizmoKind kind, const Vector& scale) {
    const float p = radiansOf(rotation.Pitch), y = radiansOf(rotation.Yaw), r = radiansOf(rotation.Roll);
    const float sp = std::sin(p), cp = std::cos(p), sy = std::sin(y), cy = std::cos(y);
    const float sr = std::sin(r), cr = std::cos(r);
    GizmoMatrix m{cp * cy,
                  cp * sy,
                  sp,
                  0,
                  sr * sp * cy - cr * sy,
                  sr * sp * sy + cr * cy,
                  -sr * cp,
                  0,
                  -(cr * sp * cy + sr * sy),
                  cy * sr - cr * sp * sy,
                  cr * cp,
                  0,
                  location.X,
                  location.Y,
                  location.Z,
                  1};
    if (kind == GizmoKind::Scale) {
        // The sign is left out so that a mirrored scale does not flip the axes; gizmoChange
        // compares lengths with absolute values to match.
        const float stretch[3] = {std::fabs(scale.X), std::fabs(scale.Y), std::fabs(scale.Z)};
        for (int axis = 0; axis < 3; ++axis)
            for (int i = 0; i < 3; ++i)
                m[size_t(axis * 4 + i)] *= stretch[axis];
    }
    return m;
}

GizmoChange gizmoChange(GizmoKind kind, const GizmoMatrix& m, const Vector& location, const Rotator& rotation,
                        const Vector& scale, Vector (*snap)(const Vector&)) {
    GizmoChange change;
    Vector to{m[12], m[13], m[14]};
    // The new location is snapped, not the difference, so the primary actor lands on the grid and
    // the others keep their offsets from it. Turning or scaling must not pull an off-grid actor
    // onto the grid.
    if (kind == GizmoKind::Move && snap) to = snap(to);
    change.move = {to.X - location.X, to.Y - location.Y, to.Z - location.Z};
    if (kind == GizmoKind::Scale) {
        const float before[3] = {scale.X, scale.Y, scale.Z};
        float factor[3];
        // A factor is a ratio of lengths and never negative, so multiplying by it keeps a mirrored
        // sign: scale -2 with an axis of length 3 gives 1.5, hence -3. The lower bound prevents a
        // division by zero.
        for (int axis = 0; axis < 3; ++axis)
            factor[axis] = length(m[size_t(axis * 4)], m[size_t(axis * 4 + 1)], m[size_t(axis * 4 + 2)]) /
                           std::max(0.0001f, std::fabs(before[axis]));
        change.scaled = true;
        change.axisFactors = {factor[0], factor[1], factor[2]};
        // The first one farthest from 1 wins: a later one must be strictly farther.
        change.uniform = factor[0];
        // Factors 1, 1.5 and 0.4 give 0.4, which is 0.6 away from 1 against 0.5.
        for (int axis = 1; axis < 3; ++axis)
            if (std::fabs(factor[axis] - 1) > std::fabs(change.uniform - 1)) change.uniform = factor[axis];
    } else if (kind == GizmoKind::Rotate) {
        Vector axes[3];
        for (int axis = 0; axis < 3; ++axis) {
            Vector v{m[size_t(axis * 4)], m[size_t(axis * 4 + 1)], m[size_t(axis * 4 + 2)]};
            const float squared = v.X * v.X + v.Y * v.Y + v.Z * v.Z;
            // An axis shorter than 0.0001 becomes zero instead of being divided by its tiny
            // length.
            if (squared < 1e-8f) {
                v = {};
            } else {
                const float norm = std::sqrt(squared);
                v = {v.X / norm, v.Y / norm, v.Z / norm};
            }
            axes[axis] = v;
        }
        change.rotated = true;
        change.turn = rotatorDelta(rotation, axesToRotator(axes[0], axes[1], axes[2]));
    }
    return change;
}

ComponentGizmoSetup actorGizmoSetup(GizmoKind kind) {
    ComponentGizmoSetup setup = componentGizmoSetup(kind, false);
    if (kind == GizmoKind::Rotate || kind == GizmoKind::Scale) setup.space = GizmoSpace::Local;
    return setup;
}

std::string actorGizmoHint(GizmoKind kind, const Vector& startLocation, const Vector& location,
                           const Rotator& startRotation, const Rotator& rotation, const Vector& scale) {
    if (kind == GizmoKind::Rotate) {
        // Folded to half a turn, so a drag of 40000 units reads as -140.3 degrees.
        const Rotator turn = rotatorDelta(startRotation, rotation);
        return iconLabel(0xEF20, "pitch " + formatRotatorDegrees(turn.Pitch) + "  yaw " +
                                     formatRotatorDegrees(turn.Yaw) + "  roll " + formatRotatorDegrees(turn.Roll));
    }
    if (kind == GizmoKind::Scale)
        return iconLabel(0xEA27,
                         formatTenths(scale.X) + " x " + formatTenths(scale.Y) + " x " + formatTenths(scale.Z));
    const Vector move{location.X - startLocation.X, location.Y - startLocation.Y, location.Z - startLocation.Z};
    return componentGizmoHint(GizmoKind::Move, false, {}, move, 0);
}

float contextHitRadiusSquared(float radius) {
    if (radius < 16) return 256;
    if (radius > 48) return 2304;
    return radius * radius;
}

} // namespace vc::editor
