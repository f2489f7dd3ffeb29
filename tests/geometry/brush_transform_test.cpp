// Brush placement: scales, mirrors, resets, pivots, the bake into the
// polygons, world-space polygons and mover keys.

#include "tests/geometry/brush_check.h"
#include "tests/geometry/builder_brush_fixture.h"

#include "editor/geometry/brush_edit.h"
#include "editor/geometry/brush_transform.h"
#include "editor/geometry/primitive_brushes.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace vc::test {
namespace {

using geometry::operator+;
using geometry::operator-;

// Places brushes and movers by writing their fields and checks what the placement functions make
// of them. A vertex reaches the world by subtracting the pre-pivot, applying the frame of scales
// and rotation and adding the location. Most checks therefore record the world vertices, call a
// function and compare them again. The mover tests follow the base and the key offsets as keys are
// visited and stored.
void transformWriteScale(UObject* brush, int64_t offset, const BrushScale& scale) {
    ASSERT_TRUE(writeField<Vector>(brush, offset, scale.scale));
    // The rate lies right after the three floats of the scale, 12 bytes in, and the axis byte
    // after the rate, at 16.
    ASSERT_TRUE(writeField<float>(brush, offset + 12, scale.sheerRate));
    ASSERT_TRUE(writeField<uint8_t>(brush, offset + 16, scale.sheerAxis));
}

::testing::AssertionResult isIdentityScale(const UObject* brush, int64_t offset) {
    const Vector s = readField<Vector>(brush, offset);
    const float rate = readField<float>(brush, offset + 12);
    const uint8_t axis = readField<uint8_t>(brush, offset + 16);
    // Compared exactly, because a reset stores these values and does not compute them.
    if (s.X == 1 && s.Y == 1 && s.Z == 1 && rate == 0 && axis == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "scale (" << s.X << ", " << s.Y << ", " << s.Z << ") sheer " << rate
                                         << " axis " << int(axis);
}

// Compares the raw integers, so 0 and 65536 differ here although they are the same direction.
bool sameRotator(const Rotator& a, const Rotator& b) {
    return a.Pitch == b.Pitch && a.Yaw == b.Yaw && a.Roll == b.Roll;
}

// A tolerance of 0 throughout: it is used to show that polygons were not touched, so even a
// rounding difference counts.
bool samePolys(const std::vector<Poly>& a, const std::vector<Poly>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].vertices.size() != b[i].vertices.size() || !near(a[i].base, b[i].base, 0) ||
            !near(a[i].normal, b[i].normal, 0) || a[i].link != b[i].link)
            return false;
        for (size_t k = 0; k < a[i].vertices.size(); ++k)
            if (!near(a[i].vertices[k], b[i].vertices[k], 0)) return false;
    }
    return true;
}

// The defaults leave a brush where it is, so a test names just the parts it needs.
struct Placement {
    BrushScale main{{1, 1, 1}};
    Rotator rotation{};
    BrushScale post{{1, 1, 1}};
    Vector prePivot{};
    Vector location{};
};

class BrushTransformTest : public BuilderBrushTest {
protected:
    void SetUp() override {
        BuilderBrushTest::SetUp();
        // Three different sizes, so that a mix-up of axes changes the result.
        buildCubeBrush(*polys, nullptr, 256, 128, 64);
    }
    void place(UObject* actor, const Placement& p) {
        transformWriteScale(actor, offsets::Brush::MainScale, p.main);
        transformWriteScale(actor, offsets::Brush::PostScale, p.post);
        ASSERT_TRUE(writeField<Rotator>(actor, offsets::Actor::Rotation, p.rotation));
        ASSERT_TRUE(writeField<Vector>(actor, offsets::Actor::PrePivot, p.prePivot));
        ASSERT_TRUE(writeField<Vector>(actor, offsets::Actor::Location, p.location));
    }
    // Lists the vertices polygon by polygon, so two lists taken before and after a change can be
    // compared index by index as long as the order is kept.
    std::vector<Vector> worldVertices() {
        std::vector<Vector> world;
        for (const Poly& poly : written())
            for (const Vector& v : poly.vertices)
                world.push_back(brushToWorld(brush, v));
        return world;
    }
    static ::testing::AssertionResult sameList(const std::vector<Vector>& a, const std::vector<Vector>& b,
                                               float tolerance) {
        if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " vs " << b.size();
        for (size_t i = 0; i < a.size(); ++i)
            if (auto same = near(a[i], b[i], tolerance); !same) return same << " at " << i;
        return ::testing::AssertionSuccess();
    }
};

