// The tree built from a polygon list, its clean-up, and the polygon list rebuilt from the tree.

#include "tests/geometry/geometry_fixture.h"

#include "editor/geometry/bsp_build.h"
#include "editor/geometry/model_nodes.h"
#include "tests/geometry/model_check.h"
#include "tests/geometry/scenes.h"

#include <cmath>
#include <vector>

namespace vc::test {
namespace {

using namespace vc::geometry;

// A square face of half-size h centred on the point, facing along the normal; Base is its first vertex.
Poly face(const Vector& centre, const Vector& normal, float h) {
    Poly poly = planePolygon(centre, normal);
    for (Vector& v : poly.vertices)
        v = centre + (v - centre) * (h / 65536.0f);
    poly.base = poly.vertices[0];
    return poly;
}

// The six faces of the box (-128..128)^3 moved by the offset: floor, ceiling, -x, +x, -y, +y.
std::vector<Poly> bspBoxFaces(bool inward, const Vector& offset = {}) {
    const Vector outward[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
    std::vector<Poly> faces;
    for (const Vector& n : outward)
        faces.push_back(face(offset + n * 128.0f, inward ? -n : n, 128));
    return faces;
}

float bspArea(const Poly& poly) {
    Vector sum{};
    for (size_t i = 1; i + 1 < poly.vertices.size(); ++i)
        sum = sum + cross(poly.vertices[i] - poly.vertices[0], poly.vertices[i + 1] - poly.vertices[0]);
    return 0.5f * std::sqrt(dot(sum, sum));
}

// Follows one child link from the root; the number of nodes met.
size_t chainLength(const UModel& model, bool front) {
    size_t length = 0;
    for (int32_t at = 0; at >= 0 && size_t(at) < model.nodes.size() && length <= model.nodes.size();
         at = front ? model.nodes[size_t(at)].front : model.nodes[size_t(at)].back)
        ++length;
    return length;
}

TEST_F(GeometryTest, BoxRoomBuildsAChain) {
    Built in(bspBoxFaces(true));
    buildBsp(in.model, 1, 12, 1);
    const SceneTruth room{{{{-128, -128, -128}, {128, 128, 128}}}};
    ASSERT_TRUE(checkModel(in.model, {.compacted = true, .truth = &room}));
    ASSERT_EQ(in.model.nodes.size(), 6u);
    EXPECT_EQ(in.model.surfaces.size(), 6u);
    EXPECT_EQ(in.model.points.size(), 8u);
    for (size_t k = 0; k < 6; ++k) {
        const BspNode& node = in.model.nodes[k];
        EXPECT_EQ(node.vertexCount, 4);
        EXPECT_EQ(node.surface, int32_t(k));
        EXPECT_EQ(node.back, -1);
        EXPECT_EQ(node.front, k < 5 ? int32_t(k + 1) : -1);
        EXPECT_TRUE(near({node.plane.X, node.plane.Y, node.plane.Z}, in.polys.polys[k].normal));
        EXPECT_EQ(in.polys.polys[k].link, int32_t(k)) << "each splitter named its new surface";
    }

    Built out(bspBoxFaces(false));
    buildBsp(out.model, 0, 0, 1);
    ASSERT_TRUE(checkModel(out.model, {.compacted = true}));
    ASSERT_EQ(out.model.nodes.size(), 6u);
    EXPECT_EQ(chainLength(out.model, false), 6u);
    EXPECT_EQ(chainLength(out.model, true), 1u);

    // Two opposite faces in one plane: one chain, one surface, each node with its own plane.
    Poly up = face({0, 0, 0}, {0, 0, 1}, 8), down = face({32, 0, 0}, {0, 0, -1}, 8);
    Built pair({up, down});
    buildBsp(pair.model, 0, 0, 1);
    ASSERT_TRUE(checkModel(pair.model, {.compacted = true}));
    ASSERT_EQ(pair.model.nodes.size(), 2u);
    EXPECT_EQ(pair.model.surfaces.size(), 1u);
    EXPECT_EQ(pair.model.nodes[0].coplanar, 1);
    EXPECT_EQ(pair.model.nodes[1].surface, 0);
    EXPECT_EQ(pair.model.nodes[1].plane.Z, -1.0f);
}

TEST_F(GeometryTest, NothingToBuild) {
    for (bool withList : {false, true}) {
        for (int mode : {1, 0}) {
            Built built(bspBoxFaces(true));
            buildBsp(built.model, 1, 12, 1);
            for (Poly& poly : built.polys.polys)
                poly.vertices.clear();
            if (!withList) built.model.polys = nullptr;
            buildBsp(built.model, 1, 12, mode);
            EXPECT_TRUE(built.model.nodes.empty());
            EXPECT_TRUE(built.model.vertexPool.empty());
            EXPECT_EQ(built.model.surfaces.size(), mode == 0 ? 6u : 0u) << withList << mode;
            EXPECT_TRUE(checkModel(built.model));
        }
    }
}

std::vector<Poly*> references(std::vector<Poly>& list) {
    std::vector<Poly*> out;
    for (Poly& poly : list)
        out.push_back(&poly);
    return out;
}

TEST_F(GeometryTest, SplitterChoice) {
    // Two boxes: the first box's +x wall has five faces before it and six behind.
    std::vector<Poly> twelve = bspBoxFaces(true);
    for (Poly& poly : bspBoxFaces(true, {1024, 0, 0}))
        twelve.push_back(poly);
    for (auto [balance, root] : {std::pair{12, 3}, std::pair{0, 0}}) {
        Built built(twelve);
        buildBsp(built.model, 1, balance, 1);
        ASSERT_TRUE(checkModel(built.model, {.compacted = true}));
        const Plane& plane = built.model.nodes[0].plane;
        const Poly& expected = twelve[size_t(root)];
        EXPECT_TRUE(near({plane.X, plane.Y, plane.Z}, expected.normal)) << balance;
        EXPECT_EQ(plane.W, dot(expected.normal, expected.base));
    }

    // Index 1 (height 1.5) halves the list; at optimisation 0 with eight polygons
    // only indices 0, 2, 4 and 6 are candidates and samples.
    struct Case {
        std::vector<float> heights;
        std::vector<uint32_t> flags;
        size_t chosen;
    };
    const uint32_t N = PolyFlag::NotSolid, S = PolyFlag::Semisolid;
    const Case cases[] = {
        {{0, 1.5f, 1, 10, 2, -10, 3, 20}, {}, 2},
        {{0, 1.5f, 1, 10, 2, -10, 3}, {}, 1},
        // The first solid polygon of a block is its candidate.
        {{0, 1.5f, 1, 10, 2, -10, 3, 20}, {0, 0, N}, 4},
        // A block without a solid one gives none while others have one.
        {{0, 1.5f, 1, 10, 2, -10, 3, 20}, {0, 0, S, N}, 4},
        // Without any solid polygon every block's first one is a candidate.
        {{0, 1.5f, 1, 10, 2, -10, 3, 20}, {N, S, N, S, S, N, N, N}, 2},
    };
    for (const Case& c : cases) {
        std::vector<Poly> list;
        for (size_t i = 0; i < c.heights.size(); ++i) {
            list.push_back(face({0, 0, c.heights[i]}, {0, 0, 1}, 8));
            if (i < c.flags.size()) list.back().polyFlags = c.flags[i];
        }
        EXPECT_EQ(chooseSplitter(references(list), 0, 100), c.chosen) << c.heights.size();
    }

    // At balance 0 a zone portal cutting one polygon (16 splits) loses to a wall cutting two.
    std::vector<Poly> list = {face({0, 55, 2}, {1, 0, 0}, 1), face({55, 0, 2}, {0, 1, 0}, 1),
                              face({0, 0, 0}, {0, 0, 1}, 10), face({30, 0, 0}, {0, 0, 1}, 5)};
    list[0].polyFlags = PolyFlag::ZonePortal;
    list[2].polyFlags = list[3].polyFlags = PolyFlag::NotSolid;
    EXPECT_EQ(chooseSplitter(references(list), 2, 0), 1u);
    list[0].polyFlags = 0;
    EXPECT_EQ(chooseSplitter(references(list), 2, 0), 0u);
}

TEST_F(GeometryTest, SplitPiecesStayBelowFourteenVertices) {
    Poly floor = regularPolygon(26);
    const float pi = 3.14159265f, angle = pi / 26;
    const Vector along{std::cos(angle), std::sin(angle), 0};
    Poly wall = polygon({along * -200.0f, along * 200.0f, along * 200.0f + Vector{0, 0, 100},
                         along * -200.0f + Vector{0, 0, 100}});
    computeNormal(wall);
    wall.base = wall.vertices[0];
    const float floorArea = bspArea(floor);
    Built built({floor, wall});
    buildBsp(built.model, 1, 100, 1);
    ASSERT_TRUE(checkModel(built.model, {.compacted = true}));
    ASSERT_EQ(built.model.nodes.size(), 5u);
    EXPECT_EQ(built.model.surfaces.size(), 3u);
    const BspNode& root = built.model.nodes[0];
    EXPECT_TRUE(near({root.plane.X, root.plane.Y, root.plane.Z}, wall.normal));
    float sum = 0;
    for (int32_t side : {root.front, root.back}) {
        ASSERT_GE(side, 0);
        int pieces = 0;
        for (int32_t at = side; at >= 0; at = built.model.nodes[size_t(at)].coplanar) {
            Poly piece;
            int count = nodePoly(built.model, at, piece);
            EXPECT_GE(count, 3);
            EXPECT_LE(count, 13);
            sum += bspArea(piece);
            ++pieces;
        }
        EXPECT_EQ(pieces, 2);
    }
    EXPECT_NEAR(sum, floorArea, floorArea * 1e-4f);

    // The pieces in the scratch store are marked Cut.
    UModel direct;
    std::vector<Poly> list = {floor, wall};
    PolyStore store;
    buildNode(direct, -1, RootNode, {&list[0], &list[1]}, 1, 100, true, store);
    EXPECT_EQ(direct.nodes.size(), 5u);
    EXPECT_TRUE(checkModel(direct, {.compacted = true}));
    ASSERT_EQ(store.size(), 4u);
    for (const Poly& piece : store) {
        EXPECT_TRUE(piece.polyFlags & PolyFlag::Cut);
        EXPECT_LE(piece.vertices.size(), 13u);
    }
}

TEST_F(GeometryTest, RebuildKeepingSurfacesAndLocalSubtree) {
    Built built(bspBoxFaces(true));
    buildBsp(built.model, 1, 12, 1);
    bspToPolys(built.model, true, 0);
    ASSERT_EQ(built.polys.polys.size(), 6u);
    mergeCoplanars(built.model, false, false);
    buildBsp(built.model, 1, 12, 0);
    const SceneTruth room{{{{-128, -128, -128}, {128, 128, 128}}}};
    ASSERT_TRUE(checkModel(built.model, {.compacted = true, .truth = &room}));
    ASSERT_EQ(built.model.nodes.size(), 6u);
    ASSERT_EQ(built.model.surfaces.size(), 6u);
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(built.model.nodes[k].surface, int32_t(k));
        EXPECT_TRUE(
            near(built.model.vectors[size_t(built.model.surfaces[k].normal)], bspBoxFaces(true)[k].normal));
    }
    EXPECT_EQ(built.model.points.size(), 8u) << "compacted";
    EXPECT_EQ(built.model.bounds.size(), 5u);
    EXPECT_EQ(built.model.outside, 0);

    const std::vector<BspNode> before = built.model.nodes;
    built.polys.polys = {face({0, 0, 0}, {0, 0, 1}, 8)};
    buildBsp(built.model, 1, 12, 2);
    ASSERT_TRUE(checkModel(built.model));
    ASSERT_EQ(built.model.nodes.size(), 7u);
    const BspNode& added = built.model.nodes[6];
    EXPECT_EQ(added.zoneMask, ~uint64_t(0));
    EXPECT_EQ(added.zone[0], 0);
    EXPECT_EQ(added.zone[1], 0);
    EXPECT_EQ(added.leaf[0], -1);
    EXPECT_EQ(added.leaf[1], -1);
    for (size_t k = 0; k < 6; ++k) {
        const BspNode& node = built.model.nodes[k];
        EXPECT_EQ(node.front, before[k].front);
        EXPECT_EQ(node.back, before[k].back);
        EXPECT_EQ(node.coplanar, before[k].coplanar);
        EXPECT_EQ(node.surface, before[k].surface);
    }

    // The same four steps in one call.
    Built a(bspBoxFaces(true)), b(bspBoxFaces(true));
    buildBsp(a.model, 1, 12, 1);
    buildBsp(b.model, 1, 12, 1);
    rebuildFromPolys(a.model, 0, 0);
    bspToPolys(b.model, true, 0);
    mergeCoplanars(b.model, false, false);
    buildBsp(b.model, 1, 12, 0);
    compact(b.model, true);
    ASSERT_TRUE(checkModel(a.model, {.compacted = true, .truth = &room}));
    EXPECT_TRUE(sameArrays(a.model, b.model));
}

// Nodes linked by hand: each with its own surface, a square in a horizontal plane.
void linkedNodes(UModel& model, int count) {
    for (int i = 0; i < count; ++i) {
        Poly poly = face({0, 0, float(i)}, {0, 0, 1}, 8);
        poly.link = i;
        addNode(model, -1, RootNode, 0, poly);
    }
}

TEST_F(GeometryTest, CleanupRemovesEmptyNodes) {
    // A root whose only content is its front child.
    UModel one;
    linkedNodes(one, 2);
    one.nodes[0].front = 1;
    one.nodes[0].vertexCount = 0;
    const BspNode child = one.nodes[1];
    cleanupFromRoot(one);
    EXPECT_EQ(one.nodes[0].firstVertex, child.firstVertex);
    EXPECT_EQ(one.nodes[0].surface, 1);
    EXPECT_TRUE(checkModel(one));

    // A chain head without polygon under each link of the parent: its successor takes its place.
    for (int link = 0; link < 3; ++link) {
        for (bool opposite : {false, true}) {
            UModel model;
            linkedNodes(model, 5);
            BspNode& parent = model.nodes[0];
            (link == 0 ? parent.front : link == 1 ? parent.back : parent.coplanar) = 1;
            model.nodes[1].vertexCount = 0;
            model.nodes[1].coplanar = 2;
            model.nodes[1].front = 3;
            model.nodes[1].back = 4;
            if (opposite) model.nodes[2].plane.Z = -1;
            model.nodes[3].nodeFlags = 0xff;
            cleanupFromRoot(model);
            const BspNode& p = model.nodes[0];
            EXPECT_EQ(link == 0 ? p.front : link == 1 ? p.back : p.coplanar, 2) << link;
            EXPECT_EQ(model.nodes[2].front, opposite ? 4 : 3);
            EXPECT_EQ(model.nodes[2].back, opposite ? 3 : 4);
            EXPECT_EQ(model.nodes[3].nodeFlags, 0x1f);
            if (!opposite) {
                EXPECT_TRUE(checkModel(model)); // the opposite case turns a plane by hand
            }
        }
    }

    // The root's chain successor is copied into node 0.
    UModel head;
    linkedNodes(head, 3);
    head.nodes[0].vertexCount = 0;
    head.nodes[0].coplanar = 1;
    head.nodes[0].front = 2;
    cleanupFromRoot(head);
    EXPECT_EQ(head.nodes[0].surface, 1);
    EXPECT_EQ(head.nodes[0].front, 2);
    EXPECT_EQ(head.nodes[1].vertexCount, 0);

    // A one-child inner node is replaced by its child; an empty lone root empties the nodes.
    UModel inner;
    linkedNodes(inner, 3);
    inner.nodes[0].back = 1;
    inner.nodes[1].front = 2;
    inner.nodes[1].vertexCount = 0;
    inner.nodes[0].nodeFlags = NodeFlag::New | 0x08 | 0x10;
    cleanupFromRoot(inner);
    EXPECT_EQ(inner.nodes[0].back, 2);
    EXPECT_EQ(inner.nodes[0].nodeFlags, 0x18);
    UModel lone;
    linkedNodes(lone, 1);
    lone.nodes[0].vertexCount = 0;
    cleanupFromRoot(lone);
    EXPECT_TRUE(lone.nodes.empty());

    // A linking node outside the tree names no link to replace.
    UModel stray;
    linkedNodes(stray, 2);
    stray.nodes[1].vertexCount = 0;
    cleanupNodes(stray, 1, 99);
    EXPECT_EQ(stray.nodes.size(), 2u);

    rebuildBrushBsp(nullptr); // no actor, no model: nothing happens
}

Poly square(std::initializer_list<Vector> vertices, int32_t link = 0) {
    Poly poly = polygon(vertices);
    poly.normal = {0, 0, 1};
    poly.base = poly.vertices[0];
    poly.textureU = {0, 1, 0};
    poly.link = link;
    return poly;
}

TEST_F(GeometryTest, CoplanarMerge) {
    const Poly left = square({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const Poly right = square({{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}});
    {
        Built built({left, right});
        mergeCoplanars(built.model, false, false);
        ASSERT_EQ(built.polys.polys.size(), 1u);
        const std::vector<Vector> expected = {{0, 1, 0}, {0, 0, 0}, {2, 0, 0}, {2, 1, 0}};
        EXPECT_EQ(built.polys.polys[0].vertices.size(), 4u);
        for (size_t i = 0; i < expected.size() && i < built.polys.polys[0].vertices.size(); ++i)
            EXPECT_TRUE(near(built.polys.polys[0].vertices[i], expected[i]));
    }

    // Pairs that stay apart, and whether ignoring textures merges them.
    Poly corner = square({{1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}});
    Poly lifted = right;
    lifted.base.Z = 0.001f;
    Poly tilted = right;
    tilted.normal = safeNormal({0.02f, 0, 1}); // dot 0.9998
    Poly turned = right;
    turned.textureU = {0.0004f, 1, 0};
    Poly otherLink = right;
    otherLink.link = 1;
    Poly decagon = regularPolygon(10), octagon = regularPolygon(8);
    octagon.link = decagon.link = 0;
    for (Vector& v : octagon.vertices)
        v.X += 100 * (1 + std::cos(3.14159265f / 5)) + 100 * std::cos(3.14159265f / 8);
    struct Case {
        Poly a, b;
        bool mergedIgnoringTextures;
    };
    const Case cases[] = {{left, corner, false},
                          {left, lifted, false},
                          {left, tilted, false},
                          {left, turned, true},
                          {left, otherLink, false},
                          {decagon, octagon, false},
                          {left, square({{1, 0, 0}}), false}};
    for (const Case& c : cases) {
        for (bool ignore : {false, true}) {
            Built built({c.a, c.b});
            mergeCoplanars(built.model, false, ignore);
            EXPECT_EQ(built.polys.polys.size(), ignore && c.mergedIgnoringTextures ? 1u : 2u)
                << &c - cases << " " << ignore;
        }
    }

    // Interleaved links: each surface's pieces merge, the list order stays.
    {
        Poly farRight = square({{6, 5, 0}, {7, 5, 0}, {7, 6, 0}, {6, 6, 0}}, 1);
        Poly farLeft = square({{5, 5, 0}, {6, 5, 0}, {6, 6, 0}, {5, 6, 0}}, 1);
        Built built({left, farLeft, right, farRight});
        mergeCoplanars(built.model, false, false);
        ASSERT_EQ(built.polys.polys.size(), 2u);
        EXPECT_EQ(built.polys.polys[0].link, 0);
        EXPECT_EQ(built.polys.polys[1].link, 1);
        EXPECT_EQ(built.polys.polys[1].vertices.size(), 4u);
    }

    // Links follow the survivors; a link to a removed or missing polygon becomes 0.
    Poly far = square({{5, 5, 0}, {6, 5, 0}, {6, 6, 0}, {5, 6, 0}}, 7);
    std::vector<Poly> list = {far, left, right, far, far, far};
    list[1].link = list[2].link = 4;
    list[0].link = 3; // a distinct link per far polygon keeps them apart
    list[3].link = 2;
    list[4].link = 100;
    list[5].link = -5;
    Built remapped(list);
    mergeCoplanars(remapped.model, true, false);
    ASSERT_EQ(remapped.polys.polys.size(), 5u);
    std::vector<int32_t> links;
    for (const Poly& poly : remapped.polys.polys)
        links.push_back(poly.link);
    EXPECT_EQ(links, (std::vector<int32_t>{2, 3, 0, 0, 0}));
}

TEST_F(GeometryTest, TreeToPolygonList) {
    Built built(bspBoxFaces(true));
    bspToPolys(built.model, false, 0);
    EXPECT_TRUE(built.polys.polys.empty());

    // Root 0: front 1 (with front 3), back 2, chain 4; node 5 has two vertices.
    UModel& model = built.model;
    linkedNodes(model, 6);
    model.nodes[0].front = 1;
    model.nodes[1].front = 3;
    model.nodes[0].back = 2;
    model.nodes[0].coplanar = 4;
    model.nodes[2].front = 5;
    model.nodes[5].vertexCount = 2;
    bspToPolys(model, true, 0);
    std::vector<int32_t> order;
    for (const Poly& poly : built.polys.polys)
        order.push_back(poly.link);
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 3, 2, 4}));
    bspToPolys(model, false, 0);
    order.clear();
    for (const Poly& poly : built.polys.polys)
        order.push_back(poly.link);
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1, 2, 3, 4}));
}

