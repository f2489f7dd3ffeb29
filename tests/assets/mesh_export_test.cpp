/*
 * Checks the writing of mesh source pairs, a data file of triangles and an animation file of
 * vertices, at two levels. The plain tests call the byte builders directly and compare single
 * bytes with values worked out by hand. The fixture tests go through real files: they import a
 * pair, export the mesh under another name and import it again, or spoil a mesh or a path and look
 * for files that must not appear. The fixture's directory, package and log are shared by the steps
 * of a test, so a pair is written before its import and the log is emptied before its lines are
 * compared.
 */
#include "editor/assets/mesh_export.h"
#include "tests/assets/mesh_source_fixture.h"

#include <gtest/gtest.h>

namespace vc::test {
namespace {

using compiler::MeshImportParams;

// A line that does not parse is reported as a failure with its text, but the test goes on with
// whatever the parser left in the parameters.
MeshImportParams paramsOf(const std::string& line) {
    MeshImportParams params;
    EXPECT_TRUE(compiler::parseMeshImport(line, params)) << line;
    return params;
}

// The u values 0, 10 and 255 are all different and stay different after 255 − u, so a swapped
// corner and a flipped u can be told apart in the output.
MeshTriangle triangle(uint16_t a, uint16_t b, uint16_t c, uint32_t flags, int32_t texture) {
    MeshTriangle t;
    t.vertex[0] = a, t.vertex[1] = b, t.vertex[2] = c;
    t.flags = flags;
    t.textureIndex = texture;
    t.tex[0] = {0, 1}, t.tex[1] = {10, 2}, t.tex[2] = {255, 3};
    return t;
}

TEST(MeshExportFiles, TypeBytesAndTriangleRecords) {
    // 0x92 splits into low digit 2 for 0x104, bit 0x10 for 0x400000 and bit 0x80 for 0x800. The
    // refused rows hold flags that no byte gives back: 0x106 mixes two low digits, 0x40 and 0x2
    // lack the 0x100 that goes with them. A refused row still has a byte to match: 0x104 with a
    // stray top bit gives 2, as 0x104 alone does.
    struct Row {
        uint32_t flags;
        uint8_t type;
        bool ok;
    } rows[] = {
        {0x104 | 0x400000 | 0x800, 0x92, true},
        {0, 0, true},
        {0x100, 1, true},
        {0x102 | 0x10, 0x43, true},
        {0x140 | 0x4000, 0x24, true},
        {0x101, 8, true},
        {0x1000, 0, false},
        {0x106, 0, false},
        {0x40, 0, false},
        {0x2, 0, false},
        {0x104 | 0x80000000, 2, false},
    };
    for (const Row& row : rows) {
        // Starts as true, so a refused row passes only if the call itself clears it.
        bool ok = true;
        EXPECT_EQ(compiler::meshTypeByte(row.flags, ok), row.type) << std::hex << row.flags;
        EXPECT_EQ(ok, row.ok) << std::hex << row.flags;
        // Whatever the byte, the importer's flags for it are the flags that fit it.
        if (row.ok) {
            EXPECT_EQ(compiler::meshTypeFlags(row.type), row.flags);
        }
    }

    // Corners (a, b, c) = (4, 5, 6) with u 0, 10, 255; vertex numbers map v → v + 100.
    const std::vector<int32_t> numbers = {100, 101, 102, 103, 104, 105, 106};
    // The export has to undo what the import will do with the same options. UNMIRROR swaps corners
    // 1 and 2, so u 0, 10, 255 becomes 0, 255, 10; where the texture equals UNMIRRORTEX each u
    // also turns into 255 − u, giving 255, 0, 245. With texture 2 the swap stays and the flip does
    // not happen.
    struct Case {
        const char* options;
        int32_t texture;
        uint16_t corners[3];
        uint8_t u[3];
    } cases[] = {
        {"", 3, {104, 105, 106}, {0, 10, 255}},
        {"UNMIRROR=1 UNMIRRORTEX=3", 3, {104, 106, 105}, {255, 0, 245}},
        {"UNMIRROR=1 UNMIRRORTEX=3", 2, {104, 106, 105}, {0, 255, 10}},
    };
    for (const Case& c : cases) {
        bool ok = true;
        const std::vector<uint8_t> bytes =
            compiler::buildDataFile({triangle(4, 5, 6, 0x104 | 0x400000 | 0x800, c.texture)}, {}, numbers, 7,
                                    paramsOf(std::string("MESH=M ANIVFILE=a DATAFILE=d ") + c.options), ok);
        EXPECT_TRUE(ok);
        // 4 bytes of counts, 44 zero bytes and one 16-byte record make 64. Numbers of two bytes
        // are stored low byte first, so the record's corners sit at 48, 50 and 52, its type at 54,
        // its u, v pairs from 56 and its texture at 62.
        ASSERT_EQ(bytes.size(), 64u);
        EXPECT_EQ(bytes[0], 1);
        EXPECT_EQ(bytes[2], 7);
        for (size_t i = 4; i < 48; ++i)
            EXPECT_EQ(bytes[i], 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(bytes[48 + 2 * k] | (bytes[49 + 2 * k] << 8), c.corners[k]) << c.options << " " << k;
            EXPECT_EQ(bytes[56 + 2 * k], c.u[k]) << c.options << " " << k;
        }
        EXPECT_EQ(bytes[54], 0x92);
        EXPECT_EQ(bytes[55], 0);
        EXPECT_EQ(bytes[62], c.texture);
        EXPECT_EQ(bytes[63], 0);
    }
    // A texture-number list overrides the triangles' own numbers, by input position.
    bool ok = true;
    const std::vector<uint8_t> listed = compiler::buildDataFile(
        {triangle(0, 1, 2, 0, 0), triangle(0, 1, 2, 0, 0)}, {9, 7}, numbers, 7, MeshImportParams{}, ok);
    // Equal triangles: the short-range sort swaps the two, so the file holds them swapped.
    EXPECT_EQ(listed[62], 7);
    // The second record starts at 64, and its texture byte is 14 bytes in, like byte 62 of the
    // first.
    EXPECT_EQ(listed[78], 9);
}

TEST(MeshExportFiles, AnimationRecords) {
    const std::vector<compiler::SourceVertex> vertices = {
        {-1024, 5, -1, 0}, {3, 4, 5, 0}, {7, 8, 9, 0}, {-32768, -2, 600, 0}};
    // Two frames of two vertices, with each frame written in the order {1, 0} and X negated.
    const std::vector<uint8_t> packed = compiler::buildAnimFile(vertices, 2, 2, {1, 0}, true, false);
    ASSERT_EQ(packed.size(), 4u + 16u);
    EXPECT_EQ(packed[0], 2);
    // Bytes per frame, not the vertex count: 2 vertices of 4 bytes.
    EXPECT_EQ(packed[2], 8);
    auto word = [&](size_t at) {
        return uint32_t(packed[at]) | uint32_t(packed[at + 1]) << 8 | uint32_t(packed[at + 2]) << 16 |
               uint32_t(packed[at + 3]) << 24;
    };
    EXPECT_EQ(word(4), packedRecord(-3, 4, 5)); // order[0] = 1 comes first
    // X fills the low 11 bits, Y the next 11 and Z the top 10. Negating −1024 gives 1024, which is
    // 0x400 in 11 bits and reads back as −1024; Z −1 becomes ten set bits.
    EXPECT_EQ(word(8), 0x400u | (5u << 11) | (0x3FFu << 22));
    EXPECT_EQ(word(12) & 0x7FF, 0u);           // −(−32768) cut to 11 bits
    EXPECT_EQ((word(12) >> 22) & 0x3FF, 600u); // cut, not clamped
    EXPECT_EQ(word(16), packedRecord(-7, 8, 9));
    const std::vector<uint8_t> wide = compiler::buildAnimFile(vertices, 2, 2, {0, 1}, true, true);
    ASSERT_EQ(wide.size(), 4u + 32u);
    EXPECT_EQ(wide[2], 16);
    // The same −1024 does turn into 1024 here, because a wide record keeps 16 bits for each
    // coordinate and takes 8 bytes per vertex.
    EXPECT_EQ(wide[4] | (wide[5] << 8), 1024);
    EXPECT_EQ(wide[28] | (wide[29] << 8), 0x8000); // −32768 stays
    EXPECT_EQ(wide[34] | (wide[35] << 8), 0);

    UMesh mesh;
    mesh.vertices = {{1.9f, -1.9f, 65537.5f}, {-70000.0f, std::nanf(""), 1e30f}};
    // Fractions are dropped toward zero and the low 16 bits kept: 65537.5 becomes 65537 and then
    // 1, and −70000 becomes −4464. NaN and 1e30 have no usable integer value and must come out as
    // 0.
    const std::vector<compiler::SourceVertex> cut = compiler::meshSourceVertices(mesh);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0], (compiler::SourceVertex{1, -1, 1, 0}));
    EXPECT_EQ(cut[1], (compiler::SourceVertex{int16_t(-70000 & 0xFFFF), 0, 0, 0}));
}

