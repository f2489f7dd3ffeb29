/*
 * Checks the comparison helpers for level-of-detail meshes on small hand-built tables: faces
 * turned into triangles, the predicted face order, texture transfer, vertex matching, topological
 * ordering, filler triangles and the consistency test. The mesh tests begin with shape, which sets
 * the counts, then fill in wedges, materials and faces that must agree with them. Wedges number
 * their vertices from behind the special ones, while special faces index the whole frame directly.
 * Several tests change one mesh step by step, so their later checks depend on the earlier edits.
 */
#include "editor/assets/lod_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <tuple>

namespace vc::test {
namespace {

using namespace compiler;

LodWedge wedge(uint16_t vertex, uint8_t u, uint8_t v) {
    return {vertex, u, v};
}

LodFace face(uint16_t a, uint16_t b, uint16_t c, uint16_t material = 0) {
    return {{a, b, c}, material};
}

// A mesh of one frame of N vertices, S of them special.
void shape(ULodMesh& mesh, int32_t N, uint32_t S) {
    mesh.frameVertexCount = N;
    mesh.frameCount = 1;
    mesh.leadingVertexCount = S;
    // S must not exceed N, since the unsigned subtraction would wrap. With N = 6 and S = 2, wedge
    // vertices run from 0 to 3 and stand for frame vertices 2 to 5.
    mesh.lodVertexCount = uint32_t(N) - S;
    mesh.vertices.assign(size_t(N), Vector{});
}

// The part keeps a pointer to the caller's mesh, so the mesh must outlive it, and edits made to
// the mesh afterwards show through the part.
SourceMeshPart part(ULodMesh& mesh, bool unmirror = false) {
    SourceMeshPart made;
    made.mesh = &mesh;
    made.params.unmirror = unmirror;
    return made;
}

TEST(LodCompare, TrianglesFromFaces) {
    ULodMesh mesh;
    shape(mesh, 6, 2);
    mesh.wedges = {wedge(0, 1, 2), wedge(1, 3, 4), wedge(2, 5, 6), wedge(3, 7, 8)};
    mesh.materials = {{0, 1}, {0x4, 0}};
    // The second face names wedges 3, 2, 1, whose vertices 3, 2, 1 become 5, 4, 3 behind the two
    // special ones. Its first corner is therefore the 5 in the rows below, and the first face's is
    // 2.
    mesh.faces = {face(0, 1, 2, 1), face(3, 2, 1, 0)};
    mesh.specialFaces = {{{0, 1, 0, 0}}, {{1, 0, 1, 0}}};
    mesh.textures.assign(3, nullptr);
    ASSERT_TRUE(lodTablesConsistent(mesh));

    struct Row {
        int32_t faceTexture;
        // Per output triangle: its first vertex, flags and texture.
        std::vector<std::tuple<uint16_t, uint32_t, int32_t>> expected;
    } rows[] = {
        // Specials (last first) take texture 2 and sort after the face of texture 1.
        {1, {{5, 0, 1}, {1, 0x101, 2}, {0, 0x101, 2}, {2, 0x4, 0}}},
        // A face on texture 2 sends them to texture 0, ahead of it.
        {2, {{1, 0x101, 0}, {0, 0x101, 0}, {5, 0, 2}, {2, 0x4, 0}}},
        // Same texture: the smaller flags first.
        {0, {{5, 0, 0}, {1, 0x101, 2}, {0, 0x101, 2}, {2, 0x4, 0}}},
    };
    for (const Row& row : rows) {
        // Only the texture of material 0 changes between rows. The face with flag 0x4 comes last
        // in each of them, even where its texture 0 is the lowest, so that flag outweighs the
        // texture number in the sort.
        mesh.materials[0].textureIndex = row.faceTexture;
        const std::vector<MeshTriangle> triangles = lodTrianglesFromFaces(mesh);
        // Stops the test before the loop could index past the expected list.
        ASSERT_EQ(triangles.size(), row.expected.size());
        for (size_t i = 0; i < triangles.size(); ++i) {
            const auto [vertex, flags, texture] = row.expected[i];
            EXPECT_EQ(triangles[i].vertex[0], vertex) << row.faceTexture << " " << i;
            EXPECT_EQ(triangles[i].flags, flags) << row.faceTexture << " " << i;
            EXPECT_EQ(triangles[i].textureIndex, texture) << row.faceTexture << " " << i;
        }
    }
    // Wedge vertices sit behind the special ones; the corners keep their coordinates.
    const MeshTriangle first = lodTrianglesFromFaces(mesh)[0];
    EXPECT_EQ(first.vertex[1], 4);
    EXPECT_EQ(first.vertex[2], 3);
    EXPECT_EQ(first.tex[1].U, 5);
    EXPECT_EQ(first.tex[2].V, 4);
    // Special triangles carry no coordinates.
    const MeshTriangle special = lodTrianglesFromFaces(mesh)[1];
    EXPECT_EQ(special.tex[0].U + special.tex[1].V + special.tex[2].U, 0);
}

TEST(LodCompare, FaceOrderTexturesAndVertexMatching) {
    // Twelve faces of distinct (flags, texture) records in a scrambled order.
    ULodMesh mesh;
    shape(mesh, 3, 0);
    mesh.wedges = {wedge(0, 0, 0), wedge(1, 0, 0), wedge(2, 0, 0)};
    // A permutation of 0 to 11, given to the materials as texture numbers, so the sorted position
    // of each face is known beforehand.
    const int32_t scrambled[12] = {7, 2, 11, 0, 5, 9, 1, 10, 3, 8, 6, 4};
    std::vector<int32_t> own;
    for (int i = 0; i < 12; ++i) {
        mesh.materials.push_back({0, scrambled[i]});
        mesh.faces.push_back(face(0, 1, 2, uint16_t(i)));
        own.push_back(scrambled[i]);
    }
    // The result lists source faces by output position: texture 0 belongs to face 3, so order[0]
    // is 3 and scrambled[3] is 0.
    const std::vector<int32_t> order = predictReimportFaceOrder(mesh, own);
    ASSERT_EQ(order.size(), 12u);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(scrambled[order[size_t(k)]], k);
    ULodMesh empty;
    EXPECT_TRUE(predictReimportFaceOrder(empty, {}).empty());

    // Texture numbers carried by coordinates.
    ULodMesh a, b;
    shape(a, 3, 0);
    shape(b, 3, 0);
    a.wedges = {wedge(0, 1, 1), wedge(1, 2, 2), wedge(2, 3, 3)};
    b.wedges = {wedge(2, 3, 3), wedge(0, 1, 1), wedge(1, 2, 2), wedge(0, 9, 9)};
    a.materials = {{0, 0}};
    b.materials = {{0, 4}, {0, 6}};
    // Both faces use the same three corners in opposite directions, so only the order of the
    // corners tells them apart.
    a.faces = {face(0, 1, 2), face(2, 1, 0)};
    b.faces = {face(1, 2, 0, 0), face(0, 2, 1, 1), face(3, 3, 3, 0)};
    std::vector<int32_t> textures = {42};
    // Face 0 of a reads (1,1), (2,2), (3,3), as do wedges 1, 2, 0 of b, which carry texture 4. The
    // reversed face finds texture 6. The third face of b has no partner in a and does no harm.
    ASSERT_TRUE(transferFaceTextures(a, b, textures));
    EXPECT_EQ(textures, (std::vector<int32_t>{4, 6}));
    a.specialFaces = {{{0, 1, 2, 0}}};
    textures = {42};
    EXPECT_FALSE(transferFaceTextures(a, b, textures));
    // A refused transfer leaves the caller's list as it was.
    EXPECT_EQ(textures, std::vector<int32_t>{42});
    a.specialFaces.clear();
    b.faces.push_back(face(1, 2, 0, 1)); // the first key again, on another texture
    EXPECT_FALSE(transferFaceTextures(a, b, textures));
    // Takes the ambiguous face away again, so that the next refusal can only come from the face
    // added to a.
    b.faces.pop_back();
    a.faces.push_back(face(0, 0, 0)); // a key that b lacks
    EXPECT_FALSE(transferFaceTextures(a, b, textures));

    // Vertex matching: P is R mirrored (corners 1 and 2 swapped, u → 255 − u).
    ULodMesh r, p;
    shape(r, 5, 1);
    shape(p, 5, 1);
    r.materials = p.materials = {{0, 0}};
    r.wedges = {wedge(0, 10, 1), wedge(1, 20, 2), wedge(2, 30, 3), wedge(3, 40, 4)};
    r.faces = {face(0, 1, 2), face(0, 2, 3)};
    p.wedges = {wedge(0, 245, 1), wedge(1, 235, 2), wedge(2, 225, 3), wedge(3, 215, 4)};
    p.faces = {face(0, 2, 1), face(0, 3, 2)};
    r.specialFaces = p.specialFaces = {{{0, 0, 0, 0}}};
    SourceMeshPart reference = part(r);
    SourceMeshPart other = part(p, true);
    // With unmirror set, p's u of 245 is read as 255 − 245 = 10 and meets r's first wedge. Without
    // it, in the check below, 245 and 10 differ and the match fails.
    ASSERT_TRUE(matchLodVertices(reference, other, {}));
    EXPECT_EQ(other.vertexMap, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    other.params.unmirror = false;
    EXPECT_FALSE(matchLodVertices(reference, other, {}));
    // One vertex of P meeting two of R.
    p.wedges = r.wedges;
    p.wedges.push_back(wedge(1, 10, 1));
    // Vertex 1 of p meets vertex 1 of r in the first face, but vertex 0 of r through wedge 4 in
    // the second, although the coordinates agree in both.
    p.faces = {face(0, 1, 2), face(4, 2, 3)};
    EXPECT_FALSE(matchLodVertices(reference, other, {}));
    // Unnamed vertices take the lowest free ones; different face counts do not match.
    p.faces = {face(0, 1, 2), face(0, 2, 3)};
    p.wedges = r.wedges;
    // Together with the changed second faces, this leaves wedge vertex 3 unnamed by the faces of
    // either mesh. Entry 4 of the map, one further for the special vertex, is then filled with the
    // only number still free.
    p.wedges[3].vertex = 2;
    p.faces[1] = face(0, 2, 2);
    r.faces[1] = face(0, 2, 2);
    ASSERT_TRUE(matchLodVertices(reference, other, {}));
    EXPECT_EQ(other.vertexMap, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    p.faces.pop_back();
    EXPECT_FALSE(matchLodVertices(reference, other, {}));
}

TEST(LodCompare, OrdersAndFillers) {
    using Pairs = std::vector<std::pair<int32_t, int32_t>>;
    // The arguments are the node count, the first node to order and pairs of (before, after).
    // Nodes 3 to 5 are ordered here, and 5 must precede 3, which must precede 4.
    EXPECT_EQ(topologicalOrder(6, 3, Pairs{{5, 3}, {3, 4}}), (std::vector<int32_t>{5, 3, 4}));
    EXPECT_TRUE(topologicalOrder(5, 3, Pairs{{3, 4}, {4, 3}}).empty());
    // Of the nodes that are ready, the lowest goes first: 2 releases 1, then come 3 and 4, and 4
    // releases 0. Giving the same pair twice does not hold node 0 back.
    EXPECT_EQ(topologicalOrder(5, 0, Pairs{{4, 0}, {4, 0}, {2, 1}}), (std::vector<int32_t>{2, 1, 3, 4, 0}));
    // Below the first node nothing is ordered, nor what only it precedes.
    EXPECT_EQ(topologicalOrder(5, 2, Pairs{{1, 3}, {4, 0}}), (std::vector<int32_t>{2, 4}));
    for (const Pairs& outside : {Pairs{{3, 5}}, Pairs{{-1, 3}}, Pairs{{3, 4}, {7, 3}}})
        EXPECT_TRUE(topologicalOrder(5, 3, outside).empty());

    // Wedges 7, 8 and 12 missing from the re-import, materials 1 and 2 spare.
    ULodMesh mesh, reimport;
    shape(mesh, 9, 2);
    for (uint16_t i = 0; i < 14; ++i)
        mesh.wedges.push_back(wedge(uint16_t(i % 7), uint8_t(i * 10), uint8_t(i)));
    mesh.materials = {{0, 0}, {0x100, 5}, {0x4, 6}};
    mesh.faces = {face(0, 1, 2), face(3, 4, 5)};
    struct Row {
        std::vector<uint16_t> missing;
        size_t materials;
        std::vector<std::array<uint16_t, 3>> wedges; // empty: no triangles
    } rows[] = {
        {{7, 8, 12}, 3, {{7, 8, 8}, {12, 12, 12}}},
        {{7, 8, 9}, 2, {{7, 8, 9}}},
        {{7, 8, 12}, 4, {}},
        {{7, 8, 9, 10, 12}, 3, {}},
        {{}, 1, {}},
    };
    const SourceMeshPart source = part(mesh);
    for (const Row& row : rows) {
        // The resize carries over from row to row: once the second row has cut the list to two,
        // materials added later are the 0x4000 ones. The checks read the mesh's current materials
        // for that reason.
        mesh.materials.resize(row.materials, LodMaterial{0x4000, 9});
        reimport.wedges.clear();
        // The re-import lists what it keeps in another order.
        for (uint16_t i = 14; i-- > 0;)
            if (std::find(row.missing.begin(), row.missing.end(), i) == row.missing.end())
                reimport.wedges.push_back(mesh.wedges[i]);
        const std::vector<MeshTriangle> fillers = fillerTriangles(source, reimport);
        ASSERT_EQ(fillers.size(), row.wedges.size()) << row.missing.size() << " " << row.materials;
        for (size_t t = 0; t < fillers.size(); ++t) {
            // The faces use material 0 only, so the spare materials start at 1 and filler t takes
            // number t + 1.
            const LodMaterial& material = mesh.materials[t + 1];
            EXPECT_EQ(fillers[t].flags, material.flags);
            EXPECT_EQ(fillers[t].textureIndex, material.textureIndex);
            for (int corner = 0; corner < 3; ++corner) {
                // Three missing wedges over two spare materials give 7, 8 and then 12, the last
                // wedge of each triangle being repeated to fill its corners.
                const LodWedge& w = mesh.wedges[row.wedges[t][size_t(corner)]];
                EXPECT_EQ(fillers[t].vertex[corner], 2 + w.vertex);
                EXPECT_EQ(fillers[t].tex[corner].U, w.U);
                EXPECT_EQ(fillers[t].tex[corner].V, w.V);
            }
        }
    }
    // A duplicate kept once in the re-import leaves the other copy missing.
    mesh.materials.resize(2);
    reimport.wedges = mesh.wedges;
    // The new wedge 14 equals wedge 3, at u = 30. Copies are counted, so the single one in the
    // re-import accounts for only one of the two.
    mesh.wedges.push_back(mesh.wedges[3]);
    ASSERT_EQ(fillerTriangles(source, reimport).size(), 1u);
    EXPECT_EQ(fillerTriangles(source, reimport)[0].tex[0].U, 30);
}

// Each table refers to the highest entry it may: wedge 1 of two, wedge vertex 3 of four and frame
// vertex 5 of six. Raising any of these by one, as the rows of the next test do, breaks the mesh.
void holdingTogether(ULodMesh& mesh) {
    shape(mesh, 6, 2);
    mesh.wedges = {wedge(0, 0, 0), wedge(3, 0, 0)};
    mesh.materials = {{0, 0}};
    mesh.faces = {face(0, 1, 1)};
    mesh.specialFaces = {{{0, 1, 5, 0}}};
}

TEST(LodCompare, TablesThatDoNotHoldTogether) {
    ULodMesh whole;
    holdingTogether(whole);
    ASSERT_TRUE(lodTablesConsistent(whole));
    struct Row {
        const char* what;
        void (*damage)(ULodMesh&);
    } rows[] = {
        {"wedge index", [](ULodMesh& m) { m.faces[0].wedge[2] = 2; }},
        {"material index", [](ULodMesh& m) { m.faces[0].material = 1; }},
        {"wedge vertex", [](ULodMesh& m) { m.wedges[1].vertex = 4; }},
        {"special index", [](ULodMesh& m) { m.specialFaces[0].values[1] = 6; }},
        {"vertex count", [](ULodMesh& m) { m.vertices.pop_back(); }},
        {"frame count", [](ULodMesh& m) { m.frameCount = 2; }},
        {"LOD vertex count", [](ULodMesh& m) { m.lodVertexCount = 5; }},
    };
    for (const Row& row : rows) {
        // A fresh mesh for each row keeps one row's damage from hiding that of the next.
        ULodMesh damaged;
        holdingTogether(damaged);
        row.damage(damaged);
        EXPECT_FALSE(lodTablesConsistent(damaged)) << row.what;
    }
}

} // namespace
} // namespace vc::test
