// The point grids and the partial clean-ups against the full searches and walks: many small seeded scenes,
// compared array by array, with coordinates on and around the grid cell edges and the search tolerances.

#include "tests/geometry/geometry_fixture.h"

#include "editor/geometry/brush_transform.h"
#include "editor/geometry/bsp_build.h"
#include "editor/geometry/cleanup_scope.h"
#include "editor/geometry/csg_filter.h"
#include "editor/geometry/model_build.h"
#include "editor/geometry/model_nodes.h"
#include "editor/geometry/zone_build.h"
#include "engine/core/erasure.h"
#include "tests/geometry/brush_level.h"
#include "tests/geometry/model_check.h"
#include "tests/geometry/scenes.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vc::test {
namespace {

using namespace vc::geometry;

class CsgFastPathTest : public GeometryTest {
protected:
    void TearDown() override {
        CsgTarget = {};
        worldBoxRejection = true;
        keptPolygonsAddNothing = true;
        PointReuseScope::enabled = true;
        GeometryTest::TearDown();
    }
};

// A coordinate from a few shared values moved by amounts around the tolerances (0.002 exact, 0.015 shared)
// and the grid cells (16 tolerances), so vertices of different brushes fall near each other and near cell
// edges, on both sides of zero.
float awkward(std::mt19937& random) {
    static const float bases[] = {-96, -48, -24, -0.24f, 0, 0.032f, 24, 48, 96};
    static const float moves[] = {0,      0.0019f, -0.0019f, 0.002f, -0.002f, 0.0021f, 0.014f,  -0.014f,
                                  0.015f, 0.016f,  -0.016f,  0.12f,  0.2399f, -0.24f,  0.0001f, -0.0001f};
    return bases[random() % std::size(bases)] + moves[random() % std::size(moves)];
}

std::vector<BoxBrush> awkwardBrushes(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<BoxBrush> brushes;
    for (int i = 0; i < count; ++i) {
        Vector lo{awkward(random), awkward(random), awkward(random)};
        Vector hi{awkward(random), awkward(random), awkward(random)};
        for (float* axis : {&lo.X, &lo.Y, &lo.Z}) {
            float& other = axis == &lo.X ? hi.X : axis == &lo.Y ? hi.Y : hi.Z;
            if (other < *axis) std::swap(other, *axis);
            if (other - *axis < 8) other = *axis + 8 + float(random() % 3) * 16;
        }
        brushes.push_back({lo, hi, boxFaces(lo, hi, false), random() % 4 != 0});
    }
    return brushes;
}

// Full searches and walks, point grids, point grids and partial clean-ups: the same arrays.
TEST_F(CsgFastPathTest, RandomScenesGiveTheSameArrays) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        const std::vector<BoxBrush> brushes = seed % 2 ? awkwardBrushes(8, seed) : randomBoxBrushes(10, seed);
        Built plain({}), gridded({}), scoped({});
        applyThreeWays(brushActors(brushes), plain.model, gridded.model, scoped.model);
        ASSERT_TRUE(sameArrays(plain.model, gridded.model)) << "seed " << seed;
        ASSERT_TRUE(sameArrays(plain.model, scoped.model)) << "seed " << seed;
        // The rebuild's own point search and the merge, with and without a grid over the level's points.
        for (Built* built : {&plain, &scoped}) {
            rebuildingGeometry = true;
            bspToPolys(built->model, true, 0);
            mergeCoplanars(built->model, false, false);
            buildBsp(built->model, 1, 12, 0);
            compact(built->model, true);
            rebuildingGeometry = false;
        }
        ASSERT_TRUE(sameArrays(plain.model, scoped.model)) << "seed " << seed;
    }
}

