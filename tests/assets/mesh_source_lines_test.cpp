/*
 * Compares what mesh export writes to disk with the MESH IMPORT lines held in class scripts and
 * with the meshes those lines made. The first test reads the lines out of a saved package opened
 * through a linker. The others import source files, attach the same lines to a class, delete
 * source files and then export, so that a file found again was written by the export. Each step is
 * judged by its return value, the files present and, in many checks, the exact log.
 */
#include "compiler/package_compiler.h"
#include "compiler/script_package.h"
#include "editor/assets/lod_builder.h"
#include "engine/core/command_grammar.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "tests/assets/mesh_export_fixture.h"
#include "tests/support/mod_package.h"

#include <gtest/gtest.h>

namespace vc::test {
namespace {

using namespace compiler;
namespace fs = std::filesystem;

class MeshSourceLinesTest : public MeshExportTest {
protected:
    // Class script texts are read from package files in the editor only.
    void SetUp() override {
        MeshExportTest::SetUp();
        objects::registry().editorModeFlag = true;
    }

    // Compiles the classes into the package with the script compiler (its
    // exec lines run against `folder`), saves it, erases what the compile
    // made and opens the saved file, loading nothing.
    UObject* compiledPackage(const std::string& name, const fs::path& folder,
                             const std::vector<std::pair<std::string, std::string>>& classes) {
        // The object count before the compile marks where the erase further down begins, so
        // objects that existed earlier survive it.
        const size_t first = objects::allObjects().size();
        const fs::path file = sandboxDir() / (name + ".v");
        {
            // The inner scope ends the compiler's life before its objects are erased. The message
            // list is declared ahead of the compiler because the callback refers to it. `made`
            // must not be used after the scope either.
            UObject* made = objects::findOrCreatePackage(Name::intern(name));
            std::vector<std::string> messages;
            PackageCompiler compiler(made, [&messages](const std::string& line) { messages.push_back(line); });
            for (const auto& [cls, text] : classes)
                EXPECT_TRUE(compiler.addClass(text, folder / (cls + ".vsc"))) << cls;
            EXPECT_TRUE(compiler.compile()) << (messages.empty() ? "" : messages.front());
            std::string error;
            EXPECT_TRUE(savePackageObjects(made, file, &error)) << error;
        }
        eraseObjectsFrom(first);
        const Name packageName = Name::intern(name);
        // The erase also removed the compiled package object, so the package is looked up or made
        // anew and tied to the linker by hand. Registering the linker under the package's name
        // connects that bare package with its saved file.
        auto linker = std::make_unique<Linker>(packageName, PackageFile::open(file));
        UObject* opened = objects::findOrCreatePackage(packageName);
        linker->packageObject = opened;
        objects::registry().linkers[packageName] = std::move(linker);
        return opened;
    }