TEST_F(GeometryTest, DeepTreeOfAConvexRoom) {
    // The walls of a 4096-sided prism, facing in: each node is the front child of the one before.
    const int sides = 4096;
    const float radius = 1048576, pi = 3.14159265358979f;
    std::vector<Poly> walls;
    for (int i = 0; i < sides; ++i) {
        float a0 = 2 * pi * float(i) / sides, a1 = 2 * pi * float(i + 1) / sides;
        Vector p0{radius * std::cos(a0), radius * std::sin(a0), 0},
            p1{radius * std::cos(a1), radius * std::sin(a1), 0};
        Poly wall = polygon({p0, p0 + Vector{0, 0, 256}, p1 + Vector{0, 0, 256}, p1});
        computeNormal(wall);
        wall.base = p0;
        walls.push_back(wall);
    }
    Built built(walls);
    rebuildingGeometry = true; // points appended without the list search: only the depth matters here
    buildBsp(built.model, 1, 12, 1);
    ASSERT_TRUE(checkModel(built.model, {.compacted = true}));
    EXPECT_EQ(built.model.nodes.size(), size_t(sides));
    EXPECT_EQ(chainLength(built.model, true), size_t(sides));
    cleanupFromRoot(built.model);
    bspToPolys(built.model, true, 0);
    EXPECT_EQ(built.polys.polys.size(), size_t(sides));
}

} // namespace
} // namespace vc::test
