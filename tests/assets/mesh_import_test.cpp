/*
 * Checks how a MESH IMPORT line turns an animation file and a data file into a mesh, from single
 * records up to the finished object. The tests write small pairs, run the line through the fixture
 * and compare the mesh found in the package with values worked out by hand, or with what the
 * level-of-detail builder returns for the same input. Input that is refused must leave an existing
 * mesh alive, while a pair cut off within its records still gives a mesh, though the command
 * reports failure. makeMeasured changes the state that later imports of a test see, so the
 * expectations without it come first.
 */
#include "editor/assets/lod_builder.h"
#include "editor/assets/mesh_commands.h"
#include "editor/assets/mesh_export.h"
#include "editor/assets/mesh_import.h"
#include "tests/assets/mesh_source_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vc::test {
namespace {

using compiler::MeshImportParams;

// One triangle on vertices 0, 1, 2 and frames of `points`.
SourcePair onePacked(const std::string& name, const std::vector<SourcePoint>& points,
                     SourceTriangleRecord triangle = sourceTriangle(0, 1, 2, 0, 0, 0)) {
    // The frame size is 4 bytes per point. That is below the 8 per vertex that select the wide
    // form, so the points are read as packed records.
    return {name, animFileBytes(1, uint16_t(4 * points.size()), {packedFrame(points)}),
            dataFileBytes(1, uint16_t(points.size()), {triangle})};
}

TEST_F(MeshSourceTest, FileFormsAndVertexRecords) {
    // No triangles: no textures, one texture-LOD entry of 1.0.
    writePair("Empty", animFileBytes(1, 12, {packedFrame({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}})}),
              dataFileBytes(0, 3, {}));
    // MLOD=0 asks for a plain mesh; without it the import builds one with level of detail.
    auto* empty = imported<UMesh>("Empty", "MLOD=0");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->triangles.empty());
    EXPECT_TRUE(empty->textures.empty());
    EXPECT_EQ(empty->textureLod, std::vector<float>{1.0f});

    // No frames: no vertices and every bound zero.
    writePair("NoFrames", animFileBytes(0, 12, {}), dataFileBytes(1, 3, {sourceTriangle(0, 1, 2, 0, 0, 0)}));
    auto* noFrames = imported<UMesh>("NoFrames", "MLOD=0");
    ASSERT_NE(noFrames, nullptr);
    EXPECT_TRUE(noFrames->vertices.empty());
    EXPECT_TRUE(noFrames->frameBoxes.empty() && noFrames->frameSpheres.empty());
    // Both the mesh's own box and the primitive's copy are checked. With no points to take in, a
    // box must stay invalid and zero instead of keeping the start values of a minimum and maximum
    // search.
    for (const Box& box : {noFrames->meshBox, noFrames->boundingBox}) {
        EXPECT_EQ(box.valid, 0);
        EXPECT_EQ(box.max.X, 0.0f);
    }
    EXPECT_EQ(noFrames->boundingSphere.W, 0.0f);
    EXPECT_EQ(noFrames->meshSphere.X, 0.0f);

    // Frames of no vertices: nothing to read, nothing missing.
    writePair("NoVertices", animFileBytes(3, 0, {}), dataFileBytes(0, 0, {}));
    // The empty options run the same pair through the level-of-detail path, which has to cope with
    // zero vertices as well.
    for (const char* options : {"MLOD=0", ""}) {
        auto* none = imported<UMesh>("NoVertices", options);
        ASSERT_NE(none, nullptr) << options;
        EXPECT_TRUE(none->vertices.empty());
        // Boxes go by frame and not by vertex, so three empty frames still give three boxes, each
        // to be marked invalid.
        EXPECT_EQ(none->frameBoxes.size(), 3u);
        EXPECT_EQ(none->frameBoxes[2].valid, 0);
    }

    // S = 8V selects the wide form; S = 8V − 1 the packed one, frames still S apart.
    const std::vector<SourcePoint> frame0 = {{-32768, 2, 3}, {4, 5, 6}}, frame1 = {{7, -8, 9}, {10, 11, -12}};
    // Two vertices and a frame size of 16 meet 8V exactly.
    writePair("WideExact", animFileBytes(2, 16, {wideFrame(frame0), wideFrame(frame1)}),
              dataFileBytes(0, 2, {}));
    auto* wide = imported<UMesh>("WideExact", "MLOD=0 UNMIRROR=1");
    ASSERT_NE(wide, nullptr);
    EXPECT_TRUE(wide->wideVertices);
    ASSERT_EQ(wide->vertices.size(), 4u);
    EXPECT_EQ(wide->vertices[0].X, -32768.0f); // stays under UNMIRROR
    // The first vertex of the second frame, 7 in the file: UNMIRROR negates X in each frame, not
    // just in the first.
    EXPECT_EQ(wide->vertices[2].X, -7.0f);
    EXPECT_EQ(wide->vertices[3].Z, -12.0f);
    // At 15 bytes the frame is one short of the wide form, so each vertex is a 4-byte record. The
    // records fill 8 bytes and the other 7 must be skipped to reach the second frame.
    writePair("PackedOdd", animFileBytes(2, 15, {packedFrame(frame1), packedFrame({{1, 1, 1}, {2, 2, 2}})}),
              dataFileBytes(0, 2, {}));
    auto* packed = imported<UMesh>("PackedOdd", "MLOD=0");
    ASSERT_NE(packed, nullptr);
    EXPECT_FALSE(packed->wideVertices);
    ASSERT_EQ(packed->vertices.size(), 4u);
    EXPECT_EQ(packed->vertices[1].Z, -12.0f);
    // Index 2 is the first vertex of the second frame; a wrong step between frames would show
    // here.
    EXPECT_EQ(packed->vertices[2].X, 1.0f);
    EXPECT_EQ(packed->vertices[3].Y, 2.0f);

    // Packed records decoded field by field.
    struct Case {
        // X is the low 11 bits, Y the next 11 and Z the top 10, all signed. 0x400 is X = −1024,
        // whose negative does not fit 11 bits and so stays −1024 under unmirror, while 0x3FF turns
        // from 1023 into −1023. With all bits set each field is −1, and unmirror changes X alone.
        uint32_t record;
        bool unmirror;
        int x, y, z;
    } cases[] = {
        {0x00000400, false, -1024, 0, 0},
        {0x00000400, true, -1024, 0, 0},
        {0xFFFFFFFF, false, -1, -1, -1},
        {0xFFFFFFFF, true, 1, -1, -1},
        {0x000003FF, true, -1023, 0, 0},
        {packedRecord(5, -1024, -512), false, 5, -1024, -512},
        {packedRecord(1023, 1023, 511), true, -1023, 1023, 511},
    };
    for (const Case& c : cases) {
        const compiler::SourceVertex v = compiler::decodePackedVertex(c.record, c.unmirror);
        EXPECT_EQ(v.X, c.x) << std::hex << c.record;
        EXPECT_EQ(v.Y, c.y) << std::hex << c.record;
        EXPECT_EQ(v.Z, c.z) << std::hex << c.record;
    }
    // Measured packages start texture LOD at 0.
    makeMeasured();
    writePair("EmptyMeasured", animFileBytes(1, 12, {packedFrame({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}})}),
              dataFileBytes(0, 3, {}));
    EXPECT_EQ(imported<UMesh>("EmptyMeasured", "MLOD=0")->textureLod, std::vector<float>{0.0f});
}

