/*
 * Tests how meshes are written to packages and looked up, and how a package's way of measuring
 * texture detail is judged from the saved file of the same name. The fixture points the shared
 * registry at a game directory inside the sandbox, and writeNamesake fills its System folder with
 * small packages. The judgement is remembered for the whole process, so each check needs a package
 * name not asked about before, and its file must be in place by the first question.
 */
#include "editor/assets/asset_handlers.h"
#include "editor/assets/mesh_assets.h"
#include "engine/core/erasure.h"
#include "engine/core/package_file.h"
#include "engine/core/registry.h"
#include "tests/resources/resource_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace vc::test {
namespace {

namespace fs = std::filesystem;
using compiler::findPackageMesh;
using compiler::packageUsesMeasuredTextureLod;

class MeshAssetsTest : public ResourceTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the sandbox directory and the registry used below
        // belong to it.
        ResourceTest::SetUp();
        gameData = sandboxDir() / "game";
        fs::create_directories(gameData / "System");
        objects::registry().gameDataDirectory = gameData;
    }

    UObject* makeIn(UObject* outer, const char* cls, const char* name) {
        return objects::constructObject(engineClass(cls), outer, Name(name), 0);
    }

    // A game-data package of one mesh per list (a LodMesh for lists marked
    // with a leading −100, dropped); exports listed in `tagged` get a first
    // property name other than None.
    fs::path writeNamesake(const std::string& fileName, const std::vector<std::vector<float>>& lists,
                           const std::vector<int32_t>& tagged = {}) {
        PackageWriter writer(Name("Namesake"));
        int n = 0;
        // The list is taken by copy because the leading marker is erased from it before the rest
        // is stored.
        for (std::vector<float> values : lists) {
            const bool lod = !values.empty() && values.front() == -100.0f;
            if (lod) values.erase(values.begin());
            // Numbering the meshes after the file stem gives each export its own name, such as
            // Tie0 and Tie1.
            const std::string name = fs::path(fileName).stem().string() + std::to_string(n++);
            auto* mesh = lod ? make<UMesh>("LodMesh", name) : make<UMesh>("Mesh", name);
            mesh->vertices = {{1, 2, 3}};
            mesh->sequences = {{Name("Run"), Name("Move"), 0, 1, 1.0f, {{0.5f, Name("Step")}}}};
            mesh->textures = {nullptr};
            mesh->frameBoxes = {Box{}};
            mesh->frameSpheres = {Sphere{}};
            mesh->textureLod = values;
            writer.addExport(mesh, nullptr);
        }
        writer.setNativeWriter(writeResourceNativeData);
        const fs::path path = gameData / "System" / fileName;
        std::string error;
        EXPECT_TRUE(writer.save(path, &error)) << error;
        if (tagged.empty()) return path;
        std::vector<uint8_t> bytes = readBytes(path);
        std::unique_ptr<PackageFile> file = PackageFile::open(path);
        int32_t other = 0;
        // Looks for the first name that is not None. The loop has no bound of its own and relies
        // on the table holding such a name, which the mesh names provide.
        while (equalsIgnoreCase(file->names()[size_t(other)].text, "None"))
            ++other;
        // Export numbers in tagged count from 1, hence the index − 1. The first byte of an
        // export's data is its first property name, so overwriting it makes the export look as if
        // it had properties. Only one byte is replaced, which suits the small name index found
        // above.
        for (int32_t index : tagged)
            bytes[size_t(file->exports()[size_t(index - 1)].serialOffset)] = uint8_t(other);
        writeBytes(path, bytes);
        return path;
    }

    static std::vector<uint8_t> readBytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
    // before a caller opens the file.
    static void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    bool measured(const char* packageName) {
        return packageUsesMeasuredTextureLod(objects::findOrCreatePackage(Name(packageName)));
    }

    fs::path gameData;
};

