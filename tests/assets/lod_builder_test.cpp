#include "editor/assets/lod_builder.h"
#include "tests/assets/lod_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

namespace vc::test {
namespace {

using compiler::LodBuildResult;
using compiler::LodCollapseBuilder;
using compiler::LodOrderCheck;

// The input vertex an output record of frame 0 came from.
int inputOf(const LodBuildResult& r, size_t position) {
    return r.vertexRecords.at(position).zero;
}

// Input vertices in the order they were removed.
std::vector<int32_t> removalOrder(const LodBuildResult& r) {
    std::vector<int32_t> order;
    for (int32_t i = r.lodModelVertexCount; i-- > 0;)
        order.push_back(inputOf(r, size_t(r.lodSpecialVertexCount + i)));
    return order;
}

template <typename T> std::vector<uint8_t> bytesOf(const std::vector<T>& list) {
    std::vector<uint8_t> bytes(list.size() * sizeof(T));
    if (!list.empty()) std::memcpy(bytes.data(), list.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> bytesOf(const LodBuildResult& r) {
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& part :
         {bytesOf(r.triangles), bytesOf(r.vertexRecords), bytesOf(r.lodVertexCollapse), bytesOf(r.lodFaceSteps),
          bytesOf(r.lodFaces), bytesOf(r.lodWedgeCollapse), bytesOf(r.lodWedges), bytesOf(r.lodMaterials),
          bytesOf(r.lodSpecialFaces),
          bytesOf(std::vector<int32_t>{r.frameVertexCount, r.lodModelVertexCount, r.lodSpecialVertexCount})})
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(LodBuilderTest, WithoutTrianglesVerticesGoInListOrder) {
    LodMesh m;
    for (int i = 0; i < 4; ++i)
        m.vertex(int16_t(i * 10), 0, 0);
    m.addShiftedFrame(5);
    const LodBuildResult r = m.build();
    EXPECT_EQ(r.lodModelVertexCount, 4);
    EXPECT_EQ(r.lodSpecialVertexCount, 0);
    EXPECT_EQ(r.frameVertexCount, 4);
    ASSERT_EQ(r.vertexRecords.size(), 8u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(inputOf(r, i), 3 - int(i)) << i; // equal costs: the lower index goes first
        EXPECT_EQ(r.vertexRecords[4 + i].X, (3 - int(i)) * 10 + 5) << i; // the second frame follows the order
    }
    EXPECT_EQ(r.lodVertexCollapse, (std::vector<uint16_t>{0, 0, 0, 0}));
    EXPECT_TRUE(r.lodFaces.empty());
    EXPECT_TRUE(r.lodFaceSteps.empty());
    EXPECT_TRUE(r.lodWedges.empty());
    EXPECT_TRUE(r.lodWedgeCollapse.empty());
    EXPECT_TRUE(r.lodMaterials.empty());
    EXPECT_TRUE(r.triangles.empty());
}

TEST(LodBuilderTest, RepeatedVertexTrianglesKeepMaterialAndWedgesButNoFace) {
    LodMesh m = tetrahedron();
    m.vertex(50, 50, 50);
    setUv(m.triangle(4, 4, 1, 0x20, 7), 1, 2, 3, 4, 5, 6);
    std::vector<MeshTriangle> input = m.triangles;
    const LodBuildResult r =
        compiler::buildLodCollapseOrder(input, m.records, m.vertexCount, 1, 0, 0, false, nullptr);
    EXPECT_TRUE(input.empty()); // taken over
    ASSERT_EQ(r.lodMaterials.size(), 2u);
    EXPECT_EQ(r.lodMaterials[1].flags, 0x20u);
    EXPECT_EQ(r.lodMaterials[1].textureIndex, 7);
    EXPECT_EQ(r.lodFaces.size(), 4u);
    EXPECT_EQ(r.lodFaceSteps.size(), 4u);
    for (const LodFace& face : r.lodFaces)
        EXPECT_EQ(face.material, 0);
    // Its three corners are three wedges of their own.
    int ownWedges = 0;
    for (const LodWedge& wedge : r.lodWedges)
        ownWedges += (wedge.U == 1 && wedge.V == 2) + (wedge.U == 3 && wedge.V == 4) + (wedge.U == 5 && wedge.V == 6);
    EXPECT_EQ(ownWedges, 3);
    ASSERT_EQ(r.triangles.size(), 5u); // still drawn as a triangle
    EXPECT_EQ(inputOf(r, r.triangles[4].vertex[0]), 4);
    EXPECT_EQ(inputOf(r, r.triangles[4].vertex[2]), 1);
}

TEST(LodBuilderTest, NoTextureZeroesEveryCoordinate) {
    const LodBuildResult textured = cube().build();
    const LodBuildResult r = cube().build(0, true);
    for (const MeshTriangle& t : r.triangles)
        for (const auto& tex : t.tex)
            EXPECT_EQ(tex.U | tex.V, 0);
    for (const LodWedge& wedge : r.lodWedges)
        EXPECT_EQ(wedge.U | wedge.V, 0);
    // One wedge per vertex is left (the tables do not tell materials apart).
    EXPECT_GT(textured.lodWedges.size(), 8u);
    EXPECT_EQ(r.lodWedges.size(), 8u);
    EXPECT_EQ(r.lodMaterials.size(), 2u);
}

TEST(LodBuilderTest, SpecialTrianglesPutTheirVerticesFirst) {
    // Vertex 4 is used by nothing; vertex 3 only by the special triangle.
    LodMesh m;
    m.vertex(0, 0, 0);
    m.vertex(40, 0, 0);
    m.vertex(0, 40, 0);
    m.vertex(0, 0, 40);
    m.vertex(9, 9, 9);
    m.triangle(0, 1, 2);
    m.triangle(1, 0, 3, 0x1);
    m.addShiftedFrame(100);
    const LodBuildResult r = m.build();
    EXPECT_EQ(r.lodSpecialVertexCount, 3);
    EXPECT_EQ(r.lodModelVertexCount, 3); // the unused vertex 4 and the special-only vertex 3 left out
    EXPECT_EQ(r.frameVertexCount, 6);
    ASSERT_EQ(r.vertexRecords.size(), 12u);
    EXPECT_EQ(inputOf(r, 0), 1);
    EXPECT_EQ(inputOf(r, 1), 0);
    EXPECT_EQ(inputOf(r, 2), 3);
    ASSERT_EQ(r.lodSpecialFaces.size(), 1u);
    EXPECT_EQ(std::vector<uint16_t>(r.lodSpecialFaces[0].values, r.lodSpecialFaces[0].values + 4),
              (std::vector<uint16_t>{0, 1, 2, 0}));
    // Vertices 0 and 1 are also LOD vertices; the triangles use those positions.
    ASSERT_EQ(r.triangles.size(), 1u);
    for (int c = 0; c < 3; ++c) {
        EXPECT_GE(r.triangles[0].vertex[c], 3);
        EXPECT_EQ(inputOf(r, r.triangles[0].vertex[c]), c);
    }
    EXPECT_EQ(r.vertexRecords[6 + 2].X, 100); // vertex 3 of the second frame

    // Without a special triangle an unused vertex stays, and goes first.
    LodMesh plain;
    plain.vertex(0, 0, 0);
    plain.vertex(40, 0, 0);
    plain.vertex(0, 40, 0);
    plain.vertex(9, 9, 9);
    plain.triangle(0, 1, 2);
    const LodBuildResult p = plain.build();
    EXPECT_EQ(p.lodModelVertexCount, 4);
    EXPECT_EQ(removalOrder(p).front(), 3);
}

TEST(LodBuilderTest, SpecialFacesComeInReverseTriangleOrder) {
    LodMesh m;
    for (int i = 0; i < 5; ++i)
        m.vertex(int16_t(i * 10), int16_t(i * i), 0);
    m.triangle(0, 1, 2, 0x1);
    m.triangle(2, 3, 0, 0x1);
    const LodBuildResult r = m.build();
    EXPECT_EQ(r.lodModelVertexCount, 0);
    EXPECT_EQ(r.lodSpecialVertexCount, 4);
    EXPECT_EQ(r.frameVertexCount, 4);
    ASSERT_EQ(r.vertexRecords.size(), 4u);
    const int expected[4] = {2, 3, 0, 1};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(inputOf(r, i), expected[i]);
    ASSERT_EQ(r.lodSpecialFaces.size(), 2u);
    EXPECT_EQ(std::vector<uint16_t>(r.lodSpecialFaces[0].values, r.lodSpecialFaces[0].values + 4),
              (std::vector<uint16_t>{0, 1, 2, 0}));
    EXPECT_EQ(std::vector<uint16_t>(r.lodSpecialFaces[1].values, r.lodSpecialFaces[1].values + 4),
              (std::vector<uint16_t>{2, 3, 0, 0}));
    EXPECT_TRUE(r.triangles.empty());
    EXPECT_TRUE(r.lodVertexCollapse.empty());
    EXPECT_TRUE(r.lodFaces.empty());
    EXPECT_TRUE(r.lodWedges.empty());
    EXPECT_TRUE(r.lodMaterials.empty());
}

// Two faces on the edge v0–v1: F0 = (v0, v1, v2) and F1 = (v0, v3, v1).
LodMesh hinge(int16_t v2y, int16_t v3y, int16_t v3z) {
    LodMesh m;
    m.vertex(0, 0, 0);
    m.vertex(4, 0, 0);
    m.vertex(0, v2y, 0);
    m.vertex(0, v3y, v3z);
    m.triangle(0, 1, 2);
    m.triangle(0, 3, 1);
    return m;
}

struct CostOf {
    float cost;
    int target;
};

// Vertex 0's cost and target after preparation.
CostOf vertexZero(const LodMesh& m, int32_t style) {
    std::vector<MeshTriangle> copy = m.triangles;
    LodCollapseBuilder builder(style);
    builder.prepare(copy, m.records, m.vertexCount, m.frameCount, 0, false);
    const LodCollapseBuilder::Vertex* v = builder.vertices()[0];
    return {v->cost, v->target ? v->target->id : -1};
}

TEST(LodBuilderTest, StyleBitsChangeTheCollapseCost) {
    // Folded at a right angle: the wings v2 (3 away) and v3 (5 away) have
    // curvature 0.5; the shared edge to v1 (4 away) lies on the border with
    // two sides, so its curvature is 1.
    const LodMesh folded = hinge(3, 0, 5);
    LodMesh twoWedges = folded;
    twoWedges.triangles[1].tex[0] = {9, 9};
    LodMesh transparent = folded;
    transparent.triangles[0].flags = 0x4;
    // Flat: the wings have curvature 0.
    const LodMesh flat = hinge(3, -5, 0);
    LodMesh twoSided = flat;
    twoSided.triangles[0].flags = twoSided.triangles[1].flags = 0x100;
    LodMesh halfTwoSided = flat;
    halfTwoSided.triangles[0].flags = 0x100;
    const double w07 = double(float(2.0 * double(0.7f)));
    const double w21 = double(float(2.0 * double(2.1f)));
    struct Case {
        const char* name;
        const LodMesh& mesh;
        int32_t style;
        float cost;
        int target;
    };
    const Case cases[] = {
        {"edge length times curvature", folded, 0x0, 1.5f, 2},
        {"0x1 distance 1", folded, 0x1, 0.5f, 2},
        {"0x20 distance squared", folded, 0x20, 4.5f, 2},
        {"0x21 squared 1", folded, 0x21, 0.5f, 2},
        {"0x8 no curvature", folded, 0x8, 3.0f, 2},
        {"0x28 squared, no curvature", folded, 0x28, 9.0f, 2},
        {"two wedges at 0.7", twoWedges, 0x0, float(3.0 * (w07 * 0.5)), 2},
        {"0x4 two wedges at 2.1", twoWedges, 0x4, float(3.0 * (w21 * 0.5)), 2},
        {"0x4 one wedge", folded, 0x4, 1.5f, 2},
        // A transparent F0 is another material: v0 has two wedges.
        {"transparent without 0x10", transparent, 0x0, float(3.0 * (w07 * 0.5)), 2},
        {"0x10 x1.7 on the transparent side", transparent, 0x10, float(5.0 * (w07 * 0.5)), 3},
        {"flat wings cost nothing", flat, 0x0, 0.0f, 2},
        {"0x2 needs two-sided faces", flat, 0x2, 0.0f, 2},
        {"0x2 floor on two-sided faces", twoSided, 0x2, float(3.0 * double(0.35f)), 2},
        {"0x2 only where every side is two-sided", halfTwoSided, 0x2, 0.0f, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CostOf got = vertexZero(c.mesh, c.style);
        EXPECT_EQ(got.cost, c.cost);
        EXPECT_EQ(got.target, c.target);
    }
}

TEST(LodBuilderTest, BorderRuleAndZeroAreaFaces) {
    // Far wings: only the border rule keeps the shared edge from costing 0.
    const CostOf border = vertexZero(hinge(100, 0, 100), 0);
    EXPECT_EQ(border.cost, 4.0f);
    EXPECT_EQ(border.target, 1);

    // A closed tetrahedron has no border: every cost comes from curvature.
    const LodMesh tetra = tetrahedron();
    std::vector<MeshTriangle> copy = tetra.triangles;
    LodCollapseBuilder builder(0);
    builder.prepare(copy, tetra.records, tetra.vertexCount, 1, 0, false);
    for (const LodCollapseBuilder::Vertex* v : builder.vertices()) {
        EXPECT_GT(v->cost, 0.0f);
        EXPECT_LT(v->cost, 100.0f * 2.1f);
    }

    // A zero-area face (v0, v4, v5 on one line) never lowers a minimum: as a
    // side it leaves the curvature at 1, and as a face of v0 it raises the
    // flat wings' curvature to 1.
    LodMesh flat = hinge(3, -5, 0);
    flat.vertex(-1, 0, 0);
    flat.vertex(-2, 0, 0);
    flat.triangle(0, 4, 5);
    const CostOf zeroArea = vertexZero(flat, 0);
    EXPECT_EQ(zeroArea.cost, 1.0f);
    EXPECT_EQ(zeroArea.target, 4);
}

// The wedge that `wedge` has become with `count` LOD vertices left; −1 when
// the chain does not get there.
int resolve(const LodBuildResult& r, int wedge, size_t count) {
    for (size_t guard = 0; guard <= r.lodWedges.size(); ++guard) {
        if (r.lodWedges[size_t(wedge)].vertex < count) return wedge;
        const int next = r.lodWedgeCollapse[size_t(wedge)];
        if (next == wedge) return -1;
        wedge = next;
    }
    return -1;
}

TEST(LodBuilderTest, TablesCollapseConsistently) {
    const struct {
        const char* name;
        LodMesh mesh;
        int32_t style;
    } meshes[] = {{"tetrahedron", tetrahedron(), 0}, {"cube", cube(), 0},       {"cube 0x5", cube(), 0x5},
                  {"grid", grid(8, 8), 0},           {"grid 0x12", grid(8, 8), 0x12},
                  {"strip 0x10", transparentStrip(), 0x10}};
    for (const auto& entry : meshes) {
        SCOPED_TRACE(entry.name);
        const LodBuildResult r = entry.mesh.build(entry.style);
        const size_t M = size_t(r.lodModelVertexCount);
        ASSERT_EQ(M, size_t(entry.mesh.vertexCount));
        ASSERT_EQ(r.lodWedgeCollapse.size(), r.lodWedges.size());
        ASSERT_EQ(r.lodFaceSteps.size(), r.lodFaces.size());
        EXPECT_EQ(r.lodFaces.size(), entry.mesh.triangles.size());
        // Ascending by LOD vertex, then v, then u, each once.
        for (size_t w = 1; w < r.lodWedges.size(); ++w) {
            const LodWedge& a = r.lodWedges[w - 1];
            const LodWedge& b = r.lodWedges[w];
            EXPECT_LT(std::make_tuple(a.vertex, a.V, a.U), std::make_tuple(b.vertex, b.V, b.U)) << w;
        }
        // A state's next state lies on the vertex its own vertex merges into.
        for (size_t w = 0; w < r.lodWedges.size(); ++w) {
            const uint16_t next = r.lodWedgeCollapse[w];
            if (next == w) continue;
            EXPECT_EQ(r.lodWedges[next].vertex, r.lodVertexCollapse[r.lodWedges[w].vertex]) << w;
        }
        for (size_t i = 1; i < M; ++i)
            EXPECT_LT(r.lodVertexCollapse[i], i);
        // At every vertex count from its step up, a face resolves to three
        // distinct drawn vertices; at its step they are the removed vertex,
        // its target and one more.
        for (size_t f = 0; f < r.lodFaces.size(); ++f) {
            const size_t step = r.lodFaceSteps[f];
            ASSERT_GE(step, 1u);
            ASSERT_LE(step, M);
            for (size_t count = step; count <= M; ++count) {
                int vertices[3];
                for (int c = 0; c < 3; ++c) {
                    const int wedge = resolve(r, r.lodFaces[f].wedge[c], count);
                    ASSERT_GE(wedge, 0) << "face " << f << " count " << count;
                    vertices[c] = r.lodWedges[size_t(wedge)].vertex;
                }
                EXPECT_TRUE(vertices[0] != vertices[1] && vertices[1] != vertices[2] && vertices[0] != vertices[2])
                    << "face " << f << " count " << count;
                if (count != step) continue;
                const int removed = int(step - 1);
                const int target = r.lodVertexCollapse[step - 1];
                EXPECT_TRUE(std::count(vertices, vertices + 3, removed) == 1 &&
                            std::count(vertices, vertices + 3, target) == 1)
                    << "face " << f << " step " << step;
            }
        }
        // Triangles keep their order and point at the LOD positions.
        ASSERT_EQ(r.triangles.size(), entry.mesh.triangles.size());
        for (size_t t = 0; t < r.triangles.size(); ++t)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(inputOf(r, r.triangles[t].vertex[c]), entry.mesh.triangles[t].vertex[c]);
    }
}

TEST(LodBuilderTest, WedgeKeysCompareByWrappedDifference) {
    using compiler::compareLodWedgeKeys;
    using compiler::lodWedgeKey;
    EXPECT_EQ(lodWedgeKey(2, 0x0304), 0x00020304);
    EXPECT_LT(lodWedgeKey(40000, 0), 0);
    EXPECT_EQ(compareLodWedgeKeys(lodWedgeKey(3, 0xFFFF), lodWedgeKey(4, 0)), -1);
    EXPECT_EQ(compareLodWedgeKeys(lodWedgeKey(3, 0x0100), lodWedgeKey(3, 0x00FF)), 1); // v before u
    EXPECT_EQ(compareLodWedgeKeys(lodWedgeKey(7, 7), lodWedgeKey(7, 7)), 0);
    // Past 32767 the keys are negative and the wrapped difference decides:
    // 40000 sorts after 8000 but before 10.
    EXPECT_EQ(compareLodWedgeKeys(lodWedgeKey(40000, 0), lodWedgeKey(8000, 0)), 1);
    EXPECT_EQ(compareLodWedgeKeys(lodWedgeKey(40000, 0), lodWedgeKey(10, 0)), -1);
    EXPECT_EQ(compareLodWedgeKeys(lodWedgeKey(32768, 0), lodWedgeKey(0, 0)), -1);
}

TEST(LodBuilderTest, CheckAgainstTheBuildersOwnOrder) {
    const LodMesh m = grid(8, 8);
    const LodBuildResult first = m.build(0x4);
    const std::vector<int32_t> order = removalOrder(first);
    LodOrderCheck check{order};
    const LodBuildResult second = m.build(0x4, false, &check);
    EXPECT_EQ(check.mismatches, 0);
    EXPECT_EQ(check.deadTargets, 0);
    EXPECT_EQ(bytesOf(first), bytesOf(second)); // a check changes nothing, and runs repeat to the byte

    // Without triangles every remaining vertex ties with the removed one.
    LodMesh loose;
    for (int i = 0; i < 4; ++i)
        loose.vertex(int16_t(i), 0, 0);
    const std::vector<int32_t> inOrder = {0, 1, 2, 3};
    LodOrderCheck ties{inOrder};
    loose.build(0, false, &ties);
    EXPECT_EQ(ties.mismatches, 0);
    EXPECT_EQ(ties.ties, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
}

TEST(LodBuilderTest, CheckCountsMismatchesAndDeadTargets) {
    const LodMesh folded = hinge(3, 0, 5);
    const std::vector<int32_t> own = removalOrder(folded.build());
    ASSERT_EQ(own.size(), 4u);
    {
        // Vertex 0 (cost 1.5 against the wings' 0) is removed anyway, and counted.
        std::vector<int32_t> expected = {0};
        for (int32_t vertex : own)
            if (vertex != 0) expected.push_back(vertex);
        LodOrderCheck check{expected};
        const LodBuildResult r = folded.build(0, false, &check);
        EXPECT_GE(check.mismatches, 1);
        EXPECT_EQ(removalOrder(r).front(), 0);
    }
    {
        // A missing one (gone or never there) removes the cheapest.
        const std::vector<int32_t> expected = {99, own[0], own[2], own[3]};
        LodOrderCheck check{expected};
        const LodBuildResult r = folded.build(0, false, &check);
        EXPECT_EQ(check.mismatches, 2);
        EXPECT_EQ(removalOrder(r)[0], own[0]);
        EXPECT_EQ(removalOrder(r)[1], own[1]);
    }

    // Squared distances without curvature: u (two wedges, factor 1.4) costs
    // more than 1,000,000 toward every neighbour and has no target, while p
    // (one wedge) merges into u for 894². Removing u first leaves p's target dead.
    LodMesh far;
    far.vertex(0, 0, 0);       // u
    far.vertex(894, 0, 0);     // p
    far.vertex(447, 2000, 0);  // a
    far.vertex(447, -2000, 0); // b
    setUv(far.triangle(0, 1, 2), 0, 0, 5, 5, 6, 6);
    setUv(far.triangle(0, 3, 1), 10, 10, 7, 7, 5, 5);
    EXPECT_EQ(removalOrder(far.build(0x28)).front(), 1);
    const std::vector<int32_t> expected = {0, 1, 2, 3};
    LodOrderCheck check{expected};
    const LodBuildResult r = far.build(0x28, false, &check);
    EXPECT_EQ(check.mismatches, 1);
    EXPECT_EQ(check.deadTargets, 1);
    EXPECT_EQ(check.ties, (std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {0, 3}, {2, 3}}));
    EXPECT_EQ(r.lodVertexCollapse[2], 3); // p still names u
}

TEST(LodBuilderTest, CallersLimitsAreChecked) {
    const LodMesh m = tetrahedron();
    auto run = [&m](std::vector<MeshTriangle> triangles, size_t records, int32_t frames, int32_t frame,
                    const std::vector<int32_t>* expected = nullptr) {
        std::vector<compiler::SourceVertex> vertices(records);
        std::unique_ptr<LodOrderCheck> check;
        if (expected) check = std::make_unique<LodOrderCheck>(*expected);
        compiler::buildLodCollapseOrder(triangles, vertices, m.vertexCount, frames, 0, frame, false, check.get());
    };
    EXPECT_NO_THROW(run(m.triangles, 8, 2, 1));
    EXPECT_THROW(run(m.triangles, 8, 2, 2), std::invalid_argument);
    EXPECT_THROW(run(m.triangles, 8, 2, -1), std::invalid_argument);
    EXPECT_THROW(run(m.triangles, 4, 0, 0), std::invalid_argument);
    EXPECT_THROW(run(m.triangles, 7, 2, 0), std::invalid_argument);
    std::vector<MeshTriangle> beyond = m.triangles;
    beyond[2].vertex[1] = 4;
    EXPECT_THROW(run(beyond, 4, 1, 0), std::invalid_argument);
    const std::vector<int32_t> shortOrder = {0, 1, 2};
    EXPECT_THROW(run(m.triangles, 4, 1, 0, &shortOrder), std::invalid_argument);
}

// Triangles of one repeated vertex link no face, but each corner is a wedge.
LodMesh wedgeHeap(size_t distinctCorners) {
    LodMesh m;
    m.vertex(0, 0, 0);
    m.vertex(1, 0, 0);
    for (size_t corner = 0; corner < distinctCorners; corner += 3) {
        MeshTriangle& t = m.triangle(int32_t(corner / 3 % 2), int32_t(corner / 3 % 2), int32_t(corner / 3 % 2));
        for (int c = 0; c < 3; ++c) {
            const size_t uv = (corner + size_t(c)) % 65536;
            t.tex[c] = {uint8_t(uv), uint8_t(uv >> 8)};
        }
    }
    return m;
}

TEST(LodBuilderTest, OutputIndicesBeyondSixteenBitsThrow) {
    // 65,535 distinct corners and one more triangle on a single wedge: 65,536 wedges fit.
    LodMesh fits = wedgeHeap(65535);
    fits.triangle(1, 1, 1);
    EXPECT_EQ(fits.build().lodWedges.size(), 65536u);
    LodMesh over = wedgeHeap(65538);
    EXPECT_THROW(over.build(), std::length_error);

    LodMesh materials;
    materials.vertex(0, 0, 0);
    for (int32_t t = 0; t <= 65536; ++t)
        materials.triangle(0, 0, 0, 0, t);
    EXPECT_THROW(materials.build(), std::length_error);
}

// A cone of `rim` triangles around one apex (two apexes, back to back, when
// `twoApexes`), closed or open, its faces in two materials with seams.
LodMesh fan(int rim, bool closed, bool twoApexes) {
    LodMesh m;
    const int32_t apex = m.vertex(0, 0, 300);
    for (int i = 0; i < rim; ++i) {
        const double angle = 6.283185307179586 * i / rim;
        m.vertex(int16_t(std::lround(2000 * std::cos(angle))), int16_t(std::lround(2000 * std::sin(angle))),
                 int16_t(i % 7));
    }
    const int32_t below = twoApexes ? m.vertex(3, -2, -280) : -1;
    for (int i = 0; i < (closed ? rim : rim - 1); ++i) {
        const int32_t a = 1 + i, b = 1 + (i + 1) % rim;
        const uint32_t flags = i % 5 == 0 ? 0x104 : 0;
        setUv(m.triangle(apex, a, b, flags, i % 3 == 0), 0, 0, uint8_t(i), 40, uint8_t(i + 1), 40);
        if (below >= 0) setUv(m.triangle(below, b, a, 0, 1), 9, 9, uint8_t(i), 80, uint8_t(i + 1), 80);
    }
    return m;
}

// Triangles of random corners on a small grid: collinear and repeated
// corners, edges shared by many faces, special, transparent and two-sided ones.
LodMesh randomMesh(uint32_t seed, int vertices, int triangles, uint32_t spread = 9) {
    // The draws are taken one statement (or one braced list) at a time: the
    // order in which a call's arguments are worked out differs by compiler.
    std::mt19937 random(seed);
    LodMesh m;
    for (int i = 0; i < vertices; ++i) {
        const int16_t corner[] = {int16_t(random() % spread * 8), int16_t(random() % spread * 8),
                                  int16_t(random() % 5 * 8)};
        m.vertex(corner[0], corner[1], corner[2]);
    }
    const uint32_t flags[] = {0, 0, 0, 0x4, 0x100, 0x104, 0x1};
    for (int t = 0; t < triangles; ++t) {
        const int32_t corners[] = {int32_t(random() % uint32_t(vertices)), int32_t(random() % uint32_t(vertices)),
                                   int32_t(random() % uint32_t(vertices))};
        const uint32_t flag = flags[random() % 7];
        const int32_t material = int32_t(random() % 3);
        MeshTriangle& triangle = m.triangle(corners[0], corners[1], corners[2], flag, material);
        for (auto& tex : triangle.tex)
            tex = {uint8_t(random() % 4 * 64), uint8_t(random() % 4 * 64)};
    }
    return m;
}

uint64_t fingerprint(const LodBuildResult& r) {
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t byte : bytesOf(r))
        hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

TEST(LodBuilderTest, TablesOfFansAndRandomMeshesStayTheSame) {
    // Built once and kept: any change to a cost, a tie or the removal order
    // changes a fingerprint. Every style bit is on in one run or another.
    struct Case {
        LodMesh mesh;
        int32_t style;
    };
    std::vector<Case> cases;
    for (int32_t style : {0x0, 0x2, 0x5, 0x18, 0x20, 0x3F}) {
        cases.push_back({fan(90, true, false), style});
        cases.push_back({fan(70, false, false), style});
        cases.push_back({fan(60, true, true), style});
        cases.push_back({randomMesh(uint32_t(7 + style), 60, 140), style});
        cases.push_back({randomMesh(uint32_t(100 + style), 25, 90), style});
        // Dozens of faces on every vertex, some of zero area, many on one edge.
        cases.push_back({randomMesh(uint32_t(200 + style), 12, 200), style});
        cases.push_back({randomMesh(uint32_t(300 + style), 16, 240, 400), style});
    }
    const std::vector<uint64_t> expected = {
        8233569729042324302ull, 10185648118614079270ull, 16453926817421878816ull, 3077315093442404316ull,
        5988741721082002133ull, 14005023585640647129ull, 13602441152800104205ull, 11249276246796279235ull,
        17915720502010187687ull, 16453926817421878816ull, 14630112266066538132ull, 12363198195507262564ull,
        11557885465298890741ull, 5121535337715985289ull, 5821822042561626190ull, 15128464837038621697ull,
        4611240320450335187ull, 3643940459684960876ull, 18145543182725881044ull, 7156907556906938589ull,
        10247236013947493365ull, 5209129581595415926ull, 18345276407611010752ull, 10301402603131782713ull,
        8417085994131778570ull, 763861087256725363ull, 2741731807799884591ull, 8121642380543994408ull,
        16203682208651432256ull, 10185648118614079270ull, 13545408924883272906ull, 7941369536495408437ull,
        5653119855960321407ull, 3855815426936671431ull, 9036522960340821850ull, 17937717018427215259ull,
        16775550581535954161ull, 3996104080429053228ull, 15689886206344880067ull, 16220451306839171921ull,
        3580141997378114281ull, 9005161820714204857ull,
    };
    std::vector<uint64_t> built;
    std::string listed;
    for (const Case& c : cases) {
        built.push_back(fingerprint(c.mesh.build(c.style)));
        listed += std::to_string(built.back()) + "ull,\n";
    }
    EXPECT_EQ(built, expected) << listed;
}

} // namespace
} // namespace vc::test
