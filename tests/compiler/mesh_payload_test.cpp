/*
 * Saves two plain meshes and a LodMesh in a content package, loads them back through a linker and
 * compares them with the originals. The fill function gives the shared fields values that are easy
 * to tell apart, and the test adds the LOD tables itself. The comparison goes from small byte-wise
 * helpers up to expectSameMesh, which handles the base fields first and goes on to the LOD fields
 * only if both meshes have them.
 */
#include "compiler/content_packages.h"
#include "editor/assets/mesh_assets.h"
#include "tests/resources/resource_fixture.h"

#include <gtest/gtest.h>

namespace vc::test {
namespace {

// Corners are compared as bytes, so they must come back bit for bit; even 0 and -0 would count as
// different. The valid field is checked separately, which keeps any padding after it out of the
// comparison.
void expectSameBox(const Box& a, const Box& b) {
    EXPECT_EQ(std::memcmp(&a.min, &b.min, sizeof a.min), 0);
    EXPECT_EQ(std::memcmp(&a.max, &b.max, sizeof a.max), 0);
    EXPECT_EQ(a.valid, b.valid);
}

void expectSameSphere(const Sphere& a, const Sphere& b) {
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// The sizes are compared first, and empty vectors never reach memcmp, since their data pointer may
// be null. T has to be a plain type without padding, or equal values could differ in unused bytes.
template <typename T> bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Every stored field; object references by name, the LOD part when both are LodMeshes.
void expectSameMesh(const UMesh& a, const UMesh& b, bool triangles) {
    expectSameBox(a.boundingBox, b.boundingBox);
    expectSameSphere(a.boundingSphere, b.boundingSphere);
    EXPECT_TRUE(sameBytes(a.vertices, b.vertices));
    EXPECT_EQ(a.wideVertices, b.wideVertices);
    if (triangles) {
        EXPECT_TRUE(sameBytes(a.triangles, b.triangles));
    }
    // The loop indexes both lists, so a difference in length has to end the comparison here.
    // ASSERT leaves only this function; the calling test goes on with its next check.
    ASSERT_EQ(a.sequences.size(), b.sequences.size());
    for (size_t i = 0; i < a.sequences.size(); ++i) {
        const MeshSequence& s = a.sequences[i];
        const MeshSequence& t = b.sequences[i];
        EXPECT_EQ(s.name, t.name);
        EXPECT_EQ(s.group, t.group);
        EXPECT_EQ(s.startFrame, t.startFrame);
        EXPECT_EQ(s.frameCount, t.frameCount);
        EXPECT_EQ(s.rate, t.rate);
        ASSERT_EQ(s.notifies.size(), t.notifies.size());
        for (size_t n = 0; n < s.notifies.size(); ++n) {
            EXPECT_EQ(s.notifies[n].time, t.notifies[n].time);
            EXPECT_EQ(s.notifies[n].function, t.notifies[n].function);
        }
    }
    EXPECT_TRUE(sameBytes(a.connections, b.connections));
    expectSameBox(a.meshBox, b.meshBox);
    expectSameSphere(a.meshSphere, b.meshSphere);
    EXPECT_EQ(a.vertexLinks, b.vertexLinks);
    // The entries are compared by name, as the reloaded mesh may refer to another texture object.
    // An empty slot counts as the empty name, so null matches null.
    ASSERT_EQ(a.textures.size(), b.textures.size());
    for (size_t i = 0; i < a.textures.size(); ++i)
        EXPECT_EQ(a.textures[i] ? a.textures[i]->name : Name(), b.textures[i] ? b.textures[i]->name : Name());
    ASSERT_EQ(a.frameBoxes.size(), b.frameBoxes.size());
    for (size_t i = 0; i < a.frameBoxes.size(); ++i)
        expectSameBox(a.frameBoxes[i], b.frameBoxes[i]);
    EXPECT_TRUE(sameBytes(a.frameSpheres, b.frameSpheres));
    EXPECT_EQ(a.frameVertexCount, b.frameVertexCount);
    EXPECT_EQ(a.frameCount, b.frameCount);
    EXPECT_EQ(a.flagWords[0], b.flagWords[0]);
    EXPECT_EQ(a.flagWords[1], b.flagWords[1]);
    EXPECT_EQ(std::memcmp(&a.scale, &b.scale, sizeof a.scale), 0);
    EXPECT_EQ(std::memcmp(&a.origin, &b.origin, sizeof a.origin), 0);
    EXPECT_EQ(a.rotation.Pitch, b.rotation.Pitch);
    EXPECT_EQ(a.rotation.Yaw, b.rotation.Yaw);
    EXPECT_EQ(a.rotation.Roll, b.rotation.Roll);
    EXPECT_EQ(a.trailingValues[0], b.trailingValues[0]);
    EXPECT_EQ(a.trailingValues[1], b.trailingValues[1]);
    EXPECT_EQ(a.textureLod, b.textureLod);
    const auto* x = dynamic_cast<const ULodMesh*>(&a);
    const auto* y = dynamic_cast<const ULodMesh*>(&b);
    // Both must be LodMeshes or neither, which makes it enough to test x alone below before using
    // y.
    ASSERT_EQ(x != nullptr, y != nullptr);
    if (!x) return;
    EXPECT_EQ(x->collapsePoints, y->collapsePoints);
    EXPECT_EQ(x->faceLevels, y->faceLevels);
    EXPECT_TRUE(sameBytes(x->faces, y->faces));
    EXPECT_EQ(x->collapseWedges, y->collapseWedges);
    EXPECT_TRUE(sameBytes(x->wedges, y->wedges));
    EXPECT_TRUE(sameBytes(x->materials, y->materials));
    EXPECT_TRUE(sameBytes(x->specialFaces, y->specialFaces));
    EXPECT_EQ(x->lodVertexCount, y->lodVertexCount);
    EXPECT_EQ(x->leadingVertexCount, y->leadingVertexCount);
    EXPECT_EQ(x->sizeFactor, y->sizeFactor);
    EXPECT_EQ(x->lodHysteresis, y->lodHysteresis);
    EXPECT_EQ(x->lodStrength, y->lodStrength);
    EXPECT_EQ(x->lodMinVerts, y->lodMinVerts);
    EXPECT_EQ(x->lodMorph, y->lodMorph);
    EXPECT_EQ(x->lodZDisp, y->lodZDisp);
    EXPECT_EQ(x->remapTable, y->remapTable);
    EXPECT_EQ(x->extraValue, y->extraValue);
}

// Fills the fields shared by both mesh classes. The values are mostly different from each other,
// so that a field read from the wrong place is likely to show.
void fill(UMesh& mesh, UObject* texture, bool wide) {
    mesh.boundingBox = {{-1, -2, -3}, {1, 2, 3}, 1};
    mesh.boundingSphere = {0.5f, 0, 0, 4};
    mesh.vertices = {{1, 2, 3}, {-300, 400, -500}, {1000, -1000, 7}, {5, 6, 7}};
    // The narrow mesh keeps its coordinates within -1000 and 1000. The wide one gets values up to
    // 30000 and down to -32768, the lowest a signed 16-bit number can hold, and the flag is set to
    // match.
    if (wide) mesh.vertices[1] = {-20000, 30000, -32768};
    mesh.wideVertices = wide;
    MeshTriangle triangle;
    triangle.vertex[1] = 3;
    triangle.tex[2] = {250, 9};
    triangle.flags = 0x104;
    triangle.textureIndex = 1;
    // One triangle with a few fields set and one left entirely at its defaults.
    mesh.triangles = {triangle, MeshTriangle{}};
    // The second sequence has no group and no notifies, so the empty name and the empty list are
    // covered too.
    mesh.sequences = {{Name("Run"), Name("Moving"), 0, 2, 12.5f, {{0.25f, Name("Step")}}},
                      {Name("Still"), Name(), 1, 1, 1.0f, {}}};
    mesh.connections = {{1, 0}, {2, 1}};
    mesh.meshBox = {{-9, -9, -9}, {9, 9, 9}, 1};
    mesh.meshSphere = {0, 0, 1, 12};
    mesh.vertexLinks = {0, 0, 1};
    // The null first slot checks that an empty reference survives and does not shift the texture
    // behind it.
    mesh.textures = {nullptr, texture};
    mesh.frameBoxes = {{{0, 0, 0}, {1, 1, 1}, 1}, {{0, 0, 0}, {2, 2, 2}, 0}};
    mesh.frameSpheres = {{1, 1, 1, 1}, {2, 2, 2, 2}};
    // Two vertices in each of two frames account for the four vertices above, and there is one box
    // and one sphere per frame. Keep these counts in step when changing the data.
    mesh.frameVertexCount = 2;
    mesh.frameCount = 2;
    // All bits set, while the second word keeps its default, so a swap of the two would be
    // noticed.
    mesh.flagWords[0] = 0xFFFFFFFF;
    mesh.scale = {1, 1, 1};
    mesh.origin = {0, 0, -8};
    mesh.rotation = {16384, 0, -3};
    mesh.trailingValues[1] = 4;
    mesh.textureLod = {1.0f, 0.5f};
}

class MeshPayloadTest : public ResourceTest {};

TEST_F(MeshPayloadTest, MeshesSavedInAContentPackageReloadFieldForField) {
    UObject* package = objects::findOrCreatePackage(Name("Creatures"));
    auto* texture = dynamic_cast<UTexture*>(
        objects::constructObject(engineClass("Texture"), package, Name("Hide"), 0));
    auto* packed = dynamic_cast<UMesh*>(objects::constructObject(engineClass("Mesh"), package, Name("Packed"), 0));
    auto* wide = dynamic_cast<UMesh*>(objects::constructObject(engineClass("Mesh"), package, Name("Wide"), 0));
    auto* lod = dynamic_cast<ULodMesh*>(objects::constructObject(engineClass("LodMesh"), package, Name("Lod"), 0));
    // Each cast gives null if the object is not of the wanted class, so this one check covers all
    // four before they are used.
    ASSERT_TRUE(texture && packed && wide && lod);
    fill(*packed, texture, false);
    fill(*wide, texture, true);
    fill(*lod, texture, true);
    // The LOD tables agree with each other in size: two faces and two materials, with face corners
    // from 0 to 3 for the four wedges.
    lod->collapsePoints = {0, 0, 1, 2};
    lod->faceLevels = {4, 3};
    lod->faces = {{{0, 1, 2}, 0}, {{2, 3, 1}, 1}};
    lod->collapseWedges = {0, 0, 1, 3};
    lod->wedges = {{0, 1, 2}, {1, 3, 4}, {2, 5, 6}, {3, 7, 8}};
    lod->materials = {{0x104, 1}, {0, 0}};
    lod->specialFaces = {{{0, 1, 2, 0}}};
    lod->lodVertexCount = 4;
    lod->leadingVertexCount = 0;
    lod->sizeFactor = 1.5f;
    lod->lodHysteresis = 0.25f;
    lod->lodStrength = 1.0f;
    lod->lodMinVerts = 10;
    lod->lodMorph = 0.3f;
    lod->lodZDisp = 2.0f;
    lod->remapTable = {0, 1, 2, 3};
    lod->extraValue = 5;

    const std::filesystem::path target = sandboxDir() / "System/Creatures.v";
    std::string error;
    ASSERT_TRUE(compiler::saveContentPackage(package, target, &error)) << error;
    // The originals are still in memory. Opening the file under another name keeps the loaded
    // meshes apart from them, so that a mesh is not compared with itself.
    Linker* linker = objects::openLinkerFromFile(Name("Reloaded"), target, false);
    ASSERT_NE(linker, nullptr);
    // Cleared so that the check at the end sees only problems from the loads below.
    objects::loadProblems().clear();
    // The list needs a single element type, hence the cast of the LodMesh pointer to its base.
    for (UMesh* original : {packed, wide, static_cast<UMesh*>(lod)}) {
        SCOPED_TRACE(original->name.toString());
        auto* back = RawPackage::loadExport<UMesh>(linker, linker->findExport(original->name, Name(), "*"));
        ASSERT_NE(back, nullptr);
        // A LodMesh is also a UMesh, so loading as UMesh alone does not show which class came
        // back; the exact type is compared instead.
        EXPECT_EQ(typeOf(back) == typeid(ULodMesh), original == lod);
        // A LodMesh keeps its faces in its LOD tables only.
        expectSameMesh(*original, *back, original != lod);
        // The LodMesh was given two triangles by fill as well, yet its list must come back empty.
        EXPECT_EQ(back->triangles.size(), original == lod ? 0u : 2u);
    }
    // The message after the check is evaluated only when it fails, so front is never called on an
    // empty list.
    EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
}

} // namespace
} // namespace vc::test
