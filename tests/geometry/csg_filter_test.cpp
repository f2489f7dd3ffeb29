// Polygons filtered through a model's tree, the fragment callbacks and the world pass of a brush.

#include "tests/geometry/geometry_fixture.h"

#include "editor/geometry/bsp_build.h"
#include "editor/geometry/cleanup_scope.h"
#include "editor/geometry/csg_filter.h"
#include "editor/geometry/model_nodes.h"
#include "tests/geometry/brush_level.h"
#include "tests/geometry/model_check.h"
#include "tests/geometry/scenes.h"

#include <vector>

namespace vc::test {
namespace {

using namespace vc::geometry;

// Small models, built node by node or from boxes, have polygons pushed through their trees, and
// the tests check the class each fragment gets and what the callbacks then do to the nodes and
// polygon lists. To look at classification alone, a recording callback takes the place of the real
// ones and stores its calls in a static list. The real callbacks also work through the global
// CsgTarget, which has to be filled in before one is called directly. Later tests run the whole
// world pass of a brush, then the clean-up, and finally compare complete levels with the boxes
// they came from.
class CsgFilterTest : public GeometryTest {
protected:
    void SetUp() override {
        GeometryTest::SetUp();
        CsgTarget = {};
        calls.clear();
    }
    void TearDown() override {
        // Tests put addresses of their local models in this global, and those models are already
        // destroyed when TearDown runs.
        CsgTarget = {};
        GeometryTest::TearDown();
    }

public:
    struct Call {
        int32_t node;
        size_t vertices;
        FragmentClass kind;
        int placement;
    };
    // Static because the filter takes a plain callback with no object to carry results. The list
    // therefore outlives a single test, and whoever filters twice in one test must clear it or
    // count both runs.
    static inline std::vector<Call> calls;
    static void record(UModel&, int32_t node, Poly& fragment, FragmentClass kind, int placement) {
        calls.push_back({node, fragment.vertices.size(), kind, placement});
    }
};

// The square of half-size h at height z facing up (or down).
Poly floorSquare(float z, float h, bool up = true) {
    Poly poly = polygon({{-h, -h, z}, {h, -h, z}, {h, h, z}, {-h, h, z}});
    poly.normal = {0, 0, 1};
    // Flipping comes after the normal is set, so that one call turns the winding and the normal
    // together.
    if (!up) flip(poly);
    // Taken last, so that the base is the first vertex of the final winding.
    poly.base = poly.vertices[0];
    return poly;
}

TEST_F(CsgFilterTest, NodelessModelClassifiesWholeAtTheRoot) {
    UModel model;
    for (int32_t outside : {1, 0}) {
        calls.clear();
        // With no nodes to walk, this flag alone decides the class: 1 gives Outside, 0 gives
        // Inside. The callback still receives node 0, although the node array is empty.
        model.outside = outside;
        filterPolyFromRoot(record, model, floorSquare(0, 8));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].node, 0);
        EXPECT_EQ(calls[0].kind, outside ? FragmentClass::Outside : FragmentClass::Inside);
        EXPECT_EQ(calls[0].placement, 3);
    }
}

TEST_F(CsgFilterTest, CoplanarClasses) {
    // A lone floor facing up: empty above, solid below.
    UModel lone;
    addNode(lone, 0, RootNode, 0, floorSquare(0, 64));
    // Both squares lie in the node's own plane, z = 0. The one facing up looks into the empty
    // front, the flipped one into the solid back, so they differ only in class.
    filterPolyFromRoot(record, lone, floorSquare(0, 8));
    filterPolyFromRoot(record, lone, floorSquare(0, 8, false));
    ASSERT_EQ(calls.size(), 2u) << "one leaf step each";
    EXPECT_EQ(calls[0].kind, FragmentClass::FacingEmpty);
    EXPECT_EQ(calls[1].kind, FragmentClass::FacingSolid);
    EXPECT_EQ(calls[0].node, 0);
    EXPECT_EQ(calls[0].placement, 2);

    // A non-solid face bounds nothing: the class is the root's.
    lone.nodes[0].nodeFlags = NodeFlag::NotSolid;
    for (int32_t outside : {1, 0}) {
        calls.clear();
        lone.outside = outside;
        filterPolyFromRoot(record, lone, floorSquare(0, 8));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, outside ? FragmentClass::CoplanarEmpty : FragmentClass::CoplanarSolid);
    }

    // Children on both sides: the back side comes from a second pass (the face below makes it empty).
    UModel both;
    addNode(both, 0, RootNode, 0, floorSquare(0, 64));
    // This face looks down from z = 100 and the next one up from z = -100, so the space on either
    // side of z = 0 is empty. Both passes agree, and a single CoplanarEmpty call comes out.
    addNode(both, 0, FrontChild, 0, floorSquare(100, 64, false));
    addNode(both, 0, BackChild, 0, floorSquare(-100, 64));
    calls.clear();
    filterPolyFromRoot(record, both, floorSquare(0, 8));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, FragmentClass::CoplanarEmpty);
    EXPECT_EQ(calls[0].node, 0);

    // A second node in the same plane while coplanar: counted, taken as in front.
    UModel again;
    addNode(again, 0, RootNode, 0, floorSquare(0, 64));
    Poly other = floorSquare(0, 32);
    for (Vector& v : other.vertices)
        v.X += 200;
    other.base = other.vertices[0];
    // Linked as a front child and not into the coplanar chain, so the walk meets the plane z = 0 a
    // second time. The shift by 200 puts this square at X 168 to 232, clear of the first.
    addNode(again, 0, FrontChild, 0, other);
    calls.clear();
    const int32_t problems = geometryProblemCount;
    filterPolyFromRoot(record, again, floorSquare(0, 8));
    EXPECT_EQ(geometryProblemCount, problems + 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, FragmentClass::FacingEmpty);
    EXPECT_EQ(calls[0].node, 0);
    for (const UModel* model : {&lone, &both, &again})
        EXPECT_TRUE(checkModel(*model));
}

