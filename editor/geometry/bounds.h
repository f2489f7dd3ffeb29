#pragma once

#include "engine/resources/resource_classes.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace vc::geometry {

// Scratch polygons of one bounds pass: elements stay where they are while the store grows.
using PolyStore = std::deque<Poly>;
// References into a store; the back sides of a region's faces enclose a convex space.
using PolyList = std::vector<Poly*>;

// iBrushPoly bit of a face that is its node's plane reversed.
inline constexpr int32_t kReversedFace = 0x40000000;

// The six outward faces of the cube at +-32768 around the world, made in the
// store and listed in the region: +z, -z, +y, -y, +x, -x.
void addWorldCube(PolyStore& store, PolyList& region);

// Clips the face to the region from face `start` on; when any of it lies
// inside, records a reversed copy (iBrushPoly marked reversed) in front and
// an unchanged copy in back. Faces of more than 13 vertices are halved
// first. Returns the number of pieces recorded.
int clipFaceToRegion(const PolyList& region, PolyList& front, PolyList& back, size_t start, Poly face,
                     PolyStore& store);

// Appends a leaf hull for the faces: their distinct iBrushPoly values other
// than -1, then -1, then the six float bit patterns of their vertices' box
// (all 0 without vertices). Returns where it starts.
int32_t appendLeafHull(std::vector<int32_t>& leafHulls, const PolyList& faces);

} // namespace vc::geometry