TEST_F(MeshSourceTest, TriangleRecords) {
    // Covers the whole range of the byte, including low digits without an entry of their own,
    // which must give no base flags.
    for (int type = 0; type < 256; ++type) {
        // Indexed by the low four bits. Nine values are written out and the language fills the
        // other seven with zero, so 5 to 7 and 9 to 15 mean no flags.
        static constexpr uint32_t base[16] = {0, 0x100, 0x104, 0x102, 0x140, 0, 0, 0, 0x101};
        const uint32_t expected = base[type & 15] | (type & 0x10 ? 0x400000 : 0) |
                                  (type & 0x20 ? 0x4000 : 0) | (type & 0x40 ? 0x10 : 0) |
                                  (type & 0x80 ? 0x800 : 0);
        EXPECT_EQ(compiler::meshTypeFlags(uint8_t(type)), expected) << type;
    }
    // Worked by hand, apart from the formula above: 0x104 from the 2, 0x400000 from 0x10 and 0x800
    // from 0x80.
    EXPECT_EQ(compiler::meshTypeFlags(0x92), 0x400904u);

    SourceTriangleRecord mirrored = sourceTriangle(0, 1, 2, 0x92, 3, 0);
    mirrored.uv[0][0] = 0, mirrored.uv[1][0] = 10, mirrored.uv[2][0] = 255;
    mirrored.uv[0][1] = 1, mirrored.uv[1][1] = 2, mirrored.uv[2][1] = 3;
    const std::vector<SourcePoint> points = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    writePair(onePacked("Mirror", points, mirrored));
    // UNMIRROR swaps corners 1 and 2, taking u from 0, 10, 255 to 0, 255, 10, and 255 − u follows
    // where the texture matches UNMIRRORTEX. The ZEROTEX row is still flipped although it ends
    // with texture 0, so the match uses the number from the file. In the last row UNMIRRORTEX
    // without UNMIRROR changes nothing.
    struct Case {
        const char* options;
        int32_t texture;
        uint8_t u[3];
        uint16_t second;
    } cases[] = {
        {"UNMIRROR=1 UNMIRRORTEX=3", 3, {255, 0, 245}, 2},
        {"UNMIRROR=1 UNMIRRORTEX=3 ZEROTEX=1", 0, {255, 0, 245}, 2},
        {"UNMIRROR=1 UNMIRRORTEX=2", 3, {0, 255, 10}, 2},
        {"UNMIRRORTEX=3", 3, {0, 10, 255}, 1},
    };
    for (const Case& c : cases) {
        auto* mesh = imported<UMesh>("Mirror", std::string("MLOD=0 ") + c.options);
        ASSERT_NE(mesh, nullptr);
        ASSERT_EQ(mesh->triangles.size(), 1u);
        const MeshTriangle& t = mesh->triangles[0];
        EXPECT_EQ(t.vertex[1], c.second) << c.options;
        EXPECT_EQ(t.textureIndex, c.texture) << c.options;
        EXPECT_EQ(t.flags, 0x400904u);
        for (int corner = 0; corner < 3; ++corner)
            EXPECT_EQ(t.tex[corner].U, c.u[corner]) << c.options << " corner " << corner;
        // The corner now in place 1 came from place 2 and brings v = 3 with it.
        EXPECT_EQ(t.tex[1].V, c.second == 2 ? 3 : 2) << c.options; // v travels with its corner
        // The lists reach up to the highest texture number in use, so texture 3 needs four entries
        // even with a single triangle.
        EXPECT_EQ(mesh->textures.size(), size_t(c.texture) + 1);
        EXPECT_EQ(mesh->textureLod.size(), size_t(c.texture) + 1);
    }

    // One byte short of the last record: T kept, the last one zero.
    std::vector<uint8_t> data =
        dataFileBytes(2, 3, {sourceTriangle(0, 1, 2, 0x01, 4, 1), sourceTriangle(2, 1, 0, 0x01, 4, 2)});
    // Leaves 15 of the last record's 16 bytes. The partial record must not be used: its texture 4
    // would otherwise appear in the mesh.
    data.pop_back();
    writePair("Short", animFileBytes(1, 12, {packedFrame(points)}), data);
    // The command fails, yet the mesh looked up below exists: truncation is reported without
    // giving up the import.
    EXPECT_FALSE(run(importLine("Short", "MLOD=0")));
    EXPECT_EQ(log, std::vector<std::string>{"Warning: MESH IMPORT truncated Short_d.3d"});
    UMesh* cut = mesh("Short");
    ASSERT_NE(cut, nullptr);
    // The count comes from the header and not from the records that could be read.
    ASSERT_EQ(cut->triangles.size(), 2u);
    EXPECT_TRUE(sameTriangle(cut->triangles[0], MeshTriangle{})); // sorted first: texture 0
    EXPECT_EQ(cut->triangles[1].textureIndex, 4);
    // Texture 4 of the intact record sets the size: numbers 0 to 4.
    EXPECT_EQ(cut->textures.size(), 5u);
}

