#include "engine/core/registry.h"
#include "tests/resources/resource_fixture.h"

#include <cmath>
#include <fstream>
#include <limits>

namespace vc::test {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class MeshTest : public ResourceTest {
protected:
    // The file of a package whose only export is the object.
    std::vector<uint8_t> savedFile(UObject* object) {
        PackageWriter writer(Name("MeshFile"));
        writer.addExport(object, nullptr);
        writer.setNativeWriter(writeResourceNativeData);
        std::filesystem::path path = sandboxDir() / "MeshFile.v";
        std::string error;
        EXPECT_TRUE(writer.save(path, &error)) << error;
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The first export of the file, loaded; `err` receives what the load printed.
    template <typename T>
    T* loadFile(const std::vector<uint8_t>& bytes, const std::string& name, std::string& err) {
        std::filesystem::path path = sandboxDir() / (name + ".v");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        Linker* linker = objects::openLinkerFromFile(Name(name), path, false);
        EXPECT_NE(linker, nullptr);
        if (!linker) return nullptr;
        CaptureStderr();
        UObject* object = linker->objectAt(1);
        objects::ensureLoaded(object);
        err = GetCapturedStderr();
        return dynamic_cast<T*>(object);
    }
};

uint32_t u32At(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}
void putU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    std::memcpy(bytes.data() + at, &v, 4);
}

// The end-offset field of the vertex array: the first place where a 32-bit
// value points `dataSize` bytes past a one-byte count of `count`.
size_t vertexField(const std::vector<uint8_t>& bytes, uint8_t count, size_t dataSize) {
    for (size_t at = 0; at + 5 <= bytes.size(); ++at)
        if (bytes[at + 4] == count && u32At(bytes, at) == at + 5 + dataSize) return at;
    ADD_FAILURE() << "no vertex array";
    return 0;
}

TEST_F(MeshTest, LodMeshRoundTripsFieldForField) {
    auto* texture = make<UTexture>("Texture", "Skin");
    auto* mesh = make<ULodMesh>("LodMesh", "Guy");
    mesh->boundingSphere = {1, 2, 3, 4};
    mesh->vertices = {{1, 2, 3}, {-300, 400, -32768}, {32767, 0, -1}, {5, 6, 7}};
    mesh->wideVertices = true;
    MeshTriangle triangle;
    triangle.vertex[0] = 0;
    triangle.vertex[1] = 65535;
    triangle.vertex[2] = 2;
    triangle.tex[1] = {200, 7};
    triangle.flags = 0x40;
    triangle.textureIndex = -2;
    mesh->triangles = {triangle, MeshTriangle{}};
    MeshSequence run{Name("Run"), Name("Moving"), 2, 4, 15.0f, {}};
    // Sorted on load; equal times keep their order.
    run.notifies = {{0.5f, Name("StepA")}, {0.2f, Name("Start")}, {0.5f, Name("StepB")}};
    mesh->sequences = {run, MeshSequence{Name("Still"), Name(), 0, 1, 1.0f, {}}};
    mesh->connections = {{2, 0}, {1, 2}};
    mesh->meshBox = {{-1, -1, -1}, {1, 1, 1}, 1};
    mesh->meshSphere = {0, 0, 0, 2};
    mesh->vertexLinks = {0, 1, 1};
    mesh->textures = {texture, nullptr};
    mesh->frameBoxes = {{{0, 0, 0}, {2, 2, 2}, 1}};
    mesh->frameSpheres = {{1, 1, 1, 1}, {2, 2, 2, 2}};
    mesh->frameVertexCount = 2;
    mesh->frameCount = 2;
    mesh->flagWords[0] = 0xAABBCCDD;
    mesh->flagWords[1] = 1;
    mesh->scale = {0.5f, 0.5f, 1.0f};
    mesh->origin = {0, 0, 10};
    mesh->rotation = {0, 16384, -5};
    mesh->trailingValues[0] = -1;
    mesh->trailingValues[1] = 9;
    mesh->textureLod = {1.0f, 0.25f};
    mesh->collapsePoints = {0, 0, 1};
    mesh->faceLevels = {3, 300};
    mesh->faces = {{{0, 1, 2}, 0}, {{2, 1, 0}, 1}};
    mesh->collapseWedges = {0, 0, 1};
    mesh->wedges = {{0, 1, 2}, {1, 3, 4}, {2, 255, 0}};
    mesh->materials = {{0x10, 0}, {0, -1}};
    mesh->specialFaces = {{{1, 2, 3, 4}}};
    mesh->lodVertexCount = 3;
    mesh->leadingVertexCount = 1;
    mesh->sizeFactor = 0.75f;
    mesh->lodHysteresis = 0.1f;
    mesh->lodStrength = 1.0f;
    mesh->lodMinVerts = 10;
    mesh->lodMorph = 0.3f;
    mesh->lodZDisp = 5.0f;
    mesh->remapTable = {3, 2, 1, 0};
    mesh->extraValue = 0xC0FFEE;

    objects::loadProblems().clear();
    std::vector<UObject*> back = roundTrip({texture, mesh});
    EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
    auto* m = dynamic_cast<ULodMesh*>(back[1]);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->boundingSphere.W, 4.0f);
    ASSERT_EQ(m->vertices.size(), 4u);
    EXPECT_TRUE(m->wideVertices);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(m->vertices[i].X, mesh->vertices[i].X);
        EXPECT_EQ(m->vertices[i].Y, mesh->vertices[i].Y);
        EXPECT_EQ(m->vertices[i].Z, mesh->vertices[i].Z);
    }
    ASSERT_EQ(m->triangles.size(), 2u);
    EXPECT_EQ(m->triangles[0].vertex[1], 65535);
    EXPECT_EQ(m->triangles[0].tex[1].U, 200);
    EXPECT_EQ(m->triangles[0].tex[1].V, 7);
    EXPECT_EQ(m->triangles[0].flags, 0x40u);
    EXPECT_EQ(m->triangles[0].textureIndex, -2);
    ASSERT_EQ(m->sequences.size(), 2u);
    const MeshSequence& s = m->sequences[0];
    EXPECT_EQ(s.name, Name("Run"));
    EXPECT_EQ(s.group, Name("Moving"));
    EXPECT_EQ(s.startFrame, 2);
    EXPECT_EQ(s.frameCount, 4);
    EXPECT_EQ(s.rate, 15.0f);
    ASSERT_EQ(s.notifies.size(), 3u);
    EXPECT_EQ(s.notifies[0].function, Name("Start"));
    EXPECT_EQ(s.notifies[1].function, Name("StepA"));
    EXPECT_EQ(s.notifies[2].function, Name("StepB"));
    EXPECT_EQ(s.notifies[2].time, 0.5f);
    EXPECT_EQ(m->findSequence(Name("Still")), &m->sequences[1]);
    EXPECT_EQ(m->findSequence(Name("Absent")), nullptr);
    ASSERT_EQ(m->connections.size(), 2u);
    EXPECT_EQ(m->connections[1].firstLink, 2);
    EXPECT_EQ(m->meshBox.valid, 1);
    EXPECT_EQ(m->meshSphere.W, 2.0f);
    EXPECT_EQ(m->vertexLinks, mesh->vertexLinks);
    EXPECT_EQ(m->textures, (std::vector<UObject*>{back[0], nullptr}));
    ASSERT_EQ(m->frameBoxes.size(), 1u);
    EXPECT_EQ(m->frameBoxes[0].max.Y, 2.0f);
    ASSERT_EQ(m->frameSpheres.size(), 2u);
    EXPECT_EQ(m->frameSpheres[1].W, 2.0f);
    EXPECT_EQ(m->frameVertexCount, 2);
    EXPECT_EQ(m->frameCount, 2);
    EXPECT_EQ(m->flagWords[0], 0xAABBCCDDu);
    EXPECT_EQ(m->scale.X, 0.5f);
    EXPECT_EQ(m->origin.Z, 10.0f);
    EXPECT_EQ(m->rotation.Yaw, 16384);
    EXPECT_EQ(m->rotation.Roll, -5);
    EXPECT_EQ(m->trailingValues[0], -1);
    EXPECT_EQ(m->trailingValues[1], 9);
    EXPECT_EQ(m->textureLod, mesh->textureLod);
    EXPECT_EQ(m->collapsePoints, mesh->collapsePoints);
    EXPECT_EQ(m->faceLevels, mesh->faceLevels);
    ASSERT_EQ(m->faces.size(), 2u);
    EXPECT_EQ(m->faces[1].wedge[0], 2);
    EXPECT_EQ(m->faces[1].material, 1);
    EXPECT_EQ(m->collapseWedges, mesh->collapseWedges);
    ASSERT_EQ(m->wedges.size(), 3u);
    EXPECT_EQ(m->wedges[2].vertex, 2);
    EXPECT_EQ(m->wedges[2].U, 255);
    ASSERT_EQ(m->materials.size(), 2u);
    EXPECT_EQ(m->materials[0].flags, 0x10u);
    EXPECT_EQ(m->materials[1].textureIndex, -1);
    ASSERT_EQ(m->specialFaces.size(), 1u);
    EXPECT_EQ(m->specialFaces[0].values[3], 4);
    EXPECT_EQ(m->lodVertexCount, 3u);
    EXPECT_EQ(m->leadingVertexCount, 1u);
    EXPECT_EQ(m->sizeFactor, 0.75f);
    EXPECT_EQ(m->lodHysteresis, 0.1f);
    EXPECT_EQ(m->lodStrength, 1.0f);
    EXPECT_EQ(m->lodMinVerts, 10u);
    EXPECT_EQ(m->lodMorph, 0.3f);
    EXPECT_EQ(m->lodZDisp, 5.0f);
    EXPECT_EQ(m->remapTable, mesh->remapTable);
    EXPECT_EQ(m->extraValue, 0xC0FFEEu);
    EXPECT_EQ(m->buildTriangles(), mesh->buildTriangles());
}

