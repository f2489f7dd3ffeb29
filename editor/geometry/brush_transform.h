#pragma once

#include "editor/geometry/brush_coords.h"
#include "engine/resources/resource_classes.h"

#include <span>
#include <vector>

namespace vc {

class UObject;

// The placement of a brush actor's polygons: world = F(brush - PrePivot) + Location,
// F the brush frame of MainScale, Rotation and PostScale. A brush whose frame
// is degenerate (a zero scale component) keeps its geometry: the pivot move,
// the bake and the vertex snap leave it as it is.

// The scale vector of MainScale.
Vector brushMainScale(const UObject* brush);
// Sets the scale vector of MainScale; the sheer rate and axis stay.
void setBrushMainScale(UObject* brush, const Vector& scale);
// Negates X (axis 0), Y (1) or Z (any other value) of MainScale's scale vector.
void mirrorBrush(UObject* brush, int axis);
// MainScale and PostScale become the identity scale.
void resetBrushScale(UObject* brush);
void resetBrushRotation(UObject* brush);
// Both scales the identity; Location, Rotation and PrePivot zero.
void resetBrushTransform(UObject* brush);

Vector brushToWorld(const UObject* brush, const Vector& point);
// brushToWorld with the brush's placement worked out once, for many points.
class BrushToWorld {
public:
    explicit BrushToWorld(const UObject* brush);
    Vector operator()(const Vector& point) const;

private:
    ModelCoords coords;
    Vector pre, post;
};
Vector worldToBrush(const UObject* brush, const Vector& world);
// Moves the pivot to the world point, keeping the geometry in place.
void setBrushPivot(UObject* brush, const Vector& world);
// Makes PrePivot zero, keeping the geometry in place.
void resetBrushPivot(UObject* brush);
// Bakes the scales and rotation into the polygons; Location stays.
void applyBrushTransform(UObject* brush);
// Copies of the brush's polygons in world space; empty without a model or polygon object.
std::vector<Poly> brushWorldPolys(const UObject* brush);
// Writes polygon i of the brush's model into world[i], as brushWorldPolys makes
// it, for each listed i; `world` holds one polygon per polygon of the model.
void refreshBrushWorldPolys(const UObject* brush, std::span<const uint32_t> indices, std::vector<Poly>& world);

// Rotators add and subtract per component, wrapping in 32 bits.
Rotator addRotators(const Rotator& a, const Rotator& b);
Rotator subtractRotators(const Rotator& a, const Rotator& b);

// Selects key n (clamped to 0 ... 7) and places the mover there.
void gotoMoverKey(UObject* mover, int key);
// Records the mover's location and rotation for its current key (above 7: key 7).
void storeMoverKey(UObject* mover);

namespace geometry {

// The polygons of a brush actor's model, or null without a model or polygon object.
UModel* brushModel(const UObject* brush);

} // namespace geometry
} // namespace vc
