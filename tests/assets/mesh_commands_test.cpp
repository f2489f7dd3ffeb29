/*
 * Drives the mesh and meshmap console commands through run and compares the messages in log and
 * the changed mesh fields with what is expected. The fixture imports one level-of-detail mesh and
 * one plain mesh, whose small numbers can be followed by hand. Rows of a table share those meshes,
 * so their order matters: a later row may expect a rotation, sequence or frame count left by an
 * earlier one. Further tests call the measuring, matrix, rotation and lookup functions directly
 * with edge values.
 */
#include "editor/assets/mesh_commands.h"
#include "tests/assets/mesh_source_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace vc::test {
namespace {

class MeshCommandsTest : public MeshSourceTest {
protected:
    // A LodMesh of 50 vertices per frame and a plain mesh of 10 frames whose
    // vertex X is its frame number, on two texture slots.
    void SetUp() override {
        MeshSourceTest::SetUp();
        writePair(gridPair("Lod50", 10, 5, 1, false));
        // A fatal failure in the set-up keeps the test body from running, so the tests may use
        // both mesh pointers without a null check.
        ASSERT_NE(imported<ULodMesh>("Lod50"), nullptr);
        std::vector<std::vector<uint8_t>> frames;
        // Frame f holds the vertices (f, 0, 0), (f, 10, 0) and (f, 0, 10), so the X of any vertex
        // tells which frame it came from.
        for (int f = 0; f < 10; ++f)
            frames.push_back(packedFrame({{f, 0, 0}, {f, 10, 0}, {f, 0, 10}}));
        writePair("Plain", animFileBytes(10, 12, frames),
                  dataFileBytes(2, 3, {sourceTriangle(0, 1, 2, 0, 0, 1), sourceTriangle(0, 2, 1, 0, 1, 2)}));
        ASSERT_NE(imported<UMesh>("Plain", "MLOD=0"), nullptr);
        lod = dynamic_cast<ULodMesh*>(mesh("Lod50"));
        plain = mesh("Plain");
    }

