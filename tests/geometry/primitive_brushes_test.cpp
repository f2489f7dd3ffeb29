// The sheet, cube and cylinder primitives of the builder brush.

#include "tests/geometry/brush_check.h"
#include "tests/geometry/builder_brush_fixture.h"

#include "editor/geometry/primitive_brushes.h"

#include <cmath>
#include <limits>
#include <vector>

namespace vc::test {
namespace {

// Builds the sheet, cube and cylinder into the fixture's polygon list and checks the faces read
// back through written(). Each build replaces the faces of the one before, as the face counts in
// the loops show, so a list has to be read before the next build. Faces are picked by index, which
// makes their order part of what is tested. checkBrush then judges the brush as a whole.
class PrimitiveBrushTest : public BuilderBrushTest {
protected:
    void SetUp() override {
        BuilderBrushTest::SetUp();
        texture = newObject("Engine.Texture");
        ASSERT_NE(texture, nullptr);
    }
    UObject* texture = nullptr;
};

TEST_F(PrimitiveBrushTest, SheetIsOneTwoSidedQuadFacingDown) {
    buildSheetBrush(*polys, texture, 256, 128);
    ASSERT_EQ(written().size(), 1u);
    const Poly& sheet = written()[0];
    // Half of 256 and of 128, clockwise seen from above, which turns the right-handed normal to
    // -Z.
    const Vector corners[] = {{128, 64, 0}, {128, -64, 0}, {-128, -64, 0}, {-128, 64, 0}};
    ASSERT_EQ(sheet.vertices.size(), 4u);
    for (size_t k = 0; k < 4; ++k)
        EXPECT_TRUE(near(sheet.vertices[k], corners[k], 0)) << k;
    EXPECT_TRUE(near(sheet.normal, {0, 0, -1}));
    EXPECT_EQ(sheet.polyFlags, 0x108u);
    EXPECT_EQ(sheet.itemName, Name("Sheet"));
    EXPECT_EQ(sheet.link, 0);
    EXPECT_EQ(sheet.texture, texture);
    // One quad encloses nothing, so the check for a solid is turned off.
    EXPECT_TRUE(checkBrush(*model, {.solid = false}));
}

TEST_F(PrimitiveBrushTest, CubeIsSixOutwardFacesEnclosingItsVolume) {
    buildCubeBrush(*polys, texture, 256, 128, 64);
    ASSERT_EQ(written().size(), 6u);
    // Sides first, from -X round by +Y, +X and -Y, then top and bottom; link has to match this
    // index.
    const Vector normals[] = {{-1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (size_t i = 0; i < 6; ++i) {
        const Poly& face = written()[i];
        EXPECT_EQ(face.link, int32_t(i));
        EXPECT_EQ(face.brushPoly, -1);
        EXPECT_EQ(face.itemName, Name());
        EXPECT_EQ(face.polyFlags, 0u);
        EXPECT_EQ(face.texture, texture);
        EXPECT_TRUE(near(face.normal, normals[i])) << i;
    }
    EXPECT_TRUE(near(written()[0].vertices[0], {-128, -64, -32}, 0));
    EXPECT_TRUE(checkBrush(*model, {.volume = 256.0 * 128 * 64}));
}

TEST_F(PrimitiveBrushTest, CylinderHasWallsThenTheTopAndBottomCaps) {
    struct Case {
        int32_t sides, n;
        size_t polygons;
    };
    // Fewer than three sides are raised to three, so -5 gives 3 walls and 2 caps. A cap piece
    // holds at most 16 vertices, and a further piece adds at most 14 new ones: 40 sides need 16 +
    // 14 + 10, so 3 pieces per cap and 40 + 2 * 3 = 46 polygons.
    const Case cases[] = {{-5, 3, 5}, {2, 3, 5}, {3, 3, 5}, {8, 8, 10}, {17, 17, 21}, {40, 40, 46}};
    for (const Case& c : cases) {
        buildCylinderBrush(*polys, c.sides, texture, 128, 64);
        ASSERT_EQ(written().size(), c.polygons) << c.sides;
        // n triangles of area ½r²·sin(2π/n) times the height, with n the side count after the
        // raise to three.
        const double prism = 0.5 * c.n * 128.0 * 128.0 * std::sin(6.283185307179586 / c.n) * 64;
        EXPECT_TRUE(checkBrush(*model, {.volume = prism})) << c.sides;
        EXPECT_EQ(written()[0].itemName, Name("Wall"));
        EXPECT_EQ(written().back().itemName, Name("Cap"));
    }

    // Eight sides: the top cap is written in reverse.
    buildCylinderBrush(*polys, 8, texture, 128, 64);
    const Poly& top = written()[8];
    ASSERT_EQ(top.vertices.size(), 8u);
    for (int k = 0; k < 8; ++k) {
        // The ring runs clockwise seen from above, since sin gives X and cos gives Y, so the top
        // needs the reverse to face up: k = 0 is ring point 7 and k = 7 is point 0.
        const float angle = float(2 * (7 - k)) * 3.1415927f / 8.0f;
        EXPECT_TRUE(near(top.vertices[size_t(k)], {128 * std::sin(angle), 128 * std::cos(angle), 32}, 0))
            << k;
    }
    EXPECT_TRUE(near(written()[0].vertices[0], {0, 128, -32}, 0)); // the ring starts at +Y
    EXPECT_TRUE(near(written()[9].normal, {0, 0, -1}));

    // Seventeen sides: each cap becomes pieces of 16 and 3 vertices, the second
    // of the first, 16th and 17th index.
    buildCylinderBrush(*polys, 17, texture, 128, 64);
    // After the 17 walls come the two top pieces, 17 and 18, then the bottom ones, 19 and 20.
    const std::vector<Poly>& list = written();
    ASSERT_EQ(list[17].vertices.size(), 16u);
    ASSERT_EQ(list[18].vertices.size(), 3u);
    ASSERT_EQ(list[19].vertices.size(), 16u);
    ASSERT_EQ(list[20].vertices.size(), 3u);
    EXPECT_TRUE(near(list[18].vertices[0], list[17].vertices[0], 0));
    EXPECT_TRUE(near(list[18].vertices[1], list[17].vertices[15], 0));
    EXPECT_TRUE(near(list[20].vertices[0], list[19].vertices[0], 0));
    EXPECT_TRUE(near(list[20].vertices[1], list[19].vertices[15], 0));
    EXPECT_TRUE(near(list[18].vertices[2], {0, 128, 32}, 0));
    // The bottom isn't reversed, so its 17th index is ring point 16, at 2 * 16π / 17; on the top
    // it is point 0.
    const float last = 32 * 3.1415927f / 17;
    EXPECT_TRUE(near(list[20].vertices[2], {128 * std::sin(last), 128 * std::cos(last), -32}, 0));

    // The side count stops at the builders' face limit: 100,000 walls and caps of 7,143 pieces.
    buildCylinderBrush(*polys, std::numeric_limits<int32_t>::max(), texture, 128, 64);
    // 16 + 14 * 7142 = 100,004 covers the 100,000 corners of a cap; one piece fewer would not.
    EXPECT_EQ(written().size(), 100000u + 2 * 7143u);
}

TEST_F(PrimitiveBrushTest, SizeZeroAndNoTextureStillAppendEveryPolygon) {
    const Vector location{13, 24, 35}, prePivot{1, 2, 3};
    const Rotator rotation{100, 200, 300};
    ASSERT_TRUE(writeField(brush, offsets::Actor::Location, location));
    ASSERT_TRUE(writeField(brush, offsets::Actor::PrePivot, prePivot));
    ASSERT_TRUE(writeField(brush, offsets::Actor::Rotation, rotation));
    ASSERT_TRUE(writeField(brush, offsets::Actor::Group, Name("Kept")));
    struct Case {
        const char* what;
        void (*build)(UPolys&);
        size_t polygons;
    };
    const Case cases[] = {
        {"sheet", [](UPolys& p) { buildSheetBrush(p, nullptr, 0, 0); }, 1},
        {"cube", [](UPolys& p) { buildCubeBrush(p, nullptr, 0, 0, 0); }, 6},
        {"cylinder", [](UPolys& p) { buildCylinderBrush(p, 5, nullptr, 0, 0); }, 7},
    };
    for (const Case& c : cases) {
        c.build(*polys);
        ASSERT_EQ(written().size(), c.polygons) << c.what;
        // Corners that all coincide leave a face without vertices, yet it keeps its place in the
        // list, so links still count up from 0.
        for (size_t i = 0; i < written().size(); ++i) {
            EXPECT_TRUE(written()[i].vertices.empty()) << c.what << " " << i;
            EXPECT_EQ(written()[i].texture, nullptr) << c.what;
            EXPECT_EQ(written()[i].link, int32_t(i)) << c.what;
        }
    }
    EXPECT_TRUE(near(readField<Vector>(brush, offsets::Actor::Location), location, 0));
    EXPECT_TRUE(near(readField<Vector>(brush, offsets::Actor::PrePivot), prePivot, 0));
    EXPECT_EQ(readField<Rotator>(brush, offsets::Actor::Rotation).Yaw, 200);
    EXPECT_EQ(readField<Name>(brush, offsets::Actor::Group), Name("Kept"));
}

} // namespace
} // namespace vc::test
