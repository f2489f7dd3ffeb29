#pragma once

#include "engine/core/coords.h"
#include "engine/core/math_types.h"

#include <cstdint>

namespace vc {

class UObject;

// The value of a brush actor's MainScale and PostScale: the layout of the
// script struct Scale (vector, float, byte).
struct BrushScale {
    Vector scale;
    float sheerRate = 0.0f;
    // 0 none, 1 to 6 the sheer table's entries; other values act as 0.
    uint8_t sheerAxis = 0;
};

// A brush's frames: the point frame and the direction frame for normals and
// texture axes.
struct ModelCoords {
    Coords point;
    Coords direction;
};

// The direction v through the frame's axes; the origin is not used.
Vector transformByCoords(const Vector& v, const Coords& frame);

// The sheer rate the frames use: values near 0.5 snap to it, the rest move 0.05 (or 0.15) toward zero.
float snapSheer(float rate);

// The frames of a brush from its MainScale, Rotation and PostScale. Fills the
// forward pair (brush space to world) and the inverse pair when given and
// returns the orientation: +1, -1 when the frames mirror, 0 when a scale has a
// zero component (the frames then stay finite: a division by zero gives 0).
float brushCoords(const BrushScale& mainScale, const Rotator& rotation, const BrushScale& postScale,
                  ModelCoords* coords, ModelCoords* uncoords);
// The same, reading the three properties of a Brush actor through their bound offsets.
float brushCoords(const UObject* brush, ModelCoords* coords, ModelCoords* uncoords);

namespace geometry {

// frame becomes frame taken through by.
void transformBy(Coords& frame, const Coords& by);
// Sheer, then the axes multiplied and the origin divided by the scale.
void applyScale(Coords& frame, const BrushScale& scale);
// The origin multiplied and the axes divided by the scale, component by component.
void divideScale(Coords& frame, const Vector& scale);
// The transposed frame (the inverse of an orthonormal one).
Coords transposed(const Coords& frame);

} // namespace geometry
} // namespace vc