// The world pass with and without its box test: levels of random and awkward boxes (coordinates on the
// split band's edges), rebuilt, then an intersect and a deintersect brush across them, give the same
// arrays and the same polygons, bit for bit.
TEST_F(CsgFastPathTest, TheWorldPassBoxTestChangesNothing) {
    auto sameBits = [](const std::vector<Poly>& a, const std::vector<Poly>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            const Poly &p = a[i], &q = b[i];
            if (p.vertices.size() != q.vertices.size() || p.polyFlags != q.polyFlags || p.link != q.link ||
                std::memcmp(p.vertices.data(), q.vertices.data(), p.vertices.size() * sizeof(Vector)) != 0 ||
                std::memcmp(&p.base, &q.base, sizeof(Vector)) != 0 ||
                std::memcmp(&p.normal, &q.normal, sizeof(Vector)) != 0)
                return false;
        }
        return true;
    };
    for (unsigned seed = 1; seed <= 40; ++seed) {
        const std::vector<BoxBrush> brushes =
            seed % 2 ? awkwardBrushes(12, seed) : randomBoxBrushes(30, seed);
        const std::vector<UObject*> actors = brushActors(brushes);
        Built built[2] = {Built({}), Built({})};
        for (int boxed = 0; boxed < 2; ++boxed) {
            worldBoxRejection = boxed != 0;
            UModel& level = built[boxed].model;
            PointSearchScope points(level);
            CleanupScope cleanups(level);
            for (UObject* brush : actors)
                applyBrush(level, brush);
        }
        ASSERT_TRUE(sameArrays(built[0].model, built[1].model)) << "seed " << seed;
        for (Built& b : built) {
            rebuildingGeometry = true;
            bspToPolys(b.model, true, 0);
            mergeCoplanars(b.model, false, false);
            buildBsp(b.model, 1, 12, 0);
            compact(b.model, true);
            rebuildingGeometry = false;
        }
        ASSERT_TRUE(sameArrays(built[0].model, built[1].model)) << "seed " << seed;
        // A box through the middle of the level, kept inside and outside it.
        const BoxBrush across = awkwardBrushes(1, seed + 1000)[0];
        for (int operation : {3, 4}) {
            std::vector<Poly> kept[2];
            for (int boxed = 0; boxed < 2; ++boxed) {
                worldBoxRejection = boxed != 0;
                UObject* brush = brushActors({across})[0];
                csgBrush(brush, built[boxed].model, 0, operation, false);
                kept[boxed] = geometry::brushModel(brush)->polys->polys;
            }
            EXPECT_TRUE(sameBits(kept[0], kept[1])) << "operation " << operation << ", seed " << seed;
        }
        worldBoxRejection = true;
    }
}

// The rebuild's world pass with and without leaving out the pieces of the level polygons a brush keeps whole:
// levels of random and awkward boxes (vertices within the point tolerances of each other) built as the
// rebuild builds them give the same arrays once the tree is built again, and the same problem count.
TEST_F(CsgFastPathTest, LeavingOutKeptPolygonsPiecesChangesNoRebuiltTree) {
    bool leftOut = false;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        const std::vector<UObject*> brushes =
            brushActors(seed % 2 ? awkwardBrushes(12, seed) : randomBoxBrushes(30, seed));
        Built built[2] = {Built({}), Built({})};
        int32_t problems[2] = {};
        size_t points[2] = {};
        for (int skip = 0; skip < 2; ++skip) {
            keptPolygonsAddNothing = skip != 0;
            UModel& level = built[skip].model;
            geometryProblemCount = 0;
            rebuildingGeometry = true;
            {
                PointSearchScope search(level);
                CleanupScope cleanups(level);
                for (UObject* brush : brushes)
                    applyBrush(level, brush);
            }
            problems[skip] = geometryProblemCount;
            points[skip] = level.points.size();
            bspToPolys(level, true, 0);
            mergeCoplanars(level, false, false);
            buildBsp(level, 1, 12, 0);
            compact(level, true);
            rebuildingGeometry = false;
        }
        ASSERT_TRUE(sameArrays(built[0].model, built[1].model)) << "seed " << seed;
        EXPECT_EQ(problems[0], problems[1]) << "seed " << seed;
        leftOut = leftOut || points[1] < points[0];
    }
    EXPECT_TRUE(leftOut); // the scenes do reach the pieces left out
}