    // Both pointers only refer to the imported meshes; the fixture neither owns nor frees them.
    ULodMesh* lod = nullptr;
    UMesh* plain = nullptr;
};

TEST_F(MeshCommandsTest, MeshVerbs) {
    struct Row {
        std::string line;
        std::vector<std::string> messages;
        std::function<void()> check;
    };
    const Row rows[] = {
        {"MESH LODPARAMS MESH=Lod50 MORPH=1.5 MINVERTS=-1 HYSTERESIS=2 ZDISP=3",
         {"Warning: Bad LOD MORPH supplied.", "Warning: Bad LOD MINVERTS supplied."},
         [&] {
             // Refused values leave their fields alone while the others on the same line are still
             // stored: MORPH and MINVERTS keep 0 and 10, HYSTERESIS and ZDISP take 2 and 3.
             EXPECT_EQ(lod->lodMorph, 0.0f);
             EXPECT_EQ(lod->lodMinVerts, 10u);
             EXPECT_EQ(lod->lodHysteresis, 2.0f);
             EXPECT_EQ(lod->lodZDisp, 3.0f);
         }},
        {"MESH LODPARAMS MESH=lod50 MINVERTS=51 MORPH=nan",
         {"Warning: Bad LOD MORPH supplied.", "Warning: Bad LOD MINVERTS supplied."},
         [&] { EXPECT_EQ(lod->lodMinVerts, 10u); }},
        {"MESH LODPARAMS MESH=Lod50 MINVERTS=50 STRENGTH=0.000001 MORPH=1",
         {},
         [&] {
             // The very small strength reads back as zero. MINVERTS=50 equals the vertex count and
             // MORPH=1 is accepted too, whereas 51 was refused in the row before and 1.5 in the
             // first.
             EXPECT_EQ(lod->lodStrength, 0.0f);
             EXPECT_EQ(lod->lodMinVerts, 50u);
             EXPECT_EQ(lod->lodMorph, 1.0f);
         }},
        {"MESH LODPARAMS MESH=Plain MORPH=0.5",
         {"Warning: Need a LOD mesh (MLOD=1) for these LODPARAMS."},
         [] {}},
        {"MESH LODPARAMS MESH=Nothing", {"Warning: Bad MESH LODPARAMS"}, [] {}},
        {"MESH ORIGIN MESH=Plain PITCH=1 ROLL=2",
         {},
         [&] {
             // A command angle is multiplied by 256, so 1 becomes 256 and 2 becomes 512.
             EXPECT_EQ(plain->rotation.Pitch, 256);
             EXPECT_EQ(plain->rotation.Roll, 512);
         }},
        {"MESH ORIGIN MESH=Plain YAW=64 X=1 Y=2 Z=3",
         {},
         [&] {
             EXPECT_EQ(plain->rotation.Yaw, 16384);
             // Pitch and roll are not on this line and keep the values from the row before.
             EXPECT_EQ(plain->rotation.Pitch, 256);
             EXPECT_EQ(plain->rotation.Roll, 512);
             EXPECT_EQ(plain->origin.Z, 3.0f);
         }},
        // Ties to even: 0.5 × 256 is whole; 1/512 × 256 = 0.5 rounds to 0 and 3/512 to 2.
        {"MESH ORIGIN MESH=Plain YAW=0.001953125 ROLL=0.005859375",
         {},
         [&] {
             EXPECT_EQ(plain->rotation.Yaw, 0);
             EXPECT_EQ(plain->rotation.Roll, 2);
         }},
        {"MESH ORIGIN 0.5,1,2 MESH=Plain",
         {},
         [&] {
             // The three bare numbers serve both as origin and as angles: 0.5, 1 and 2 are stored
             // unchanged in the origin and times 256 in pitch, yaw and roll.
             EXPECT_EQ(plain->origin.X, 0.5f);
             EXPECT_EQ(plain->origin.Z, 2.0f);
             EXPECT_EQ(plain->rotation.Pitch, 128);
             EXPECT_EQ(plain->rotation.Yaw, 256);
             EXPECT_EQ(plain->rotation.Roll, 512);
         }},
        {"MESH ORIGIN MESH=Plain YAW=nan PITCH=1e30 ROLL=-1e30",
         {},
         [&] {
             // A value that is not a number turns into 0, and one too large for 32 bits stops at
             // the nearest limit instead of wrapping.
             EXPECT_EQ(plain->rotation.Yaw, 0);
             EXPECT_EQ(plain->rotation.Pitch, std::numeric_limits<int32_t>::max());
             EXPECT_EQ(plain->rotation.Roll, std::numeric_limits<int32_t>::min());
         }},
        {"MESH ORIGIN MESH=Gone", {"Warning: Bad MESH ORIGIN"}, [] {}},
        {"MESH BOUNDINGBOX MESH=Plain XMIN=-5 ZMAX=7",
         {},
         [&] {
             EXPECT_EQ(plain->meshBox.min.X, -5.0f);
             EXPECT_EQ(plain->meshBox.max.Z, 7.0f);
             // The frames run from X = 0 to X = 9, which is where this upper limit comes from.
             EXPECT_EQ(plain->meshBox.max.X, 9.0f); // not given: kept
             // The general bounding box and sphere must follow the mesh's own, or the two pairs
             // would disagree after the command.
             EXPECT_EQ(plain->boundingBox.min.X, -5.0f);
             EXPECT_EQ(plain->boundingBox.max.Z, 7.0f);
             EXPECT_EQ(plain->boundingBox.valid, 1);
             EXPECT_EQ(plain->boundingSphere.W, plain->meshSphere.W);
             EXPECT_NE(plain->meshSphere.W, 0.0f);
         }},
        {"MESH BOUNDINGBOX MESH=Gone XMIN=1", {"Warning: Bad MESH Bounding Box"}, [] {}},
        {"MESH SEQUENCE MESH=Plain SEQ=All STARTFRAME=0 NUMFRAMES=10", {}, [] {}},
        {"MESH SEQUENCE MESH=Plain SEQ=Run STARTFRAME=2 NUMFRAMES=3 RATE=15 GROUP=Move", {}, [] {}},
        {"MESH NOTIFY MESH=Plain SEQ=Run TIME=0.5 FUNCTION=Step",
         {},
         [&] {
             // Covers the two sequence rows above as well, which check nothing themselves. All was
             // defined first without a rate or group and so has 30 and None, while Run carries the
             // given 15 and Move.
             ASSERT_EQ(plain->sequences.size(), 2u);
             ASSERT_EQ(plain->sequences[1].notifies.size(), 1u);
             EXPECT_EQ(plain->sequences[1].notifies[0].function, Name("Step"));
             EXPECT_EQ(plain->sequences[1].group, Name("Move"));
             EXPECT_EQ(plain->sequences[1].rate, 15.0f);
             EXPECT_EQ(plain->sequences[0].rate, 30.0f);
             EXPECT_TRUE(plain->sequences[0].group.isNone());
         }},
        {"MESH SEQUENCE MESH=Plain SEQ=Run STARTFRAME=4 NUMFRAMES=1",
         {},
         [&] {
             // Defining Run again replaces it in its place: the count stays at two, and the
             // earlier group and notify are gone. The row after this one lacks NUMFRAMES and adds
             // no sequence, yet gives no warning.
             ASSERT_EQ(plain->sequences.size(), 2u);
             EXPECT_EQ(plain->sequences[1].name, Name("Run"));
             EXPECT_EQ(plain->sequences[1].startFrame, 4);
             EXPECT_TRUE(plain->sequences[1].notifies.empty());
             EXPECT_TRUE(plain->sequences[1].group.isNone());
         }},
        {"MESH SEQUENCE MESH=Plain SEQ=Half STARTFRAME=4",
         {},
         [&] { EXPECT_EQ(plain->sequences.size(), 2u); }},
        {"MESH SEQUENCE MESH=Gone SEQ=A STARTFRAME=0 NUMFRAMES=1", {"Warning: Bad MESH SEQUENCE"}, [] {}},
        {"MESH NOTIFY MESH=Plain SEQ=Walk TIME=0.5 FUNCTION=Step", {"Warning: Bad MESH NOTIFY"}, [] {}},
        {"MESH NOTIFY MESH=Plain SEQ=Run FUNCTION=Step", {"Warning: Bad MESH NOTIFY"}, [] {}},
        {"MESHMAP NEW MESHMAP=Plain X=3", {}, [&] { EXPECT_EQ(plain->scale.X, 1.0f); }},
        {"MESH FOO MESH=Plain", {"Warning: unsupported command MESH FOO MESH=Plain"}, [] {}},
        {"MESHMAP FOO MESHMAP=Plain", {"Warning: unsupported command MESHMAP FOO MESHMAP=Plain"}, [] {}},
        {"MESHMAP SCALE MESHMAP=Gone X=1", {"Warning: Missing meshmap"}, [] {}},
    };
    for (const Row& row : rows) {
        // A command reports success exactly when it leaves no message. The log has to match the
        // row in full, so messages of earlier rows must not remain in it.
        EXPECT_EQ(run(row.line), row.messages.empty()) << row.line;
        EXPECT_EQ(log, row.messages) << row.line;
        row.check();
    }
}

TEST_F(MeshCommandsTest, DropFrames) {
    struct Row {
        const char* line;
        int32_t frames;
        // The X expected in each remaining frame. The first five rows are refused without a
        // warning: 8 + 3 passes the ten frames, two have sums beyond 32 bits, one starts below
        // zero and one lacks its count. The sixth removes frames 2 to 4, and the last removes
        // frame 6 of the seven then left, which had been frame 9.
        std::vector<float> firstX;
    } rows[] = {
        {"MESH DROPFRAMES MESH=Plain STARTFRAME=8 NUMFRAMES=3", 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"MESH DROPFRAMES MESH=Plain STARTFRAME=2147483647 NUMFRAMES=1", 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"MESH DROPFRAMES MESH=Plain STARTFRAME=1 NUMFRAMES=2147483647", 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"MESH DROPFRAMES MESH=Plain STARTFRAME=-1 NUMFRAMES=1", 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"MESH DROPFRAMES MESH=Plain STARTFRAME=2", 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"MESH DROPFRAMES MESH=Plain STARTFRAME=2 NUMFRAMES=3", 7, {0, 1, 5, 6, 7, 8, 9}},
        {"MESH DROPFRAMES MESH=Plain STARTFRAME=6 NUMFRAMES=1", 6, {0, 1, 5, 6, 7, 8}},
    };
    for (const auto& row : rows) {
        EXPECT_TRUE(run(row.line)) << row.line;
        EXPECT_EQ(plain->frameCount, row.frames) << row.line;
        // Must hold before the loop, which indexes three vertices for each expected frame.
        ASSERT_EQ(plain->vertices.size(), 3 * row.firstX.size()) << row.line;
        for (size_t f = 0; f < row.firstX.size(); ++f)
            EXPECT_EQ(plain->vertices[3 * f + 2].X, row.firstX[f]) << row.line;
        // The boxes and spheres of the frames are not shortened with the vertices, so their count
        // may exceed frameCount afterwards.
        EXPECT_EQ(plain->frameBoxes.size(), 10u);
        EXPECT_EQ(plain->frameSpheres.size(), 10u);
    }
}

TEST_F(MeshCommandsTest, ScaleAndTextures) {
    const float radius = lod->meshSphere.W;
    EXPECT_TRUE(run("MESHMAP SCALE MESHMAP=Lod50 X=0.5 Y=0.5"));
    EXPECT_EQ(lod->scale.X, 0.5f);
    EXPECT_EQ(lod->scale.Y, 0.5f);
    // A scale part that is not given becomes 0, unlike the bounding box limits, which are kept.
    EXPECT_EQ(lod->scale.Z, 0.0f);
    // 0.0078125 is 1/128, so the factor is the sphere's radius over 128 times the scale of 0.5.
    EXPECT_EQ(lod->sizeFactor, (radius * 0.0078125f) * 0.5f);
    EXPECT_EQ(lod->textureLod, (std::vector<float>{1.0f, 1.0f})); // not measured: kept
    EXPECT_TRUE(run("MESHMAP SCALE 2,3 MESHMAP=Plain"));
    EXPECT_EQ(plain->scale.X, 2.0f);
    EXPECT_EQ(plain->scale.Y, 3.0f);
    EXPECT_EQ(plain->scale.Z, 0.0f);

    auto* skin = make<UTexture>("Texture", "Skin");
    EXPECT_FALSE(run("MESHMAP SETTEXTURE MESHMAP=Plain TEXTURE=Skin NUM=5"));
    EXPECT_EQ(
        log, std::vector<std::string>{"Warning: Missing meshmap, texture, or num (MESHMAP=Plain TEXTURE=Skin "
                                      "NUM=5)"});
    // Each line breaks one requirement: an unknown texture, no slot number, no mesh and a negative
    // slot. The check after the loop shows that none of them touched the slots.
    for (const char* line :
         {"MESHMAP SETTEXTURE MESHMAP=Plain TEXTURE=Nothing NUM=1",
          "MESHMAP SETTEXTURE MESHMAP=Plain TEXTURE=Skin", "MESHMAP SETTEXTURE TEXTURE=Skin NUM=1",
          "MESHMAP SETTEXTURE MESHMAP=Plain TEXTURE=Skin NUM=-1"}) {
        EXPECT_FALSE(run(line)) << line;
        EXPECT_EQ(log.size(), 1u) << line;
    }
    EXPECT_EQ(plain->textures, (std::vector<UObject*>{nullptr, nullptr}));
    EXPECT_TRUE(run("MESHMAP SETTEXTURE MESHMAP=Plain TEXTURE=skin NUM=1 TLOD=2"));
    EXPECT_EQ(plain->textures[1], skin);
    // TLOD changes only the entry of the slot being set. The next command has no TLOD and leaves
    // both entries as they are.
    EXPECT_EQ(plain->textureLod, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_TRUE(run("MESHMAP SETTEXTURE MESHMAP=Plain TEXTURE=Src.Skin NUM=0"));
    EXPECT_EQ(plain->textures[0], skin);
    EXPECT_EQ(plain->textureLod, (std::vector<float>{1.0f, 2.0f}));
}

TEST_F(MeshCommandsTest, MeasuredTextureLod) {
    makeMeasured();
    // Positions and texture coordinates both form a triangle with sides 3, 4 and 5, which keeps
    // every length whole.
    SourceTriangleRecord triangle = sourceTriangle(0, 1, 2, 0, 0, 0);
    triangle.uv[0][0] = 0, triangle.uv[0][1] = 0;
    triangle.uv[1][0] = 3, triangle.uv[1][1] = 0;
    triangle.uv[2][0] = 0, triangle.uv[2][1] = 4;
    // A second triangle on a texture number beyond the list is passed over.
    SourceTriangleRecord beyond = sourceTriangle(0, 2, 1, 0, 1, 0);
    writePair("Corner", animFileBytes(1, 12, {packedFrame({{0, 0, 0}, {3, 0, 0}, {0, 4, 0}})}),
              dataFileBytes(2, 3, {triangle, beyond}));
    UMesh* corner = imported<UMesh>("Corner", "MLOD=0");
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->textureLod, (std::vector<float>{0.0f, 0.0f}));
    // Leaves one entry, so texture number 1 of the second triangle now lies past the end of the
    // list.
    corner->textureLod.pop_back();
    EXPECT_TRUE(run("MESHMAP SCALE MESHMAP=Corner X=1 Y=1 Z=1"));
    // Edges 0→2, 1→0, 2→1: world lengths 4, 3, 5 over texel lengths 4, 3, 5 (+1).
    const float sum = float(5.0 / 6.0 + double(float(0.75 + double(float(0.8)))));
    ASSERT_EQ(corner->textureLod.size(), 1u);
    EXPECT_EQ(corner->textureLod[0], float(double(sum) / 3.01));
    EXPECT_NEAR(corner->textureLod[0], 0.7918, 0.0001);

    // Scale acts before the rotation: X parts double whatever the yaw (world lengths 4, 6, √52).
    EXPECT_TRUE(run("MESH ORIGIN MESH=Corner YAW=64"));
    EXPECT_TRUE(run("MESHMAP SCALE MESHMAP=Corner X=2 Y=1 Z=1"));
    EXPECT_NEAR(corner->textureLod[0], (4.0 / 5 + 6.0 / 4 + std::sqrt(52.0) / 6) / 3.01, 1e-6);
}

TEST_F(MeshCommandsTest, MeasuredTextureLodOfAFrameCountBeyondTheVertices) {
    // A package's frame count is taken as stored: frames past the vertices add nothing.
    const std::vector<MeshTriangle> two = plain->triangles;
    for (int copy = 0; copy < 31; ++copy)
        plain->triangles.insert(plain->triangles.end(), two.begin(), two.end());
    const std::vector<float> start = plain->textureLod;
    compiler::measureTextureLod(*plain);
    // The reference result, measured with the true count of ten frames. The list is set back to
    // its starting values before each further run so that the runs can be compared.
    const std::vector<float> measured = plain->textureLod;
    for (int32_t frames : {11, std::numeric_limits<int32_t>::max()}) {
        plain->frameCount = frames;
        plain->textureLod = start;
        compiler::measureTextureLod(*plain);
        EXPECT_EQ(plain->textureLod, measured) << frames;
    }
    // A damaged mesh with no vertices per frame measures its first frame once, whatever its frame count.
    plain->frameVertexCount = 0;
    plain->frameCount = 1;
    plain->textureLod = start;
    compiler::measureTextureLod(*plain);
    const std::vector<float> once = plain->textureLod;
    plain->frameCount = std::numeric_limits<int32_t>::max();
    plain->textureLod = start;
    compiler::measureTextureLod(*plain);
    EXPECT_EQ(plain->textureLod, once);
}

TEST_F(MeshCommandsTest, MatrixProductAndAngles) {
    float a[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const float b[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    // The product replaces the first argument.
    compiler::multiplyMatrix3Transposed(a, b);
    const float expected[3][3] = {{1, 3, 2}, {4, 6, 5}, {7, 9, 8}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(a[r][c], expected[r][c]);
    // One rounding of the double sum: 1 + 2^-30 − 1 survives as 2^-30.
    float x[3][3] = {{1.0f, 1.0f / 1073741824.0f, -1.0f}, {0, 0, 0}, {0, 0, 0}};
    const float ones[3][3] = {{1, 1, 1}, {0, 0, 0}, {0, 0, 0}};
    compiler::multiplyMatrix3Transposed(x, ones);
    EXPECT_EQ(x[0][0], 1.0f / 1073741824.0f);

    EXPECT_EQ(compiler::meshRotationUnits(64.0), 16384);
    // Negative one half is a tie and goes to the even 0, while 1.5 goes to 2.
    EXPECT_EQ(compiler::meshRotationUnits(-0.5 / 256), 0);
    EXPECT_EQ(compiler::meshRotationUnits(1.5 / 256), 2);
    EXPECT_EQ(compiler::meshRotationUnits(std::nan("")), 0);
    EXPECT_EQ(compiler::meshRotationUnits(1e300), std::numeric_limits<int32_t>::max());
    // −8388608 × 256 is exactly −2147483648, the lowest value that fits.
    EXPECT_EQ(compiler::meshRotationUnits(-8388608.0), std::numeric_limits<int32_t>::min());
}

TEST_F(MeshCommandsTest, LookupPrefersTheEarliestOpenedPackage) {
    // Two saved packages with a mesh Twin, opened First then Second, and one imported here.
    std::vector<Linker*> linkers;
    for (const char* name : {"First", "Second"}) {
        auto* twin = make<UMesh>("Mesh", "Twin");
        // The frame count marks which package a loaded Twin came from.
        twin->frameCount = name[0] == 'F' ? 1 : 2;
        PackageWriter writer{Name(name)};
        // Another mesh comes first in the package, so Twin has to be found by name and not as the
        // first export.
        writer.addExport(make<UMesh>("Mesh", "Other"), nullptr);
        writer.addExport(twin, nullptr);
        writer.setNativeWriter(writeResourceNativeData);
        const std::filesystem::path path = sandboxDir() / (std::string(name) + ".v");
        std::string error;
        ASSERT_TRUE(writer.save(path, &error)) << error;
        // Takes the object built here out of the lookup once it has been saved, leaving the stored
        // Twins and the one imported below as candidates.
        twin->pendingKill = true;
        linkers.push_back(objects::openLinkerFromFile(Name(name), path, false));
    }
    writePair("Twin", animFileBytes(1, 12, {packedFrame({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})}),
              dataFileBytes(1, 3, {sourceTriangle(0, 1, 2, 0, 0, 0)}));
    ASSERT_NE(imported<UMesh>("Twin", "MLOD=0"), nullptr);
    UMesh* found = compiler::findMeshParam("MESH=twin", "MESH=");
    ASSERT_NE(found, nullptr);
    // The Twin of the package opened first wins over both the second package's and the live
    // imported one.
    EXPECT_EQ(found->linker, linkers[0]);
    EXPECT_EQ(found->frameCount, 1); // loaded
    // The text holds MESH= but not the requested key, so no mesh is found although Lod50 exists.
    EXPECT_EQ(compiler::findMeshParam("MESH=Lod50", "MESHMAP="), nullptr);
}

} // namespace
} // namespace vc::test