TEST_F(MeshTest, PackedVertexWordsDecodeAsSignedFields) {
    auto* mesh = make<UMesh>("Mesh", "Packed");
    mesh->vertices = {{1, 2, 3}, {-1024, 1023, -512}, {0, 0, 511}, {}};
    // A plain mesh saved in packed form loads back the same.
    auto* same = reload(mesh);
    ASSERT_NE(same, nullptr);
    EXPECT_FALSE(same->wideVertices);
    ASSERT_EQ(same->vertices.size(), 4u);
    EXPECT_EQ(same->vertices[1].X, -1024.0f);
    EXPECT_EQ(same->vertices[1].Y, 1023.0f);
    EXPECT_EQ(same->vertices[1].Z, -512.0f);
    EXPECT_EQ(same->vertices[2].Z, 511.0f);

    std::vector<uint8_t> file = savedFile(mesh);
    size_t field = vertexField(file, 4, 16);
    const uint32_t words[4] = {1u, 2047u, 2048u, 0xFFC00000u};
    for (size_t i = 0; i < 4; ++i)
        putU32(file, field + 5 + 4 * i, words[i]);
    std::string err;
    auto* loaded = loadFile<UMesh>(file, "Words", err);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(err, "");
    const Vector expected[4] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(loaded->vertices[i].X, expected[i].X) << i;
        EXPECT_EQ(loaded->vertices[i].Y, expected[i].Y) << i;
        EXPECT_EQ(loaded->vertices[i].Z, expected[i].Z) << i;
    }
}

