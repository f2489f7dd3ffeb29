/*
 * Checks that a directory scan turns package files into lower-case name to path entries in the
 * shared registry and loads Core from them, and that a linker can be replaced from a file. The
 * scan tests lay out small assembled packages in game and user data folders. The linker tests boot
 * a minimal Core first, open a package by name, then open a file under that name and look at what
 * the registry keeps.
 */
#include "engine/core/package_scan.h"

#include "engine/core/class.h"
#include "engine/core/directories.h"
#include "engine/core/linker.h"
#include "tests/core/package_fixture.h"
#include "tests/support/error_text.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

namespace vc {
namespace {

namespace fs = std::filesystem;
using objects::Registry;
using objects::registry;
using test::errorText;
using test::TestPackage;

// The assembler writes a scratch file whose copy gets the wanted path. copy_file does not create
// folders, so the parent is made first.
void writePackage(const fs::path& file, const TestPackage& package) {
    fs::create_directories(file.parent_path());
    fs::copy_file(package.assembler.writeFile("scratch.v"), file, fs::copy_options::overwrite_existing);
}

TestPackage minimalCore() {
    TestPackage core;
    core.exportObject("Object", 0);
    return core;
}

TEST(PackageScan, FillsPathsWithUserDataFirstAndBootsCore) {
    fs::path game = test::sandboxDir() / "game";
    fs::path user = userDataDirectory();
    TestPackage empty;
    writePackage(game / "System" / "Core.v", minimalCore());
    writePackage(game / "System" / "Engine.v", empty);
    // Differs from the game's Engine.v in folder and case; both map to the key "engine", and the
    // user data file has to win.
    writePackage(user / "System" / "engine.v", empty);
    writePackage(game / "Textures" / "Foo.vtx", empty);
    // Same stem as the texture package, so both compete for the key "foo"; Textures is expected to
    // win.
    writePackage(game / "Sounds" / "Foo.vax", empty);
    writePackage(game / "System" / "Kept.v", empty);
    // Registered before the scan, which must not replace it with the Kept.v found in System.
    objects::setPackagePath(Name("Kept"), "/elsewhere/Kept.v");

    objects::scanPackageDirectories(game);
    Registry& r = registry();
    EXPECT_EQ(r.gameDataDirectory, game);
    EXPECT_EQ(r.packagePaths.at("engine"), user / "System" / "engine.v");
    EXPECT_EQ(r.packagePaths.at("foo"), game / "Textures" / "Foo.vtx");
    EXPECT_EQ(r.packagePaths.at("kept"), "/elsewhere/Kept.v");
    EXPECT_EQ(r.packagePaths.at("core"), game / "System" / "Core.v");
    ASSERT_FALSE(r.objects.empty());
    EXPECT_EQ(r.objects[0], nullptr);
    ASSERT_NE(r.coreObjectClass, nullptr);
    EXPECT_EQ(r.coreObjectClass->pathName(), "Core.Object");
}

TEST(PackageScan, WithoutCoreTheScanFails) {
    fs::path game = test::sandboxDir() / "game";
    fs::create_directories(game / "System");
    EXPECT_EQ(
        errorText([&] { objects::scanPackageDirectories(game); }),
        "Core package not found. Copy the Varkan Clashmoria game files into a game-data directory next to "
        "the executable, or set KELVOX_GAME_DATA to their location.");
}

TEST(OpenLinkerFromFile, ReplacesTheOpenLinkerWithoutCreatingAnything) {
    test::bootMinimalCore();
    TestPackage map;
    map.exportObject("Thing", 0);
    map.install("Map");
    Linker* old = objects::loadPackageLinker(Name("Map"));
    UObject* oldPackage = old->packageObject;
    fs::path other = map.assembler.writeFile("Other.vkm");
    size_t objectCount = objects::allObjects().size();

    Linker* linker = objects::openLinkerFromFile(Name("Map"), other, true);
    ASSERT_NE(linker, nullptr);
    EXPECT_NE(linker, old);
    EXPECT_EQ(objects::findLinker(Name("Map")), linker);
    EXPECT_TRUE(linker->restoreLatentActions);
    EXPECT_NE(linker->packageObject, oldPackage);
    EXPECT_EQ(linker->packageObject->name, Name("Map"));
    EXPECT_EQ(linker->exportObjects[0], nullptr);
    EXPECT_EQ(objects::allObjects().size(), objectCount + 1); // the new package object only
    ASSERT_EQ(registry().retiredLinkers.size(), 1u);
    // The replaced linker moves to the retired list instead of being destroyed.
    EXPECT_EQ(registry().retiredLinkers[0].get(), old);
    // Opening a file under a package's name leaves the registered search path alone.
    EXPECT_NE(registry().packagePaths.at("map"), other);
}

TEST(OpenLinkerFromFile, AFileErrorLeavesNoLinker) {
    test::bootMinimalCore();
    TestPackage map;
    map.install("Map");
    objects::loadPackageLinker(Name("Map"));
    fs::path missing = test::sandboxDir() / "missing.vkm";
    EXPECT_EQ(errorText([&] { objects::openLinkerFromFile(Name("Map"), missing, false); }),
              "cannot open package " + missing.string());
    // The open linker is retired even though the new file cannot be opened, and the failure does
    // not bring it back.
    EXPECT_EQ(objects::findLinker(Name("Map")), nullptr);
    EXPECT_EQ(registry().retiredLinkers.size(), 1u);
}

} // namespace
} // namespace vc