TEST_F(BrushTransformTest, MainScaleMirrorsAndResets) {
    // No part keeps its default, so a function that touches a field it should leave alone is
    // noticed.
    place(brush, {{{2, 3, 4}, 0.4f, 2}, {100, 200, 300}, {{5, 6, 7}, 0.2f, 1}, {1, 2, 3}, {10, 20, 30}});
    setBrushMainScale(brush, {-2, 3, 4});
    EXPECT_TRUE(near(brushMainScale(brush), {-2, 3, 4}, 0));
    EXPECT_EQ(readField<float>(brush, offsets::Brush::MainScale + 12), 0.4f);
    EXPECT_EQ(readField<uint8_t>(brush, offsets::Brush::MainScale + 16), 2);

    struct Case {
        int axis;
        Vector mirrored;
    };
    // Axis 0 flips X, 1 flips Y, and 2 flips Z. The value 5 gives the same result as 2. The
    // expected scales start from (-2, 3, 4), so the mirror on X gives a positive 2.
    for (const Case& c : {Case{0, {2, 3, 4}}, Case{1, {-2, -3, 4}}, Case{5, {-2, 3, -4}}, Case{2, {-2, 3, -4}}}) {
        mirrorBrush(brush, c.axis);
        EXPECT_TRUE(near(brushMainScale(brush), c.mirrored, 0)) << c.axis;
        // A second mirror on the same axis undoes the first and restores the start for the next
        // case.
        mirrorBrush(brush, c.axis);
        EXPECT_TRUE(near(brushMainScale(brush), {-2, 3, 4}, 0)) << c.axis;
    }

    resetBrushRotation(brush);
    EXPECT_TRUE(sameRotator(readField<Rotator>(brush, offsets::Actor::Rotation), {}));
    EXPECT_TRUE(near(readField<Vector>(brush, offsets::Actor::Location), {10, 20, 30}, 0));
    // Clears both scales with their sheers, while the pre-pivot stays.
    resetBrushScale(brush);
    EXPECT_TRUE(isIdentityScale(brush, offsets::Brush::MainScale));
    EXPECT_TRUE(isIdentityScale(brush, offsets::Brush::PostScale));
    EXPECT_TRUE(near(readField<Vector>(brush, offsets::Actor::PrePivot), {1, 2, 3}, 0));

    // The steps above have cleared most fields, so they are filled again before the full reset.
    place(brush, {{{2, 3, 4}, 0.4f, 2}, {100, 200, 300}, {{5, 6, 7}, 0.2f, 1}, {1, 2, 3}, {10, 20, 30}});
    resetBrushTransform(brush);
    EXPECT_TRUE(isIdentityScale(brush, offsets::Brush::MainScale));
    EXPECT_TRUE(isIdentityScale(brush, offsets::Brush::PostScale));
    EXPECT_TRUE(sameRotator(readField<Rotator>(brush, offsets::Actor::Rotation), {}));
    EXPECT_TRUE(near(readField<Vector>(brush, offsets::Actor::Location), {}, 0));
    EXPECT_TRUE(near(readField<Vector>(brush, offsets::Actor::PrePivot), {}, 0));
}