TEST_F(MeshTest, PackedCoordinatesRoundAndClampToTheirFields) {
    auto* mesh = make<UMesh>("Mesh", "Edges");
    // X 1024 clamps to 1023, Y −1024 stays (0x400), Z −512.5 rounds to −513 and clamps to −512 (0x200).
    mesh->vertices = {{1023.9f, -1024.0f, -512.5f}};
    const std::vector<uint8_t> file = savedFile(mesh);
    EXPECT_EQ(u32At(file, vertexField(file, 1, 4) + 5), 0x802003FFu);
}

TEST_F(MeshTest, TheStoredEndChoosesTheVertexForm) {
    auto* mesh = make<UMesh>("Mesh", "Form");
    mesh->vertices = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    mesh->wideVertices = true;
    std::vector<uint8_t> wide = savedFile(mesh);
    size_t field = vertexField(wide, 3, 24);
    std::string err;
    auto* w = loadFile<UMesh>(wide, "Wide", err);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(w->wideVertices);
    EXPECT_EQ(w->vertices[2].Z, 9.0f);

    mesh->wideVertices = false;
    auto* p = loadFile<UMesh>(savedFile(mesh), "Packed", err);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(err, "");
    EXPECT_FALSE(p->wideVertices);
    EXPECT_EQ(p->vertices[2].Z, 9.0f);

    // 20 bytes: not the packed size, so the wide form is read, which ends elsewhere.
    putU32(wide, field, uint32_t(field + 5 + 20));
    auto* bad = loadFile<UMesh>(wide, "Twenty", err);
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(err, "warning: failed loading " + bad->fullName() + ": unexpected lazy array size in mesh\n");
}

