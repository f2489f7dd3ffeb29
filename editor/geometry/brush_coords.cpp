/*
 * Builds the frames that take a brush's points and directions to world space and back. Each frame
 * starts as the identity and is multiplied step by step by scale, sheer and rotation frames; the
 * inverse is built from the opposite steps in the opposite order instead of by inverting the
 * result. The overload that takes an object only gathers the three properties and hands them to
 * the one that takes values, which does the arithmetic and keeps no state between calls.
 */
#include "editor/geometry/brush_coords.h"

#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

namespace vc {
namespace {

// A zero divisor gives 0 so a degenerate scale leaves the frames finite.
float divideOrZero(float value, float by) {
    return by == 0.0f ? 0.0f : value / by;
}

// The identity with one entry off the diagonal, so the frame built with the negated value undoes
// it; brushCoords relies on this for the inverse pair.
Coords sheerFrame(uint8_t axis, float value) {
    Coords frame = Coords::identity();
    switch (axis) {
    case 1:
        frame.xAxis.Y = value;
        break;
    case 2:
        frame.xAxis.Z = value;
        break;
    case 3:
        frame.yAxis.X = value;
        break;
    case 4:
        frame.yAxis.Z = value;
        break;
    case 5:
        frame.zAxis.X = value;
        break;
    case 6:
        frame.zAxis.Y = value;
        break;
    default:
        break;
    }
    return frame;
}

// The axes have unit length and stand at right angles, which is what lets brushCoords use the
// transpose as the inverse rotation.
Coords yawFrame(int32_t angle) {
    float c = angleCosine(angle), s = angleSine(angle);
    return {{}, {c, s, 0}, {-s, c, 0}, {0, 0, 1}};
}
Coords pitchFrame(int32_t angle) {
    float c = angleCosine(angle), s = angleSine(angle);
    return {{}, {c, 0, s}, {0, 1, 0}, {-s, 0, c}};
}
Coords rollFrame(int32_t angle) {
    float c = angleCosine(angle), s = angleSine(angle);
    return {{}, {1, 0, 0}, {0, c, -s}, {0, s, c}};
}

// The sign of the scale's volume, taken from the component signs so a product
// of tiny components cannot round to zero.
float volumeSign(const Vector& scale) {
    float sign = 1.0f;
    for (float component : {scale.X, scale.Y, scale.Z}) {
        if (component == 0.0f) return 0.0f;
        // Two negative components cancel: (-2, -3, 1) gives +1, while (-2, 3, 1) gives -1.
        if (component < 0.0f) sign = -sign;
    }
    return sign;
}

BrushScale readScale(const UObject* brush, int64_t offset) {
    BrushScale value;
    // Unbound: a zero scale, which callers treat as a degenerate brush.
    if (offset < 0) return value;
    value.scale = readField<Vector>(brush, offset);
    value.sheerRate = readField<float>(brush, offset + 12);
    value.sheerAxis = readField<uint8_t>(brush, offset + 16);
    return value;
}

} // namespace

namespace geometry {

void transformBy(Coords& frame, const Coords& by) {
    frame = multiply(frame, by);
}

void applyScale(Coords& frame, const BrushScale& scale) {
    transformBy(frame, sheerFrame(scale.sheerAxis, snapSheer(scale.sheerRate)));
    const Vector& s = scale.scale;
    for (Vector* axis : {&frame.xAxis, &frame.yAxis, &frame.zAxis})
        *axis = {axis->X * s.X, axis->Y * s.Y, axis->Z * s.Z};
    frame.origin = {divideOrZero(frame.origin.X, s.X), divideOrZero(frame.origin.Y, s.Y),
                    divideOrZero(frame.origin.Z, s.Z)};
}

void divideScale(Coords& frame, const Vector& s) {
    frame.origin = {frame.origin.X * s.X, frame.origin.Y * s.Y, frame.origin.Z * s.Z};
    for (Vector* axis : {&frame.xAxis, &frame.yAxis, &frame.zAxis})
        *axis = {divideOrZero(axis->X, s.X), divideOrZero(axis->Y, s.Y), divideOrZero(axis->Z, s.Z)};
}

Coords transposed(const Coords& frame) {
    return inverse(frame);
}

} // namespace geometry

Vector transformByCoords(const Vector& v, const Coords& frame) {
    return transformVector(v, frame);
}

float snapSheer(float rate) {
    if (rate < -0.65f) return rate + 0.15f;
    if (rate > 0.65f) return rate - 0.15f;
    if (rate < -0.55f) return -0.5f;
    if (rate > 0.55f) return 0.5f;
    if (rate < -0.05f) return rate + 0.05f;
    if (rate > 0.05f) return rate - 0.05f;
    return 0.0f;
}

float brushCoords(const BrushScale& mainScale, const Rotator& rotation, const BrushScale& postScale,
                  ModelCoords* coords, ModelCoords* uncoords) {
    using namespace geometry;
    Coords forward = Coords::identity();
    applyScale(forward, postScale);
    transformBy(forward, yawFrame(rotation.Yaw));
    transformBy(forward, pitchFrame(rotation.Pitch));
    transformBy(forward, rollFrame(rotation.Roll));
    applyScale(forward, mainScale);

    // The inverse rotation frames are the transposes of the forward ones.
    Coords back = Coords::identity();
    // Undoes the forward chain from its last step to its first. applyScale sheers before it
    // scales, so here each scale is divided out before its sheer is negated.
    divideScale(back, mainScale.scale);
    transformBy(back, sheerFrame(mainScale.sheerAxis, -snapSheer(mainScale.sheerRate)));
    transformBy(back, transposed(rollFrame(rotation.Roll)));
    transformBy(back, transposed(pitchFrame(rotation.Pitch)));
    transformBy(back, transposed(yawFrame(rotation.Yaw)));
    divideScale(back, postScale.scale);
    transformBy(back, sheerFrame(postScale.sheerAxis, -snapSheer(postScale.sheerRate)));

    // Directions use the transposed inverse so that normals stay perpendicular under uneven scale:
    // with X scaled by 2, the normal (1, 1, 0) has to become (0.5, 1, 0) to stay at right angles
    // to the edge (1, -1, 0), which becomes (2, -1, 0).
    if (coords) *coords = {forward, transposed(back)};
    if (uncoords) *uncoords = {back, transposed(forward)};
    return volumeSign(mainScale.scale) * volumeSign(postScale.scale);
}

float brushCoords(const UObject* brush, ModelCoords* coords, ModelCoords* uncoords) {
    BrushScale mainScale = readScale(brush, offsets::Brush::MainScale);
    BrushScale postScale = readScale(brush, offsets::Brush::PostScale);
    Rotator rotation = readField<Rotator>(brush, offsets::Actor::Rotation);
    return brushCoords(mainScale, rotation, postScale, coords, uncoords);
}

} // namespace vc
