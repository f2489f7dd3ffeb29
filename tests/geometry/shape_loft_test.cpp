// The 2D shape lofts: the faces each one collects, its checks in order, the
// face filter, and the closed solids they write into the builder brush.

#include "tests/geometry/brush_check.h"
#include "tests/geometry/builder_brush_fixture.h"
#include "tests/geometry/shape_points.h"

#include "editor/geometry/brush_poly_writer.h"
#include "editor/geometry/shape_set.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using Points = std::vector<ShapePoint>;
using Corners = std::vector<Vector>;
using Kind = LoftParams::Kind;

// Tests the lofts by two routes. The ShapeLoftFaces tests collect polygons in a BrushPolyWriter in
// memory and read names, flags and corners back through faces(), so no brush object is needed. The
// ShapeLoftTest tests call loftExtrude, loftRevolve and the others on the fixture's brush, then
// look at its Group name, at written() and at the model through checkBrush. Those lofts share one
// brush and each replaces the last result, so a result has to be checked before the next loft
// runs.
const Points LShape{{0, 0}, {200, 0}, {200, 100}, {100, 100}, {100, 200}, {0, 200}};

// Assigning shapes replaces the default square that a new ShapeSet starts with, so the document
// holds this outline alone.
ShapeSet loftDocument(Points outline, double originX = 0, double originY = 0) {
    ShapeSet set;
    set.shapes = {Shape2D{std::move(outline)}};
    set.originX = originX;
    set.originY = originY;
    return set;
}

struct Face {
    std::string name;
    int32_t flags;
    Corners corners;
};

std::vector<Face> faces(BrushPolyWriter& writer) {
    // The writer keeps the face being built in current and moves it to faces when it is closed.
    // Without this call the last face would be missing from the result.
    writer.endFace();
    std::vector<Face> out;
    for (const BuilderPoly& poly : writer.faces) {
        Face face{poly.itemName.toString(), poly.polyFlags, {}};
        // The writer stores corners as indices into its vertex list; they are resolved here so
        // that a Face no longer depends on the writer.
        for (int32_t index : poly.indices)
            face.corners.push_back(writer.vertices[size_t(index)]);
        out.push_back(face);
    }
    return out;
}

// A failed loft is reported with EXPECT, since ASSERT cannot be used in a function that returns a
// value. Callers therefore assert the number of faces before they index the list.
std::vector<Face> loftFaces(const ShapeSet& set, const LoftParams& params) {
    BrushPolyWriter writer;
    std::string error;
    EXPECT_TRUE(set.loftFaces(params, writer, &error)) << error;
    return faces(writer);
}

::testing::AssertionResult sameCorners(const Corners& got, const Corners& expected) {
    // The loop below indexes both lists by the same i, so unequal lengths have to stop here.
    if (got.size() != expected.size())
        return ::testing::AssertionFailure() << got.size() << " corners, expected " << expected.size();
    // Corners are compared in order from the first one. The same polygon started at another
    // corner, or wound the other way, does not match.
    for (size_t i = 0; i < got.size(); ++i)
        if (auto result = near(got[i], expected[i], 1e-3f); !result) return result << " at corner " << i;
    return ::testing::AssertionSuccess();
}

size_t count(const std::vector<Face>& list, const std::string& name) {
    return size_t(std::count_if(list.begin(), list.end(), [&](const Face& f) { return f.name == name; }));
}