TEST_F(BrushTransformTest, PlacementRoundTripsAndPivotsKeepTheGeometry) {
    // From no placement at all to sheers on both scales. The third and fourth are mirrored by one
    // negative axis. In the last, three negative axes of the main scale and one of the post scale
    // cancel out.
    const Placement cases[] = {
        {},
        {{{2, 1, 1}}, {0, 16384, 0}, {{1, 1, 1}}, {0, 0, 0}, {512, -256, 64}},
        {{{-1, 1, 1}}, {3000, 0, 0}, {{1, 1, 1}}, {10, 20, 30}, {-100, 40, 7}},
        {{{1, -2, 0.5f}, 0.4f, 1}, {0, 0, 9000}, {{1, 1, 1}}, {-16, 8, 4}, {1000, 2000, -3000}},
        {{{1.25f, 0.75f, 2}}, {-7000, 20000, 41000}, {{1.5f, 1, 1}, 0.7f, 4}, {33, -12, 5}, {3, 2, 1}},
        {{{-1, -1, -1}, -0.3f, 6}, {12345, -23456, 34567}, {{1, -1, 1}, 0.9f, 3}, {64, 64, 64}, {0, 0, 0}},
    };
    const Vector pivots[] = {{0, 0, 0}, {128, -64, 32}, {-300, 500, 77}};
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(c);
        place(brush, cases[c]);
        for (const Vector& p : {Vector{0, 0, 0}, Vector{128, -64, 32}, Vector{-500, 300, 1000}})
            EXPECT_TRUE(near(worldToBrush(brush, brushToWorld(brush, p)), p, 1e-3f));

        const std::vector<Vector> before = worldVertices();
        for (const Vector& pivot : pivots) {
            // The location becomes the pivot and the pre-pivot takes up the difference. Without
            // scale or rotation, a brush at the origin given the pivot (128, -64, 32) gets that
            // same vector as its pre-pivot, and its vertices stay put.
            setBrushPivot(brush, pivot);
            EXPECT_TRUE(near(readField<Vector>(brush, offsets::Actor::Location), pivot, 0));
            EXPECT_TRUE(sameList(worldVertices(), before, 1e-3f));
        }
        // The opposite trade: the pre-pivot goes to 0 and the location takes up what it held.
        resetBrushPivot(brush);
        EXPECT_TRUE(near(readField<Vector>(brush, offsets::Actor::PrePivot), {}, 0));
        EXPECT_TRUE(sameList(worldVertices(), before, 1e-3f));

        // World polygons: the same positions, the order reversed under a mirror, the brush untouched.
        const std::vector<Poly> kept = written();
        const std::vector<Poly> world = brushWorldPolys(brush);
        EXPECT_TRUE(samePolys(written(), kept));
        ASSERT_EQ(world.size(), kept.size());
        // Called without frames to fill, brushCoords serves just for its sign, which is negative
        // under a mirror.
        const bool mirrored = brushCoords(brush, nullptr, nullptr) < 0;
        for (size_t i = 0; i < world.size(); ++i) {
            std::vector<Vector> expected;
            for (const Vector& v : kept[i].vertices)
                expected.push_back(brushToWorld(brush, v));
            // A mirror turns the winding inside out, and reversing the vertex order makes the
            // faces point outwards again.
            if (mirrored) std::reverse(expected.begin(), expected.end());
            EXPECT_TRUE(sameList(world[i].vertices, expected, 1e-3f)) << i;
        }
    }
    EXPECT_TRUE(brushWorldPolys(noModelBrush).empty());
    EXPECT_TRUE(brushWorldPolys(noPolysBrush).empty());
}

