// Linking coplanar polygons: the tolerances, the lowest head, the force flag,
// and the bucketed linking against the literal scan.

#include "tests/geometry/brush_check.h"
#include "tests/geometry/builder_brush_fixture.h"
#include "tests/geometry/height_field.h"
#include "tests/geometry/link_scan.h"

#include "editor/geometry/builder_brush.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace vc::test {
namespace {

using namespace vc::geometry;

// model.polys points at the polys beside it, so a Linked is used where it was made; a plain copy
// would still point at the first one's polygons.
struct Linked {
    UModel model;
    UPolys polys;
    Linked() { model.polys = &polys; }
    std::vector<int32_t> links() const {
        std::vector<int32_t> out;
        for (const Poly& p : polys.polys)
            out.push_back(p.link);
        return out;
    }
};

// The normal is stored as given, without being brought to unit length. The single vertex at the
// base gives the bounds something to take in.
Poly plane(const Vector& normal, const Vector& base, UObject* texture = nullptr) {
    Poly p;
    p.normal = normal;
    p.base = base;
    p.texture = texture;
    p.vertices = {base};
    return p;
}

// A unit normal at the angle whose cosine with +Z is c, tilted towards +X.
Vector tilted(double c) {
    // The X part is the sine: c = 0.99995 gives about 0.01, a tilt of roughly 0.57 degrees. c must
    // lie between -1 and 1, or the root is not a number.
    return {float(std::sqrt(1 - c * c)), 0, float(c)};
}

TEST_F(GeometryTest, CoplanarPolygonsJoinTheLowestHeadWithinTheTolerances) {
    UPolys stoneObject, woodObject;
    UObject *stone = &stoneObject, *wood = &woodObject;
    const Vector up{0, 0, 1};
    struct Case {
        const char* what;
        std::vector<Poly> polys;
        std::vector<int32_t> links;
    };
    // The rows put the cosine limit between 0.99985 and 0.99995 and the offset limit between
    // 0.0009 and 0.0011. The offset counts along the normal, as those bases are also 50 apart in X
    // and Y. Cosines of 0.99996 and 0.99985 are tilts of 0.0089 and 0.0173 radians, 0.0084 apart,
    // so those two polygons do match each other. In the row where the nearer one has joined
    // polygon 0 it is no head, and the last polygon, too far from polygon 0, heads itself.
    const Case cases[] = {
        {"one plane, one texture", {plane(up, {0, 0, 5}, stone), plane(up, {300, -40, 5}, stone)}, {0, 0}},
        {"another texture", {plane(up, {0, 0, 5}, stone), plane(up, {300, -40, 5}, wood)}, {0, 1}},
        {"normals 0.99995 apart", {plane(up, {}), plane(tilted(0.99995), {})}, {0, 0}},
        {"normals 0.9998 apart", {plane(up, {}), plane(tilted(0.9998), {})}, {0, 1}},
        {"offset 0.0009", {plane(up, {0, 0, 0}), plane(up, {50, 50, 0.0009f})}, {0, 0}},
        {"offset 0.0011", {plane(up, {0, 0, 0}), plane(up, {50, 50, 0.0011f})}, {0, 1}},
        {"facing away", {plane(up, {}), plane({0, 0, -1}, {})}, {0, 1}},
        // 0.99985 apart the heads stay apart; the third lies between them and joins the lower.
        {"two heads", {plane(up, {}), plane(tilted(0.99985), {}), plane(tilted(0.99996), {})}, {0, 1, 0}},
        {"a joined polygon heads nothing",
         {plane(up, {}), plane(tilted(0.99996), {}), plane(tilted(0.99985), {})},
         {0, 0, 2}},
        {"no normal", {plane({}, {}), plane({}, {})}, {0, 1}},
    };
    for (const Case& c : cases) {
        Linked l;
        l.polys.polys = c.polys;
        // 77 is past the end of each list in the table, so a link that is not rewritten shows up.
        for (Poly& p : l.polys.polys)
            p.link = 77;
        linkCoplanarPolys(l.model, true);
        EXPECT_EQ(l.links(), c.links) << c.what;
        // The literal scan is held to the same table, since the random sets further down are
        // judged by it.
        EXPECT_EQ(scannedLinks(c.polys), c.links) << c.what;
        EXPECT_EQ(l.model.polysLinked, 1) << c.what;
    }
}

TEST_F(GeometryTest, LinkingALinkedModelWithoutForceOnlyRebuildsItsBounds) {
    Linked l;
    l.polys.polys = {plane({0, 0, 1}, {0, 0, 0}), plane({0, 0, 1}, {64, 32, 0})};
    // The links are then set to 5, which linking two polygons cannot give, so finding 5 again
    // shows they were left alone. The extra vertex, off the plane, shows up in the bounds.
    l.polys.polys[1].vertices.push_back({-10, 90, 20});
    l.polys.polys[0].link = 5;
    l.polys.polys[1].link = 5;
    l.model.polysLinked = 1;
    linkCoplanarPolys(l.model, false);
    EXPECT_EQ(l.links(), (std::vector<int32_t>{5, 5}));
    EXPECT_EQ(l.model.boundingBox.valid, 1);
    EXPECT_TRUE(near(l.model.boundingBox.min, {-10, 0, 0}, 0));
    EXPECT_TRUE(near(l.model.boundingBox.max, {64, 90, 20}, 0));

    linkCoplanarPolys(l.model, true);
    EXPECT_EQ(l.links(), (std::vector<int32_t>{0, 0}));
    l.model.polysLinked = 0;
    l.polys.polys[1].link = 9;
    linkCoplanarPolys(l.model, false);
    EXPECT_EQ(l.links(), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(l.model.polysLinked, 1);

    Linked none;
    // Without a polygon object the old box is marked invalid and the model is not marked as
    // linked, even with force.
    none.model.polys = nullptr;
    none.model.boundingBox.valid = 1;
    linkCoplanarPolys(none.model, true);
    EXPECT_EQ(none.model.polysLinked, 0);
    EXPECT_EQ(none.model.boundingBox.valid, 0);
}

// Random sets of polygons in a few planes, each polygon placed just inside or
// just outside a tolerance of some earlier one, far from the origin, with
// normals of other lengths and values that are not numbers among them.
std::vector<Poly> nearTolerances(std::mt19937& random, UObject* const textures[2]) {
    std::uniform_real_distribution<double> unit(-1, 1), spread(-12000, 12000), jitter(-1, 1);
    std::vector<Poly> polys;
    const size_t count = 50 + random() % 400;
    while (polys.size() < count) {
        // 0 starts a new plane, 1 to 8 turn the normal, 12 and 13 change its length, 14 plants an
        // odd value in the normal or the base, and the rest keep the copied normal.
        const uint32_t kind = random() % 16;
        if (polys.empty() || kind == 0) {
            Vector n{float(unit(random)), float(unit(random)), float(unit(random))};
            n = safeNormal(n);
            if (isZero(n)) continue;
            polys.push_back(plane(n, {float(spread(random)), float(spread(random)), float(spread(random))},
                                  textures[random() % 2]));
            continue;
        }
        // A copy, so the changes below leave the earlier polygon as it was. That one may hold an
        // odd value itself and hand it on.
        Poly p = polys[random() % polys.size()];
        if (random() % 8 == 0) p.texture = textures[random() % 2];
        // Turn the normal by an angle whose cosine lies near 0.9999, about an axis across it.
        const Vector n = p.normal;
        Vector axis = safeNormal(cross(n, {float(unit(random)), float(unit(random)), float(unit(random))}));
        if (isZero(axis)) continue;
        if (kind < 9) {
            // Kinds 1 to 4 stay within 2e-7 of the limit, close to the step of a float there.
            // Kinds 5 to 8 spread over 2e-4, so c can pass 1 and the root below needs the max.
            const double c = 0.9999 + 2e-7 * jitter(random) * (kind < 5 ? 1 : 1000);
            const double s = std::sqrt(std::max(0.0, 1 - c * c));
            p.normal = n * float(c) + axis * float(s);
        }
        // Move the base within the plane and off it by about the offset tolerance.
        const Vector along = safeNormal(cross(n, axis));
        // The moves across n reach 3000 in each of two directions. The move along n is 0.00098 to
        // 0.00102 either way, on both sides of 0.001, and 0 for kinds divisible by 3.
        p.base = p.base + along * float(spread(random) / 4) + axis * float(spread(random) / 4) +
                 n * float(0.001 * (1 + 0.02 * jitter(random)) * (random() % 2 ? 1 : -1) *
                           (kind % 3 == 0 ? 0 : 1));
        switch (kind) {
        case 12:
            p.normal = p.normal * 1.00004f;
            break; // just inside the unit band
        case 13:
            p.normal = p.normal * float(1 + 0.5 * std::fabs(jitter(random)));
            break;
        case 14: {
            const float odd[] = {0.0f, std::numeric_limits<float>::infinity(), std::nanf(""), 1e30f};
            const float pick = odd[random() % 4];
            if (random() % 2)
                p.normal.Y = pick;
            else
                p.base.X = pick;
            break;
        }
        default:
            break;
        }
        polys.push_back(p);
    }
    return polys;
}

TEST_F(GeometryTest, BucketedLinksAreTheLinksOfTheLiteralScan) {
    UPolys a, b;
    UObject* const textures[2] = {&a, &b};
    std::mt19937 random(20261214);
    size_t joined = 0, total = 0;
    for (int set = 0; set < 150; ++set) {
        Linked l;
        l.polys.polys = nearTolerances(random, textures);
        // Scanned from the list as generated, before linking writes its links into it.
        const std::vector<int32_t> expected = scannedLinks(l.polys.polys);
        linkCoplanarPolys(l.model, true);
        ASSERT_EQ(l.links(), expected) << "set " << set;
        for (size_t i = 0; i < expected.size(); ++i)
            joined += expected[i] != int32_t(i);
        total += expected.size();
    }
    // Both outcomes are common, so the sets sit on the tolerances.
    EXPECT_GT(joined, total / 10);
    EXPECT_LT(joined, total * 9 / 10);
}

TEST_F(BuilderBrushTest, AHeightFieldIsWrittenClosedWithTheScannedLinks) {
    const HeightField field = makeHeightField(24, 16, 7);
    // Two faces for each of the 24 by 16 cells, 80 round the sides and one more: 768 + 80 + 1 =
    // 849.
    EXPECT_EQ(field.faces.size(), 24u * 16 * 2 + 2 * (24 + 16) + 1);
    ASSERT_TRUE(writeBuilderBrush(brush, field.vertices, field.faces, Name("Terrain"), false));
    // One polygon for each face means that no face was cut, so an index into field.faces also
    // holds in written().
    ASSERT_EQ(written().size(), field.faces.size());
    EXPECT_TRUE(checkBrush(*model, {.volume = field.volume}));
    std::vector<int32_t> links;
    for (const Poly& p : written())
        links.push_back(p.link);
    EXPECT_EQ(links, scannedLinks(written()));
    // Each side's strip lies in one plane.
    const size_t sides = 24 * 16 * 2;
    // The faces of two sides take turns from index 768 on: 770 joins 768, and 771 joins 769.
    EXPECT_EQ(written()[sides + 2].link, int32_t(sides));
    EXPECT_EQ(written()[sides + 3].link, int32_t(sides + 1));
}

} // namespace
} // namespace vc::test