TEST_F(MeshTest, NegativeMeshAndLodCountsFailTheLoad) {
    auto* mesh = make<ULodMesh>("LodMesh", "Neg");
    mesh->vertices = {{1, 2, 3}};
    mesh->extraValue = 0xA1B2C3D4;
    std::vector<uint8_t> file = savedFile(mesh);
    size_t field = vertexField(file, 1, 4);
    size_t marker = 0;
    for (size_t at = 0; at + 4 <= file.size(); ++at)
        if (u32At(file, at) == 0xA1B2C3D4) marker = at;
    ASSERT_NE(marker, 0u);
    // From the LOD part's start: seven one-byte counts and 32 bytes of values,
    // the remap count, then the marker.
    const size_t lodStart = marker - 40;
    struct Case {
        size_t at;
        const char* name;
    };
    for (Case c : {Case{field + 4, "Verts"}, Case{lodStart, "Collapse"}, Case{lodStart + 2, "Faces"},
                   Case{lodStart + 4, "Wedges"}, Case{marker - 1, "Remap"}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = file;
        bad[c.at] = 0x81; // compact -1
        std::string err;
        auto* loaded = loadFile<ULodMesh>(bad, c.name, err);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(err, "warning: failed loading " + loaded->fullName() + ": negative array count in mesh\n");
    }
}

// A mesh of `frames` frames of `n` vertices; vertex m of frame j is (j, m, 0).
void fillFrames(UMesh& mesh, int32_t frames, int32_t n) {
    mesh.frameVertexCount = n;
    for (int32_t j = 0; j < frames; ++j)
        for (int32_t m = 0; m < n; ++m)
            mesh.vertices.push_back({float(j), float(m), 0});
    mesh.sequences = {{Name("Walk"), Name(), 2, 4, 1.0f, {}},
                      {Name("Empty"), Name(), 3, 0, 1.0f, {}},
                      {Name("Far"), Name(), std::numeric_limits<int32_t>::max() - 1, 4, 1.0f, {}}};
}

TEST(MeshPoseTest, DecodeFrameBlendsWithinTheSequence) {
    UMesh mesh;
    fillFrames(mesh, 6, 2);
    const MeshSequence* walk = mesh.findSequence(Name("Walk"));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* sequence;
        float position;
        float x; // frame A + (B − A) × f
    };
    const Case cases[] = {
        {"Walk", 0.5f, 4.0f},            // frames 4 and 5, fraction 0
        {"Walk", 0.9f, 5.0f - 3 * 0.6f}, // frame 5 toward frame 2, fraction 0.6
        {"Walk", 0.0f, 2.0f},
        {"Walk", -3.0f, 2.0f}, // negative counts as 0
        {"Walk", nan, 2.0f},
        {"Walk", inf, 2.0f},
        {"Walk", 1.25f, 3.0f}, // the same as 0.25
        {"Walk", 3e9f, 2.0f},  // beyond the int range: reduced first
        {"Empty", 0.7f, 0.0f}, // no frames: frame 0
        {"Absent", 0.7f, 0.0f},
        {"Far", 0.3f, 0.0f}, // frames that overflow 32 bits are not held: frame 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sequence) + " " + std::to_string(c.position));
        std::vector<Vector> out;
        EXPECT_TRUE(mesh.decodeFrame(mesh.findSequence(Name(c.sequence)), out, c.position));
        ASSERT_EQ(out.size(), 2u);
        EXPECT_NEAR(out[0].X, c.x, 1e-5);
        EXPECT_EQ(out[1].Y, 1.0f);
    }
    // Fewer vertices than one frame: zeros and false.
    UMesh shortMesh;
    fillFrames(shortMesh, 1, 2);
    shortMesh.frameVertexCount = 3;
    std::vector<Vector> out = {{9, 9, 9}};
    EXPECT_FALSE(shortMesh.decodeFrame(walk, out, 0.5f));
    ASSERT_EQ(out.size(), 3u);
    for (const Vector& v : out)
        EXPECT_TRUE(v.X == 0 && v.Y == 0 && v.Z == 0);
    std::vector<Vector> framed;
    shortMesh.frameVertices(walk, framed, 0.5f);
    EXPECT_EQ(framed.size(), 3u);
    // A stored count far beyond the vertex list sizes no pose of billions of vertices.
    shortMesh.frameVertexCount = std::numeric_limits<int32_t>::max();
    EXPECT_FALSE(shortMesh.decodeFrame(walk, out, 0.5f));
    EXPECT_EQ(out.size(), 2u + 65536u);
    MeshAnimState state;
    EXPECT_EQ(shortMesh.animatedVertices(Name("Walk"), state, std::numeric_limits<int32_t>::max(), -1.0f),
              2 + 65536);
}