TEST_F(BrushTransformTest, BakeKeepsTheWorldGeometry) {
    // The box of 256 by 128 by 64 is doubled along X and then turned a quarter, so after the bake
    // it measures 128 along X and 512 along Y.
    place(brush, {{{2, 1, 1}}, {0, 16384, 0}, {{1, 1, 1}}, {0, 0, 0}, {40, 50, 60}});
    const std::vector<Vector> before = worldVertices();
    // The scales and the rotation move into the vertices and are reset, while the location stays
    // on the actor. The world positions must come out the same.
    applyBrushTransform(brush);
    EXPECT_TRUE(sameList(worldVertices(), before, 1e-3f));
    EXPECT_TRUE(isIdentityScale(brush, offsets::Brush::MainScale));
    EXPECT_TRUE(isIdentityScale(brush, offsets::Brush::PostScale));
    EXPECT_TRUE(sameRotator(readField<Rotator>(brush, offsets::Actor::Rotation), {}));
    EXPECT_TRUE(near(readField<Vector>(brush, offsets::Actor::Location), {40, 50, 60}, 0));
    EXPECT_TRUE(checkBrush(*model, {.volume = 512.0 * 128 * 64}));
    // The bounds follow the baked vertices.
    Vector most{-1e9f, -1e9f, -1e9f}, least{1e9f, 1e9f, 1e9f};
    for (const Poly& poly : written())
        for (const Vector& v : poly.vertices)
            geometry::takeIn(least, most, v);
    EXPECT_TRUE(near(model->boundingBox.max, most, 0));
    EXPECT_TRUE(near(model->boundingBox.min, least, 0));
    EXPECT_NEAR(most.X - least.X, 128, 1e-3);

    // A mirror reverses every polygon so its faces still point outwards.
    buildCubeBrush(*polys, nullptr, 256, 128, 64);
    place(brush, {{{-1, 1, 1}}});
    const std::vector<Poly> original = written();
    applyBrushTransform(brush);
    for (size_t i = 0; i < original.size(); ++i) {
        const std::vector<Vector>& v = original[i].vertices;
        const std::vector<Vector>& baked = written()[i].vertices;
        ASSERT_EQ(baked.size(), v.size());
        for (size_t k = 0; k < v.size(); ++k) {
            // Vertex k comes from the other end of the original polygon: for four corners, 0 comes
            // from 3 and 1 from 2, with X negated.
            const Vector& source = v[v.size() - 1 - k];
            EXPECT_TRUE(near(baked[k], {-source.X, source.Y, source.Z}, 1e-4f)) << i << " " << k;
        }
    }
    // The volume stays as it was, since a scale of -1 changes no size.
    EXPECT_TRUE(checkBrush(*model, {.volume = 256.0 * 128 * 64}));

    // The pivot goes through the frame; every base becomes the first vertex.
    buildCubeBrush(*polys, nullptr, 256, 128, 64);
    place(brush, {{{1.5f, 0.5f, 2}, 0.3f, 3}, {1000, 2000, 3000}, {{1, 1, 1}}, {10, 20, 30}, {5, 5, 5}});
    ModelCoords coords;
    brushCoords(brush, &coords, nullptr);
    // Worked out before the bake, which resets the scales and the rotation this frame is made
    // from. The pivot must be carried along with the vertices, or the brush would jump by the
    // difference.
    const Vector pivot = transformVector(Vector{10, 20, 30}, coords.point);
    const std::vector<Vector> placed = worldVertices();
    applyBrushTransform(brush);
    EXPECT_TRUE(near(readField<Vector>(brush, offsets::Actor::PrePivot), pivot, 1e-4f));
    for (const Poly& poly : written())
        EXPECT_TRUE(near(poly.base, poly.vertices[0], 0));
    EXPECT_TRUE(sameList(worldVertices(), placed, 1e-3f));
    EXPECT_TRUE(checkBrush(*model));

    // Without a polygon object, or with a degenerate frame, nothing changes.
    for (UObject* actor : {noModelBrush, noPolysBrush}) {
        place(actor, {{{2, 1, 1}}, {0, 16384, 0}});
        applyBrushTransform(actor);
        EXPECT_TRUE(near(brushMainScale(actor), {2, 1, 1}, 0));
        EXPECT_EQ(readField<Rotator>(actor, offsets::Actor::Rotation).Yaw, 16384);
    }
}