TEST(ShapeLoftFaces, ExtrudeExtrudeToPointBevelAndSheetOfTheDefaultShape) {
    const ShapeSet set;
    const std::vector<Face> extruded = loftFaces(set, {Kind::Extrude, 256});
    // The square's cap is 2 triangles, each written once as TOP and once as END, and its 4 edges
    // give one side each: 2 × 2 + 4 = 8.
    ASSERT_EQ(extruded.size(), 8u);
    const char* const order[] = {"2DLoftTOP",  "2DLoftEND",  "2DLoftTOP",  "2DLoftEND",
                                 "2DLoftSIDE", "2DLoftSIDE", "2DLoftSIDE", "2DLoftSIDE"};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(extruded[i].name, order[i]) << i;
        EXPECT_EQ(extruded[i].flags, 0);
    }
    // A depth of 256 is centred on Z 0, so the caps lie at 128 and -128. The TOP triangle runs
    // counter-clockwise seen from above, and the END one has the same corners in reverse so that
    // it faces down.
    EXPECT_TRUE(sameCorners(extruded[0].corners, {{128, 128, 128}, {-128, 128, 128}, {-128, -128, 128}}));
    EXPECT_TRUE(sameCorners(extruded[1].corners, {{-128, -128, -128}, {-128, 128, -128}, {128, 128, -128}}));
    // A side follows its cap edge along the bottom, then comes back along the top.
    EXPECT_TRUE(sameCorners(extruded[4].corners,
                            {{-128, 128, -128}, {-128, -128, -128}, {-128, -128, 128}, {-128, 128, 128}}));

    const std::vector<Face> pointed = loftFaces(set, {Kind::ExtrudeToPoint, 256});
    // There is no top here: 2 END triangles and one triangle for each of the 4 edges.
    ASSERT_EQ(pointed.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(pointed[i].name, i < 2 ? "2DLoftEND" : "2DLoftSIDE");
        // Asserted because the apex is read as corners[2] below. The base lies at Z 0 rather than
        // being centred as in the plain extrusion.
        ASSERT_EQ(pointed[i].corners.size(), 3u);
        if (i < 2)
            for (const Vector& v : pointed[i].corners)
                EXPECT_EQ(v.Z, 0);
        else
            EXPECT_TRUE(near(pointed[i].corners[2], {0, 0, 256}));
    }

    const std::vector<Face> bevelled = loftFaces(set, {Kind::Bevel, 128, 32});
    EXPECT_EQ(count(bevelled, "2DLoftTOP"), 2u);
    for (const Face& face : bevelled)
        if (face.name == "2DLoftTOP") {
            // With depth 128 and cap height 32 the top is cut a quarter of the way up, so the
            // outline shrinks to 1 - 32/128 = 0.75 of its size and 128 becomes 96.
            for (const Vector& v : face.corners)
                EXPECT_TRUE(std::fabs(v.X) == 96 && std::fabs(v.Y) == 96 && v.Z == 32)
                    << v.X << ", " << v.Y << ", " << v.Z;
        }

    const std::vector<Face> sheet = loftFaces(set, {Kind::Sheet});
    // A sheet is the 2 cap triangles written once, with no second set facing the other way and no
    // sides.
    ASSERT_EQ(sheet.size(), 2u);
    for (const Face& face : sheet) {
        EXPECT_EQ(face.name, "2DLoftSHEET");
        EXPECT_EQ(face.flags, 0x8);
        for (const Vector& v : face.corners)
            EXPECT_EQ(v.Z, 0);
    }
    EXPECT_STREQ(loftCapItemName(), "2DLoftEND");
}

TEST(ShapeLoftFaces, Revolve) {
    // Two 45-degree segments of a square off the axis: ends at Z 0, tops in the plane X 0.
    const ShapeSet square = loftDocument({{64, 0}, {128, 0}, {128, 64}, {64, 64}});
    // The zeros are the depth and cap height, which a revolution does not check; 8 is the sides
    // per full turn and 2 the sides built.
    const std::vector<Face> open = loftFaces(square, {Kind::Revolve, 0, 0, 8, 2});
    EXPECT_EQ(count(open, "2DLoftEND"), 2u);
    EXPECT_EQ(count(open, "2DLoftTOP"), 2u);
    // Each of the square's 4 edges sweeps one side per segment, 4 × 2 = 8.
    EXPECT_EQ(count(open, "2DLoftSIDE"), 8u);
    for (const Face& face : open)
        for (const Vector& v : face.corners) {
            if (face.name == "2DLoftEND") {
                EXPECT_EQ(v.Z, 0);
            }
            if (face.name == "2DLoftTOP") {
                // After the quarter turn the distance from the axis, 64 or 128, has moved from X
                // into Z. X gets a tolerance because the cosine of 90 degrees need not come out as
                // exactly 0.
                EXPECT_TRUE(std::fabs(v.X) < 1e-3f && (v.Z == 64 || v.Z == 128));
            }
        }
    for (const Face& face : open)
        if (face.name == "2DLoftSIDE") {
            // No corner of this square lies on the axis, so every swept edge keeps four separate
            // corners.
            EXPECT_EQ(face.corners.size(), 4u);
        }

    const std::vector<Face> full = loftFaces(square, {Kind::Revolve, 0, 0, 8, 8});
    // A full turn meets its own start, so there must be no END or TOP faces inside the solid; what
    // is left is 8 × 4 = 32 sides.
    EXPECT_EQ(full.size(), count(full, "2DLoftSIDE"));
    EXPECT_EQ(full.size(), 32u);

    // The default square with its left edge on the axis: that edge's sides
    // vanish, the two edges touching the axis give triangles.
    const std::vector<Face> onAxis =
        loftFaces(loftDocument(defaultShape().points, -128, 0), {Kind::Revolve, 0, 0, 8, 8});
    // Each of the 8 segments gives one quad from the outer edge and two triangles from the edges
    // that meet the axis: 8 × 3 = 24 faces, 16 of them triangles.
    ASSERT_EQ(onAxis.size(), 24u);
    EXPECT_EQ(
        std::count_if(onAxis.begin(), onAxis.end(), [](const Face& f) { return f.corners.size() == 3; }), 16);
}