TEST(MeshPoseTest, PlacementAppliesOriginScaleAndRotation) {
    UMesh mesh;
    mesh.origin = {1, 0, 0};
    mesh.scale = {2, 2, 2};
    mesh.rotation = {0, 16384, 0};
    std::vector<Vector> out;
    mesh.transformVertices({{2, 0, 0}, {1, 0, 1}}, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NEAR(out[0].X, 0.0f, 1e-4);
    EXPECT_NEAR(out[0].Y, 2.0f, 1e-4);
    EXPECT_NEAR(out[0].Z, 0.0f, 1e-4);
    EXPECT_NEAR(out[1].Z, 2.0f, 1e-4);
    // Only the low 16 bits of an angle count.
    mesh.rotation.Yaw += 65536 * 3;
    std::vector<Vector> wrapped;
    mesh.transformVertices({{2, 0, 0}}, wrapped);
    EXPECT_NEAR(wrapped[0].Y, 2.0f, 1e-4);
}

TEST(MeshPoseTest, NegativeFramesTweenTowardTheFirstFrame) {
    UMesh mesh;
    fillFrames(mesh, 6, 2);
    mesh.scale = {1, 1, 1};
    MeshAnimState state;
    // Fresh: a frame value ≥ 0 decodes; frame 0 of Walk is frame 2.
    EXPECT_EQ(mesh.animatedVertices(Name("Walk"), state, 100, 0.5f), 2);
    EXPECT_EQ(state.vertices[0].X, 4.0f);
    EXPECT_EQ(state.lastFrame, 0.0f);
    // lastFrame 0: the first negative frame only records the sequence.
    mesh.animatedVertices(Name("Walk"), state, 100, -1.0f);
    EXPECT_EQ(state.vertices[0].X, 4.0f);
    EXPECT_EQ(state.sequence, Name("Walk"));
    EXPECT_EQ(state.lastFrame, -1.0f);
    // Half way to the target (frame 2), then half of the rest.
    mesh.animatedVertices(Name("Walk"), state, 100, -0.5f);
    EXPECT_FLOAT_EQ(state.vertices[0].X, 3.0f);
    std::vector<Vector> posed;
    EXPECT_EQ(mesh.poseVertices(Name("Walk"), -0.25f, state, posed, 1), 1);
    EXPECT_FLOAT_EQ(state.vertices[0].X, 2.5f);
    ASSERT_EQ(posed.size(), 2u);
    EXPECT_FLOAT_EQ(posed[0].X, 2.5f);

    // Another mesh with another frame vertex count: reset, and the next
    // negative frame shows the first frame at once.
    UMesh other;
    fillFrames(other, 6, 3);
    EXPECT_EQ(other.animatedVertices(Name("Walk"), state, 100, -0.5f), 3);
    EXPECT_EQ(state.mesh, &other);
    ASSERT_EQ(state.vertices.size(), 3u);
    EXPECT_EQ(state.vertices[2].X, 2.0f);
    EXPECT_EQ(state.vertices[2].Y, 2.0f);
}

// A LOD mesh for the face builder: wedge w sits on vertex wedgeVertices[w]
// with U = 10 × w, V = w.
void addWedges(ULodMesh& mesh, const std::vector<uint16_t>& wedgeVertices) {
    for (size_t w = 0; w < wedgeVertices.size(); ++w)
        mesh.wedges.push_back({wedgeVertices[w], uint8_t(10 * w), uint8_t(w)});
    mesh.materials = {{0x10, 3}};
}

TEST(LodMeshTest, RemapVertexAddsTheLeadingCountAndFollowsTheTable) {
    ULodMesh mesh;
    mesh.leadingVertexCount = 4;
    EXPECT_EQ(mesh.remapVertex(7), 11);
    mesh.remapTable = {100, 101, 102, 103, 104, 105, 106, 107};
    EXPECT_EQ(mesh.remapVertex(3), 107);
    EXPECT_EQ(mesh.remapVertex(7), 11);
}

TEST(LodMeshTest, FaceLevelsAndCollapseChainsDecideWhatIsDrawn) {
    // Wedges 0..3 on vertices 0, 1, 2, 120; 3 collapses to 4 (vertex 110), then to 1.
    ULodMesh mesh;
    addWedges(mesh, {0, 1, 2, 120, 110});
    mesh.collapseWedges = {0, 1, 2, 4, 1};
    mesh.faces = {{{0, 1, 2}, 0}, {{0, 1, 3}, 0}, {{0, 1, 2}, 0}};
    mesh.faceLevels = {300, 0};
    std::vector<DrawTriangle> out;
    mesh.buildLodFaces(299, false, 0, {}, out);
    ASSERT_EQ(out.size(), 2u); // face 0 absent; face 2 has no level
    mesh.buildLodFaces(300, false, 0, {}, out);
    ASSERT_EQ(out.size(), 3u);

    mesh.buildLodFaces(100, false, 0, {}, out);
    ASSERT_EQ(out.size(), 2u);
    // Face 1's third corner went 3 -> 4 -> 1: vertex 1 with wedge 1's coordinates.
    EXPECT_EQ(out[0].vertex[2], 1);
    EXPECT_EQ(out[0].U[2], 10.0f);
    EXPECT_EQ(out[0].V[2], 1.0f);
    EXPECT_EQ(out[0].flags, 0x10u);
    EXPECT_EQ(out[0].textureIndex, 3);

    // A chain that leaves the wedge list drops the face.
    mesh.collapseWedges = {0, 1, 2, 4, 5};
    mesh.buildLodFaces(100, false, 0, {}, out);
    EXPECT_EQ(out.size(), 1u);
    // A chain running in a circle ends where it stands instead of hanging.
    mesh.collapseWedges = {0, 1, 2, 4, 3};
    mesh.buildLodFaces(100, false, 0, {}, out);
    EXPECT_EQ(out.size(), 2u);

    // A file's chains cost no more than its wedges: 200,000 wedges that
    // never stay, each collapsing into the one below it modulo 65,536 (the
    // first 65,536 run in one circle, the rest lead into it), resolve once
    // each rather than walking 200,000 steps each.
    ULodMesh circle;
    constexpr size_t Wedges = 200'000;
    circle.wedges.assign(Wedges, {0xFFFF, 0, 0});
    circle.materials = {{0, 0}};
    for (size_t w = 0; w < Wedges; ++w)
        circle.collapseWedges.push_back(uint16_t((w + 65'535) % 65'536));
    circle.faces = {{{7, 8, 9}, 0}};
    circle.buildLodFaces(10, false, 0, {}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].vertex[0], 0xFFFF);
}

TEST(LodMeshTest, MorphingMovesCoordinatesTowardTheCollapseTarget) {
    // Wedge 0 on vertex 5 with U 10, collapsing into wedge 1 with U 20.
    ULodMesh mesh;
    addWedges(mesh, {5, 1, 2});
    mesh.wedges[0].U = 10;
    mesh.wedges[1].U = 20;
    mesh.wedges[0].V = mesh.wedges[1].V = 0;
    mesh.collapseWedges = {1, 1, 2};
    mesh.faces = {{{0, 1, 2}, 0}};
    std::vector<float> weights(6, 0.0f);
    std::vector<DrawTriangle> out;
    for (auto [weight, u] : {std::pair{0.5f, 15.0f}, {0.25f, 12.0f}, {0.0f, 10.0f}}) {
        SCOPED_TRACE(weight);
        weights[5] = weight;
        mesh.buildLodFaces(10, true, 0, weights, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].U[0], u);
    }
    weights[5] = 0.5f;
    mesh.buildLodFaces(10, false, 0, weights, out);
    EXPECT_EQ(out[0].U[0], 10.0f); // morph switch off
    mesh.buildLodFaces(10, true, 5, weights, out);
    EXPECT_EQ(out[0].U[0], 10.0f); // at or below morphStart
}

