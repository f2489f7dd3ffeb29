// The surface selection rules over models built record by record: slope and
// plane filters, adjacency through shared point indices, the brush matches,
// set algebra, and models whose indices point outside their lists.

#include "tests/editor/adjacent_pass_loop.h"
#include "tests/editor/surface_model.h"

#include "editor/panels/surface_selection.h"

#include <cmath>
#include <random>

namespace vc::test {
namespace {

using editor::SurfaceSet;

// A unit vector in the XZ plane with the given Z: 0.5 gives about (0.866, 0, 0.5). Z must stay
// within -1 and 1, or the root is not a number.
Vector tilted(float z) {
    return {std::sqrt(1 - z * z), 0, z};
}

// Every surface has a node using the point `shared`, so adjacency never excludes one and the slope
// filter alone decides. The start surface, with Z 0.5, is itself a slant and still has to survive
// the wall and floor filters.
TEST(SurfaceSelection, SlopeFiltersSplitAtTheirBoundsAndKeepTheStartSurfaces) {
    SurfaceModel m;
    const int32_t shared = m.point({0, 0, 0});
    const int32_t start = m.surface(tilted(0.5f), {0, 0, 0}, {{shared}});
    // These become surfaces 1 to 6. Both bounds, 0.1 and 0.85, belong to the slants, the values
    // just beside them fall to walls and floors, and -0.9 counts as a floor because only the size
    // of Z matters.
    const float slopes[] = {0.0999f, 0.1f, 0.85f, 0.8501f, -0.9f, 1.0f};
    for (float z : slopes)
        m.surface(tilted(z), {0, 0, 0}, {{m.point({1, 1, 1}), shared}});
    struct Case {
        int filter;
        SurfaceSet expected;
    };
    const Case cases[] = {
        {editor::AdjacentAll, {0, 1, 2, 3, 4, 5, 6}},
        {editor::AdjacentWalls, {0, 1}},
        {editor::AdjacentSlants, {0, 2, 3}},
        {editor::AdjacentFloors, {0, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SurfaceSet selection{start};
        editor::selectAdjacentSurfaces(m.model, selection, c.filter);
        EXPECT_EQ(selection, c.expected) << "filter " << c.filter;
    }
    // A wall start surface stays selected under the floor filter.
    SurfaceSet fromWall{1};
    // Surface 0 is missing from the result although it shares the point: it is a slant and was not
    // selected at the start here.
    editor::selectAdjacentSurfaces(m.model, fromWall, editor::AdjacentFloors);
    EXPECT_EQ(fromWall, (SurfaceSet{1, 4, 5, 6}));
}

TEST(SurfaceSelection, AdjacencyFollowsSharedPointIndicesThroughWholeChains) {
    SurfaceModel m;
    const Vector up{0, 0, 1};
    // Two entries at one position. Only the index makes a link, so surfaces using `a` and `twin`
    // are not neighbours.
    const int32_t a = m.point({0, 0, 0}), twin = m.point({0, 0, 0});
    const int32_t first = m.surface(up, {0, 0, 0}, {{a}});
    const int32_t samePlace = m.surface(up, {0, 0, 0}, {{twin}});
    const int32_t empty = m.surface(up, {0, 0, 0});
    // The pool holds two entries by now, so the empty node would start at 2. Moving it to 0 puts
    // it on point a's entry, where a search that read the first vertex without checking the count
    // would wrongly link this surface.
    m.node(empty, {});
    m.model.nodes.back().firstVertex = 0; // a run of no vertices starting at the entry of point a
    SurfaceSet selection{first};
    editor::selectAdjacentSurfaces(m.model, selection, editor::AdjacentAll);
    EXPECT_EQ(selection, (SurfaceSet{first})) << "equal positions or an empty node are no link";
    EXPECT_FALSE(selection.count(samePlace));

    // Five surfaces in a chain, their nodes in reverse chain order.
    SurfaceModel chain;
    // Surface i uses points i and i + 1, so six points join five surfaces, each touching just the
    // next one.
    std::vector<int32_t> links;
    for (int i = 0; i < 6; ++i)
        links.push_back(chain.point({float(i), 0, 0}));
    for (int i = 0; i < 5; ++i)
        chain.surface(up, {0, 0, 0});
    // With the nodes reversed, one pass over them starting from surface 0 would add only surface
    // 1, since the nodes of 2, 3 and 4 come before it. Reaching the end needs a search that goes
    // on from newly added surfaces.
    for (int i = 4; i >= 0; --i)
        chain.node(i, {links[size_t(i)], links[size_t(i) + 1]});
    SurfaceSet whole{0};
    editor::selectAdjacentSurfaces(chain.model, whole, editor::AdjacentAll);
    EXPECT_EQ(whole, (SurfaceSet{0, 1, 2, 3, 4}));
}

// A surface must lie in the plane of a start surface and also be linked by points. Surfaces added
// on the way extend the links but bring in no new planes, otherwise small height differences would
// add up from one to the next.
TEST(SurfaceSelection, CoplanarsGrowFromCandidatesFixedAtTheStart) {
    SurfaceModel m;
    const Vector up{0, 0, 1}, side{1, 0, 0};
    std::vector<int32_t> p;
    for (int i = 0; i < 8; ++i)
        p.push_back(m.point({float(i), 7, 7}));
    const int32_t floor = m.surface(up, {0, 0, 0}, {{p[0], p[1]}});
    // Only the distance along the normal counts: the base is 5 units away in X and Y but 0.1 above
    // the floor, which is still accepted. The next surface, at 0.11, is not.
    const int32_t near = m.surface(up, {5, 5, 0.1f}, {{p[1], p[2]}});
    const int32_t off = m.surface(up, {5, 5, 0.11f}, {{p[1], p[3]}});
    const int32_t wall = m.surface(side, {0, 0, 0}, {{p[2], p[4]}});
    const int32_t wallToo = m.surface(side, {0, 9, 9}, {{p[4], p[5]}});
    // Coplanar with `near` only (0.1 above it, 0.2 above the floor): not a candidate.
    const int32_t aboveNear = m.surface(up, {0, 0, 0.2f}, {{p[2], p[6]}});
    // Touches the floor at p[0] and passes through its base point, but a normal with Z 0.97 is too
    // far from straight up.
    const int32_t tiltedOne = m.surface(tilted(0.97f), {0, 0, 0}, {{p[0], p[7]}});

    SurfaceSet fromFloor{floor};
    editor::selectAdjacentSurfaces(m.model, fromFloor, editor::AdjacentCoplanars);
    EXPECT_EQ(fromFloor, (SurfaceSet{floor, near}));

    // The wall brings its own plane into the candidates, so wallToo follows through p[4]. Its base
    // differs only in Y and Z, which lie within that plane.
    SurfaceSet fromTwo{floor, wall};
    editor::selectAdjacentSurfaces(m.model, fromTwo, editor::AdjacentCoplanars);
    EXPECT_EQ(fromTwo, (SurfaceSet{floor, near, wall, wallToo}));
    EXPECT_FALSE(fromTwo.count(off) || fromTwo.count(aboveNear) || fromTwo.count(tiltedOne));
}

// Compares the search with adjacentByPasses on the same model and start set. The fixed seed makes
// each run repeat the same models, so the round and filter in a failure message are enough to find
// the case again.
TEST(SurfaceSelection, BreadthFirstSearchEqualsThePassLoopOnRandomModels) {
    std::mt19937 random(11);
    for (int round = 0; round < 60; ++round) {
        SurfaceModel m;
        const int points = 4 + int(random() % 40), surfaces = 1 + int(random() % 30);
        // Each coordinate is 0, 1 or 2, which leaves 27 places, so points with different indices
        // often share a position.
        for (int i = 0; i < points; ++i)
            m.point({float(random() % 3), float(random() % 3), float(random() % 3)});
        const float slopes[] = {0.0f, 0.05f, 0.1f, 0.5f, 0.85f, 0.9f, 1.0f, -1.0f};
        for (int s = 0; s < surfaces; ++s) {
            const float z = slopes[random() % 8];
            const Vector n = random() % 2 ? tilted(z) : Vector{0, std::sqrt(1 - z * z), z};
            // Heights of 0, 0.05 and 0.1 keep level surfaces close enough for the coplanar filter
            // to find matches.
            m.surface(n, {0, 0, float(random() % 3) * 0.05f});
        }
        const int nodes = int(random() % 60);
        for (int i = 0; i < nodes; ++i) {
            // Runs have zero to four vertices, so empty nodes turn up as well.
            std::vector<int32_t> run(random() % 5);
            for (int32_t& p : run)
                p = int32_t(random() % uint32_t(points + 2)) - 1; // some outside the points
            m.node(int32_t(random() % uint32_t(surfaces)), run);
        }
        // Damage: a node naming no surface, one whose run leaves the pool, a normal out of range.
        if (round % 3 == 0 && !m.model.nodes.empty()) {
            // Rounds divisible by 3 are damaged. The last node's run starts at the end of the
            // pool, and the added vertex ensures that it reaches past it even if the run was
            // empty. With a single node, both kinds of damage land on that one.
            m.model.nodes[0].surface = surfaces + int(round);
            m.model.nodes.back().firstVertex = int32_t(m.model.vertexPool.size());
            m.model.nodes.back().vertexCount = uint8_t(m.model.nodes.back().vertexCount + 1);
            m.model.surfaces[0].normal = 1000;
        }
        SurfaceSet start;
        for (int s = 0; s < surfaces; ++s)
            if (random() % 4 == 0) start.insert(s);
        // No surface has this index, so both searches must treat it alike and without reading past
        // the list.
        start.insert(surfaces + 3); // a stale index
        for (int filter = 0; filter <= 4; ++filter) {
            SurfaceSet grown = start;
            editor::selectAdjacentSurfaces(m.model, grown, filter);
            ASSERT_EQ(grown, adjacentByPasses(m.model, start, filter)) << "round " << round << " filter " << filter;
        }
    }
}

// Covers inverting, combining with a remembered set, and listing a model's surfaces, mostly with
// indices the model lacks or with empty sets.
TEST(SurfaceSelection, SetAlgebraLeavesTheMemoryAlone) {
    SurfaceModel m;
    for (int i = 0; i < 5; ++i)
        m.surface({0, 0, 1}, {0, 0, 0});
    SurfaceSet selection;
    editor::invertSurfaceSelection(m.model, selection);
    EXPECT_EQ(selection, (SurfaceSet{0, 1, 2, 3, 4}));
    // Index 9 is not in the model, so inverting drops it. The second inversion gives {1, 3} and
    // does not bring it back.
    selection = {1, 3, 9};
    editor::invertSurfaceSelection(m.model, selection);
    EXPECT_EQ(selection, (SurfaceSet{0, 2, 4}));
    editor::invertSurfaceSelection(m.model, selection);
    EXPECT_EQ(selection, (SurfaceSet{1, 3}));

    const SurfaceSet memory{3, 4};
    struct Case {
        int operation;
        SurfaceSet expected;
    };
    for (const Case& c : {Case{editor::MemoryOr, {1, 3, 4}}, Case{editor::MemoryAnd, {3}},
                          Case{editor::MemoryXor, {1, 4}}}) {
        // Starts afresh for each case, as the operation changes its first argument. With {1, 3}
        // and memory {3, 4}, 3 is the only common index: it alone survives And, and Xor removes
        // it.
        SurfaceSet s{1, 3};
        editor::combineSurfaceMemory(s, memory, c.operation);
        EXPECT_EQ(s, c.expected) << c.operation;
    }
    EXPECT_EQ(memory, (SurfaceSet{3, 4}));
    SurfaceSet s{1, 3};
    editor::combineSurfaceMemory(s, {}, editor::MemoryAnd);
    EXPECT_TRUE(s.empty());
    s = memory;
    editor::combineSurfaceMemory(s, memory, editor::MemoryXor);
    EXPECT_TRUE(s.empty());
    // The model has surfaces 0 to 4, so -1 and 5 are filtered out.
    EXPECT_EQ(editor::surfacesOfModel(m.model, {-1, 0, 4, 5}), (SurfaceSet{0, 4}));
}

TEST(SurfaceSelection, MatchesFollowGroupsItemsBrushesAndTextures) {
    // Polygon 0 is named Step and polygon 1 Riser. The other brushes repeat the group or the item
    // name, so that each rule has a near miss to reject.
    UObject* stairs = brushActor("Stairs", {"Step", "Riser"});
    UObject* stairsToo = brushActor("Stairs", {"Step"});
    UObject* hall = brushActor("Hall", {"Step"});
    UObject* bare = brushActor("Hall", {}, false);
    UObject* texture = surfaceMap().addUnlisted("Engine.Texture");
    SurfaceModel m;
    const Vector up{0, 0, 1};
    const int32_t stairStep = m.surface(up, {}, {}, stairs, 0, texture);
    const int32_t stairRiser = m.surface(up, {}, {}, stairs, 1, texture);
    const int32_t stairStepAgain = m.surface(up, {}, {}, stairs, 0);
    const int32_t otherStep = m.surface(up, {}, {}, stairsToo, 0);
    const int32_t hallStep = m.surface(up, {}, {}, hall, 0);
    const int32_t bareSurface = m.surface(up, {}, {}, bare, 0);
    // No actor, no polygon and no texture.
    const int32_t loose = m.surface(up, {});

    struct Case {
        void (*rule)(const UModel&, SurfaceSet&);
        SurfaceSet start, expected;
    };
    // Groups match across brushes, while items match only within one brush: otherStep is also a
    // Step in the group Stairs but stays out. The group is read from the actor, so a brush without
    // a model still matches. A missing texture is a value like others, so starting from loose
    // selects every untextured surface.
    const Case cases[] = {
        {editor::selectMatchingGroups, {stairStep}, {stairStep, stairRiser, stairStepAgain, otherStep}},
        {editor::selectMatchingGroups, {bareSurface}, {hallStep, bareSurface}},
        {editor::selectMatchingGroups, {loose}, {loose}},
        {editor::selectMatchingItems, {stairStep}, {stairStep, stairStepAgain}},
        {editor::selectMatchingItems, {bareSurface}, {bareSurface}},
        {editor::selectMatchingBrush, {stairRiser}, {stairStep, stairRiser, stairStepAgain}},
        {editor::selectMatchingTexture, {stairStep}, {stairStep, stairRiser}},
        {editor::selectMatchingTexture, {loose}, {stairStepAgain, otherStep, hallStep, bareSurface, loose}},
    };
    for (const Case& c : cases) {
        SurfaceSet selection = c.start;
        c.rule(m.model, selection);
        EXPECT_EQ(selection, c.expected) << "from " << *c.start.begin();
        // An empty selection must stay empty. In particular, the texture rule may not take it for
        // a missing texture.
        SurfaceSet none;
        c.rule(m.model, none);
        EXPECT_TRUE(none.empty());
    }
    EXPECT_EQ(editor::surfacesUsingTexture(m.model, texture), (SurfaceSet{stairStep, stairRiser}));

    // Where no brush polygon is found.
    UObject* noPolys = brushActor("Hall", {}, true, false);
    UObject* notModel = brushActor("Hall", {});
    // The brush field now holds an object that is not a model.
    writeField(notModel, offsets::Actor::Brush, texture);
    m.surface(up, {}, {}, noPolys, 0);
    m.surface(up, {}, {}, notModel, 0);
    m.surface(up, {}, {}, stairs, -1);
    m.surface(up, {}, {}, stairs, 2);
    // Stops the test on null, because the next line dereferences the result.
    ASSERT_NE(editor::surfaceBrushPoly(m.model, stairRiser), nullptr);
    EXPECT_EQ(editor::surfaceBrushPoly(m.model, stairRiser)->itemName, Name("Riser"));
    // After loose and bareSurface come a model without a polygon list, a brush that is not a
    // model, polygon -1, polygon 2 of a list of two, and two indices that name no surface.
    for (int32_t s : {loose, bareSurface, loose + 1, loose + 2, loose + 3, loose + 4, loose + 5, -1})
        EXPECT_EQ(editor::surfaceBrushPoly(m.model, s), nullptr) << s;
}

} // namespace
} // namespace vc::test