TEST(ShapeLoftFaces, FacesDropPointsWithinAHundredthOfTheirNeighbours) {
    // The neighbours wrap round, so a last point 0.005 from the first is dropped and the first
    // stays. In the line case the repeated ends collapse to two points, too few for a face. Points
    // 0.02 apart are beyond the limit and all stay.
    const struct {
        const char* name;
        Corners points;
        Corners kept; // empty: no face
    } cases[] = {
        {"last near the first",
         {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0.005f, 0, 0}},
         {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}},
        {"quad with two corners at one place",
         {{0, 0, 0}, {10, 0, 0}, {10, 0.005f, 0.005f}, {0, 10, 0}},
         {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}}},
        {"all within 0.01", {{0, 0, 0}, {0.005f, 0, 0}, {0.005f, 0.005f, 0}, {0, 0.005f, 0}}, {}},
        {"a line", {{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {0, 0, 0}}, {}},
        {"kept as given",
         {{0, 0, 0}, {0.02f, 0, 0}, {0, 0.02f, 0}},
         {{0, 0, 0}, {0.02f, 0, 0}, {0, 0.02f, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrushPolyWriter writer;
        // A face with one corner is left open before the call, so that the test can tell whether
        // addLoftFace touched it.
        writer.addFace("Open", 1);
        writer.setVertex(1, 1, 2, 3);
        addLoftFace(writer, "2DLoftSIDE", c.points, 0x8);
        // A rejected polygon must be found out before a new face is started, because starting one
        // would close the open face and move it into faces.
        if (c.kept.empty()) { // the open face is left alone
            EXPECT_TRUE(writer.faces.empty());
            ASSERT_EQ(writer.current.size(), 1u);
            continue;
        }
        const std::vector<Face> added = faces(writer);
        // The face opened above comes first and the loft face second, hence the index 1 below.
        ASSERT_EQ(added.size(), 2u);
        EXPECT_EQ(added[1].name, "2DLoftSIDE");
        EXPECT_EQ(added[1].flags, 0x8);
        EXPECT_TRUE(sameCorners(added[1].corners, c.kept));
    }
}

// The empty subclass gives these tests their own suite name while the setup stays in the base
// fixture.
class ShapeLoftTest : public BuilderBrushTest {};

TEST_F(ShapeLoftTest, ChecksRunInOrderAndAFailureLeavesTheBrush) {
    const ShapeSet square;
    ShapeSet empty;
    empty.shapes.clear();
    // The axis runs along the left edge of the square. Touching it is allowed, so this document
    // gets past the origin check and reaches the limit on faces.
    const ShapeSet offAxis = loftDocument(defaultShape().points, -128, 0);
    using Loft = std::function<bool(UObject*, std::string*)>;
    const std::string Depth = "The depth must be greater than 0",
                      CapHeight = "The cap height must be greater than 0 and less than the depth",
                      PerTurn = "There must be at least 3 sides per 360 degrees",
                      Sides = "The number of sides must be between 1 and the sides per 360 degrees",
                      NoShapes = "There are no shapes to process",
                      Origin = "Origin must be completely to the left or right side of the shape.";
    // Many rows are wrong in more than one way, and the message shows which check runs first. Bad
    // numbers on the empty document must report the number, not the missing shapes; a bevel of 0
    // and -1 reports the depth; a revolution of 2 and 9 reports the sides per turn.
    const struct {
        const char* name;
        Loft loft;
        std::string message;
    } cases[] = {
        {"extrude 0", [&](UObject* b, std::string* e) { return empty.loftExtrude(b, e, 0); }, Depth},
        {"extrude NaN", [&](UObject* b, std::string* e) { return square.loftExtrude(b, e, NAN); }, Depth},
        {"point -1", [&](UObject* b, std::string* e) { return empty.loftExtrudeToPoint(b, e, -1); }, Depth},
        {"bevel 0, -1", [&](UObject* b, std::string* e) { return empty.loftBevel(b, e, 0, -1); }, Depth},
        {"bevel 128, 0", [&](UObject* b, std::string* e) { return square.loftBevel(b, e, 128, 0); },
         CapHeight},
        {"bevel 128, 128", [&](UObject* b, std::string* e) { return square.loftBevel(b, e, 128, 128); },
         CapHeight},
        {"revolve 2, 9", [&](UObject* b, std::string* e) { return empty.loftRevolve(2, 9, b, e); }, PerTurn},
        {"revolve 8, 9", [&](UObject* b, std::string* e) { return empty.loftRevolve(8, 9, b, e); }, Sides},
        {"revolve 8, 0", [&](UObject* b, std::string* e) { return empty.loftRevolve(8, 0, b, e); }, Sides},
        {"extrude, no shapes", [&](UObject* b, std::string* e) { return empty.loftExtrude(b, e, 256); },
         NoShapes},
        {"revolve, no shapes", [&](UObject* b, std::string* e) { return empty.loftRevolve(8, 8, b, e); },
         NoShapes},
        {"sheet, no shapes", [&](UObject* b, std::string* e) { return empty.loftSheet(b, e); }, NoShapes},
        {"revolve across the axis",
         [&](UObject* b, std::string* e) { return square.loftRevolve(8, 8, b, e); }, Origin},
        {"revolve 10^6 sides",
         [&](UObject* b, std::string* e) { return offAxis.loftRevolve(1000000, 1000000, b, e); },
         "The brush would have more than 100000 faces"},
    };
    // A successful loft first gives the brush contents and a Group name, so that the failures
    // below have something they could spoil.
    ASSERT_TRUE(square.loftExtrude(brush, nullptr, 256));
    const size_t before = written().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(c.loft(brush, &error));
        EXPECT_EQ(error, c.message);
        // The error pointer is optional: the same failure must come back without a message being
        // written through null.
        EXPECT_FALSE(c.loft(brush, nullptr));
        EXPECT_EQ(written().size(), before);
        EXPECT_EQ(readField<Name>(brush, offsets::Actor::Group), Name("2DLoft"));
    }
    std::string error;
    // A sheet takes no numbers and the square is a good shape, so the missing model is the only
    // reason left to fail. The Group must stay unset as well.
    EXPECT_FALSE(square.loftSheet(noModelBrush, &error));
    EXPECT_EQ(error, "The builder brush has no model");
    EXPECT_EQ(readField<Name>(noModelBrush, offsets::Actor::Group), Name());
}

// Every solid loft closes with its faces outward and holds the volume it
// should: extrusions A·d, cones A·d/3, bevels A·d·(1 − s³)/3 and
// revolutions S·sin(2π/N)·A·x̄ (chords, not arcs), to either side of the axis.
TEST_F(ShapeLoftTest, LoftsAreClosedSolidsOfTheirVolume) {
    const struct {
        const char* name;
        ShapeSet set;
        // The default square is 256 × 256 = 65536. The L is 200 × 100 plus 100 × 100 = 30000, and
        // moving its origin to (50, 50) shifts the solid without changing the area.
        double area;
    } shapes[] = {{"default", ShapeSet(), 65536}, {"L-shape", loftDocument(LShape, 50, 50), 30000}};
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.name);
        std::string error;
        ASSERT_TRUE(s.set.loftExtrude(brush, &error, 256)) << error;
        EXPECT_TRUE(checkBrush(*model, {true, s.area * 256}));
        EXPECT_EQ(readField<Name>(brush, offsets::Actor::Group), Name("2DLoft"));
        ASSERT_TRUE(s.set.loftExtrudeToPoint(brush, &error, 300)) << error;
        EXPECT_TRUE(checkBrush(*model, {true, s.area * 300 / 3}));
        ASSERT_TRUE(s.set.loftBevel(brush, &error, 128, 32)) << error;
        // The bevel is a cone of depth 128 less its tip, a copy scaled by s = 1 - 32/128 = 0.75.
        // For the square that is 65536 × 128 × 0.578125 / 3, about 1616555.
        EXPECT_TRUE(checkBrush(*model, {true, s.area * 128 * (1 - 0.75 * 0.75 * 0.75) / 3}));
        ASSERT_TRUE(s.set.loftSheet(brush, &error)) << error;
        // A sheet encloses nothing, so it is checked as an open brush with no volume.
        EXPECT_TRUE(checkBrush(*model, {false}));
    }
    // These origins put the axis on the left and then the right edge of the square. The sweep
    // mirrors between the two, so the faces must be turned to stay outward.
    for (double originX : {-128.0, 128.0}) {
        const ShapeSet set = loftDocument(defaultShape().points, originX, 0);
        // A quarter turn with end caps, a closed full turn, and a single 120-degree segment at the
        // fewest sides per turn allowed.
        for (const auto& [perTurn, sides] : {std::pair{16, 4}, std::pair{12, 12}, std::pair{3, 1}}) {
            SCOPED_TRACE(::testing::Message() << "origin " << originX << ", " << sides << " of " << perTurn);
            std::string error;
            ASSERT_TRUE(set.loftRevolve(perTurn, sides, brush, &error)) << error;
            // The middle of the square is 128 from the axis on either side. One side of three
            // gives sin(120°) × 65536 × 128, about 7.26 million.
            const double volume = sides * std::sin(2 * std::numbers::pi / perTurn) * 65536 * 128;
            EXPECT_TRUE(checkBrush(*model, {true, volume}));
        }
    }
}

} // namespace
} // namespace vc::test
