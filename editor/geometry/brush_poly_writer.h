#pragma once

#include "editor/geometry/builder_brush.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vc {

class UObject;
struct FloorGrid;

// The accumulator through which the editor's own builders describe the builder
// brush: faces of a fixed vertex count, every coordinate snapped on its way in.
// Faces never share pool vertices.
class BrushPolyWriter {
public:
    // Closes the current face and starts one of count vertices at (0, 0, 0).
    void addFace(const char* itemName, int count);
    void setFaceFlags(int32_t polyFlags);
    // Vertex n (1-based) of the current face; a number outside the face is ignored.
    void setVertex(int n, double x, double y, double z);
    void addVertexPolar(int n, double radius, double angle, double z);
    // Vertex n at grid point `point` of the grid, on top at its height or at
    // the bottom; defined with the floor lofter (floor_lofter.cpp).
    void addFloorGridVertex(int n, const FloorGrid& grid, int32_t point, bool bottom);
    // Moves the current face into the pool and the face list; nothing when it has no vertices.
    void endFace();
    // Closes the current face and replaces the brush's polygons with the faces.
    // False with "The builder brush has no model" in error (when given) if the
    // brush, its model or the model's polygon object is missing.
    bool writeToBrush(UObject* brush, const char* group, bool mergeCoplanars, std::string* error);

    // The coordinate cut down to a multiple of 1/10000 (floor, after a trip
    // through single precision) and rounded to 7 significant digits.
    static float snapCoordinate(double value);

    std::vector<Vector> vertices;
    std::vector<BuilderPoly> faces;
    std::vector<Vector> current;
    Name currentName;
    int32_t currentFlags = 0;
};

} // namespace vc
