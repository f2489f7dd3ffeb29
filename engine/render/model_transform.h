#pragma once

// Placing a model's points and normals in the world: the identity for the
// level itself, an actor's placement for movers.

#include "engine/core/math_types.h"

namespace vc {

struct ModelTransform {
    // When set, points and normals are used unchanged and every other field is ignored.
    bool identity = false;
    // The world position of the model's origin.
    Vector location;
    // The rotation axes.
    Vector xAxis, yAxis, zAxis;
    // The scale along each model axis.
    Vector scale{1.0f, 1.0f, 1.0f};
    // The model-space point placed at `location`.
    Vector prePivot;
};

// The identity transform: `identity` set, unit scale, every other field zero.
ModelTransform identityModelTransform();
// The placement of a model at `location` turned by `rotation` (its axes as
// the rotator natives make them).
ModelTransform makeModelTransform(const Vector& location, const Rotator& rotation, const Vector& scale,
                                  const Vector& prePivot);

Vector transformPoint(const ModelTransform& transform, const Vector& v);
// The world normal, unit length, or (0, 0, 0) when the carried normal is
// shorter than 1e-4. A scale component that is 0 or not finite carries
// nothing along its axis (a model flattened on that axis).
Vector transformNormal(const ModelTransform& transform, const Vector& n);
// Undoes transformPoint; an axis whose scale is 0 or not finite maps to the
// pre-pivot's component.
Vector inverseTransformPoint(const ModelTransform& transform, const Vector& p);

} // namespace vc