    // Subfolders go too. The folder itself is made again because tests write into it and list it
    // directly.
    void clearFolder() {
        fs::remove_all(directory);
        fs::create_directories(directory);
    }
};

// Finding import lines must load the classes from the package file on its own, since after
// compiledPackage none of them is in memory.
TEST_F(MeshSourceLinesTest, ImportLinesOfAnOpenedPackage) {
    const fs::path folder = root / "Linked";
    UObject* linked = compiledPackage(
        "Linked", folder,
        {{"LinkedA", "class LinkedA expands Object;\r\n#exec MESH IMPORT MESH=One ANIVFILE=o_a.3d DATAFILE=o_d.3d "
                     "LODSTYLE=3 UNMIRROR=1\r\n#exec MESH IMPORT MESH=Two ANIVFILE=t_a.3d\r\n"},
         {"LinkedB", "class LinkedB expands Object;\r\n  #exec  mesh  import mesh=Three anivfile=h_a.3d "
                     "datafile=h_d.3d\r\n#exec MESH DROPFRAMES MESH=One STARTFRAME=0 NUMFRAMES=1\r\n"
                     "// #exec MESH IMPORT MESH=Four ANIVFILE=f_a.3d DATAFILE=f_d.3d\r\n"}});
    // Looks for a class directly inside the opened package, so a class of the same name elsewhere
    // does not count.
    auto liveClass = [linked](const char* name) {
        for (UObject* object : objects::allObjects())
            if (dynamic_cast<UClass*>(object) && object->outer == linked && object->name.toString() == name)
                return true;
        return false;
    };
    // Without this check the later one would prove nothing, as the classes could have been left
    // over from the compile.
    ASSERT_FALSE(liveClass("LinkedA") || liveClass("LinkedB"));
    const std::vector<MeshImportParams> lines = findMeshImportLines(linked);
    EXPECT_TRUE(liveClass("LinkedA") && liveClass("LinkedB"));
    // Five exec lines are written and two count. Two has no DATAFILE, the DROPFRAMES line is not
    // an import, and Four stands behind a comment mark. Three counts although its keywords are in
    // lower case and extra blanks surround them. The order is that of the classes, LinkedA before
    // LinkedB.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].meshName, "One");
    EXPECT_EQ(lines[0].lodStyle, 3);
    EXPECT_TRUE(lines[0].unmirror);
    EXPECT_EQ(lines[1].meshName, "Three");
    EXPECT_EQ(lines[1].dataFile, "h_d.3d");
    EXPECT_FALSE(lines[1].unmirror);

    // A mesh that the package's file does not list is skipped.
    const AssetContext context{linked, folder, [this](const std::string& text) { log.push_back(text); }};
    // The context's callback only appends, so the log has to be emptied for the exact comparison
    // below. Skipping the mesh gives a message but still returns true.
    log.clear();
    EXPECT_TRUE(exportMeshSources(context, "MESH IMPORT MESH=One ANIVFILE=o_a.3d DATAFILE=o_d.3d"));
    EXPECT_EQ(log, std::vector<std::string>{"Skipping mesh One: not in the package"});
}

TEST_F(MeshSourceLinesTest, SourceLines) {
    writePair(sharedGridPair("Plain", 3, 3, 2, false));
    // Only the animation bytes are written here, because Shared's line names Plain_d.3d as its
    // data file.
    writeBytes(directory / "Shared_a.3d", sharedGridPair("Plain", 3, 3, 2, false, true).anim);
    writePair(sharedGridPair("Grid", 4, 3, 2, false));
    const std::string plainLine = importLine("Plain", "MLOD=0");
    const std::string sharedLine = "MESH IMPORT MESH=Shared ANIVFILE=Shared_a.3d DATAFILE=Plain_d.3d";
    for (const std::string& line : {plainLine, sharedLine, importLine("Grid")})
        ASSERT_TRUE(run(line)) << line;
    addClass(package, "Models",
             "class Models expands Object;\n#exec " + sharedLine + "\n#exec " + plainLine + "\n#exec " +
                 importLine("Grid") + "\n");
    // One exported line with its expected return value, exact log and files. Other MESH and
    // MESHMAP commands give true and write nothing. A TEXTURE line or an import without DATAFILE
    // gives false silently, while a complete import of an unknown mesh gives false with a warning.
    struct Row {
        std::string line;
        bool result;
        std::vector<std::string> messages;
        std::vector<const char*> written;
    } rows[] = {
        {"MESHMAP SCALE MESHMAP=Grid X=2", true, {}, {}},
        {"MESH ORIGIN MESH=Grid X=1", true, {}, {}},
        {"MESH FOO", true, {}, {}},
        {"TEXTURE IMPORT FILE=Grid_a.3d", false, {}, {}},
        {"MESH IMPORT MESH=Grid ANIVFILE=Grid_a.3d", false, {}, {}},
        {"MESH IMPORT MESH=Ghost ANIVFILE=g_a.3d DATAFILE=g_d.3d", false, {"Warning: mesh Ghost not found"}, {}},
        {plainLine, true, {}, {"Plain_a.3d", "Plain_d.3d"}},
        {sharedLine, true, {}, {"Plain_a.3d", "Plain_d.3d"}},
        {importLine("Grid"), true, {}, {"Grid_a.3d", "Grid_d.3d"}},
    };
    for (const Row& row : rows) {
        clearFolder();
        EXPECT_EQ(exportLine(row.line), row.result) << row.line;
        EXPECT_EQ(log, row.messages) << row.line;
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(directory))
            files.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted, and each row has to
        // list its files in sorted order as well.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, std::vector<std::string>(row.written.begin(), row.written.end())) << row.line;
    }