TEST_F(BrushTransformTest, DegenerateFrameLeavesTheBrushAlone) {
    // A scale of 0 on X flattens the brush, so there is no way back from world to brush
    // coordinates.
    const Placement flat{{{0, 1, 1}}, {0, 5000, 0}, {{1, 1, 1}}, {1, 2, 3}, {100, 200, 300}};
    place(brush, flat);
    const std::vector<Poly> before = written();
    // The three calls must give up before their first write: a half-finished one would leave, for
    // example, the location at (7, 8, 9) with the old pre-pivot.
    applyBrushTransform(brush);
    setBrushPivot(brush, {7, 8, 9});
    snapBrushVertices(brush, {16, 16, 16});
    EXPECT_TRUE(samePolys(written(), before));
    EXPECT_TRUE(near(brushMainScale(brush), {0, 1, 1}, 0));
    EXPECT_EQ(readField<Rotator>(brush, offsets::Actor::Rotation).Yaw, 5000);
    EXPECT_TRUE(near(readField<Vector>(brush, offsets::Actor::PrePivot), {1, 2, 3}, 0));
    EXPECT_TRUE(near(readField<Vector>(brush, offsets::Actor::Location), {100, 200, 300}, 0));
}

// Gives short access to the fields of a mover. The element argument picks an entry of the key
// arrays and stays 0 for plain fields.
class MoverKeyTest : public BuilderBrushTest {
protected:
    void SetUp() override {
        BuilderBrushTest::SetUp();
        mover = newObject("Engine.Mover");
        ASSERT_NE(mover, nullptr);
        // The keys are read and written through this offset, so a negative one has to stop the
        // test here.
        ASSERT_GE(offsets::Mover::KeyPos, 0);
    }
    Vector get(int64_t offset, int32_t element = 0) { return readField<Vector>(mover, offset, element); }
    Rotator rot(int64_t offset, int32_t element = 0) { return readField<Rotator>(mover, offset, element); }
    void set(int64_t offset, const Vector& v, int32_t element = 0) {
        ASSERT_TRUE(writeField<Vector>(mover, offset, v, element));
    }
    void set(int64_t offset, const Rotator& r, int32_t element = 0) {
        ASSERT_TRUE(writeField<Rotator>(mover, offset, r, element));
    }
    // Widened from the byte it is stored in, so that a failure prints a number and not a
    // character.
    int keyNum() { return readField<uint8_t>(mover, offsets::Mover::KeyNum); }
    Vector location() { return get(offsets::Actor::Location); }
    void moveBy(const Vector& by) { set(offsets::Actor::Location, location() + by); }

    UObject* mover = nullptr;
};