// A level polygon a brush cuts without discarding any of it, where the cut leaves a sliver whose two
// crossings take one point: its piece is still added, and counted as a problem, when pieces are left out.
TEST_F(CsgFastPathTest, ASliverPieceOfAKeptPolygonIsStillCounted) {
    int32_t problems[2] = {};
    for (int skip = 0; skip < 2; ++skip) {
        keptPolygonsAddNothing = skip != 0;
        rebuildingGeometry = true;
        UModel level;
        PointSearchScope search(level);
        // In the plane x = 5, its tip 0.26 past the brush's face z = 0: the crossings lie 0.0052 apart.
        Poly triangle;
        triangle.vertices = {{5, 0, 0.26f}, {5, -1, -100}, {5, 1, -100}};
        triangle.normal = {1, 0, 0};
        triangle.base = triangle.vertices[0];
        triangle.link = 0;
        addNode(level, -1, RootNode, 0, triangle);
        // Wholly behind x = -10, so nothing of the triangle is inside it.
        Built brush(boxFaces({-50, -100, 0}, {-10, 100, 100}, false));
        brush.model.outside = 1;
        buildBsp(brush.model, 0, 0, 1);
        buildBound(brush.model);
        const Sphere& s = brush.model.boundingSphere;
        geometryProblemCount = 0;
        filterWorldThroughBrush(level, brush.model, 1, 0, {s.X, s.Y, s.Z}, s.W);
        problems[skip] = geometryProblemCount;
        EXPECT_EQ(level.nodes.size(), 1u);
        rebuildingGeometry = false;
    }
    EXPECT_EQ(problems[0], 1);
    EXPECT_EQ(problems[1], problems[0]);
}

// Brushes applied under the rebuild flag with the grids, where a brush's own polygons take again the point
// found earlier for the same position, against the plain tree walks: the same arrays.
TEST_F(CsgFastPathTest, RebuildLookupsThatTakeFoundPointsAgainGiveTheSameArrays) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        const std::vector<UObject*> brushes =
            brushActors(seed % 2 ? awkwardBrushes(12, seed) : randomBoxBrushes(30, seed));
        Built plain({}), scoped({});
        rebuildingGeometry = true;
        for (UObject* brush : brushes)
            applyBrush(plain.model, brush);
        {
            PointSearchScope points(scoped.model);
            CleanupScope cleanups(scoped.model);
            for (UObject* brush : brushes)
                applyBrush(scoped.model, brush);
        }
        rebuildingGeometry = false;
        ASSERT_TRUE(sameArrays(plain.model, scoped.model)) << "seed " << seed;
    }
}

// Random boxes cut and filled by slabs 0.008 and 0 thick and by boxes smaller than the point tolerance, whose
// faces collapse as their nodes are added, rebuilt as a level rebuild does: reusing the points the tree
// walk found gives the arrays of the walk alone.
TEST_F(CsgFastPathTest, ReusedPointsMatchTheWalkOnDegenerateBrushes) {
    auto rebuild = [](UModel& level, const std::vector<UObject*>& brushes) {
        rebuildingGeometry = true;
        {
            PointSearchScope search(level);
            CleanupScope cleanups(level);
            for (UObject* brush : brushes)
                applyBrush(level, brush);
        }
        bspToPolys(level, true, 0);
        mergeCoplanars(level, false, false);
        buildBsp(level, 1, 12, 0);
        compact(level, true);
        rebuildingGeometry = false;
    };
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        std::vector<BoxBrush> brushes = randomBoxBrushes(12, seed);
        for (int i = 0; i < 8; ++i) {
            const BoxBrush& inside = brushes[random() % brushes.size()];
            Vector lo = inside.lo + Vector{float(random() % 4) * 16, float(random() % 4) * 16, float(random() % 4) * 16};
            Vector hi = lo + Vector{float(4 + random() % 8) * 16, float(4 + random() % 8) * 16, float(4 + random() % 8) * 16};
            float* loAxis[] = {&lo.X, &lo.Y, &lo.Z};
            float* hiAxis[] = {&hi.X, &hi.Y, &hi.Z};
            static const float thicknesses[] = {0.008f, 0.0f, 0.004f};
            const float thickness = thicknesses[i % 3];
            // A slab, or (the thinnest) a box thin on every axis.
            const int thin = int(random() % 3);
            for (int axis = 0; axis < 3; ++axis)
                if (thickness == 0.004f || axis == thin) *hiAxis[axis] = *loAxis[axis] + thickness;
            brushes.push_back({lo, hi, boxFaces(lo, hi, false), random() % 2 != 0});
        }
        const std::vector<UObject*> actors = brushActors(brushes);
        Built walked({}), reused({});
        PointReuseScope::enabled = false;
        rebuild(walked.model, actors);
        PointReuseScope::enabled = true;
        rebuild(reused.model, actors);
        ASSERT_TRUE(sameArrays(walked.model, reused.model)) << "seed " << seed;
    }
}