TEST_F(CsgFilterTest, LargePolygonsAreHalvedFirst) {
    UModel model;
    addNode(model, 0, RootNode, 0, floorSquare(-50, 1000));
    Poly big = regularPolygon(20);
    filterPolyFromRoot(record, model, big);
    ASSERT_EQ(calls.size(), 2u);
    for (const Call& call : calls) {
        // The two halves share the cutting edge, so its two ends are counted twice: 20 + 2 = 22
        // vertices, 11 in each half.
        EXPECT_EQ(call.vertices, 11u);
        EXPECT_EQ(call.kind, FragmentClass::Outside);
        EXPECT_EQ(call.placement, 1);
    }
    EXPECT_TRUE(checkModel(model));
}

TEST_F(CsgFilterTest, CallbackTable) {
    using FC = FragmentClass;
    struct Case {
        FilterCallback callback;
        const char* name;
        // Classes on which the callback acts. For the rest of the six it must add no node and
        // append no polygon.
        std::vector<FC> kept;
        enum Action { AddNode, AddReversed, Append, AppendReversed, World } action;
    };
    const std::vector<Case> cases = {
        {csgAddFragment, "add", {FC::Outside, FC::CoplanarEmpty, FC::FacingEmpty}, Case::AddNode},
        {csgSubtractFragment, "subtract", {FC::Inside, FC::CoplanarSolid}, Case::AddReversed},
        {csgIntersectFragment, "intersect", {FC::Inside, FC::CoplanarSolid}, Case::Append},
        {csgDeintersectFragment, "deintersect", {FC::Outside, FC::CoplanarEmpty}, Case::Append},
        {csgWorldFragmentAdd, "world add", {FC::Outside, FC::CoplanarEmpty}, Case::World},
        {csgWorldFragmentSubtract,
         "world subtract",
         {FC::Outside, FC::CoplanarEmpty, FC::FacingSolid},
         Case::World},
        {csgKeepFragment, "keep", {FC::Inside, FC::CoplanarSolid, FC::FacingEmpty}, Case::Append},
        {csgFlippedFragment,
         "flipped",
         {FC::Inside, FC::CoplanarSolid, FC::FacingSolid},
         Case::AppendReversed},
    };
    for (const Case& c : cases)
        for (int k = 0; k < 6; ++k) {
            SCOPED_TRACE(std::string(c.name) + " class " + std::to_string(k));
            const FC kind = FC(k);
            const bool kept = std::find(c.kept.begin(), c.kept.end(), kind) != c.kept.end();
            // Fresh models for each pair of callback and class, since a kept fragment changes them
            // and the expected counts start from one node and no polygons.
            Built level({});
            addNode(level.model, 0, RootNode, 0, floorSquare(0, 64));
            Built target({});
            Poly fragment = floorSquare(10, 8);
            fragment.vertices.insert(fragment.vertices.begin() + 1, fragment.vertices[0]); // a duplicate
            // The world callbacks link a kept fragment into the tree only if it was cut; the uncut
            // case follows after the loop.
            fragment.polyFlags = PolyFlag::Cut;
            const Poly before = fragment;
            // World callbacks get the level itself as target. The others get a separate model, so
            // appended polygons can be counted apart from the nodes of the level.
            CsgTarget = {c.action == Case::World ? &level.model : &target.model, 0, 0, 1, 0};
            c.callback(level.model, 0, fragment, kind, 1);
            // The fragment is passed by reference, so a callback that adds or appends it reversed
            // has to undo the turn before returning.
            EXPECT_EQ(fragment.normal.Z, before.normal.Z) << "comes back unreversed";
            if (c.action != Case::Append && c.action != Case::AppendReversed) {
                EXPECT_TRUE(near(fragment.vertices[0], before.vertices[0]));
            }
            switch (c.action) {
            case Case::AddNode:
            case Case::AddReversed:
                ASSERT_EQ(level.model.nodes.size(), kept ? 2u : 1u);
                if (kept) {
                    EXPECT_EQ(level.model.nodes[1].nodeFlags, NodeFlag::New);
                    // The placement passed in was 1, which hangs the new node in front of node 0.
                    EXPECT_EQ(level.model.nodes[0].front, 1);
                    EXPECT_EQ(level.model.nodes[1].plane.Z, c.action == Case::AddNode ? 1.0f : -1.0f);
                }
                break;
            case Case::Append:
            case Case::AppendReversed:
                ASSERT_EQ(target.polys.polys.size(), kept ? 1u : 0u);
                if (kept) {
                    // Five vertices went in, the first of them twice in a row.
                    EXPECT_EQ(target.polys.polys[0].vertices.size(), 4u) << "duplicate dropped";
                    EXPECT_EQ(target.polys.polys[0].normal.Z, c.action == Case::Append ? 1.0f : -1.0f);
                }
                break;
            case Case::World:
                EXPECT_EQ(CsgTarget.Discards, kept ? 0 : 1);
                // A discarded fragment takes the polygon of its node away but leaves the node in
                // the tree. A kept one leaves these four vertices alone.
                EXPECT_EQ(level.model.nodes[0].vertexCount, kept ? 4 : 0);
                ASSERT_EQ(level.model.nodes.size(), kept ? 2u : 1u) << "a kept cut fragment joins the chain";
                if (kept) {
                    EXPECT_EQ(level.model.nodes[0].coplanar, 1);
                    EXPECT_EQ(level.model.nodes[1].nodeFlags, NodeFlag::New);
                }
                break;
            }
            // No clean-up has run, and a discard leaves node 0 without vertices, so the check must
            // not demand a cleaned tree.
            EXPECT_TRUE(checkModel(level.model, {.cleaned = false}));
        }

    // An uncut kept fragment of the world pass needs nothing.
    Built level({});
    addNode(level.model, 0, RootNode, 0, floorSquare(0, 64));
    CsgTarget = {&level.model, 0, 0, 1, 0};
    Poly whole = floorSquare(0, 8);
    csgWorldFragmentAdd(level.model, 0, whole, FC::Outside, 1);
    EXPECT_EQ(level.model.nodes.size(), 1u);

    // Appends drop pieces left with fewer than 3 vertices.
    Built target({});
    CsgTarget = {&target.model, 0, 0, 0, 0};
    // The first two points are only 0.001 apart and merge, which leaves two vertices.
    Poly thin = polygon({{0, 0, 0}, {0, 0, 0.001f}, {10, 0, 0}});
    csgIntersectFragment(target.model, 0, thin, FC::Inside, 1);
    csgFlippedFragment(target.model, 0, thin, FC::Inside, 1);
    EXPECT_TRUE(target.polys.polys.empty());

    // Semisolid fragments facing empty space are not added.
    Poly semi = floorSquare(10, 8);
    semi.polyFlags = PolyFlag::Semisolid;
    csgAddFragment(level.model, 0, semi, FC::FacingEmpty, 1);
    EXPECT_EQ(level.model.nodes.size(), 1u);
}

