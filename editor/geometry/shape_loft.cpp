/*
 * Turns the outlines of a ShapeSet into brush polygons. Each public loft packs its arguments into
 * a LoftParams and goes through one helper, which lets loftFaces fill a BrushPolyWriter and passes
 * the writer on to the brush only if that succeeded. loftFaces checks the parameters, gets
 * counter-clockwise triangulated caps from capPolys, and emits faces according to the kind. Faces
 * go through addLoftFace, which drops coinciding points, so the code for each kind may produce
 * collapsed quads freely. The vertex order of the solid kinds relies on the caps being
 * counter-clockwise.
 */
#include "editor/geometry/brush_poly_writer.h"
#include "editor/geometry/native_builders.h"
#include "editor/geometry/poly.h"
#include "editor/geometry/shape_set.h"
#include "engine/core/saturating.h"

#include <cmath>
#include <initializer_list>

namespace vc {
namespace {

constexpr const char* Top = "2DLoftTOP";
constexpr const char* End = "2DLoftEND";
constexpr const char* Side = "2DLoftSIDE";
constexpr const char* Sheet = "2DLoftSHEET";

// Scales x and y about the cap's own zero, which is the loft origin; z is left unscaled. The
// arithmetic stays in double until the final narrowing.
Vector at(const ShapePoint& p, double z, double scale = 1) {
    return {saturatingFloat(p.x * scale), saturatingFloat(p.y * scale), saturatingFloat(z)};
}

// The point turned about the brush's Y axis by the angle.
Vector turned(const ShapePoint& p, double angle) {
    // Angle 0 keeps the point in the plane z = 0, and a quarter turn takes x = 4 to z = 4. A point
    // with x = 0 stays where it is at every angle.
    const double c = std::cos(angle), s = std::sin(angle);
    return {saturatingFloat(p.x * c), saturatingFloat(p.y), saturatingFloat(p.x * s)};
}

void addFace(BrushPolyWriter& writer, const char* name, std::initializer_list<Vector> points,
             int32_t flags = 0) {
    addLoftFace(writer, name, std::span<const Vector>(points.begin(), points.size()), flags);
}

float distance(const Vector& a, const Vector& b) {
    const float dx = a.X - b.X, dy = a.Y - b.Y, dz = a.Z - b.Z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

const ShapePoint& corner(const ShapeCap& cap, int64_t index) {
    return cap.points[size_t(index)];
}

// Sweeps the caps about the Y axis in flat steps. Both checks come before the first face, so a
// refusal leaves the writer as it was.
bool revolveFaces(const std::vector<ShapeCap>& caps, int32_t perTurn, int32_t sides, BrushPolyWriter& writer,
                  std::string* error) {
    bool right = false, left = false;
    int64_t points = 0, triangles = 0;
    for (const ShapeCap& cap : caps) {
        for (const ShapePoint& p : cap.points) {
            // Points within 1e-6 of the axis count for neither side, so an outline may touch it.
            // The flags cover all caps together: two shapes on opposite sides of the axis are
            // refused, as is a set lying wholly on it.
            right = right || p.x > 1e-6;
            left = left || p.x < -1e-6;
        }
        points += int64_t(cap.points.size());
        triangles += int64_t(cap.triangles.size());
    }
    if (right == left)
        return builderFails(error, "Origin must be completely to the left or right side of the shape.");
    // A full turn closes on itself and needs no end caps. The limit counts one quad per outline
    // side and step, plus both ends when open: a square (4 points, 2 triangles) over 8 of 16 sides
    // gives 8 * 4 + 2 * 2 = 36.
    const bool open = sides != perTurn;
    if (!withinFaceLimit(int64_t(sides) * points + (open ? 2 * triangles : 0), error)) return false;

    const double step = 6.283185307179586 / perTurn, total = sides * step;
    for (const ShapeCap& cap : caps) {
        if (open)
            for (ShapeTriangle t : cap.triangles) {
                // The sweep first carries positive x towards +Z and negative x towards -Z, so the
                // starting cap has to face the opposite way on the right side. The triangle is a
                // copy, so the swap leaves the cap intact.
                if (right) std::swap(t.a, t.c);
                const ShapePoint &a = corner(cap, t.a), &b = corner(cap, t.b), &c = corner(cap, t.c);
                addFace(writer, End, {at(a, 0), at(b, 0), at(c, 0)});
                addFace(writer, Top, {turned(c, total), turned(b, total), turned(a, total)});
            }
        const size_t n = cap.points.size();
        for (int32_t k = 1; k <= sides; ++k) {
            // On the last step a1 is the same product as total, so the final ring meets the Top
            // triangles.
            const double a0 = (k - 1) * step, a1 = k * step;
            for (size_t i = 0; i < n; ++i) {
                const ShapePoint &pi = cap.points[i], &pj = cap.points[(i + 1) % n];
                // Swapped for the same reason as the caps, but the other way round. A point on the
                // axis lands on one spot for both angles, so addLoftFace reduces the quad to a
                // triangle, or to nothing when both points are on the axis.
                const ShapePoint &A = right ? pi : pj, &B = right ? pj : pi;
                addFace(writer, Side, {turned(A, a0), turned(B, a0), turned(B, a1), turned(A, a1)});
            }
        }
    }
    return true;
}

} // namespace

const char* loftCapItemName() {
    return End;
}

void addLoftFace(BrushPolyWriter& writer, const char* itemName, std::span<const Vector> points,
                 int32_t polyFlags) {
    std::vector<Vector> kept;
    for (const Vector& p : points)
        if (kept.empty() || distance(p, kept.back()) > 0.01f) kept.push_back(p);
    // The outline is a ring, so trailing points that coincide with the first go too. The negated
    // test treats a NaN distance as coinciding, just as the loop above does.
    while (kept.size() > 1 && !(distance(kept.back(), kept.front()) > 0.01f))
        kept.pop_back();
    if (kept.size() < 3) return;
    // The face has to be opened first, because the vertex and flag calls name no face. Vertices
    // are numbered from 1.
    writer.addFace(itemName, int(kept.size()));
    for (size_t i = 0; i < kept.size(); ++i)
        writer.setVertex(int(i + 1), kept[i].X, kept[i].Y, kept[i].Z);
    writer.setFaceFlags(polyFlags);
}

// The far triangles keep their order and the near ones are reversed, so the two caps face away
// from each other. This expects farHeight to be above nearHeight.
void addLoftCaps(BrushPolyWriter& writer, const ShapeCap& cap, double farHeight, double scale,
                 double nearHeight) {
    for (const ShapeTriangle& t : cap.triangles) {
        const ShapePoint &a = corner(cap, t.a), &b = corner(cap, t.b), &c = corner(cap, t.c);
        addFace(writer, Top, {at(a, farHeight, scale), at(b, farHeight, scale), at(c, farHeight, scale)});
        addFace(writer, End, {at(c, nearHeight), at(b, nearHeight), at(a, nearHeight)});
    }
}

// Runs along the near edge and back along the far one. With a counter-clockwise outline the side
// from (0, 0) to (4, 0) faces -Y, away from the interior.
void addLoftSides(BrushPolyWriter& writer, const ShapeCap& cap, double farHeight, double scale,
                  double nearHeight) {
    const size_t n = cap.points.size();
    for (size_t i = 0; i < n; ++i) {
        const ShapePoint &pi = cap.points[i], &pj = cap.points[(i + 1) % n];
        addFace(writer, Side,
                {at(pi, nearHeight), at(pj, nearHeight), at(pj, farHeight, scale), at(pi, farHeight, scale)});
    }
}

// Each failure is found before any face is added, so the writer gains either the whole loft or
// nothing.
bool ShapeSet::loftFaces(const LoftParams& params, BrushPolyWriter& writer, std::string* error) const {
    using Kind = LoftParams::Kind;
    const double d = params.depth, h = params.capHeight;
    const bool deep =
        params.kind == Kind::Extrude || params.kind == Kind::ExtrudeToPoint || params.kind == Kind::Bevel;
    // Written as a negation so that a NaN depth is refused as well.
    if (deep && !(d > 0)) return builderFails(error, "The depth must be greater than 0");
    if (params.kind == Kind::Bevel && !(h > 0 && h < d))
        return builderFails(error, "The cap height must be greater than 0 and less than the depth");
    if (params.kind == Kind::Revolve) {
        if (params.sidesPer360 < 3)
            return builderFails(error, "There must be at least 3 sides per 360 degrees");
        if (params.sides < 1 || params.sides > params.sidesPer360)
            return builderFails(error, "The number of sides must be between 1 and the sides per 360 degrees");
    }
    std::vector<ShapeCap> caps;
    if (!capPolys(caps, error)) return false;

    switch (params.kind) {
    case Kind::Extrude:
        for (const ShapeCap& cap : caps) {
            // Centred on z = 0: a depth of 256 puts the caps at 128 and -128.
            addLoftCaps(writer, cap, d / 2, 1, -d / 2);
            addLoftSides(writer, cap, d / 2, 1, -d / 2);
        }
        return true;
    case Kind::ExtrudeToPoint:
        for (const ShapeCap& cap : caps) {
            for (const ShapeTriangle& t : cap.triangles)
                addFace(writer, End,
                        {at(corner(cap, t.c), 0), at(corner(cap, t.b), 0), at(corner(cap, t.a), 0)});
            const size_t n = cap.points.size();
            // The sides meet above the loft origin at height d, wherever the outline lies, so
            // there is no far cap.
            for (size_t i = 0; i < n; ++i)
                addFace(writer, Side, {at(cap.points[i], 0), at(cap.points[(i + 1) % n], 0), at({0, 0}, d)});
        }
        return true;
    case Kind::Bevel:
        for (const ShapeCap& cap : caps) {
            // The bevel is the pointed loft cut off at the cap height. With depth 128 and cap
            // height 32 the scale is 0.75, so x = 64 ends at 48. A cap height below the depth
            // keeps the scale above 0.
            addLoftCaps(writer, cap, h, 1 - h / d, 0);
            addLoftSides(writer, cap, h, 1 - h / d, 0);
        }
        return true;
    case Kind::Revolve:
        return revolveFaces(caps, params.sidesPer360, params.sides, writer, error);
    case Kind::Sheet:
        for (const ShapeCap& cap : caps)
            for (const ShapeTriangle& t : cap.triangles)
                addFace(writer, Sheet,
                        {at(corner(cap, t.a), 0), at(corner(cap, t.b), 0), at(corner(cap, t.c), 0)},
                        int32_t(PolyFlag::NotSolid));
        return true;
    }
    return false;
}

namespace {

bool loft(const ShapeSet& set, const LoftParams& params, UObject* brush, std::string* error) {
    BrushPolyWriter writer;
    // The order matters: the brush is reached only after every check and triangulation has passed.
    return set.loftFaces(params, writer, error) && writer.writeToBrush(brush, "2DLoft", true, error);
}

} // namespace

bool ShapeSet::loftExtrude(UObject* brush, std::string* error, double depth) const {
    return loft(*this, {LoftParams::Kind::Extrude, depth}, brush, error);
}

bool ShapeSet::loftExtrudeToPoint(UObject* brush, std::string* error, double depth) const {
    return loft(*this, {LoftParams::Kind::ExtrudeToPoint, depth}, brush, error);
}

bool ShapeSet::loftBevel(UObject* brush, std::string* error, double depth, double capHeight) const {
    return loft(*this, {LoftParams::Kind::Bevel, depth, capHeight}, brush, error);
}

bool ShapeSet::loftRevolve(int32_t sidesPer360, int32_t sides, UObject* brush, std::string* error) const {
    // The values are matched by position, so this depends on the field order of LoftParams; the
    // two zeros fill depth and capHeight.
    return loft(*this, {LoftParams::Kind::Revolve, 0, 0, sidesPer360, sides}, brush, error);
}

bool ShapeSet::loftSheet(UObject* brush, std::string* error) const {
    return loft(*this, {LoftParams::Kind::Sheet}, brush, error);
}

} // namespace vc