    // One object, named after a target file.
    UMesh* grid = mesh("Grid");
    clearFolder();
    // The format name must be "3d" in lower case, and the object must be a mesh. Both refusals
    // come before anything is created, so the Models folder must still be absent.
    EXPECT_FALSE(exportMeshObject(grid, "3D", directory / "Models" / "guard.3d"));
    EXPECT_FALSE(exportMeshObject(package, "3d", directory / "Models" / "guard.3d"));
    EXPECT_FALSE(fs::exists(directory / "Models"));
    // The target's stem is the base of both names: guard.3d becomes guard_a.3d and guard_d.3d, and
    // the missing folder is made on the way.
    ASSERT_TRUE(exportMeshObject(grid, "3d", directory / "Models" / "guard.3d"));
    EXPECT_TRUE(fs::exists(directory / "Models" / "guard_a.3d") && fs::exists(directory / "Models" / "guard_d.3d"));
    writeBytes(directory / "Models" / "x_d.3d", {});
    // The target's own extension plays no part, so plain.pcx gives plain_a.3d and plain_d.3d. The
    // empty x_d.3d already lying in the folder does not disturb this.
    ASSERT_TRUE(exportMeshObject(mesh("Plain"), "3d", directory / "Models" / "plain.pcx"));
    EXPECT_TRUE(fs::exists(directory / "Models" / "plain_a.3d") && fs::exists(directory / "Models" / "plain_d.3d"));
    // The line the names go through ends a name at a blank.
    exportMeshObject(mesh("Plain"), "3d", directory / "Models" / "two words.3d");
    // The return value is left unchecked; only the names matter. "two words_a.3d" is cut to "two",
    // so no file with the full name appears.
    EXPECT_TRUE(fs::exists(directory / "Models" / "two"));
    EXPECT_FALSE(fs::exists(directory / "Models" / "two words_a.3d"));
}

TEST_F(MeshSourceLinesTest, DataFilesOfAnotherPackage) {
    // Other holds Far (Near's shape) and Odd (another shape) in its own folder.
    const fs::path otherFolder = root / "Other";
    fs::create_directories(otherFolder);
    const SourcePair shape = sharedGridPair("Near", 4, 3, 2, false);
    const SourcePair odd = sharedGridPair("Odd", 3, 3, 2, false);
    writeBytes(otherFolder / "x_d.3d", shape.data);
    writeBytes(otherFolder / "Far_a.3d", shape.anim);
    writeBytes(otherFolder / "y_d.3d", odd.data);
    writeBytes(otherFolder / "Odd_a.3d", odd.anim);
    compiledPackage("Other", otherFolder,
                    {{"OtherModels", "class OtherModels expands Object;\r\n"
                                     "#exec MESH IMPORT MESH=Far ANIVFILE=Far_a.3d DATAFILE=x_d.3d\r\n"
                                     "#exec MESH IMPORT MESH=Odd ANIVFILE=Odd_a.3d DATAFILE=y_d.3d\r\n"}});
    // Near's import reads its data file where the export writes it, in Other's
    // folder; Stray's was Near's shape when it was imported.
    writeBytes(directory / "Near_a.3d", shape.anim);
    const std::string nearLine = "MESH IMPORT MESH=Near ANIVFILE=Near_a.3d DATAFILE=..\\Other\\x_d.3d";
    const std::string strayLine = "MESH IMPORT MESH=Stray ANIVFILE=Near_a.3d DATAFILE=..\\Other\\y_d.3d";
    ASSERT_TRUE(run(nearLine)) << log.front();
    // For the length of one import y_d.3d holds Near's triangles, then Odd's bytes are put back.
    // Stray thereby keeps Near's shape while its line shares a data file with Odd, which was
    // imported from the other shape. The order matters: Odd was imported earlier, when Other was
    // compiled.
    writeBytes(otherFolder / "y_d.3d", shape.data);
    ASSERT_TRUE(run(strayLine)) << log.front();
    writeBytes(otherFolder / "y_d.3d", odd.data);
    EXPECT_FALSE(fs::exists(directory / "Other"));
    addClass(package, "Models", "#exec " + nearLine + "\n#exec " + strayLine + "\n");
    // With these three files gone, their presence after the export shows that it wrote them.
    fs::remove(otherFolder / "x_d.3d");
    fs::remove(otherFolder / "Far_a.3d");
    fs::remove(directory / "Near_a.3d");

    // Exporting Near's line also exports Far from the other package, because both lines use
    // x_d.3d. One data file and two animation files come back.
    EXPECT_TRUE(exportLine(nearLine)) << log.front();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(fs::exists(otherFolder / "x_d.3d") && fs::exists(otherFolder / "Far_a.3d") &&
                fs::exists(directory / "Near_a.3d"));
    // The other package's part comes second: its data file names the mismatch.
    EXPECT_FALSE(exportLine(strayLine));
    EXPECT_EQ(log, std::vector<std::string>{"Warning: meshes sharing y_d.3d do not share triangles"});
}

// Export, then import of the written files: the same LOD tables and vertex order.
TEST_F(MeshSourceLinesTest, ExportedGroupsImportBackTheSame) {
    // Files to put in the folder and lines to run in order. The first line is the one exported,
    // and its export has to supply the files for every import line of the group.
    struct Group {
        const char* name;
        std::vector<SourcePair> files;
        std::vector<std::string> lines;
        // Of the full-length frames, those the original keeps (all when empty).
        std::vector<size_t> kept;
    };
    // Body is only a source of bytes: its animation serves Left and its data file is shared by
    // Left and Right. An empty byte vector means that the file is not written.
    const SourcePair body = sharedGridPair("Body", 4, 3, 2, false);
    // In the last group the second drop counts in frames already shortened. Of frames 0 to 9 the
    // first drop removes 2, 3 and 4, leaving 0, 1, 5, 6, 7, 8, 9. Index 4 is then frame 7, so 0,
    // 1, 5, 6, 8, 9 remain.
    Group groups[] = {
        {"ties", {sharedGridPair("Flat", 5, 4, 1, true)}, {importLine("Flat")}, {}},
        {"shared data file",
         {SourcePair{"Left", body.anim, {}}, SourcePair{"Right", sharedGridPair("Right", 4, 3, 2, false, true).anim, {}},
          SourcePair{"Body", {}, body.data}},
         {"MESH IMPORT MESH=Left ANIVFILE=Left_a.3d DATAFILE=Body_d.3d ZEROTEX=1",
          "MESH IMPORT MESH=Right ANIVFILE=Right_a.3d DATAFILE=Body_d.3d UNMIRROR=1"},
         {}},
        {"dropped frames",
         {sharedGridPair("Drop", 4, 3, 10, false)},
         {importLine("Drop"), "MESH DROPFRAMES MESH=Drop STARTFRAME=2 NUMFRAMES=3",
          "MESH DROPFRAMES MESH=Drop STARTFRAME=4 NUMFRAMES=1"},
         {0, 1, 5, 6, 8, 9}},
    };
    // A second package takes the meshes imported back, so that each can be compared with the
    // original of the same name.
    UObject* again = objects::findOrCreatePackage(Name("Again"));
    for (const Group& group : groups) {
        clearFolder();
        for (const SourcePair& pair : group.files) {
            if (!pair.anim.empty()) writeBytes(directory / (pair.name + "_a.3d"), pair.anim);
            if (!pair.data.empty()) writeBytes(directory / (pair.name + "_d.3d"), pair.data);
        }
        std::string text;
        for (const std::string& line : group.lines) {
            ASSERT_TRUE(run(line)) << group.name << ": " << log.front();
            text += "#exec " + line + "\r\n";
        }
        // The text length keeps the class names apart: 67, 157 and 183 characters for the three
        // groups. A new group whose text has one of these lengths would reuse a name.
        addClass(package, std::string("Holder") + std::to_string(text.size()), text);
        clearFolder();
        ASSERT_TRUE(exportLine(group.lines[0])) << group.name << ": " << (log.empty() ? "" : log.front());
        EXPECT_TRUE(log.empty()) << group.name << ": " << log.front();
        // The imports only: a drop line finds the original mesh by its name.
        for (const std::string& line : group.lines) {
            MeshImportParams params;
            std::string_view view = line;
            // Each parsed word is taken off the front of `view`, so MESH, IMPORT and the
            // parameters must be tried in this order.
            if (!parseCommand(view, "MESH") || !parseCommand(view, "IMPORT") || !parseMeshImport(view, params))
                continue;
            std::vector<std::string> messages;
            ASSERT_TRUE(runAssetCommand(again, directory, line, messages)) << group.name << ": " << messages.front();
            auto* original = dynamic_cast<ULodMesh*>(findPackageMesh(package, params.meshName));
            auto* back = dynamic_cast<ULodMesh*>(findPackageMesh(again, params.meshName));
            ASSERT_TRUE(original && back) << params.meshName;
            expectSameLodMesh(*back, *original, std::string(group.name) + " " + params.meshName, group.kept);
            // Holds for the flat grid alone: the shared group has two lines and the last one has
            // kept frames.
            if (group.kept.empty() && group.lines.size() == 1) {
                // The flat grid's costs do tie.
                std::vector<int32_t> expected;
                // Lists the vertices from last to first, shifted past the leading ones. With three
                // LOD vertices and two leading ones this gives 4, 3, 2.
                for (int32_t v = int32_t(original->lodVertexCount); v-- > 0;)
                    expected.push_back(v + int32_t(original->leadingVertexCount));
                LodOrderCheck check(expected);
                std::vector<MeshTriangle> triangles = lodTrianglesFromFaces(*original);
                buildLodCollapseOrder(triangles, meshSourceVertices(*original), original->frameVertexCount,
                                      original->frameCount, 0, 0, false, &check);
                // If no costs tied, the matching vertex order above would say nothing about how
                // ties are settled.
                EXPECT_FALSE(check.ties.empty());
            }
            // Dropped frames restored to their stored bounds.
            EXPECT_EQ(back->frameBoxes.size(), original->frameBoxes.size());
            // The size check does not stop the test, so the loop keeps to the shorter list. The
            // comparisons are made byte by byte, without any tolerance for rounding.
            for (size_t p = 0; p < std::min(back->frameBoxes.size(), original->frameBoxes.size()); ++p) {
                EXPECT_EQ(std::memcmp(&back->frameBoxes[p].min, &original->frameBoxes[p].min, sizeof(Vector)), 0);
                EXPECT_EQ(std::memcmp(&back->frameBoxes[p].max, &original->frameBoxes[p].max, sizeof(Vector)), 0);
                EXPECT_EQ(std::memcmp(&back->frameSpheres[p], &original->frameSpheres[p], sizeof(Sphere)), 0);
            }
        }
    }
}

} // namespace
} // namespace vc::test