TEST_F(MeshAssetsTest, ThePayloadIsWrittenForMeshesOnly) {
    auto* lod = make<ULodMesh>("LodMesh", "Hand");
    lod->vertices = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    lod->triangles.resize(2);
    // Gives the triangle list contents that must be missing after the round trip, as the payload
    // leaves them out.
    lod->triangles[1].vertex[2] = 2;
    lod->collapsePoints = {0, 0, 1};
    lod->faceLevels = {3};
    lod->faces = {{{0, 1, 2}, 0}};
    lod->collapseWedges = {0, 1, 2};
    lod->wedges = {{0, 1, 2}, {1, 3, 4}, {2, 5, 6}};
    lod->materials = {{0x20, 3}};
    lod->specialFaces = {{{0, 0, 0, 0}}};
    lod->lodVertexCount = 3;
    lod->extraValue = 77;
    auto* texture = make<UTexture>("Texture", "Skin");

    PackageWriter writer(Name("Direct"));
    Writer out;
    // An object that is no mesh, and a null one, are refused without a byte written, as the size
    // check confirms.
    EXPECT_FALSE(compiler::writeMeshPayload(writer, texture, out));
    EXPECT_FALSE(compiler::writeMeshPayload(writer, nullptr, out));
    EXPECT_EQ(out.size(), 0u);
    // The registry's third handler writes it.
    EXPECT_EQ(compiler::assetHandlers()[2].writePayload, &compiler::writeMeshPayload);

    PackageWriter saving(Name("Saved"));
    saving.addExport(lod, nullptr);
    // Runs during the save below, so the expectation inside it is checked there. Going through the
    // dispatcher also shows that a handler accepts the mesh.
    saving.setNativeWriter([](PackageWriter& w, UObject* object, Writer& data) {
        EXPECT_TRUE(compiler::dispatchWritePayload(w, object, data));
    });
    const fs::path path = sandboxDir() / "Saved.v";
    std::string error;
    ASSERT_TRUE(saving.save(path, &error)) << error;
    Linker* linker = objects::openLinkerFromFile(Name("Saved"), path, false);
    ASSERT_NE(linker, nullptr);
    // The list of problems is shared, so it is emptied first and the check below sees only those
    // of this load.
    objects::loadProblems().clear();
    auto* back = RawPackage::loadExport<ULodMesh>(linker, 1);
    ASSERT_NE(back, nullptr);
    // The message after the check is built only on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
    EXPECT_TRUE(back->triangles.empty()); // whatever the object held
    EXPECT_EQ(back->vertices.size(), 3u);
    EXPECT_EQ(back->collapsePoints, lod->collapsePoints);
    EXPECT_EQ(back->faceLevels, lod->faceLevels);
    ASSERT_EQ(back->faces.size(), 1u);
    EXPECT_EQ(back->faces[0].wedge[2], 2);
    EXPECT_EQ(back->collapseWedges, lod->collapseWedges);
    ASSERT_EQ(back->wedges.size(), 3u);
    EXPECT_EQ(back->wedges[2].U, 5);
    ASSERT_EQ(back->materials.size(), 1u);
    EXPECT_EQ(back->materials[0].textureIndex, 3);
    EXPECT_EQ(back->specialFaces.size(), 1u);
    EXPECT_EQ(back->lodVertexCount, 3u);
    EXPECT_EQ(back->extraValue, 77u);
}

TEST_F(MeshAssetsTest, FindPackageMeshLooksInsideOnePackage) {
    UObject* weapons = objects::findOrCreatePackage(Name("Weapons"));
    // Meshes inside this group still belong to Weapons, which lets the search for HAND succeed
    // from the outer package.
    UObject* group = makeIn(weapons, "Package", "Parts");
    UObject* other = objects::findOrCreatePackage(Name("Other"));
    UObject* gun = makeIn(weapons, "Mesh", "Gun");
    UObject* hand = makeIn(group, "LodMesh", "Hand");
    UObject* dead = makeIn(weapons, "Mesh", "Dead");
    objects::markPendingKill(dead);
    makeIn(other, "Mesh", "Elsewhere");
    makeIn(weapons, "Texture", "Skin");
    // Created before the other Twin, though nested deeper. The lookup returns this one, so
    // creation order decides here and not the depth.
    UObject* firstTwin = makeIn(group, "Mesh", "Twin");
    makeIn(weapons, "LodMesh", "Twin");

    EXPECT_EQ(findPackageMesh(weapons, "gun"), gun);
    EXPECT_EQ(findPackageMesh(weapons, "HAND"), hand);
    EXPECT_EQ(findPackageMesh(weapons, "Twin"), firstTwin);
    // These refusals cover a mesh marked for deletion, one in another package, an object that is
    // no mesh and an incomplete name. Letter case makes no difference, as the first lookups show.
    EXPECT_EQ(findPackageMesh(weapons, "Dead"), nullptr);
    EXPECT_EQ(findPackageMesh(weapons, "Elsewhere"), nullptr);
    EXPECT_EQ(findPackageMesh(weapons, "Skin"), nullptr);
    EXPECT_EQ(findPackageMesh(weapons, "Gu"), nullptr);
    EXPECT_EQ(findPackageMesh(other, "Gun"), nullptr);
}