TEST_F(MeshSourceTest, UnreadableFilesLeaveTheOldMesh) {
    const SourcePair good = onePacked("Ship", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    writePair(good);
    // Kept as a pointer, so that the checks below can tell the same object from a new one with
    // equal content.
    UMesh* old = imported<UMesh>("Ship", "MLOD=0");
    ASSERT_NE(old, nullptr);
    // 3 bytes are one short of the animation header's 4, and 47 one short of the 48 that precede
    // the first triangle. The last row leaves both files empty.
    struct Case {
        size_t animBytes, dataBytes;
    } cases[] = {{3, good.data.size()}, {good.anim.size(), 47}, {0, 0}};
    for (const Case& c : cases) {
        writePair("Ship", std::vector<uint8_t>(good.anim.begin(), good.anim.begin() + long(c.animBytes)),
                  std::vector<uint8_t>(good.data.begin(), good.data.begin() + long(c.dataBytes)));
        EXPECT_FALSE(run(importLine("Ship", "MLOD=0")));
        EXPECT_EQ(log, std::vector<std::string>{"Warning: MESH IMPORT could not read Ship_a.3d / Ship_d.3d"});
        // A refused import must neither replace the old mesh nor mark it for removal, so both are
        // checked.
        EXPECT_EQ(mesh("Ship"), old);
        EXPECT_FALSE(old->pendingKill);
    }
    // A file that is missing altogether has to end like one that is too short.
    std::filesystem::remove(directory / "Ship_a.3d");
    EXPECT_FALSE(run(importLine("Ship", "MLOD=0")));
    EXPECT_EQ(mesh("Ship"), old);

    // A triangle naming vertex V is refused.
    writePair("Ship", good.anim, dataFileBytes(1, 3, {sourceTriangle(0, 3, 1, 0, 0, 0)}));
    // With three vertices the valid numbers are 0 to 2, so corner 3 is the first one out of range.
    EXPECT_FALSE(run(importLine("Ship", "MLOD=0")));
    EXPECT_EQ(log, std::vector<std::string>{"Warning: MESH IMPORT bad vertex index in Ship_d.3d"});
    EXPECT_EQ(mesh("Ship"), old);
}

TEST_F(MeshSourceTest, PlainMeshFields) {
    // Vertex 2 used twice by one triangle, and that triangle listed twice.
    const std::vector<SourceTriangleRecord> triangles = {
        sourceTriangle(2, 2, 0, 0x00, 1, 1), sourceTriangle(0, 1, 2, 0x02, 0, 2),
        sourceTriangle(2, 2, 0, 0x00, 1, 1), sourceTriangle(1, 3, 2, 0x00, 0, 3)};
    const std::vector<SourcePoint> frame0 = {{0, 0, 0}, {30, 0, 0}, {0, 40, 0}, {-10, -10, 12}};
    const std::vector<SourcePoint> frame1 = {{1, 0, 0}, {31, 1, 0}, {0, 41, 3}, {-11, -9, 12}};
    // 16 bytes per frame for 4 vertices means packed records.
    writePair("Crate", animFileBytes(2, 16, {packedFrame(frame0), packedFrame(frame1)}),
              dataFileBytes(4, 4, triangles));
    auto* mesh = imported<UMesh>("Crate", "MLOD=0");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(typeOf(mesh), typeid(UMesh));
    EXPECT_EQ(mesh->objectFlags, 0x80004u);
    EXPECT_EQ(mesh->flagWords[0], 0u);
    EXPECT_EQ(mesh->flagWords[1], 0u);
    EXPECT_EQ(mesh->scale.X, 1.0f);
    EXPECT_EQ(mesh->scale.Z, 1.0f);
    EXPECT_EQ(mesh->frameVertexCount, 4);
    EXPECT_EQ(mesh->frameCount, 2);
    // Sorted: opaque before transparent, then texture: 1,3 (texture 0), then the twins (texture 1), then 0x4.
    ASSERT_EQ(mesh->triangles.size(), 4u);
    // Corner 1 is vertex 3 in just one of the four input triangles, the last listed, so this shows
    // it moved to the front.
    EXPECT_EQ(mesh->triangles[0].vertex[1], 3);
    EXPECT_EQ(mesh->triangles[1].textureIndex, 1);
    EXPECT_EQ(mesh->triangles[3].flags, 0x104u);
    // Links: per vertex, each triangle once per corner that uses it, in triangle order.
    ASSERT_EQ(mesh->connections.size(), 4u);
    // Grouped by vertex. Vertex 0 is used by triangles 1, 2 and 3, vertex 1 by 0 and 3, and vertex
    // 3 by 0. Vertex 2 is used by all four, with 1 and 2 listed twice because those triangles name
    // it in two corners.
    const std::vector<int32_t> links = {1, 2, 3, 0, 3, 0, 1, 1, 2, 2, 3, 0};
    EXPECT_EQ(mesh->vertexLinks, links);
    const int32_t counts[] = {3, 2, 6, 1};
    // A running sum: each vertex's links start where those of the vertex before end, here at 0, 3,
    // 5 and 11. All 12 corners of the four triangles are accounted for.
    int32_t first = 0;
    for (size_t v = 0; v < 4; ++v) {
        EXPECT_EQ(mesh->connections[v].triangleCount, counts[v]) << v;
        EXPECT_EQ(mesh->connections[v].firstLink, first) << v;
        first += counts[v];
    }
    // Bounds per frame and of all frames, copied to the primitive.
    ASSERT_EQ(mesh->frameBoxes.size(), 2u);
    // −11 comes from the second frame's last vertex; the first frame reaches no further than −10,
    // so the boxes cannot have been mixed up.
    EXPECT_EQ(mesh->frameBoxes[1].min.X, -11.0f);
    EXPECT_EQ(mesh->frameBoxes[1].max.Z, 12.0f);
    EXPECT_EQ(mesh->frameBoxes[0].valid, 1);
    // X 31 and Y 41 are reached in the second frame, so the box of the whole mesh has to take in
    // more than the first.
    EXPECT_EQ(mesh->meshBox.max.X, 31.0f);
    EXPECT_EQ(mesh->meshBox.max.Y, 41.0f);
    EXPECT_EQ(std::memcmp(&mesh->boundingBox, &mesh->meshBox, sizeof(Box) - 3), 0);
    EXPECT_EQ(mesh->boundingSphere.W, mesh->meshSphere.W);
    // Box centre (10, 15.5, 6): the farthest point is (−10, −10, 12), d² = 20² + 25.5² + 6².
    EXPECT_EQ(mesh->meshSphere.X, 10.0f);
    EXPECT_EQ(mesh->meshSphere.Y, 15.5f);
    // 400 + 650.25 + 36 = 1086.25. The root is multiplied in double by the float constant 1.001f,
    // and the product is rounded to float once.
    EXPECT_EQ(mesh->meshSphere.W, float(std::sqrt(1086.25) * double(1.001f)));
}

TEST_F(MeshSourceTest, BoundingSphereRoundsOnce) {
    // Radius squared 75: sqrt and the factor in double, one rounding at the end.
    const Vector points[] = {{-5.0f, -5.0f, -5.0f}, {5.0f, 5.0f, 5.0f}, {1.0f, 2.0f, 3.0f}};
    // The two modes differ in the factor alone: 1.001 as a double, or the float nearest to it
    // widened to double.
    for (bool measured : {false, true}) {
        const compiler::MeshSphere sphere = compiler::meshBoundingSphere(points, 3, measured);
        // The first two points are opposite corners of the box, which puts its centre at the
        // origin and 3 × 25 = 75 between it and either corner.
        EXPECT_EQ(sphere.X, 0.0f);
        const double factor = measured ? 1.001 : double(1.001f);
        EXPECT_EQ(sphere.radius, float(std::sqrt(75.0) * factor));
    }
    // Guards the test itself: if both factors gave the same float for these points, the loop above
    // could not tell the modes apart.
    EXPECT_NE(float(std::sqrt(75.0) * 1.001), float(std::sqrt(75.0) * double(1.001f)));
    // A count of zero must give radius 0 whatever the pointer refers to.
    EXPECT_EQ(compiler::meshBoundingSphere(points, 0, true).radius, 0.0f);
}

TEST_F(MeshSourceTest, LodMeshTakesTheBuildersTables) {
    // 5 × 4 = 20 vertices in 3 frames, the counts handed to the builder below.
    const SourcePair grid = gridPair("Grid", 5, 4, 3, false);
    writePair(grid);
    for (bool measured : {false, true}) {
        if (measured) makeMeasured();
        // Frames count from 0, so LODFRAME=2 names the last of the three.
        auto* mesh = imported<ULodMesh>("Grid", "LODSTYLE=5 LODFRAME=2");
        ASSERT_NE(mesh, nullptr);
        // The builder run on the importer's own triangles and records.
        MeshImportParams plainParams;
        // The same two files under another name and with MLOD=0 give triangles and vertices that
        // have not been through the builder, which is the input the comparison needs.
        ASSERT_TRUE(
            compiler::parseMeshImport("MESH=Flat ANIVFILE=Grid_a.3d DATAFILE=Grid_d.3d MLOD=0", plainParams));
        compiler::importMesh(context(), plainParams);
        // The local variable mesh hides the fixture's method of that name, hence this->.
        UMesh* flat = this->mesh("Flat");
        ASSERT_NE(flat, nullptr);
        std::vector<MeshTriangle> triangles = flat->triangles;
        // Style 5 and frame 2 repeat the options of the import line. If one is changed without the
        // other, the tables below no longer describe the same build.
        const compiler::LodBuildResult built = compiler::buildLodCollapseOrder(
            triangles, compiler::meshSourceVertices(*flat), 20, 3, 5, 2, false);
        EXPECT_EQ(mesh->flagWords[0], 0xFFFFFFFFu);
        EXPECT_EQ(mesh->frameVertexCount, built.frameVertexCount);
        ASSERT_EQ(mesh->triangles.size(), built.triangles.size());
        for (size_t t = 0; t < built.triangles.size(); ++t)
            EXPECT_TRUE(sameTriangle(mesh->triangles[t], built.triangles[t]));
        EXPECT_EQ(mesh->collapsePoints, built.lodVertexCollapse);
        EXPECT_EQ(mesh->faceLevels, built.lodFaceSteps);
        EXPECT_EQ(mesh->collapseWedges, built.lodWedgeCollapse);
        EXPECT_EQ(mesh->faces.size(), built.lodFaces.size());
        EXPECT_EQ(mesh->wedges.size(), built.lodWedges.size());
        EXPECT_EQ(mesh->materials.size(), built.lodMaterials.size());
        EXPECT_EQ(mesh->lodVertexCount, uint32_t(built.lodModelVertexCount));
        EXPECT_EQ(mesh->leadingVertexCount, uint32_t(built.lodSpecialVertexCount));
        EXPECT_EQ(mesh->vertices.size(), built.vertexRecords.size());
        // Spot check that the coordinates are the builder's, in the order it put the vertices, and
        // not the file's.
        EXPECT_EQ(mesh->vertices[7].Y, float(built.vertexRecords[7].Y));
        // The vertex-to-triangle links belong to the plain mesh; here they must stay empty.
        EXPECT_TRUE(mesh->connections.empty() && mesh->vertexLinks.empty());
        // The line sets none of these values, so they are what an import leaves when only style
        // and frame are given.
        EXPECT_EQ(mesh->lodMinVerts, 10u);
        EXPECT_EQ(mesh->lodMorph, 0.3f);
        EXPECT_EQ(mesh->lodStrength, 1.0f);
        EXPECT_EQ(mesh->lodZDisp, 0.0f);
        EXPECT_EQ(mesh->sizeFactor, 0.0f);
        EXPECT_TRUE(mesh->remapTable.empty());
        EXPECT_EQ(mesh->extraValue, measured ? uint32_t(built.frameVertexCount) : 0u);
        // Bounds come from the file's vertex order, as the plain mesh has them.
        EXPECT_EQ(mesh->meshSphere.W, flat->meshSphere.W);
        EXPECT_EQ(mesh->textureLod, flat->textureLod);
    }
}

TEST_F(MeshSourceTest, ReplacingAndRefusing) {
    const SourcePair pair = onePacked("Door", {{0, 0, 0}, {9, 0, 0}, {0, 9, 0}});
    writePair(pair);
    UMesh* first = imported<UMesh>("Door", "MLOD=0");
    // Same name and same class: a new object has to take the place of the first, which is then
    // marked for removal.
    UMesh* second = imported<UMesh>("Door", "MLOD=0");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, first);
    EXPECT_TRUE(first->pendingKill);
    EXPECT_FALSE(second->pendingKill);
    // A LodMesh of that name is another class: the plain one stays.
    EXPECT_TRUE(run(importLine("Door")));
    // Two live meshes are now called Door, so the lookup has to name the class as well.
    auto* lod = dynamic_cast<ULodMesh*>(findLive(package, "Door", "LodMesh"));
    ASSERT_NE(lod, nullptr);
    EXPECT_FALSE(second->pendingKill);

    // The first two lines lack a required name. The other two ask for frames the pair does not
    // have: it holds a single frame, so 0 is the one valid LODFRAME.
    struct Case {
        const char* line;
        const char* message;
    } cases[] = {
        {"MESH IMPORT ANIVFILE=Door_a.3d DATAFILE=Door_d.3d", "Warning: Bad MESH IMPORT"},
        {"MESH IMPORT MESH=Door DATAFILE=Door_d.3d", "Warning: Bad MESH IMPORT"},
        {"MESH IMPORT MESH=Door ANIVFILE=Door_a.3d DATAFILE=Door_d.3d LODFRAME=1",
         "Warning: Bad MESH IMPORT"},
        {"MESH IMPORT MESH=Door ANIVFILE=Door_a.3d DATAFILE=Door_d.3d LODFRAME=-1",
         "Warning: Bad MESH IMPORT"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(run(c.line));
        EXPECT_EQ(log, std::vector<std::string>{c.message}) << c.line;
        // A bad line must be turned down before the replacement starts, or the existing mesh would
        // be lost for nothing.
        EXPECT_FALSE(lod->pendingKill) << c.line;
    }

    MeshImportParams params;
    // A leftover value from earlier use: parsing a line without UNMIRRORTEX must set it back to
    // −1.
    params.unmirrorTexture = 7;
    EXPECT_TRUE(
        compiler::parseMeshImport("MESH=A ANIVFILE=\"a b.3d\" DATAFILE=d.3d X=4 Y=5 Z=6 REORDER=1", params));
    // Quotes keep a name with a space in one piece and are not part of the result.
    EXPECT_EQ(params.animFile, "a b.3d");
    EXPECT_TRUE(params.lod);
    EXPECT_EQ(params.unmirrorTexture, -1);
    EXPECT_TRUE(compiler::parseMeshImport("MESH=A ANIVFILE=a DATAFILE=d MLOD=0 LODSTYLE=3 LODNOTEX=on "
                                          "UNMIRRORTEX=2 ZEROTEX=True",
                                          params));
    // MLOD=0 turns the level of detail off, but the other LOD options on the line are still read.
    // Switches accept words such as "on" and "True".
    EXPECT_FALSE(params.lod);
    EXPECT_EQ(params.lodStyle, 3);
    EXPECT_TRUE(params.lodNoTexture && params.zeroTextures);
    EXPECT_EQ(params.unmirrorTexture, 2);
}

TEST_F(MeshSourceTest, CountsAndCutFilesAreCheckedFirst) {
    // 65,535 frames of 65,535 vertices in 52 bytes: refused before anything is allocated.
    std::vector<uint8_t> anim = {0xFF, 0xFF, 0xFF, 0xFF};
    writePair("Huge", anim, dataFileBytes(0, 0xFFFF, {}));
    // The peak never falls during a process, so the difference further down is what this import
    // added to it.
    const long before = peakRssKilobytes();
    EXPECT_FALSE(run(importLine("Huge", "MLOD=0")));
    EXPECT_EQ(log, std::vector<std::string>{"Warning: MESH IMPORT could not read Huge_a.3d / Huge_d.3d"});
    // 64 MB in kilobytes. Room for all the vertices the headers announce, over four billion, would
    // go far beyond it.
    EXPECT_LT(peakRssKilobytes() - before, 64 * 1024);
    EXPECT_EQ(mesh("Huge"), nullptr);

    // A cut animation file: the missing vertices are zero and it is said.
    std::vector<uint8_t> cut = animFileBytes(
        2, 12,
        {packedFrame({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}), packedFrame({{4, 4, 4}, {5, 5, 5}, {6, 6, 6}})});
    // Leaves 23 of 28 bytes: the 4-byte header, four whole records and 3 bytes of the fifth.
    // Vertex 3 is therefore the last one read, and vertex 4 must be zero and not half decoded.
    cut.resize(cut.size() - 5);
    writePair("Cut", cut, dataFileBytes(1, 3, {sourceTriangle(0, 1, 2, 0, 0, 0)}));
    EXPECT_FALSE(run(importLine("Cut", "MLOD=0")));
    EXPECT_EQ(log, std::vector<std::string>{"Warning: MESH IMPORT truncated Cut_a.3d"});
    UMesh* mesh = this->mesh("Cut");
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->vertices.size(), 6u);
    EXPECT_EQ(mesh->vertices[3].X, 4.0f);
    EXPECT_EQ(mesh->vertices[4].X, 0.0f);
    EXPECT_EQ(mesh->vertices[5].Z, 0.0f);

    // A damaged namesake game-data package: its error reaches the caller, the old mesh stays.
    writePair(onePacked("Cut", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    UObject* other = objects::findOrCreatePackage(Name("Damaged"));
    writeFile(gameData / "System" / "Damaged.v", "not a package at all, but long enough to be read as one");
    UObject* kept = objects::constructObject(objects::findClass("Engine.Mesh"), other, Name("Cut"), 0);
    std::vector<std::string> lines;
    // Calls the command directly because the target is another package than the fixture's. The
    // pair just written is complete, so the exception has to come from the damaged file.
    EXPECT_ANY_THROW(compiler::runAssetCommand(other, directory, importLine("Cut", "MLOD=0"), lines));
    EXPECT_FALSE(kept->pendingKill);
    // The lookup by name must still reach the old object, so the exception has to leave before
    // anything was replaced.
    EXPECT_EQ(compiler::findPackageMesh(other, "Cut"), kept);
}

} // namespace
} // namespace vc::test
