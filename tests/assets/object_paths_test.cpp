/*
 * Checks how dotted object paths turn into packages and groups, how written file names are matched
 * with the entries on disk regardless of case, and how a file is replaced as a whole. Tests that
 * make objects boot a minimal core first and look at side effects as well as results. The path
 * tests build small trees in the sandbox whose names differ from the requested ones in case, so
 * they need a case-sensitive file system.
 */
#include "engine/core/object_paths.h"

#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "tests/core/package_fixture.h"
#include "tests/core/temp_files.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/resource.h>

namespace vc::compiler {
namespace {

namespace fs = std::filesystem;
using test::sandboxDir;

// Compared before and after a call to show that it made no object.
size_t objectCount() {
    return objects::allObjects().size();
}

TEST(ResolvePackagePath, NeedsADotAndCreatesNothingWithout) {
    test::bootMinimalCore();
    size_t before = objectCount();
    EXPECT_EQ(resolvePackagePath("MyPackage", true), nullptr);
    EXPECT_EQ(resolvePackagePath("", true), nullptr);
    EXPECT_EQ(objectCount(), before);
}

TEST(ResolvePackagePath, CreatesAGroupOnceAndFindsItAfterwards) {
    test::bootMinimalCore();
    UObject* doors = resolvePackagePath("MyPackage.Doors", true);
    ASSERT_NE(doors, nullptr);
    EXPECT_EQ(doors->pathName(), "MyPackage.Doors");
    EXPECT_EQ(doors->objectFlags, 0x4u);
    EXPECT_EQ(doors->objectClass->name, Name("Package"));
    size_t after = objectCount();
    // Neither the other spelling nor the second look-up may add an object, which the unchanged
    // count confirms.
    EXPECT_EQ(resolvePackagePath("mypackage.DOORS", true), doors);
    EXPECT_EQ(resolvePackagePath("MyPackage.Doors", false), doors);
    EXPECT_EQ(objectCount(), after);
    // Nothing after the dot names the package itself, not a group with an empty name.
    UObject* package = resolvePackagePath("MyPackage.", false);
    EXPECT_EQ(package, doors->outer);
    EXPECT_EQ(package->outer, nullptr);
    EXPECT_EQ(resolvePackagePath("MyPackage.Doors.Sub", true)->outer, doors);
}

// The create argument governs the group only. The package in front of the dot is made either way,
// so even a failed look-up leaves it behind.
TEST(ResolvePackagePath, WithoutCreateTheGroupIsMissingButThePackageIsMade) {
    test::bootMinimalCore();
    EXPECT_EQ(resolvePackagePath("MyPackage.Doors", false), nullptr);
    UObject* package = objects::registry().packages[Name("MyPackage")];
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->pathName(), "MyPackage");
}

TEST(ResolvePackagePath, OnlyLivePackagesCountAsGroups) {
    UClass* object = test::bootMinimalCore();
    UObject* package = objects::findOrCreatePackage(Name("MyPackage"));
    // An ordinary object with the wanted name in the same package must not be taken for the group,
    // and it does not prevent a group of that name.
    UObject* texture = objects::constructObject(object, package, Name("Doors"), 0);
    UObject* group = resolvePackagePath("MyPackage.Doors", true);
    ASSERT_NE(group, nullptr);
    EXPECT_NE(group, texture);
    EXPECT_EQ(group->outer, package);
    // A group marked for deletion counts as absent: the look-up finds nothing, and creating makes
    // a third object instead of reviving this one.
    group->pendingKill = true;
    EXPECT_EQ(resolvePackagePath("MyPackage.Doors", false), nullptr);
    UObject* fresh = resolvePackagePath("MyPackage.Doors", true);
    EXPECT_NE(fresh, group);
    EXPECT_NE(fresh, texture);
}

TEST(PackageFileListsObject, CountsExportsThatAreNotClasses) {
    test::bootMinimalCore();
    test::TestPackage file;
    int32_t texture = file.importObject(file.importPackage("Engine"), "Class", "Texture");
    // Class index 0 marks an export as a class itself, so Wood is not listed. Floor has the
    // imported Texture class and is.
    file.exportObject("Wood", 0);
    file.exportObject("Floor", texture);
    file.install("MyTex");
    ASSERT_NE(objects::loadPackageLinker(Name("MyTex")), nullptr);
    UObject* package = objects::findOrCreatePackage(Name("MyTex"));

    EXPECT_FALSE(packageFileListsObject(package, "Wood"));
    EXPECT_TRUE(packageFileListsObject(package, "fLOOR"));
    EXPECT_FALSE(packageFileListsObject(package, "Ceiling"));
    // Without a package, or with one that has no linker, there is no export list to consult, and
    // the answer is true.
    EXPECT_TRUE(packageFileListsObject(nullptr, "Floor"));
    EXPECT_TRUE(packageFileListsObject(objects::findOrCreatePackage(Name("Loose")), "Floor"));
}

// Callers pass paths whose folders do not exist yet and rely on the write to make them.
void touch(const fs::path& file) {
    test::writeFile(file, "x");
}

TEST(PathsNoCase, FindComponentsInTheirOnDiskCase) {
    const fs::path root = sandboxDir() / "src";
    touch(root / "Textures/Wood/floor.PCX");
    // Both slashes separate components, and the result carries the names found on disk, not the
    // requested ones.
    EXPECT_EQ(findFileNoCase(root, "textures\\wood\\Floor.pcx"), root / "Textures/Wood/floor.PCX");
    EXPECT_EQ(resolvePathNoCase(root, "Textures/Wood/floor.PCX"), root / "Textures/Wood/floor.PCX");

    // The path through a/ fails, so the search backs up and takes A/.
    fs::create_directories(root / "a");
    // The exact match a/ is an empty folder, so settling on it for good would miss the file.
    touch(root / "A/b.txt");
    EXPECT_EQ(findFileNoCase(root, "a/b.txt"), root / "A/b.txt");

    // Nothing exists: the components that matched keep their on-disk case.
    EXPECT_EQ(resolvePathNoCase(root, "TEXTURES/wood/x.pcx"), root / "Textures/Wood/x.pcx");
    // floor.PCX is a file and can hold nothing, so the last component is appended as written.
    EXPECT_EQ(resolvePathNoCase(root, "Textures/Wood/floor.PCX/more"), root / "Textures/Wood/floor.PCX/more");
}

TEST(PathsNoCase, DotsAreReadLexicallyAndStayInsideTheBase) {
    const fs::path root = sandboxDir() / "src";
    touch(root / "Textures/Wood/floor.PCX");
    // This file exists just outside the base. The cases below must still give a path inside the
    // base, where no such file exists.
    touch(sandboxDir() / "secret.pcx");
    fs::create_directories(root / "x");
    // A ".." with nothing left to undo is dropped. In "../../src/../../secret.pcx" the first two
    // vanish, the third undoes src and the fourth vanishes, leaving secret.pcx. A leading slash
    // does not make the path absolute.
    const std::pair<const char*, fs::path> cases[] = {
        {"./textures/./wood/floor.pcx", root / "Textures/Wood/floor.PCX"},
        {"x/../Textures\\Wood\\..\\Wood/floor.pcx", root / "Textures/Wood/floor.PCX"},
        // A component a later ".." undoes need not exist.
        {"nowhere/deeper/../../textures/wood/floor.pcx", root / "Textures/Wood/floor.PCX"},
        {"../secret.pcx", root / "secret.pcx"},
        {"../../src/../../secret.pcx", root / "secret.pcx"},
        {"/secret.pcx", root / "secret.pcx"},
        {"textures/wood/../../..", root},
        {"TEXTURES/nowhere/../wood/x.pcx", root / "Textures/Wood/x.pcx"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(resolvePathNoCase(root, path), expected) << path;
}

// Asset lines follow ".." out of their folder as far as the folder that
// holds the package folders: the parent of the folder named like the package.
TEST(PathsNoCase, AssetNamesClimbAsFarAsThePackageFolders) {
    test::bootMinimalCore();
    const fs::path root = sandboxDir() / "packages";
    const fs::path classes = root / "MyPackage/Classes";
    touch(root / "MyPackage/Sounds/door.wav");
    touch(root / "Other/Sounds/bell.wav");
    fs::create_directories(classes);
    // The package's name differs from its folder MyPackage in case, so the folder has to be
    // recognised regardless of case.
    const UObject* package = objects::findOrCreatePackage(Name("mypackage"));
    struct Case {
        fs::path directory;
        const char* name;
        fs::path found; // empty: refused
    };
    // From MyPackage/Classes two steps up reach the packages folder, and a third is refused. That
    // holds even when the rest of the path leads back in, as in
    // "../../../packages/Other/Sounds/bell.wav".
    const Case cases[] = {
        {classes, "..\\sounds\\Door.wav", root / "MyPackage/Sounds/door.wav"},
        {classes, "../../other/sounds/bell.wav", root / "Other/Sounds/bell.wav"},
        {classes, "Sounds/../../Sounds/door.wav", root / "MyPackage/Sounds/door.wav"},
        {classes, "/x.wav", classes / "x.wav"},
        {root / "MyPackage", "../Other/Sounds/bell.wav", root / "Other/Sounds/bell.wav"},
        {classes, "../../..", {}},
        {classes, "../../../packages/Other/Sounds/bell.wav", {}},
        {root / "MyPackage", "Sounds/../../../x.wav", {}},
        // No folder named like the package: the directory is the limit.
        {root / "Other", "../MyPackage/Sounds/door.wav", {}},
        {root / "Other", "Sounds/../Sounds/bell.wav", root / "Other/Sounds/bell.wav"},
    };
    for (const Case& c : cases) {
        // The marker shows that a refused name leaves the output argument as it was.
        fs::path found = "untouched";
        const bool inside = assetFilePath(c.directory, package, c.name, found);
        EXPECT_EQ(inside, !c.found.empty()) << c.name;
        EXPECT_EQ(found, inside ? c.found : fs::path("untouched")) << c.name;
    }
    const PackagesFolder folder = packagesFolder(classes, package);
    // The packages folder comes back together with the components leading from it down to the
    // starting directory.
    EXPECT_EQ(folder.root, root);
    EXPECT_EQ(folder.below, (std::vector<std::string>{"MyPackage", "Classes"}));
}

// Each level holds two case twins leading back to where it stands, so every
// written path has 2^24 spellings on disk; each directory is searched once
// per component, so a missing name is reported at once.
TEST(PathsNoCase, CaseTwinsLeadingBackAreSearchedOnce) {
    const fs::path root = sandboxDir() / "src";
    fs::create_directories(root / "x");
    fs::create_directories(root / "X");
    // Both links point at the folder that holds them, so following l or L any number of times
    // stays in root.
    fs::create_directory_symlink(".", root / "l");
    fs::create_directory_symlink(".", root / "L");
    // Written through the link, the file lands in root itself.
    touch(root / "L/found.txt");
    std::vector<std::string> upAndDown, loop;
    for (int i = 0; i < 24; ++i) {
        // Here ".." is passed on as a component to be walked: going into x or X and up again ends
        // in root.
        upAndDown.insert(upAndDown.end(), {"x", ".."});
        loop.push_back("l");
    }
    for (std::vector<std::string>* components : {&upAndDown, &loop}) {
        fs::path found;
        components->push_back("missing.txt");
        EXPECT_FALSE(findDirectoryEntryNoCase(root, *components, 0, found));
        components->back() = "FOUND.txt";
        ASSERT_TRUE(findDirectoryEntryNoCase(root, *components, 0, found));
        // The path found runs through the links or the up-and-down steps, so the files are
        // compared, not the spelling.
        EXPECT_TRUE(fs::equivalent(found, root / "found.txt"));
    }
    std::string written;
    for (int i = 0; i < 24; ++i)
        written += "l/";
    EXPECT_EQ(resolvePathNoCase(root, written + "missing.txt"), root / (written + "missing.txt"));
}

TEST(PathsNoCase, ASettledDirectoryThatChangesIsListedAgain) {
    const fs::path root = sandboxDir() / "src";
    touch(root / "Textures/one.pcx");
    // Dates the folder an hour back so that its last change looks long past; adding or removing an
    // entry afterwards gives it a new time.
    auto settle = [&] {
        fs::last_write_time(root / "Textures", fs::file_time_type::clock::now() - std::chrono::hours(1));
    };
    settle();
    EXPECT_EQ(findFileNoCase(root, "textures/ONE.pcx"), root / "Textures/one.pcx");
    touch(root / "Textures/Two.pcx");
    EXPECT_EQ(findFileNoCase(root, "textures/two.PCX"), root / "Textures/Two.pcx");
    settle();
    // The folder again holds the same name, but in another case. An answer from the old listing
    // would give one.pcx, which no longer exists.
    fs::remove(root / "Textures/one.pcx");
    touch(root / "Textures/ONE.PCX");
    EXPECT_EQ(findFileNoCase(root, "textures/one.pcx"), root / "Textures/ONE.PCX");
}

TEST(PathsNoCase, FallsBackToTheGameDataSystemFolder) {
    const fs::path game = sandboxDir() / "game";
    touch(game / "System/Fonts/Small.pcx");
    objects::registry().gameDataDirectory = game;
    const fs::path source = sandboxDir() / "src";
    fs::create_directories(source);
    EXPECT_EQ(findFileNoCase(source, "fonts\\small.PCX"), game / "System/Fonts/Small.pcx");
    // When neither place has the file, the path returned is the one below the game's System
    // folder.
    EXPECT_EQ(findFileNoCase(source, "Fonts/Missing.pcx"), game / "System/Fonts/Missing.pcx");
}

TEST(WriteFileBytes, CreatesFoldersAndReplacesTheFileWhole) {
    const fs::path file = sandboxDir() / "out/deep/file.bin";
    EXPECT_TRUE(writeFileBytes(file, {1, 2, 3}));
    EXPECT_EQ(test::readFile(file), std::string("\1\2\3"));
    // The second content is shorter, so any byte left from the first would show.
    EXPECT_TRUE(writeFileBytes(file, {4}));
    EXPECT_EQ(test::readFile(file), std::string("\4"));
    EXPECT_FALSE(fs::exists(sandboxDir() / "out/deep/file.bin.tmp"));

    // A plain file stands where the parent folder would have to be, so the folder cannot be made
    // and the write must fail.
    touch(sandboxDir() / "plain");
    EXPECT_FALSE(writeFileBytes(sandboxDir() / "plain/file.bin", {1}));
    // A directory cannot be replaced by a file; nothing is left behind.
    fs::create_directories(sandboxDir() / "dir");
    EXPECT_FALSE(writeFileBytes(sandboxDir() / "dir", {1}));
    EXPECT_TRUE(fs::is_directory(sandboxDir() / "dir"));
    EXPECT_FALSE(fs::exists(sandboxDir() / "dir.tmp"));
}

TEST(WriteFileBytes, AFailedWriteKeepsTheOldFile) {
    const fs::path file = sandboxDir() / "file.bin";
    test::writeFile(file, "old");
    // Files may grow to 1 KiB only; the write then fails part-way with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    // By default the signal for exceeding the limit ends the process; ignored, it lets the write
    // return an error. Only the soft limit is lowered, so it may be raised again.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    bool written = writeFileBytes(file, std::vector<uint8_t>(100000, 7));
    // The old limit returns before any check, because a failing check and later tests write output
    // too.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(written);
    EXPECT_EQ(test::readFile(file), "old");
    // The part already written must not stay behind under the temporary name.
    EXPECT_FALSE(fs::exists(sandboxDir() / "file.bin.tmp"));
}

} // namespace
} // namespace vc::compiler