TEST_F(MeshAssetsTest, MeasuredTextureLodFollowsTheNamesakesMajority) {
    struct Case {
        const char* package;
        std::vector<std::vector<float>> lists;
        bool expected;
    };
    // A mesh counts as measured when its list holds a value that is not a positive whole number,
    // and measured meshes must outnumber the others. One against two gives false, two against one
    // true and a tie false. In ZeroIsNotWhole both 0 and −1 must count as measured to beat the 4.
    // An empty list counts for neither side.
    const Case cases[] = {
        {"OneMeasured", {{1, 2, 3, 0.75f}, {1, 1}, {1, 1}}, false},
        {"TwoMeasured", {{1, 2, 3, 0.75f}, {0.5f}, {-100, 1, 1}}, true},
        {"LodMeshes", {{-100, 0.25f}, {-100, 2}, {-100, 0.25f}}, true},
        {"Tie", {{0.5f}, {2}}, false},
        {"ZeroIsNotWhole", {{0, 1}, {-1}, {4}}, true},
        {"EmptyLists", {{}, {}}, false},
        {"EmptiesCountAsNeither", {{}, {}, {}, {0.5f}}, true},
        {"NoMeshes", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        writeNamesake(std::string(c.package) + ".v", c.lists);
        EXPECT_EQ(measured(c.package), c.expected);
    }
    // The file name matches in any case.
    writeNamesake("mixedcase.V", {{0.5f}});
    EXPECT_TRUE(measured("MixedCase"));
    EXPECT_FALSE(measured("Missing"));
}

TEST_F(MeshAssetsTest, MeasuredTextureLodPassesOverTaggedExportsAndOldFiles) {
    // Three whole meshes with tagged properties do not count against two measured ones.
    writeNamesake("Tagged.v", {{0.5f}, {1}, {2}, {3}, {0.25f}}, {2, 3, 4});
    EXPECT_TRUE(measured("Tagged"));

    // Version 61: nothing is examined.
    RawPackage old(61);
    // Two bytes are too few for a mesh, yet no exception comes, since the version alone settles
    // the answer.
    old.add("Mesh", "Old", {0xFF, 0xFF});
    writeBytes(gameData / "System/Old.v", old.package.assembler.build());
    EXPECT_FALSE(measured("Old"));

    // A namesake that is no package, or whose mesh data ends early, throws.
    writeBytes(gameData / "System/Broken.v", {1, 2, 3});
    EXPECT_THROW(measured("Broken"), std::runtime_error);
    RawPackage cut(69);
    // Thirty zero bytes in a version that is examined run out before the mesh is complete, so the
    // reader throws where the old file above gave false.
    cut.add("Mesh", "Cut", std::vector<uint8_t>(30, 0));
    writeBytes(gameData / "System/Cut.v", cut.package.assembler.build());
    EXPECT_THROW(measured("Cut"), std::runtime_error);
}

TEST_F(MeshAssetsTest, TheAnswerIsKeptForTheProcess) {
    // The missing file is remembered as well: the answer stays false after a measured package of
    // that name appears.
    EXPECT_FALSE(measured("Later"));
    writeNamesake("Later.v", {{0.5f}});
    EXPECT_FALSE(measured("Later"));
    writeNamesake("Early.v", {{0.5f}});
    EXPECT_TRUE(measured("Early"));
    // Removing the file does not change the answer, because the second question no longer reads
    // it.
    fs::remove(gameData / "System/Early.v");
    EXPECT_TRUE(measured("Early"));
}

} // namespace
} // namespace vc::test