// Point look-ups with and without the grids, the rebuild flag switched at random: the same index every time
// and the same point list.
TEST_F(CsgFastPathTest, PointLookupsMatchTheTreeSearch) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        UModel plain, gridded;
        PointSearchScope points(gridded);
        std::vector<Vector> seen;
        auto position = [&](bool finite) -> Vector {
            if (!seen.empty() && random() % 3 != 0) {
                // Near a point already looked up, moved per axis by a tolerance-sized step.
                static const float steps[] = {0,       0.0019f,  -0.0019f, 0.002f,  -0.002f, 0.0021f,
                                              0.0149f, -0.0149f, 0.015f,   -0.015f, 0.016f,  0.001f};
                Vector p = seen[random() % seen.size()];
                p.X += steps[random() % std::size(steps)];
                p.Y += steps[random() % std::size(steps)];
                p.Z += steps[random() % std::size(steps)];
                if (!finite && random() % 50 == 0) p.Y = random() % 2 ? nan : inf;
                return p;
            }
            return {awkward(random), awkward(random), awkward(random)};
        };
        for (int step = 0; step < 300; ++step) {
            rebuildingGeometry = random() % 4 == 0;
            if (random() % 3 == 0) {
                // A node of three or four looked-up corners, so the tree holds the points.
                Poly poly;
                const Vector corner = position(true);
                poly.vertices = {corner, corner + Vector{32, 0, 0}, corner + Vector{32, 32, 0}};
                if (random() % 2) poly.vertices.push_back(corner + Vector{0, 32, 0});
                poly.normal = {0, 0, 1};
                poly.base = corner;
                poly.link = int32_t(plain.surfaces.size());
                const int32_t parent = plain.nodes.empty() ? -1 : int32_t(random() % plain.nodes.size());
                const int type = plain.nodes.empty() ? RootNode : int(random() % 3);
                ASSERT_EQ(addNode(plain, parent, type, 0, poly), addNode(gridded, parent, type, 0, poly));
                for (const Vector& v : poly.vertices)
                    seen.push_back(v);
            } else {
                const Vector p = position(false);
                const bool exact = random() % 2;
                ASSERT_EQ(findOrAddPoint(plain, p, exact), findOrAddPoint(gridded, p, exact))
                    << "seed " << seed << " step " << step;
                if (std::isfinite(p.Y)) seen.push_back(p);
            }
        }
        // Bit by bit: the not-a-number points compare unequal otherwise.
        ASSERT_EQ(plain.points.size(), gridded.points.size());
        ASSERT_EQ(
            std::memcmp(plain.points.data(), gridded.points.data(), plain.points.size() * sizeof(Vector)), 0);
        plain.points.clear();
        gridded.points.clear();
        ASSERT_TRUE(sameArrays(plain, gridded)) << "seed " << seed;
    }
}

// A scope opened inside another, for another model or the same one, leaves the outer one's record sound.
TEST_F(CsgFastPathTest, NestedScopesKeepTheOuterRecord) {
    const std::vector<UObject*> brushes = brushActors(randomBoxBrushes(12, 3));
    Built plain({});
    for (UObject* brush : brushes)
        applyBrush(plain.model, brush);
    for (bool sameModel : {false, true}) {
        Built scoped({});
        UModel other;
        CleanupScope cleanups(scoped.model);
        for (size_t k = 0; k < brushes.size(); ++k) {
            if (k == 4 || k == 5) {
                CleanupScope inner(sameModel ? scoped.model : other);
                applyBrush(scoped.model, brushes[k]);
            } else {
                applyBrush(scoped.model, brushes[k]);
            }
        }
        EXPECT_TRUE(sameArrays(plain.model, scoped.model)) << (sameModel ? "same model" : "other model");
    }
}