TEST(MeshExportFiles, DataFileKeys) {
    const std::filesystem::path folder = "/base/Pkg/Classes";
    std::string a = "Models\\A_d.3d", b = "models/./a_d.3d";
    // The key ignores letter case, the kind of slash and "." steps, so two spellings of one file
    // meet in one key.
    EXPECT_EQ(compiler::dataFileKey(folder, a), compiler::dataFileKey(folder, b));
    // The call also rewrites the path it is given: backslashes become slashes, while the letter
    // case stays for use on disk.
    EXPECT_EQ(a, "Models/A_d.3d");
    std::string sibling = "../Pkg/x_d.3d", own = "x_d.3d";
    // A ".." step is resolved against the folder, so a file reached from a neighbouring package
    // gets the key its own package gives it.
    EXPECT_EQ(compiler::dataFileKey("/base/Other", sibling), compiler::dataFileKey("/base/Pkg", own));
    std::string other = "y_d.3d";
    EXPECT_NE(compiler::dataFileKey("/base/Pkg", other), compiler::dataFileKey("/base/Pkg", own));
}

TEST_F(MeshSourceTest, PlainMeshesRoundTrip) {
    for (const char* options : {"MLOD=0", "MLOD=0 UNMIRROR=1 UNMIRRORTEX=1", "MLOD=0 ZEROTEX=1"}) {
        for (const SourcePair& pair : fixturePairs()) {
            writePair(pair);
            UMesh* first = imported<UMesh>(pair.name, options);
            ASSERT_NE(first, nullptr) << pair.name;
            const std::string copy = pair.name + "Copy";
            // The copy is read back with the options it was written for. A mirror step that the
            // export failed to undo would be applied twice and show up as a difference.
            const std::string line = importLine(copy, options);
            ASSERT_TRUE(compiler::exportPlainMesh(context(), paramsOf(line), *first)) << pair.name;
            UMesh* second = imported<UMesh>(copy, options);
            ASSERT_NE(second, nullptr) << pair.name;
            EXPECT_EQ(payload(first), payload(second)) << pair.name << " " << options;
            EXPECT_EQ(first->wideVertices, second->wideVertices);
        }
    }
}