// The box room (-128..128)^3 seen from inside, as the level builds it.
struct Room : Built {
    Room() : Built(boxFaces({-128, -128, -128}, {128, 128, 128}, true)) {
        // Makes the space beyond the walls solid, so the room is a hollow in solid matter.
        model.outside = 0;
        buildBsp(model, 1, 12, 1);
    }
};

struct Brush : Built {
    Brush(const Vector& lo, const Vector& hi) : Built(boxFaces(lo, hi, false)) {
        buildBsp(model, 0, 0, 1);
        // The world pass takes its centre and radius from the bounding sphere, so the bound must
        // exist before filterWorld is called.
        buildBound(model);
    }
    void filterWorld(UModel& level, int operation) {
        const Sphere& s = model.boundingSphere;
        filterWorldThroughBrush(level, model, operation, 0, {s.X, s.Y, s.Z}, s.W);
    }
};

TEST_F(CsgFilterTest, WorldPassThroughABrush) {
    Room room;
    ASSERT_EQ(room.model.nodes.size(), 6u);
    const std::vector<BspNode> before = room.model.nodes;
    const size_t surfaces = room.model.surfaces.size();

    // The brush crosses the floor at z = -128 and covers 64 by 64 of its 256 by 256. Its four
    // sides cut the floor into four outer fragments, which are kept, and the middle, which is the
    // one discard: 6 + 4 = 10 nodes.
    Brush through({-32, -32, -160}, {32, 32, -96});
    through.filterWorld(room.model, 2);
    EXPECT_EQ(CsgTarget.Discards, 1);
    ASSERT_EQ(room.model.nodes.size(), 10u);
    EXPECT_EQ(room.model.nodes[0].vertexCount, 0) << "the floor lost its polygon";
    EXPECT_EQ(room.model.surfaces.size(), surfaces);
    int32_t chain = 0, fragments = 0;
    for (int32_t at = room.model.nodes[0].coplanar; at >= 0;
         at = room.model.nodes[size_t(at)].coplanar, ++fragments) {
        EXPECT_EQ(room.model.nodes[size_t(at)].nodeFlags, NodeFlag::New);
        EXPECT_EQ(room.model.nodes[size_t(at)].surface, room.model.nodes[0].surface);
        chain = at;
    }
    EXPECT_EQ(fragments, 4);
    // New nodes are appended behind the six walls, so the chain must end at index 6 or later.
    EXPECT_GE(chain, 6);
    for (size_t k = 1; k < 6; ++k) {
        EXPECT_EQ(room.model.nodes[k].vertexCount, before[k].vertexCount);
        EXPECT_EQ(room.model.nodes[k].coplanar, -1);
    }
    EXPECT_TRUE(checkModel(room.model, {.cleaned = false}));
    cleanupFromRoot(room.model);
    compact(room.model, true);
    // The emptied floor node is gone, 10 - 1 = 9, and a fragment from its chain has moved up to
    // index 0.
    ASSERT_EQ(room.model.nodes.size(), 9u);
    EXPECT_EQ(room.model.nodes[0].nodeFlags & NodeFlag::New, 0);
    EXPECT_GT(room.model.nodes[0].vertexCount, 0) << "the first fragment is the root";
    // Multiplying by the normal's Z lets the test hold whichever way the plane faces: W is -128
    // for a normal up and 128 for a normal down.
    EXPECT_NEAR(room.model.nodes[0].plane.W, -128.0f * room.model.nodes[0].plane.Z, 1e-3f);
    EXPECT_TRUE(checkModel(room.model, {.compacted = true}));

    Room untouched;
    // Ends 8 units above the floor and touches no wall, so the pass must leave every node as it
    // was. The nodes saved from the first room serve for comparison, as both rooms are built
    // alike.
    Brush inside({-32, -32, -120}, {32, 32, -60});
    inside.filterWorld(untouched.model, 1);
    ASSERT_EQ(untouched.model.nodes.size(), 6u);
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(untouched.model.nodes[k].vertexCount, before[k].vertexCount);
        EXPECT_EQ(untouched.model.nodes[k].coplanar, -1);
    }
    const SceneTruth truth{{{{-128, -128, -128}, {128, 128, 128}}}};
    EXPECT_TRUE(checkModel(untouched.model, {.compacted = true, .truth = &truth}));
}

// Random brushes into an empty level: the level encloses what the brushes carve out, and neither the point
// grids nor the clean-ups that skip untouched nodes change a single array.
TEST_F(CsgFilterTest, RandomBrushesCarveTheLevel) {
    const std::vector<BoxBrush> brushes = randomBoxBrushes(40, 7);
    SceneTruth truth;
    for (const BoxBrush& brush : brushes)
        truth.boxes.push_back({brush.lo, brush.hi, brush.subtract});
    Built plain({}), gridded({}), scoped({});
    applyThreeWays(brushActors(brushes), plain.model, gridded.model, scoped.model);
    // Guards against an empty success: three levels without nodes would also have equal arrays.
    EXPECT_GT(plain.model.nodes.size(), 100u);
    EXPECT_TRUE(sameArrays(plain.model, gridded.model));
    EXPECT_TRUE(sameArrays(plain.model, scoped.model));
    EXPECT_EQ(geometryProblemCount, 0);
    // One check is enough for all three levels, as the other two were just found equal to this
    // one.
    EXPECT_TRUE(checkModel(plain.model, {.truth = &truth}));
}

} // namespace
} // namespace vc::test
