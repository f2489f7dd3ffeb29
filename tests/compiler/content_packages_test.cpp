/*
 * Checks how packages of sounds, textures, music and the like reach the disk: the default path for
 * what a package holds, the order of exports in a saved file, saving one group as its own package,
 * and #exec lines that import assets during a compile. The tests use real files in the sandbox of
 * AudioSandboxTest and read saved packages back with PackageFile or a Linker. The path recorded in
 * the registry follows a save that succeeded and stays put when one fails.
 */
#include "compiler/content_packages.h"
#include "compiler/package_compiler.h"
#include "engine/core/directories.h"
#include "engine/core/erasure.h"
#include "engine/core/object_paths.h"
#include "engine/core/package_file.h"
#include "tests/assets/audio_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace vc::test {
namespace {

namespace fs = std::filesystem;
using compiler::defaultContentPackagePath;
using compiler::saveContentPackage;
using compiler::saveGroupCommand;

class ContentPackagesTest : public AudioSandboxTest {
protected:
    UObject* makeIn(UObject* outer, const char* cls, const char* name) {
        UClass* found = engineClass(cls);
        // EXPECT, because ASSERT can only stand in a function that returns void.
        EXPECT_NE(found, nullptr) << cls;
        return objects::constructObject(found, outer, Name(name), 0);
    }
    // The export names of a saved file with the name of each export's outer
    // ("" for a top-level export), in table order.
    static std::vector<std::string> exportsOf(const fs::path& file) {
        std::unique_ptr<PackageFile> read = PackageFile::open(file);
        std::vector<std::string> names;
        // Object references count from 1, so reference i is entry i - 1 of the table. A
        // packageIndex of 0 means that the export has no outer.
        for (int32_t i = 1; i <= int32_t(read->exports().size()); ++i) {
            int32_t outer = read->exports()[size_t(i - 1)].packageIndex;
            names.push_back((outer ? read->objectName(outer) + "." : std::string()) + read->objectName(i));
        }
        return names;
    }
};

TEST_F(ContentPackagesTest, TheDefaultPathFollowsWhatThePackageHolds) {
    struct Case {
        const char* package;
        std::vector<const char*> classes;
        const char* path;
    };
    // A mesh of either kind sends the package to System whatever else it holds. Otherwise a sound
    // outranks a texture and music outranks a font, even when the font was made first. Textures or
    // fonts alone go to Textures; a package with none of these, or with nothing at all, goes to
    // System.
    const Case cases[] = {
        {"SoundAndTexture", {"Sound", "Texture"}, "Sounds/SoundAndTexture.vax"},
        {"WithMesh", {"Sound", "Texture", "Mesh"}, "System/WithMesh.v"},
        {"WithLodMesh", {"Music", "LodMesh"}, "System/WithLodMesh.v"},
        {"OnlyMusic", {"Music"}, "Music/OnlyMusic.vmx"},
        {"MusicAndFont", {"Font", "Music"}, "Music/MusicAndFont.vmx"},
        {"Texture", {"Texture"}, "Textures/Texture.vtx"},
        {"Font", {"Font"}, "Textures/Font.vtx"},
        {"Palette", {"Palette"}, "System/Palette.v"},
        {"Empty", {}, "System/Empty.v"},
    };
    for (const Case& c : cases) {
        UObject* target = objects::findOrCreatePackage(Name(c.package));
        int n = 0;
        // The running number keeps the names apart within one package.
        for (const char* cls : c.classes)
            makeIn(target, cls, (std::string("Object") + std::to_string(n++)).c_str());
        EXPECT_EQ(defaultContentPackagePath(target), userDataDirectory() / c.path) << c.package;
    }
}

TEST_F(ContentPackagesTest, SavingKeepsTheFileOrderAndRecordsTheNewPath) {
    UObject* stored = objects::findOrCreatePackage(Name("Stored"));
    std::vector<UObject*> made;
    // The names are out of alphabetical order, so keeping the file order cannot be mistaken for
    // sorting.
    for (const char* name : {"Charlie", "Alpha", "Bravo"})
        made.push_back(makeIn(stored, "Sound", name));
    ASSERT_NE(saveThroughHandlers("Stored", made), nullptr);

    // A fresh registry view of the package: its objects come from the file on demand.
    for (UObject* object : made)
        objects::markPendingKill(object);
    ASSERT_TRUE(compiler::runAssetCommand(stored, directory, "AUDIO IMPORT FILE=Door.wav", log)) << log.front();
    // Door and Added exist only in memory, while the three older sounds are in the file, so the
    // save has to bring both together.
    makeIn(stored, "Music", "Added");

    const fs::path target = userDataDirectory() / "Sounds/Stored.vax";
    std::string error;
    ASSERT_TRUE(saveContentPackage(stored, target, &error)) << error;
    // Exports already in the file keep their places, and new objects follow in the order they were
    // made.
    EXPECT_EQ(exportsOf(target), (std::vector<std::string>{"Charlie", "Alpha", "Bravo", "Door", "Added"}));
    // The registry keeps its paths under the package name in lower case.
    EXPECT_EQ(objects::registry().packagePaths["stored"], target);

    // A writer that fails says why; the recorded path stays.
    writeFile(sandboxDir() / "blocker", "a file where a folder should be");
    // The path needs a folder where a plain file of that name already sits, so the write has to
    // fail.
    EXPECT_FALSE(saveContentPackage(stored, sandboxDir() / "blocker/Stored.vax", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(objects::registry().packagePaths["stored"], target);
}

TEST_F(ContentPackagesTest, AGroupSavesAsAPackageOfItsOwn) {
    UObject* doors = compiler::resolvePackagePath("MyPackage.Doors", true);
    UObject* sub = compiler::resolvePackagePath("MyPackage.Doors.Sub", true);
    // One sound lies in the group, one in a group nested below it and one outside both. A save of
    // Doors must take the first two and leave the third.
    makeIn(doors, "Sound", "Creak");
    makeIn(sub, "Sound", "Deep");
    makeIn(package, "Sound", "Outside");

    std::string error = "unchanged";
    writeFile(directory / "Exists.vax", "old");
    // These lines count as success but write nothing and leave the error text alone: a package
    // without a group, a missing FILE= or PACKAGE=, and a file that is already there. "exists.VAX"
    // meets Exists.vax, so the search for an existing file ignores case.
    for (const char* line : {"FILE=G.vax PACKAGE=MyPackage", "PACKAGE=MyPackage.Doors", "FILE=G.vax",
                             "FILE=exists.VAX PACKAGE=MyPackage.Doors"}) {
        EXPECT_TRUE(saveGroupCommand(package, directory, line, &error)) << line;
        EXPECT_EQ(error, "unchanged");
    }
    EXPECT_FALSE(fs::exists(directory / "G.vax"));
    EXPECT_EQ(readFile(directory / "Exists.vax"), "old");

    // The backslash counts as a folder separator, so the file lands in Groups below the directory.
    ASSERT_TRUE(saveGroupCommand(package, directory, "FILE=Groups\\Doors.vax PACKAGE=MyPackage.Doors", &error))
        << error;
    const fs::path saved = directory / "Groups/Doors.vax";
    std::vector<std::string> exports = exportsOf(saved);
    // Sorted because only the set of exports matters here, not their order.
    std::sort(exports.begin(), exports.end());
    // The group Doors has become the package and is no export itself. Creak therefore stands at
    // the top level, while Sub remains a group with Deep inside.
    EXPECT_EQ(exports, (std::vector<std::string>{"Creak", "Sub", "Sub.Deep"}));
    Linker* linker = objects::openLinkerFromFile(Name("Doors"), saved, false);
    UObject* deep = linker->objectAt(linker->findExport(Name("Deep"), Name(), "*"));
    objects::ensureLoaded(deep);
    // Read from its new file, the sound that was MyPackage.Doors.Sub.Deep has a path that starts
    // at Doors.
    EXPECT_EQ(deep->pathName(), "Doors.Sub.Deep");

    // A group or package that cannot be found is a real failure, unlike the lines above that had
    // nothing to do: the call returns false and sets the error text.
    const std::pair<const char*, const char*> failures[] = {
        {"FILE=x.vax PACKAGE=MyPackage.Windows", "group MyPackage.Windows not found"},
        {"FILE=x.vax PACKAGE=Other.Doors", "package Other not found"},
    };
    for (const auto& [line, text] : failures) {
        error.clear();
        EXPECT_FALSE(saveGroupCommand(package, directory, line, &error)) << line;
        EXPECT_EQ(error, text);
    }
    EXPECT_FALSE(fs::exists(directory / "x.vax"));

    // FILE= is looked for and written below the directory, never above it:
    // ".." stops there and a leading slash counts as none.
    writeFile(root / "Other/Doors.vax", "old");
    const std::pair<const char*, fs::path> inside[] = {
        {"FILE=../Other/Doors.vax", directory / "Other/Doors.vax"},
        {"FILE=../../x.vax", directory / "x.vax"},
        {"FILE=/tmp/y.vax", directory / "tmp/y.vax"},
    };
    for (const auto& [file, written] : inside) {
        const std::string line = std::string(file) + " PACKAGE=MyPackage.Doors";
        EXPECT_TRUE(saveGroupCommand(package, directory, line, &error)) << line << ": " << error;
        // Creak, Sub and Deep again, so the redirected path still received the whole group.
        EXPECT_EQ(exportsOf(written).size(), 3u) << line;
        // Found where it was written: a second run leaves it alone.
        writeFile(written, "kept");
        EXPECT_TRUE(saveGroupCommand(package, directory, line, &error)) << line;
        EXPECT_EQ(readFile(written), "kept") << line;
    }
    EXPECT_EQ(readFile(root / "Other/Doors.vax"), "old");
    EXPECT_FALSE(fs::exists(root.parent_path() / "x.vax"));
}

// #exec lines of a class go through the asset handlers with the folder of
// the class's source; a handler's exception is a warning and the compile goes on.
TEST_F(ContentPackagesTest, ExecLinesRunTheAssetHandlers) {
    const fs::path classes = directory / "Classes";
    fs::create_directories(classes);
    // The link points at itself, so resolving anything below it ends in a filesystem error rather
    // than in a plain missing file.
    fs::create_symlink("loop", classes / "loop");
    // The file lies beside Probe.vsc, the source path given to addClass, as FILE= is taken
    // relative to that folder.
    writeBytes(classes / "Door.wav", doorWav);
    std::vector<std::string> compileLog;
    compiler::PackageCompiler compiler(package, [&](const std::string& line) { compileLog.push_back(line); });
    // Four lines are run and three should warn. Door.wav stands between two lines that fail, so
    // its import shows that a failure does not stop the lines after it.
    ASSERT_NE(compiler.addClass("class Probe expands Object;\n#exec AUDIO IMPORT FILE=loop/x.wav\n"
                                "#exec AUDIO IMPORT FILE=Door.wav\n#exec AUDIO IMPORT FILE=Gone.wav\n"
                                "#exec TEXTURE EXPORT FILE=x.pcx\nvar int A;\n",
                                classes / "Probe.vsc"),
              nullptr);
    EXPECT_TRUE(compiler.compile());
    std::vector<std::string> warnings;
    // rfind with position 0 matches only at the start of the line, so other log lines are left
    // out.
    for (const std::string& line : compileLog)
        if (line.rfind("Warning: ", 0) == 0) warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 3u);
    // Only the folder's name is looked for, as the wording of a filesystem error differs between
    // standard libraries.
    EXPECT_NE(warnings[0].find("loop"), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[1], "Warning: Can't find file 'Gone.wav' for import");
    EXPECT_EQ(warnings[2], "Warning: unsupported #exec TEXTURE EXPORT FILE=x.pcx");
    auto* door = dynamic_cast<USound*>(find(package, "Door"));
    ASSERT_NE(door, nullptr);
    // The sound keeps the bytes of the file unchanged.
    EXPECT_EQ(door->data, doorWav);
}

// A compile whose asset slots were emptied finds an asset line
// unsupported, and imports nothing.
TEST_F(ContentPackagesTest, ExecLinesWithoutTheAssetToolsAreUnsupported) {
    // The file is there, so the warning cannot come from a missing file.
    writeBytes(directory / "Classes" / "Door.wav", doorWav);
    std::vector<std::string> compileLog;
    compiler::PackageCompiler compiler(package, [&](const std::string& line) { compileLog.push_back(line); });
    // Both slots are emptied before the class is added, so neither adding nor compiling it can
    // reach the handlers.
    compiler.state().assetCommand = nullptr;
    compiler.state().assetFinish = nullptr;
    ASSERT_NE(compiler.addClass("class Bare expands Object;\n#exec AUDIO IMPORT FILE=Door.wav\nvar int A;\n",
                                directory / "Classes" / "Bare.vsc"),
              nullptr);
    // A line that is not supported is only a warning, and the compile still succeeds.
    const bool compiled = compiler.compile();
    EXPECT_TRUE(compiled);
    // The whole text is compared, and it must appear exactly once.
    EXPECT_EQ(std::count(compileLog.begin(), compileLog.end(), "Warning: unsupported #exec AUDIO IMPORT FILE=Door.wav"), 1)
        << ::testing::PrintToString(compileLog);
    EXPECT_EQ(find(package, "Door"), nullptr);
}

} // namespace
} // namespace vc::test