TEST_F(MeshSourceTest, PlainMeshesThatDoNotFitAreNotWritten) {
    writePair(fixturePairs()[0]);
    UMesh* source = imported<UMesh>("Packed", "MLOD=0");
    ASSERT_NE(source, nullptr);
    const MeshImportParams params = paramsOf(importLine("Out"));
    // Each entry spoils one thing the two files cannot express: flags without a type byte, a
    // corner equal to the vertex count and so one past the last, vertices that do not fill the
    // frames, or a count outside 16 bits.
    const std::vector<std::function<void(UMesh&)>> breaks = {
        [](UMesh& m) { m.triangles[0].flags = 0x1000; },
        [](UMesh& m) { m.triangles[1].flags = 0x106; },
        [](UMesh& m) { m.triangles[2].vertex[1] = uint16_t(m.frameVertexCount); },
        [](UMesh& m) { m.vertices.pop_back(); },
        [](UMesh& m) { m.frameCount = 65536; },
        [](UMesh& m) { m.frameCount = -1; },
        [](UMesh& m) {
            // Packed vertices take 4 bytes, so a frame would need 65,536 bytes, one more than its
            // 16-bit size can say.
            m.frameVertexCount = 16384;
            m.frameCount = 0;
        },
        [](UMesh& m) {
            // Wide vertices take 8 bytes, which halves the limit: 8,192 of them again make 65,536.
            m.frameVertexCount = 8192;
            m.frameCount = 0;
            m.wideVertices = true;
        },
        [](UMesh& m) { m.triangles.resize(65536, m.triangles[0]); },
    };
    for (size_t i = 0; i < breaks.size(); ++i) {
        // Built anew from the source in each round, so that one damage does not carry over into
        // the next.
        UMesh broken;
        broken.vertices = source->vertices;
        broken.triangles = source->triangles;
        broken.frameCount = source->frameCount;
        broken.frameVertexCount = source->frameVertexCount;
        breaks[i](broken);
        EXPECT_FALSE(compiler::exportPlainMesh(context(), params, broken)) << i;
        EXPECT_FALSE(std::filesystem::exists(directory / "Out_d.3d")) << i;
        EXPECT_FALSE(std::filesystem::exists(directory / "Out_a.3d")) << i;
    }
    // 16,383 packed vertices of no frame still fit.
    UMesh edge;
    // 16,383 × 4 = 65,532 is the largest packed frame whose size fits 16 bits.
    edge.frameVertexCount = 16383;
    EXPECT_TRUE(compiler::exportPlainMesh(context(), params, edge));
}

