#pragma once

#include "engine/core/math_types.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vc {

class UObject;
class BrushPolyWriter;

// One point in the 2D shape editor's plane.
struct ShapePoint {
    double x = 0;
    double y = 0;
    bool operator==(const ShapePoint&) const = default;
};

// One triangle of a cap: indices into the cap's points, counter-clockwise.
struct ShapeTriangle {
    int64_t a = 0;
    int64_t b = 0;
    int64_t c = 0;
    bool operator==(const ShapeTriangle&) const = default;
};

// One outline prepared for lofting: its points in brush coordinates (measured
// from the origin, Y turned over), counter-clockwise, and their triangles.
struct ShapeCap {
    std::vector<ShapePoint> points;
    std::vector<ShapeTriangle> triangles;
};

// One closed outline: side i runs from point i to point (i + 1) mod n.
struct Shape2D {
    std::vector<ShapePoint> points;

    // Inserts the midpoint of side n (snapped when grid > 0) after point n;
    // nothing when n is not below the point count.
    void splitSide(size_t n, double grid);
    // Removes point n; false, shape unchanged, when n is out of range or three
    // points or fewer remain.
    bool deleteVertex(size_t n);
    // Checks that the points form a simple outline with area and cuts it into
    // counter-clockwise triangles. False with a message in error (when given);
    // the triangle list then holds whatever was produced.
    static bool triangulate(std::span<const ShapePoint> points, std::vector<ShapeTriangle>& triangles,
                            std::string* error);

    bool operator==(const Shape2D&) const = default;
};

// The square of side 256 centred on (0, 0).
Shape2D defaultShape();

// Each coordinate rounded to the nearest multiple of grid (halves away from
// zero); the point unchanged when grid is 0 or less.
ShapePoint snapToGrid2D(double x, double y, double grid);

// One segment record of a shape file.
struct ShapeSegment {
    ShapePoint start;
    ShapePoint end;
    ShapePoint control1;
    ShapePoint control2;
    // 1 is a cubic curve; anything else a straight side.
    int32_t type = 0;
    // The points a curve adds between its ends.
    int32_t detail = 0;
};

// What a loft makes of the shapes, with its parameters.
struct LoftParams {
    enum class Kind { Extrude, ExtrudeToPoint, Bevel, Revolve, Sheet };
    Kind kind = Kind::Extrude;
    double depth = 0;
    double capHeight = 0;
    int32_t sidesPer360 = 0;
    int32_t sides = 0;
};

// The 2D shape editor's document: the loft origin and the outlines.
class ShapeSet {
public:
    // Origin (0, 0) and the default shape.
    ShapeSet();

    // Mirrors every shape about the origin's vertical (horizontal = true) or
    // horizontal line, keeping each outline's sense of rotation.
    void flip(bool horizontal);
    // One cap per shape, in shape order. False with the first failure's message.
    bool capPolys(std::vector<ShapeCap>& caps, std::string* error) const;

    // The lofts: each replaces the builder brush's polygons in group "2DLoft",
    // coplanar faces merged. False with a message in error (when given), the
    // brush unchanged.
    bool loftExtrude(UObject* brush, std::string* error, double depth) const;
    bool loftExtrudeToPoint(UObject* brush, std::string* error, double depth) const;
    bool loftBevel(UObject* brush, std::string* error, double depth, double capHeight) const;
    bool loftRevolve(int32_t sidesPer360, int32_t sides, UObject* brush, std::string* error) const;
    bool loftSheet(UObject* brush, std::string* error) const;
    // The checks and faces of one loft, added to the writer: what the lofts
    // above hand to the builder brush.
    bool loftFaces(const LoftParams& params, BrushPolyWriter& writer, std::string* error) const;

    // Writes the shape file through path.tmp; false with "Cannot write " + path.
    bool save(const std::string& path, std::string* error) const;
    // Replaces the document with the file's; false with a message, the document unchanged.
    bool load(const std::string& path, std::string* error);
    // The file's bytes as save writes them.
    std::vector<uint8_t> fileBytes() const;
    // The reading step of load on bytes in memory; path only names the file in messages.
    bool readFileBytes(std::span<const uint8_t> bytes, const std::string& path, std::string* error);

    double originX = 0;
    double originY = 0;
    std::vector<Shape2D> shapes;
};

// Adds one loft face of the points, left out where a point lies within 0.01
// of the one kept before it, or the last within 0.01 of the first; nothing
// when fewer than 3 remain.
void addLoftFace(BrushPolyWriter& writer, const char* itemName, std::span<const Vector> points,
                 int32_t polyFlags);
// Both caps of one shape: the far one at farHeight, scaled, the near one at nearHeight.
void addLoftCaps(BrushPolyWriter& writer, const ShapeCap& cap, double farHeight, double scale,
                 double nearHeight);
// The side faces of one shape between its near and far caps.
void addLoftSides(BrushPolyWriter& writer, const ShapeCap& cap, double farHeight, double scale,
                  double nearHeight);
// "2DLoftEND", the item name of the near cap.
const char* loftCapItemName();

} // namespace vc