// Damaged trees (links past the end that later name added nodes, nodes linked twice, cycles) under the scope:
// nodes added at random, empty ones among them, and clean-ups give what the full walks give.
TEST_F(CsgFastPathTest, DamagedTreesUnderTheScope) {
    auto square = [](float z, float h) {
        Poly poly = polygon({{-h, -h, z}, {h, -h, z}, {h, h, z}, {-h, h, z}});
        poly.normal = {0, 0, 1};
        poly.base = poly.vertices[0];
        return poly;
    };
    for (unsigned seed = 1; seed <= 300; ++seed) {
        // The same damaged tree twice.
        auto make = [&](UModel& model) {
            std::mt19937 random(seed);
            const int count = 3 + int(random() % 6);
            addNode(model, -1, RootNode, 0, square(0, 64));
            for (int k = 1; k < count; ++k)
                addNode(model, int32_t(random() % model.nodes.size()), int(random() % 3), 0,
                        square(float(k) * 4, 16));
            for (int damage = int(random() % 3); damage >= 0; --damage) {
                BspNode& node = model.nodes[random() % model.nodes.size()];
                int32_t& link = random() % 3 == 0 ? node.coplanar : random() % 2 ? node.front : node.back;
                link = int32_t(random() % size_t(count + 4)) - 1; // another node, none, or past the end
            }
        };
        UModel plain, scoped;
        make(plain);
        make(scoped);
        auto steps = [&](UModel& model, std::mt19937 choices) {
            for (int step = 0; step < 8 && !model.nodes.empty(); ++step) {
                if (choices() % 3 == 0) {
                    cleanupFromRoot(model);
                    continue;
                }
                Poly poly = square(-float(step) * 4, 8);
                if (choices() % 2) poly.vertices.resize(2); // too few corners: the node is added empty
                addNode(model, int32_t(choices() % model.nodes.size()), int(choices() % 3), 0, poly);
            }
            cleanupFromRoot(model);
        };
        steps(plain, std::mt19937(seed));
        {
            CleanupScope cleanups(scoped);
            steps(scoped, std::mt19937(seed));
        }
        ASSERT_TRUE(sameArrays(plain, scoped)) << "seed " << seed;
    }
}

// Pieces whose matching corners lie just inside or just at the match distance (measured in float: at -1.5 a
// gap of 0.002 is under it), on both sides of zero, and a piece whose first corner is not a number: merged
// exactly when every pair is tried.
TEST_F(CsgFastPathTest, MergeTriesEveryPairThatCanMatch) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto piece = [](std::initializer_list<Vector> corners) {
        Poly poly = polygon(corners);
        poly.normal = {0, 0, 1};
        poly.base = {0, 0, 0};
        poly.link = 0;
        return poly;
    };
    struct Case {
        float shift, gap;
        bool nanCorner;
        size_t pieces;
    };
    const Case cases[] = {{0, 0.0019f, false, 1},     {0, 0.002f, false, 2},     {0, -0.0019f, false, 1},
                          {-1.5f, 0.0019f, false, 1}, {-1.5f, 0.002f, false, 1}, {0, 0, true, 1}};
    for (const Case& c : cases) {
        const float x = c.shift;
        Poly left = piece({{x - 1, 0, 0}, {x, 0, 0}, {x, 1, 0}, {x - 1, 1, 0}});
        Poly right = piece({{x + c.gap, 0, 0}, {x + 2, 0, 0}, {x + 2, 1, 0}, {x + c.gap, 1, 0}});
        // A corner that is not a number between the far ones, first in the list.
        if (c.nanCorner)
            right.vertices = {{nan, 0.5f, 0}, {x + 2, 1, 0}, {x, 1, 0}, {x, 0, 0}, {x + 2, 0, 0}};
        Built built({left, right});
        mergeCoplanars(built.model, false, false);
        EXPECT_EQ(built.polys.polys.size(), c.pieces) << "case " << &c - cases;
    }
}

