/*
 * Carries points and normals from a model's own space to the world, and points back again. A point
 * is taken relative to the pre-pivot, scaled per model axis, turned onto the rotation axes and
 * then moved to the location; the inverse runs the same steps backwards. A transform marked as the
 * identity returns its input before any other field is read.
 */
#include "engine/render/model_transform.h"

#include "engine/vm/natives_vector.h"

#include <cmath>

namespace vc {

namespace {

// v/s, or 0 for a scale that cannot be divided by: the axis then carries nothing.
float unscaled(float v, float s) {
    return s != 0.0f && std::isfinite(s) ? v / s : 0.0f;
}

float dot(const Vector& a, const Vector& b) {
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}

Vector combine(const Vector& x, float a, const Vector& y, float b, const Vector& z, float c) {
    return {x.X * a + y.X * b + z.X * c, x.Y * a + y.Y * b + z.Y * c, x.Z * a + y.Z * b + z.Z * c};
}

} // namespace

ModelTransform identityModelTransform() {
    ModelTransform transform;
    transform.identity = true;
    return transform;
}

ModelTransform makeModelTransform(const Vector& location, const Rotator& rotation, const Vector& scale,
                                  const Vector& prePivot) {
    const RotatorAxes axes = rotatorAxes(rotation);
    ModelTransform transform;
    transform.location = location;
    transform.xAxis = axes.X;
    transform.yAxis = axes.Y;
    transform.zAxis = axes.Z;
    transform.scale = scale;
    transform.prePivot = prePivot;
    return transform;
}

Vector transformPoint(const ModelTransform& t, const Vector& v) {
    if (t.identity) return v;
    const Vector d = combine(t.xAxis, (v.X - t.prePivot.X) * t.scale.X, t.yAxis,
                             (v.Y - t.prePivot.Y) * t.scale.Y, t.zAxis, (v.Z - t.prePivot.Z) * t.scale.Z);
    return {t.location.X + d.X, t.location.Y + d.Y, t.location.Z + d.Z};
}

Vector transformNormal(const ModelTransform& t, const Vector& n) {
    if (t.identity) return n;
    // Dividing by the scale keeps a normal perpendicular to its stretched surface: under scale (2,
    // 1, 1) the direction (1, 1, 0) becomes (0.5, 1, 0) before it is made unit length.
    return unitVector(combine(t.xAxis, unscaled(n.X, t.scale.X), t.yAxis, unscaled(n.Y, t.scale.Y), t.zAxis,
                              unscaled(n.Z, t.scale.Z)));
}

Vector inverseTransformPoint(const ModelTransform& t, const Vector& p) {
    if (t.identity) return p;
    const Vector d{p.X - t.location.X, p.Y - t.location.Y, p.Z - t.location.Z};
    // The dot products undo the rotation, which holds only while the axes are unit length and
    // perpendicular to each other.
    return {unscaled(dot(t.xAxis, d), t.scale.X) + t.prePivot.X,
            unscaled(dot(t.yAxis, d), t.scale.Y) + t.prePivot.Y,
            unscaled(dot(t.zAxis, d), t.scale.Z) + t.prePivot.Z};
}

} // namespace vc