TEST_F(MoverKeyTest, KeysAreClampedStoredAndVisited) {
    // Keys run from 0 to 7, and a request outside that range goes to the nearer end, down to the
    // smallest int.
    for (auto [asked, key] : {std::pair{9, 7}, {-1, 0}, {3, 3}, {1000, 7}, {std::numeric_limits<int>::min(), 0}}) {
        gotoMoverKey(mover, asked);
        EXPECT_EQ(keyNum(), key) << asked;
    }

    set(offsets::Actor::Location, Vector{100, 200, 300});
    set(offsets::Mover::OldPos, Vector{});
    set(offsets::Mover::KeyPos, Vector{0, 0, 64}, 1);
    set(offsets::Mover::KeyPos, Vector{32, 0, 0}, 2);
    // The base is the location less OldPos, the offset of the key the mover stands on. OldPos is 0
    // here, so the base is the location itself.
    gotoMoverKey(mover, 0);
    EXPECT_TRUE(near(get(offsets::Mover::BasePos), {100, 200, 300}, 0));

    // Key 0 carries the base with the mover.
    moveBy({64, 0, 0});
    storeMoverKey(mover);
    EXPECT_TRUE(near(get(offsets::Mover::BasePos), {164, 200, 300}, 0));
    EXPECT_TRUE(near(location(), {164, 200, 300}, 0));

    // Another key records its offset from the base.
    gotoMoverKey(mover, 2);
    EXPECT_TRUE(near(location(), {196, 200, 300}, 0));
    // From (196, 200, 300) the mover rises to Z 428, and taking off the base (164, 200, 300) gives
    // the key (32, 0, 128). OldPos must follow it: with an old value there, the next visit would
    // derive a wrong base.
    moveBy({0, 0, 128});
    storeMoverKey(mover);
    EXPECT_TRUE(near(get(offsets::Mover::KeyPos, 2), {32, 0, 128}, 0));
    EXPECT_TRUE(near(get(offsets::Mover::OldPos), {32, 0, 128}, 0));
    EXPECT_TRUE(near(location(), {196, 200, 428}, 0));
    EXPECT_TRUE(near(get(offsets::Mover::BasePos), {164, 200, 300}, 0));

    // Base (164, 200, 300) plus key 1, (0, 0, 64), with nothing left over from key 2.
    gotoMoverKey(mover, 1);
    EXPECT_TRUE(near(location(), {164, 200, 364}, 0));
    gotoMoverKey(mover, 0);
    EXPECT_TRUE(near(location(), get(offsets::Mover::BasePos) + get(offsets::Mover::KeyPos, 0), 0));
    EXPECT_TRUE(near(location(), {164, 200, 300}, 0));

    // A key number past the last stores into the last and stays.
    ASSERT_TRUE(writeField<uint8_t>(mover, offsets::Mover::KeyNum, uint8_t(200)));
    // The mover stands at the base, so a move of 16 along Y is the whole offset written to key 7,
    // while the number 200 remains in the field.
    moveBy({0, 16, 0});
    storeMoverKey(mover);
    EXPECT_EQ(keyNum(), 200);
    EXPECT_TRUE(near(get(offsets::Mover::KeyPos, 7), {0, 16, 0}, 0));
    EXPECT_TRUE(near(location(), {164, 216, 300}, 0));
}

TEST_F(MoverKeyTest, RotationsWrapAroundTheIntegerRange) {
    // Overflow of signed integers is undefined in C++, so the sums and differences at these limits
    // have to be formed in a way that wraps.
    constexpr int32_t top = std::numeric_limits<int32_t>::max(), bottom = std::numeric_limits<int32_t>::min();
    set(offsets::Actor::Rotation, Rotator{top - 10, bottom + 5, 100});
    set(offsets::Mover::OldRot, Rotator{-20, 30, bottom});
    set(offsets::Mover::KeyRot, Rotator{top, top, 7}, 3);
    gotoMoverKey(mover, 3);
    // Base = Rotation - OldRot, wrapping; the mover turns to base + key, wrapping.
    const Rotator base{bottom + 9, top - 24, bottom + 100};
    // Pitch: top - 10 less -20 is ten past the top, which wraps to bottom + 9. Yaw: bottom + 5
    // less 30 is 25 below the bottom, which wraps to top - 24.
    EXPECT_TRUE(sameRotator(rot(offsets::Mover::BaseRot), base));
    // Adding the key wraps again: bottom + 9 plus top is 8, and top - 24 plus top is -26.
    EXPECT_TRUE(sameRotator(rot(offsets::Actor::Rotation), {8, -26, bottom + 107}));
    EXPECT_TRUE(sameRotator(rot(offsets::Mover::KeyRot, 3), {top, top, 7}));
    EXPECT_TRUE(sameRotator(addRotators({top, bottom, -1}, {1, -1, 1}), {bottom, top, 0}));
    EXPECT_TRUE(sameRotator(subtractRotators({bottom, top, 0}, {1, -1, 0}), {top, bottom, 0}));
}

} // namespace
} // namespace vc::test