TEST_F(MeshSourceTest, ThePairIsReplacedTogetherAndInsideTheFolder) {
    writePair(fixturePairs()[0]);
    UMesh* source = imported<UMesh>("Packed", "MLOD=0");
    ASSERT_NE(source, nullptr);
    writeFile(directory / "Out_d.3d", "old data");
    writeFile(directory / "Out_a.3d", "old animation");
    // The animation file's temporary name is taken by a folder: its write fails.
    std::filesystem::create_directories(directory / "Out_a.3d.tmp");
    EXPECT_FALSE(compiler::exportPlainMesh(context(), paramsOf(importLine("Out")), *source));
    // The data file could have been written, yet it must keep its old bytes: new triangles beside
    // an old animation would be a pair that does not match.
    EXPECT_EQ(readFile(directory / "Out_d.3d"), "old data");
    EXPECT_EQ(readFile(directory / "Out_a.3d"), "old animation");
    // The failed export must not leave its own temporary file behind either.
    EXPECT_FALSE(std::filesystem::exists(directory / "Out_d.3d.tmp"));
    // With the folder gone the same call has to succeed, which shows that the failure left nothing
    // in its way.
    std::filesystem::remove(directory / "Out_a.3d.tmp");
    EXPECT_TRUE(compiler::exportPlainMesh(context(), paramsOf(importLine("Out")), *source));
    EXPECT_NE(readFile(directory / "Out_a.3d"), "old animation");

    // ".." climbs from MyPackage/Classes as far as the folder holding the
    // package folders (root), where the import reads them too.
    const std::string climbing = "MESH=X ANIVFILE=../../x_a.3d DATAFILE=..\\..\\Models\\x_d.3d";
    EXPECT_TRUE(compiler::exportPlainMesh(context(), paramsOf(climbing), *source));
    EXPECT_TRUE(std::filesystem::exists(root / "x_a.3d") &&
                std::filesystem::exists(root / "Models" / "x_d.3d"));
    EXPECT_FALSE(std::filesystem::exists(directory / "x_a.3d") ||
                 std::filesystem::exists(directory / "Models"));
    // The message after << is evaluated only when the check fails, so an empty log is not touched
    // on success.
    EXPECT_TRUE(run("MESH IMPORT " + climbing + " MLOD=0")) << log.front();
    ASSERT_NE(mesh("X"), nullptr);
    EXPECT_EQ(payload(mesh("X")), payload(source));
    // Above it, the pair is refused with a message and neither file is written.
    log.clear();
    EXPECT_FALSE(compiler::exportPlainMesh(
        context(), paramsOf("MESH=Y ANIVFILE=Y_a.3d DATAFILE=../../../y_d.3d"), *source));
    // The animation path of this line is fine by itself; the data path alone must stop both files.
    EXPECT_EQ(log, std::vector<std::string>{
                       "Warning: ../../../y_d.3d lies outside the folder that holds the packages"});
    EXPECT_FALSE(std::filesystem::exists(root.parent_path() / "y_d.3d") ||
                 std::filesystem::exists(directory / "Y_a.3d"));
}

} // namespace
} // namespace vc::test