// A rebuild under a point search scope opened earlier for the same model: the tree build clears the points
// and builds them again under its own scope, and the lookups after it still find the near points.
TEST_F(CsgFastPathTest, RebuildInsideAPointSearchScope) {
    std::vector<Poly> faces = boxFaces({-64, -64, -64}, {64, 64, 64}, true);
    for (const Poly& face : boxFaces({0, 0, -64}, {32, 32, 0}, false))
        faces.push_back(face);
    Built plain(faces), scoped(faces);
    auto rebuild = [](UModel& model) {
        rebuildingGeometry = true;
        addNode(model, -1, RootNode, 0, model.polys->polys[6]);
        buildBsp(model, 1, 12, 1);
        // Corners of the box again, now that the tree holds them.
        for (const Poly& face : model.polys->polys)
            for (const Vector& v : face.vertices)
                findOrAddPoint(model, v + Vector{0.001f, 0, 0}, false);
        rebuildingGeometry = false;
    };
    rebuild(plain.model);
    {
        PointSearchScope points(scoped.model);
        rebuild(scoped.model);
    }
    EXPECT_TRUE(sameArrays(plain.model, scoped.model));
}

// Steps that change the tree without recording it (the zone pass empties nodes and renumbers them all, a
// clean-up of a subtree) inside the scope: the clean-ups after them give what full walks give. The brush
// before them goes in with a code that skips its clean-up, so its changes are still open.
TEST_F(CsgFastPathTest, UnrecordedTreeStepsInsideTheScope) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        const std::vector<UObject*> brushes = brushActors(randomBoxBrushes(12, seed));
        Built plain({}), scoped({});
        auto run = [&](UModel& model) {
            for (size_t k = 0; k < brushes.size(); ++k) {
                if (k == seed % 5 + 1 && !model.nodes.empty()) {
                    // A subtree clean-up with the brush's changes still open, then the zone pass.
                    csgBrush(brushes[k], model, 0, 7, false);
                    cleanupNodes(model, model.nodes[0].front, 0);
                    cleanupFromRoot(model);
                    buildZones(nullptr, model);
                    continue;
                }
                applyBrush(model, brushes[k]);
            }
        };
        run(plain.model);
        {
            CleanupScope cleanups(scoped.model);
            run(scoped.model);
        }
        ASSERT_TRUE(sameArrays(plain.model, scoped.model)) << "seed " << seed;
    }
}

// A world pass left by an exception (the polygon object for the kept fragments cannot be made: no game files
// are loaded here, so looking its class up throws) leaves nothing behind that changes the next world pass.
TEST_F(CsgFastPathTest, WorldPassLeftByAnException) {
    UObject package;
    UModel target;
    target.outer = &package;
    auto keep = [&](UModel& level) {
        Built brush(boxFaces({-32, -32, -160}, {32, 32, -96}, false));
        brush.model.outside = 1;
        buildBsp(brush.model, 0, 0, 1);
        buildBound(brush.model);
        const Sphere& s = brush.model.boundingSphere;
        CsgTarget = {&target, 0, 0, 0, 0};
        filterWorldThroughBrush(level, brush.model, 3, 0, {s.X, s.Y, s.Z}, s.W);
    };
    Built first(boxFaces({-128, -128, -128}, {128, 128, 128}, true)), second({});
    second.polys.polys = first.polys.polys;
    for (Built* room : {&first, &second}) {
        room->model.outside = 0;
        buildBsp(room->model, 1, 12, 1);
    }
    UPolys kept;
    target.polys = &kept;
    keep(second.model);
    const size_t fromFresh = kept.polys.size();
    EXPECT_GT(fromFresh, 0u);
    target.polys = nullptr;
    bool threw = false;
    try {
        keep(first.model);
    } catch (const std::exception&) {
        threw = true;
    }
    // Only where the engine was started in this process earlier (the test run as one process) does it load;
    // the registered polygon object it made inside this test's own package must go before the package does.
    if (!threw) {
        objects::eraseObjects({target.polys});
        target.polys = nullptr;
        GTEST_SKIP() << "the polygon class loaded";
    }
    kept.polys.clear();
    target.polys = &kept;
    keep(first.model);
    EXPECT_EQ(kept.polys.size(), fromFresh);
}

} // namespace
} // namespace vc::test
