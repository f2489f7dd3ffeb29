// The builders' polygon writer: faces into the pool, coordinate snapping and
// writing to the builder brush.

#include "tests/geometry/builder_brush_fixture.h"
#include "tests/support/comma_locale.h"

#include "editor/geometry/brush_poly_writer.h"

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

namespace vc::test {
namespace {

// Covers the way a builder's faces reach a brush: coordinates are snapped, vertices gather in the
// open face, a finished face goes into the writer's pool, and writeToBrush turns the pool into
// polygons. Vertices are numbered from 1 within a face, and starting a new face closes the one
// before. The snapping must not depend on the decimal sign of the locale, so it runs under the
// current locale and again under one with a comma.
TEST(BrushPolyWriterSnap, CoordinatesAreCutToTenThousandthsAndSevenDigitsInAnyLocale) {
    struct Case {
        double in;
        float out;
    };
    // The cut goes downwards and not towards zero, so -0.00005 becomes -0.0001 and even -3.9e-15
    // does. Then seven significant digits are kept: 12345.6789 ends as 12345.68. The outcome for
    // 0.7 and 0.3 differs although both look exact in decimal. Values beyond the range of a float
    // become infinite.
    const Case cases[] = {
        {0.7, 0.6999f},
        {0.3, 0.3f},
        {-0.00005, -0.0001f},
        {1e-5, 0.0f},
        {1.99999, 1.9999f},
        {12345.6789, 12345.68f},
        {123456.789, 123456.8f},
        {-3.9e-15, -0.0001f},
        {181.01933598, 181.0193f},
        {-64, -64.0f},
        {1e300, INFINITY},
        {-1e300, -INFINITY},
    };
    // Copied into a string because a later setlocale call may overwrite the buffer it returns.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    for (bool comma : {false, true}) {
        if (comma && !useCommaLocale())
            GTEST_SKIP() << "no comma-decimal locale can be installed or built here";
        for (const Case& c : cases)
            EXPECT_EQ(BrushPolyWriter::snapCoordinate(c.in), c.out)
                << c.in << (comma ? " (comma locale)" : "");
        BrushPolyWriter writer;
        writer.addFace("Side", 1);
        // 256 times the cosine of 45 degrees is 181.01933..., cut to 181.0193. Vertex 1 lands in
        // slot 0 of the open face.
        writer.addVertexPolar(1, 256, 3.14159265358979323846 / 4, 0.7);
        EXPECT_EQ(writer.current[0].X, 181.0193f);
        EXPECT_EQ(writer.current[0].Y, 181.0193f);
        EXPECT_EQ(writer.current[0].Z, 0.6999f);
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
    // NaN equals nothing, itself included, so it cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(BrushPolyWriter::snapCoordinate(NAN)));
}

TEST(BrushPolyWriterFaces, FacesGoIntoThePoolUnsharedAndInOrder) {
    BrushPolyWriter writer;
    writer.addFace("Nothing", 0);
    writer.addFace("Step", 4);
    // The flags belong to the open face: Rise, started later, has 0 again.
    writer.setFaceFlags(0x108);
    writer.setVertex(1, 0, 0, 0);
    writer.setVertex(3, 64, 64, 0);
    writer.setVertex(4, 64, 0, 0);
    writer.setVertex(5, 9, 9, 9); // past the face: ignored
    writer.setVertex(0, 9, 9, 9);
    writer.addFace("Rise", 4);
    for (int n = 1; n <= 4; ++n)
        writer.setVertex(n, 64, n, 0); // any order; the last value wins
    // Replaces the (64, 2, 0) set by the loop, and becomes entry 5 of the pool.
    writer.setVertex(2, 64, 64, 0);
    writer.endFace();
    writer.endFace(); // nothing open

    // Four entries for each face, though (64, 64, 0) occurs in both: equal positions are not
    // merged.
    ASSERT_EQ(writer.vertices.size(), 8u);
    ASSERT_EQ(writer.faces.size(), 2u);
    EXPECT_EQ(writer.faces[0].indices, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(writer.faces[1].indices, (std::vector<int32_t>{4, 5, 6, 7}));
    EXPECT_TRUE(near(writer.vertices[1], {0, 0, 0}, 0)); // never set
    EXPECT_TRUE(near(writer.vertices[5], {64, 64, 0}, 0));
    EXPECT_EQ(writer.faces[0].itemName, Name("Step"));
    EXPECT_EQ(writer.faces[0].polyFlags, 0x108);
    EXPECT_EQ(writer.faces[0].direction, 1);
    EXPECT_EQ(writer.faces[1].itemName, Name("Rise"));
    EXPECT_EQ(writer.faces[1].polyFlags, 0);
    EXPECT_TRUE(writer.current.empty());
}

TEST_F(BuilderBrushTest, TheWriterReplacesTheBrushPolygonsAndKeepsItsLists) {
    BrushPolyWriter writer;
    const Vector square[] = {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0}};
    writer.addFace("Step", 4);
    for (int n = 1; n <= 4; ++n)
        writer.setVertex(n, square[n - 1].X, square[n - 1].Y, square[n - 1].Z);
    writer.addFace("Rise", 4);
    for (int n = 1; n <= 4; ++n)
        writer.setVertex(n, square[n - 1].X + 64, square[n - 1].Y, 0.7);
    // Closes Rise and leaves a face without vertices open when the writing starts.
    writer.addFace("Empty", 0);
    std::string error = "untouched";
    ASSERT_TRUE(writer.writeToBrush(brush, "", false, &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(readField<Name>(brush, offsets::Actor::Group), Name());
    ASSERT_EQ(written().size(), 2u); // the face of count 0 adds nothing
    EXPECT_EQ(written()[0].itemName, Name("Step"));
    EXPECT_EQ(written()[1].itemName, Name("Rise"));
    EXPECT_TRUE(near(written()[1].vertices[0], {64, 0, 0.6999f}, 0));
    // The writer's lists are as they were; writing again gives the same polygons.
    ASSERT_EQ(writer.vertices.size(), 8u);
    ASSERT_EQ(writer.faces.size(), 2u);
    EXPECT_EQ(writer.faces[0].indices, (std::vector<int32_t>{0, 1, 2, 3}));
    ASSERT_TRUE(writer.writeToBrush(brush, "Stairs", false, nullptr));
    // Still two polygons after the second write, so the old ones are replaced and not added to.
    EXPECT_EQ(written().size(), 2u);
    EXPECT_EQ(readField<Name>(brush, offsets::Actor::Group), Name("Stairs"));

    EXPECT_FALSE(writer.writeToBrush(noModelBrush, "Stairs", false, &error));
    EXPECT_EQ(error, "The builder brush has no model");
    EXPECT_FALSE(writer.writeToBrush(noPolysBrush, "Stairs", false, nullptr));
    EXPECT_FALSE(writer.writeToBrush(nullptr, nullptr, false, nullptr));
    // A refused write must not leave the new group name on the brush.
    EXPECT_EQ(readField<Name>(noModelBrush, offsets::Actor::Group), Name());
}

} // namespace
} // namespace vc::test