TEST(LodMeshTest, BothBuildersSkipBadFacesAndAgreeAtFullDetail) {
    ULodMesh mesh;
    addWedges(mesh, {0, 1, 2, 3});
    mesh.leadingVertexCount = 2;
    mesh.remapTable = {0, 1, 9, 8};
    mesh.materials.push_back({0x20, -1});
    mesh.faces = {{{0, 1, 2}, 0}, {{1, 2, 3}, 2}, {{3, 2, 1}, 1}, {{0, 1, 4}, 0}};
    mesh.faceLevels = {4, 4, 2, 4};
    mesh.lodVertexCount = 4;
    std::vector<DrawTriangle> full = mesh.buildTriangles();
    ASSERT_EQ(full.size(), 2u); // material 2 == count, wedge 4 == count
    EXPECT_EQ(full[0].vertex[0], 9);
    EXPECT_EQ(full[0].vertex[1], 8);
    EXPECT_EQ(full[0].vertex[2], 4);
    EXPECT_EQ(full[1].flags, 0x20u);
    EXPECT_EQ(full[1].U[0], 30.0f);
    std::vector<DrawTriangle> lod;
    mesh.buildLodFaces(mesh.lodVertexCount, true, 0, std::vector<float>(4, 0.5f), lod);
    EXPECT_EQ(lod, full);

    // The stored triangles of a plain mesh pass through as they are.
    UMesh plain;
    MeshTriangle t;
    t.vertex[0] = 65535;
    t.tex[2] = {255, 128};
    t.flags = 7;
    t.textureIndex = -1;
    plain.triangles = {t};
    std::vector<DrawTriangle> drawn = plain.buildTriangles();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].vertex[0], 65535);
    EXPECT_EQ(drawn[0].U[2], 255.0f);
    EXPECT_EQ(drawn[0].V[2], 128.0f);
    EXPECT_EQ(drawn[0].flags, 7u);
    EXPECT_EQ(drawn[0].textureIndex, -1);
}

} // namespace
} // namespace vc::test
